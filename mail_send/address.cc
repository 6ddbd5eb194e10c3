/*
 * Extracts bare addresses from header values and settings. envelope_address() takes a single
 * address by searching for brackets, while address_list() scans character by character, gathering
 * plain text and bracket contents until a separator hands both to finish_entry(). Those two call
 * each other when brackets hold a list of their own.
 */
#include "platform/text.h"
#include "mail_send/address.h"

#include <cctype>

namespace {

bool numeric_domain(const std::string& d) {
  int dots = 0;
  for (char c : d) {
    if (c == '.') {
      if (++dots == 3) return true;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return false;
}

}  // namespace

std::string envelope_address(const std::string& value) {
  std::string v = plat::trim(value, " \t");
  size_t open = v.rfind('<');
  if (open != std::string::npos) {
    size_t close = v.find('>', open);
    if (close != std::string::npos) return plat::trim(v.substr(open + 1, close - open - 1), " \t");
  }
  size_t paren = v.find('(');
  // A value that starts with "(" is left whole, since cutting there would leave nothing.
  if (paren != std::string::npos && paren > 0 && v.back() == ')') return plat::trim(v.substr(0, paren), " \t");
  return v;
}

std::string sender_address(const std::string& user, const std::string& pop_server) {
  std::string address = user;
  if (address.find('@') == std::string::npos) address += "@" + pop_server;
  size_t at = address.find('@');
  std::string domain = address.substr(at + 1);
  if (numeric_domain(domain)) domain = "[" + domain + "]";
  return address.substr(0, at + 1) + domain;
}

namespace {

// Adds the addresses of one list entry: the insides of its angle brackets,
// or else its text outside quotes and comments.
void finish_entry(std::string plain, const std::vector<std::string>& angles,
                  std::vector<std::string>* out) {
  if (!angles.empty()) {
    for (const std::string& a : angles) {
      // The contents are shorter than the value they came from, so this recursion ends.
      if (a.find_first_of(",<") != std::string::npos) {
        std::vector<std::string> inner = address_list(a);
        out->insert(out->end(), inner.begin(), inner.end());
      } else {
        std::string addr = plat::trim(a, " \t");
        if (!addr.empty()) out->push_back(addr);
      }
    }
    return;
  }
  plain = plat::trim(plain, " \t");
  if (!plain.empty() && plain.find('@') != std::string::npos &&
      plain.find_first_of(" \t") == std::string::npos)
    out->push_back(plain);
}

}  // namespace

std::vector<std::string> address_list(const std::string& value) {
  std::vector<std::string> out;
  std::string plain;
  std::vector<std::string> angles;
  size_t i = 0;
  const size_t n = value.size();
  while (i < n) {
    char c = value[i];
    if (c == '"') {
      // A quoted display name (or local part): kept in the plain text only
      // as far as an address needs it.
      std::string quoted = "\"";
      // Separators inside quotes are not seen by the main loop. A backslash takes the next
      // character with it, so an escaped quote does not end the name.
      for (++i; i < n && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < n) quoted += value[i++];
        quoted += value[i];
      }
      quoted += '"';
      plain += quoted;
      ++i;
    } else if (c == '(') {
      // The loop starts on the opening parenthesis itself, which brings depth to 1; nested
      // comments end only at the matching one.
      int depth = 0;
      for (; i < n; ++i) {
        if (value[i] == '\\') {
          ++i;
          continue;
        }
        if (value[i] == '(') ++depth;
        if (value[i] == ')' && --depth == 0) break;
      }
      plain += ' ';
      ++i;
    } else if (c == '<') {
      int depth = 0;
      size_t start = i + 1;
      for (; i < n; ++i) {
        if (value[i] == '<') ++depth;
        if (value[i] == '>' && --depth == 0) break;
      }
      // Without a matching ">" i equals n, and the contents run to the end of the value.
      angles.push_back(value.substr(start, (i < n ? i : n) - start));
      ++i;
    } else if (c == ',' || c == ';') {
      finish_entry(plain, angles, &out);
      plain.clear();
      angles.clear();
      ++i;
    } else if (c == ':' && angles.empty()) {
      plain.clear();  // a group's name; its members follow
      ++i;
    } else {
      plain += c;
      ++i;
    }
  }
  // The last entry has no separator after it; an empty one adds nothing.
  finish_entry(plain, angles, &out);
  return out;
}

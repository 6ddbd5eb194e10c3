/*
 * Reads and writes the text that records stored mails, and tells whether a mail matches a record.
 * Accounts stay encoded from account_key() through parsing and formatting, so same_mail() compares
 * them as plain strings; the names of a part are decoded on reading and encoded on writing. Lines
 * that do not parse are only counted, so writing a parsed record back drops them.
 */
#include "mail_fetch/stored_record.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "platform/names.h"
#include "platform/text.h"

namespace {

std::string encoded(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // Blanks separate the fields, so none may survive, and escaping "%" itself keeps decoding
    // unambiguous: "a b" becomes "a%20b", "5%" becomes "5%25".
    if (c <= ' ' || c == '%' || c >= 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands, so stoi() gets only text it can
    // convert.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A field of digits (with a leading "-" for -1).
bool number_field(const std::string& f, long* n) {
  if (f.empty() || f.size() > 18) return false;
  size_t start = f[0] == '-' ? 1 : 0;
  if (start == f.size()) return false;
  for (size_t i = start; i < f.size(); ++i)
    if (f[i] < '0' || f[i] > '9') return false;
  *n = plat::leading_number(f);
  return true;
}

// The first `k` blank-separated fields of `line` and the rest after them.
bool fields(const std::string& line, size_t k, std::vector<std::string>* out, std::string* rest) {
  size_t p = 0;
  out->clear();
  for (size_t i = 0; i < k; ++i) {
    size_t b = line.find(' ', p);
    // Two blanks in a row would make an empty field, so the line is refused; blanks after the k-th
    // field stay in the rest.
    if (b == std::string::npos || b == p) return false;
    out->push_back(line.substr(p, b - p));
    p = b + 1;
  }
  *rest = line.substr(p);
  return !rest->empty();
}

}  // namespace

std::string account_key(const std::string& login, const std::string& host, int port) {
  return encoded(login) + "@" + encoded(plat::lower(host)) + ":" + std::to_string(port);
}

StoredRecord parse_record(const std::string& text) {
  StoredRecord r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::string rest;
    long size = 0;
    // The size may be -1 here, for a mail the server gave no size; a part must have a real one.
    if ((line.compare(0, 4, "uid ") == 0 || line.compare(0, 4, "sha ") == 0) &&
        fields(line, 3, &f, &rest) && number_field(f[2], &size)) {
      r.mails.push_back({f[0], f[1], size, rest});
    } else if (line.compare(0, 5, "part ") == 0 && fields(line, 4, &f, &rest) &&
               number_field(f[3], &size) && size >= 0) {
      r.parts.push_back({decoded(f[1]), decoded(f[2]), size, rest});
    } else {
      ++r.unkeyed;
    }
  }
  return r;
}

std::string format_record(const StoredRecord& record) {
  std::string out;
  // The account is already encoded: a second pass would turn its "%20" into "%2520".
  for (const StoredMail& m : record.mails)
    out += m.kind + " " + m.account + " " + std::to_string(m.size) + " " + m.id + "\r\n";
  for (const PartMail& p : record.parts)
    out += "part " + encoded(p.temp) + " " + encoded(p.name) + " " + std::to_string(p.size) + " " + p.digest + "\r\n";
  return out;
}

bool same_mail(const StoredMail& r, const StoredMail& mail) {
  // Without the first test two unknown sizes, both -1, would count as equal.
  return r.size >= 0 && r.size == mail.size && r.kind == mail.kind && r.account == mail.account &&
         r.id == mail.id;
}

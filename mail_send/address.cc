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

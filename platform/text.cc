#include "platform/text.h"

namespace plat {

std::string trim(const std::string& s, const char* chars) {
  size_t b = s.find_first_not_of(chars), e = s.find_last_not_of(chars);
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string two_digits(long n) {
  n %= 100;
  if (n < 0) n += 100;
  return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

}  // namespace plat

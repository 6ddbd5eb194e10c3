#include "platform/text.h"

#include <cctype>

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

std::string clock_text(long hours, long minutes, long seconds) {
  return two_digits(hours) + ":" + two_digits(minutes) + ":" + two_digits(seconds);
}

long leading_number(const std::string& text, long cap) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  bool neg = false;
  if (text[i] == '-' || text[i] == '+') neg = text[i++] == '-';
  long n = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    if (n <= (cap - (text[i] - '0')) / 10) n = n * 10 + (text[i] - '0');
  return neg ? -n : n;
}

}  // namespace plat

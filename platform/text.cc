#include "platform/text.h"

#include <cctype>
#include <cstring>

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

bool line_in_window(const char* data, size_t n, std::string* line, size_t* used) {
  line->clear();
  *used = 0;
  const void* lf = std::memchr(data, '\n', n);
  if (!lf) return false;
  size_t k = static_cast<size_t>(static_cast<const char*>(lf) - data);
  *used = k + 1;
  if (k > 0 && data[k - 1] == '\r') --k;
  line->assign(data, k);
  return true;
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

int reply_code(const std::string& line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  size_t blank = line.find(' ', i);
  return static_cast<int>(leading_number(line.substr(i, blank == std::string::npos ? blank : blank - i)));
}

}  // namespace plat

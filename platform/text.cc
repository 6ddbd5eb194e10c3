/*
 * Parses and formats short texts without input or output. Two number readers serve different
 * needs: leading_number is lenient, taking what it can from the start, while parse_number demands
 * that the whole text be a number within a range. Settings and reply codes are built on the
 * lenient one.
 */
#include "platform/text.h"

#include <cctype>
#include <cstring>

namespace plat {

std::string trim(const std::string& s, const char* chars) {
  size_t b = s.find_first_not_of(chars), e = s.find_last_not_of(chars);
  // When every character is trimmed away both searches give npos, so the empty case is decided
  // before e is used.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string two_digits(long n) {
  n %= 100;
  // The remainder keeps the sign of n, so -5 becomes 95; 123 becomes 23.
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
  // Done after *used is set, so the CR still counts as consumed: "ab\r\n" gives "ab" with 4 bytes
  // used.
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
  // The room for the next digit is tested before multiplying. With the default cap, 1234567890123
  // stays at 123456789012.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    if (n <= (cap - (text[i] - '0')) / 10) n = n * 10 + (text[i] - '0');
  return neg ? -n : n;
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    // Steps over the LF; a text ending in LF therefore yields no extra empty line, while "a\n\nb"
    // gives three lines.
    at = end + 1;
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
  }
  return lines;
}

NumberText parse_number(const std::string& text, long min, long max, long* out, int base) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  if (base == 16 && text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
    i += 2;
  // Catches an empty text, a lone sign and a bare "0x".
  if (i == text.size()) return NumberText::kNotANumber;
  // Counted as a magnitude that stops growing past the range, so no text
  // overflows.
  const unsigned long limit = neg ? 0UL - static_cast<unsigned long>(min < 0 ? min : 0)
                                  : static_cast<unsigned long>(max > 0 ? max : 0);
  unsigned long n = 0;
  bool over = false;
  for (; i < text.size(); ++i) {
    int d = std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0'
            : base == 16 && std::isxdigit(static_cast<unsigned char>(text[i]))
                ? std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10
                : -1;
    // Checked even once the value is over the range, so a stray character after too many digits
    // still means kNotANumber.
    if (d < 0) return NumberText::kNotANumber;
    if (over || n > (limit - static_cast<unsigned long>(d)) / static_cast<unsigned long>(base))
      over = true;
    else
      n = n * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
  }
  if (over) return NumberText::kOutOfRange;
  // The lowest long has no positive counterpart, so n - 1 is negated and one more taken off: 128
  // goes through 127 and -127 to -128.
  long v = neg ? -static_cast<long>(n - 1) - 1 : static_cast<long>(n);
  if (neg && n == 0) v = 0;
  if (v < min || v > max) return NumberText::kOutOfRange;
  *out = v;
  return NumberText::kNumber;
}

long line_max_setting(const std::string& key, const std::string& value, std::string* warning) {
  warning->clear();
  long n = leading_number(value);
  // Zero is sorted out before the bounds, so it takes the default without a warning; -5 is raised
  // to 1024 with one.
  if (n == 0) return kDefaultLineMax;
  long bound = n < kLeastLineMax ? kLeastLineMax : n > kMostLineMax ? kMostLineMax : n;
  if (bound != n)
    *warning = "Warning: " + key + " " + trim(value) + " is out of range; " + std::to_string(bound) +
               " is taken";
  return bound;
}

std::string line_too_long(const std::string& whom, long line_max, const std::string& setting) {
  return "A line from the " + whom + " is longer than " + std::to_string(line_max) +
         " bytes: refused (" + setting + ")";
}

void undo_dot_stuffing(std::string* line) {
  if (line->compare(0, 2, "..") == 0) line->erase(0, 1);
}

int reply_code(const std::string& line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  size_t blank = line.find(' ', i);
  // Digits end at the first other character, so "250-SIZE" gives 250 and "+OK" gives 0.
  return static_cast<int>(leading_number(line.substr(i, blank == std::string::npos ? blank : blank - i)));
}

}  // namespace plat

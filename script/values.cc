// Numbers, dates and times of the script language, and the sums of ADD.
#include "script/values.h"

#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/text.h"

namespace {

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr long kSecondsPerDay = 86400;

bool time_shape(const std::string& t, bool sixth) {
  return t.size() >= 3 && t[2] == ':' && (!sixth || (t.size() >= 6 && t[5] == ':'));
}

// `v` cut towards 0 and kept within the 32-bit range (a field of "1e35"
// would not fit a whole number at all).
long cut_to_long(double v) {
  v = std::trunc(v);
  if (!(v <= 2147483647.0)) return v < 0 ? -2147483647L - 1 : 2147483647L;
  if (v < -2147483648.0) return -2147483647L - 1;
  return static_cast<long>(v);
}

// A field of a time.
long part(const std::string& text) { return cut_to_long(numeric_value(text)); }

// `a` / `b` rounded towards minus infinity, so that a field below 0 borrows.
long floor_div(long a, long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

}  // namespace

double numeric_value(const std::string& text) {
  std::string t;
  for (char c : text)
    if (c != ' ') t += c;
  if (t.size() >= 2 && t[0] == '&' && (t[1] == 'h' || t[1] == 'H')) {
    double v = 0;
    for (size_t i = 2; i < t.size() && std::isxdigit(static_cast<unsigned char>(t[i])); ++i)
      v = v * 16 + (std::isdigit(static_cast<unsigned char>(t[i]))
                        ? t[i] - '0'
                        : std::tolower(static_cast<unsigned char>(t[i])) - 'a' + 10);
    return v;
  }
  // Sign, digits, a decimal point, an exponent; stop at the first misfit.
  size_t i = 0;
  std::string num;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) num += t[i++];
  bool digits = false;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) num += t[i++], digits = true;
  if (i < t.size() && t[i] == '.') {
    num += t[i++];
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) num += t[i++], digits = true;
  }
  if (!digits) return 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    std::string e = "e";
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) e += t[j++];
    bool ed = false;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) e += t[j++], ed = true;
    if (ed) num += e;
  }
  return std::strtod(num.c_str(), nullptr);
}

long whole_number(const std::string& text) {
  double v = numeric_value(text);
  std::fesetround(FE_TONEAREST);  // halves to the even neighbour
  double r = std::nearbyint(v);
  if (r > 2147483647.0) return 2147483647L;
  if (r < -2147483648.0) return -2147483647L - 1;
  return static_cast<long>(r);
}

std::string number_text(long n) { return (n < 0 ? "" : " ") + std::to_string(n); }

std::string plain_number(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

std::string date_text(const plat::LocalTime& today, int offset, bool ddmonyy) {
  int year = today.year % 100, month = today.month;
  long day = today.day + static_cast<long>(offset);  // any offset: no overflow
  auto length = [](int m, int y) { return m == 2 && y % 4 == 0 ? 29 : kMonthDays[m - 1]; };
  if (day > 0) {
    if (day > length(month, year)) {
      day = 1;
      if (++month > 12) month = 1, year = (year + 1) % 100;
    }
  } else {
    if (--month < 1) month = 12, year = (year + 99) % 100;
    day = length(month, year);
  }
  if (ddmonyy) return plat::two_digits(day) + kMonths[month - 1] + plat::two_digits(year);
  return plat::two_digits(year) + plat::two_digits(month) + plat::two_digits(day);
}

std::string date_text(int offset, bool ddmonyy) {
  return date_text(plat::local_time(), offset, ddmonyy);
}

std::string time_text(const plat::LocalTime& now, long offset) {
  // The second that has begun, as every clock text of the run shows it (the
  // log's time stamps too): rounding would run up to half a second ahead of
  // them, and into the next day before the date turns.
  long secs = now.hour * 3600L + now.minute * 60L + now.second;
  // Around midnight in either direction, by any number of days.
  long sum = ((secs + offset) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
  return plat::clock_text(sum / 3600 % 24, sum / 60 % 60, sum % 60);
}

bool is_clock_offset(const std::string& word) { return time_shape(word, false); }

std::string time_after_clock_offset(const plat::LocalTime& now, const std::string& offset) {
  long add_hours = part(offset), add_minutes = part(offset.substr(3));
  long hours = now.hour, minutes = now.minute + add_minutes;
  if (minutes > 59) ++hours, minutes %= 60;
  hours += add_hours;
  if (hours > 23) hours %= 24;
  if (add_hours != 0) hours -= hours % add_hours;
  if (add_minutes != 0) minutes -= minutes % add_minutes;
  return plat::clock_text(hours, minutes, 0);
}

std::string add_values(const std::string& a, const std::string& b, const std::string& last) {
  if (time_shape(a, true) && time_shape(b, true)) {
    long sec = cut_to_long(numeric_value(a.substr(6)) + numeric_value(b.substr(6)));
    long carry = floor_div(sec, 60);
    sec -= carry * 60;
    long min = part(a.substr(3, 2)) + carry + part(b.substr(3, 2));
    carry = floor_div(min, 60);
    min -= carry * 60;
    long hour = part(a.substr(0, 2)) + carry + part(b.substr(0, 2));
    hour -= floor_div(hour, 24) * 24;
    return plat::clock_text(hour, min, sec);
  }
  if (time_shape(a, false) && time_shape(b, false)) return last;
  return plain_number(numeric_value(a) + numeric_value(b));
}

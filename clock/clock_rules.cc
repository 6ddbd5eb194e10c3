/*
 * Works out the clock's date and text from plain numbers. A zone text becomes an offset in
 * seconds, four bytes become a count since 1900, and clock_time splits local seconds into the
 * fields that the text functions print. Those index the name tables directly, so the month must be
 * 1..12 and the weekday 0..6.
 */
#include "clock/clock_rules.h"

#include <cmath>

#include "platform/text.h"

namespace {

struct Month {
  const char* name;
  int days;
};
// One table for both languages.
constexpr Month kMonths[12] = {{"JAN", 31}, {"FEB", 28}, {"MAR", 31}, {"APR", 30},
                               {"MAY", 31}, {"JUN", 30}, {"JUL", 31}, {"AUG", 31},
                               {"SEP", 30}, {"OCT", 31}, {"NOV", 30}, {"DEZ", 31}};
constexpr const char* kDaysEnglish[7] = {"So", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
constexpr const char* kDaysGerman[7] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int year_days(int year) { return leap(year) ? 366 : 365; }

// The last two digits of a number (1995 gives 95, 5 gives 05).
std::string last_two(long n) {
  // Adding 100 keeps a leading zero: 5 becomes "105" and gives "05".
  std::string s = std::to_string(n + 100);
  return s.substr(s.size() - 2);
}

}  // namespace

double tz_offset_seconds(const std::string& tz) {
  size_t at = tz.find('+');
  if (at == std::string::npos) at = tz.find('-');
  if (at == std::string::npos) return 0;
  // Digits past the cap are read but no longer counted, so that a huge
  // number stays finite (a zone more than a few hours off is a mistake anyway).
  constexpr double kCapHours = 99999;
  double value = 0, scale = 0;
  // For "-1.5", 1 is read, the point sets `scale` to 1, and 5 lowers it to 0.1 and makes 1.5, so
  // the result is -5400. A second point ends the number.
  for (size_t i = at + 1; i < tz.size(); ++i) {
    char c = tz[i];
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (c >= '0' && c <= '9') {
      if (scale == 0) {
        if (value * 10 + (c - '0') <= kCapHours) value = value * 10 + (c - '0');
      } else {
        scale /= 10;
        value += (c - '0') * scale;
      }
    } else {
      break;
    }
  }
  return (tz[at] == '-' ? -value : value) * 3600;
}

uint32_t time_value(const unsigned char bytes[4]) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v * 256 + bytes[i];
  return v;
}

int64_t seconds_since_1900(uint32_t value) {
  constexpr uint32_t kHalf = 0x80000000u;
  constexpr int64_t kEra = 0x100000000LL;
  return value < kHalf ? kEra + value : static_cast<int64_t>(value);
}

ClockTime clock_time(double seconds) {
  ClockTime t{};
  // Rounding down keeps the time of day positive before 1900: -3600 gives day -1 and 82800
  // seconds, which is 23:00.
  int64_t days = static_cast<int64_t>(std::floor(seconds / 86400));
  int64_t of_day = static_cast<int64_t>(seconds - static_cast<double>(days) * 86400);
  // Day 0 gives 365 % 7 = 1, Monday; the + 7 keeps far negative days within 0..6.
  t.weekday = static_cast<int>(((days + 365) % 7 + 7) % 7);  // 1900-01-01 was a Monday
  t.year = 1900;
  while (days < 0) days += year_days(--t.year);  // only for an absurd offset
  while (year_days(t.year) <= days) days -= year_days(t.year++);
  t.month = 1;
  for (;;) {
    int in_month = kMonths[t.month - 1].days + (t.month == 2 && leap(t.year) ? 1 : 0);
    // `days` counts from 0 within the year: 59 in a leap year leaves 28 after January, less than
    // 29, so the date is 29 February.
    if (in_month > days || t.month == 12) break;
    days -= in_month;
    ++t.month;
  }
  t.day = static_cast<int>(days) + 1;
  t.hour = static_cast<int>(of_day / 3600);
  t.minute = static_cast<int>(of_day % 3600 / 60);
  t.second = static_cast<int>(of_day % 60);
  return t;
}

std::string clock_date_text(const ClockTime& t, bool german) {
  return last_two(t.day) + kMonths[t.month - 1].name + last_two(t.year) + " " +
         (german ? kDaysGerman : kDaysEnglish)[t.weekday] + ", ";
}

std::string clock_time_text(const ClockTime& t) {
  return plat::clock_text(t.hour, t.minute, t.second);
}

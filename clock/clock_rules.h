// The clock setter's rules, without any input or output: the time zone
// offset, the time value of the four bytes a time server sends (RFC 868),
// its conversion to a date and time of day, and the screen text.
#pragma once

#include <cstdint>
#include <string>

// Seconds from 1900-01-01 to 1970-01-01, both 00:00 UTC.
constexpr int64_t kSeconds1900To1970 = 2208988800LL;

// The offset in seconds that a time zone text gives: the number from its
// first "+" on (or, without one, from its first "-"), the sign included,
// digits and one decimal point as far as they go, times 3600. "-1" gives
// -3600, "CET-1CEST" -3600, "A+2B-3" 7200; a text without a sign gives 0.
// Local time is the server's time minus the offset.
double tz_offset_seconds(const std::string& tz);

// The four bytes as the server sends them, most significant first.
uint32_t time_value(const unsigned char bytes[4]);

// Seconds since 1900-01-01 00:00 UTC that a time value stands for. The value
// counts modulo 2^32 and starts again at 0 on 2036-02-07 06:28:16 UTC; a
// value below 2^31 is taken as belonging to the era after that (every value
// from 1968 to 2036 is 2^31 or above).
int64_t seconds_since_1900(uint32_t value);

struct ClockTime {
  int year, month, day;  // 1900.., 1..12, 1..31
  int weekday;           // 0 Sunday .. 6 Saturday
  int hour, minute, second;
};

// The date and time of day `seconds` seconds after 1900-01-01 00:00 (local
// seconds: the offset already subtracted).
ClockTime clock_time(double seconds);

// The text shown once the value has arrived: two-digit day, month name,
// two-digit year, a blank, the day name, ", " and HH:MM:SS, for example
// "21DEZ95 Th, 10:35:07". `german` chooses the German day names.
std::string clock_date_text(const ClockTime& t, bool german);
std::string clock_time_text(const ClockTime& t);

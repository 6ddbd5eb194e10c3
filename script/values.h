// Values of the script language: numbers, dates and times as the language
// reads and writes them, and the sum rules of ADD. Every value is text.
//
// The cores take the date or time they work on, so they need no clock; the
// forms without one read the system clock.
#pragma once

#include <string>

#include "platform/clock.h"

// The number at the start of `text`, blanks anywhere ignored: "&H" and hex
// digits, or a sign, digits, a decimal point and an exponent (E or D);
// reading stops at the first misfit; 0 when no digit comes.
double numeric_value(const std::string& text);
// numeric_value rounded to the nearest whole number, halves to the even
// neighbour, kept within the 32-bit range.
long whole_number(const std::string& text);
// " 12", "-12": a blank stands where a minus would.
std::string number_text(long n);
// "12", "7.5", "-3": the plain form (seven significant digits past the point).
std::string plain_number(double v);

// The date `offset` days from `today`, as DDMONYY ("21DEC94") or YYMMDD
// ("941221"). A day past the month's end gives the first of the next
// month, a day before the first the last of the previous one: at most one
// month end is crossed, whatever the offset.
std::string date_text(const plat::LocalTime& today, int offset, bool ddmonyy);
std::string date_text(int offset, bool ddmonyy);

// The time of day `now` (its hundredths dropped), moved by `offset` seconds
// (around midnight in either direction), as HH:MM:SS.
std::string time_text(const plat::LocalTime& now, long offset);
// Whether `word` is a clock offset HH:MM (":" as its third character).
bool is_clock_offset(const std::string& word);
// `now` moved by the clock offset HH:MM and rounded down to a multiple of
// the offset's hours and of its minutes (those that are not 0), with "00"
// seconds: 10:47 and "00:15" give "11:00:00", and "01:00" gives "11:47:00".
std::string time_after_clock_offset(const plat::LocalTime& now, const std::string& offset);

// The sum of ADD: two times HH:MM:SS added field by field, each whole
// minute and hour carried (a negative field borrows) and the hours kept
// within the day; two shorter times HH:... give `last` (the level's
// previous sum); anything else the plain number of the two numeric values.
std::string add_values(const std::string& a, const std::string& b, const std::string& last);

// Numbers, dates, times and the sums of ADD, on text.
#include <gtest/gtest.h>

#include "script/values.h"

namespace {

// Fields not assigned here are value-initialised, so no case depends on leftover stack contents.
plat::LocalTime Day(int year, int month, int day) {
  plat::LocalTime t{};
  t.year = year, t.month = month, t.day = day;
  return t;
}

// The date is a fixed filler, since the texts expected from these clocks show only the time.
plat::LocalTime Clock(int hour, int minute, int second, int hundredths = 0) {
  plat::LocalTime t = Day(2026, 12, 21);
  t.hour = hour, t.minute = minute, t.second = second, t.hundredths = hundredths;
  return t;
}

// Blanks are skipped even between digits, and reading stops at the first character that cannot
// continue the number; with nothing readable the value is 0. An exponent counts only if digits
// follow it, so "2e+" stays 2, and D works like E. After &H the digits are hexadecimal: "&H10G"
// gives 16.
TEST(ScriptNumbers, NumericValue) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"12", 12},       {" 1 2 ", 12},    {"-3.25", -3.25}, {"+4", 4},       {".5", 0.5},
      {"12abc", 12},    {"abc", 0},       {"-", 0},         {"", 0},         {"&H1F", 31},
      {"&hff", 255},    {"&H", 0},        {"&Hz1", 0},      {"&H10G", 16},   {"1.5E2", 150},
      {"1.5D2", 150},   {"1e-2", 0.01},   {"2e", 2},        {"2e+", 2},      {"3E+1x", 30},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.value, numeric_value(c.text)) << c.text;
}

// A half goes to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Values out of range are held
// at the 32-bit limits, even where long has 64 bits.
TEST(ScriptNumbers, WholeNumberRoundsHalvesToEven) {
  struct Case {
    const char* text;
    long value;
  } cases[] = {
      {"2.5", 2},         {"3.5", 4},          {"-2.5", -2},  {"-3.5", -4},
      {"0.4999", 0},      {"2.51", 3},         {"&H10", 16},  {"7", 7},
      {"1e10", 2147483647L}, {"-1e10", -2147483647L - 1}, {"x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, whole_number(c.text)) << c.text;
}

// number_text keeps a sign place, blank for zero and positive numbers, while plain_number has
// none. The fraction 1/3 shows seven significant digits.
TEST(ScriptNumbers, NumberTexts) {
  EXPECT_EQ(" 12", number_text(12));
  EXPECT_EQ(" 0", number_text(0));
  EXPECT_EQ("-12", number_text(-12));
  struct Case {
    double v;
    const char* text;
  } cases[] = {{12, "12"}, {7.5, "7.5"}, {-3, "-3"}, {0, "0"}, {1.0 / 3, "0.3333333"},
               {1e20, "1e+20"}, {-0.125, "-0.125"}};
  for (const auto& c : cases) EXPECT_EQ(c.text, plain_number(c.v)) << c.v;
}

// A day past the month's end becomes the first of the next month, and one before its start the
// last of the previous month. So 31 January plus 40 gives 1 February, not 12 March. February has
// 29 days in 2024 and in 2000.
TEST(ScriptDates, AcrossMonthAndYearEnds) {
  struct Case {
    plat::LocalTime today;
    int offset;
    const char* ddmonyy;
    const char* yymmdd;
  } cases[] = {
      {Day(2026, 12, 15), 0, "15DEC26", "261215"},
      {Day(2026, 12, 31), 1, "01JAN27", "270101"},
      {Day(2027, 1, 1), -1, "31DEC26", "261231"},
      {Day(1999, 12, 31), 1, "01JAN00", "000101"},
      {Day(2000, 1, 1), -1, "31DEC99", "991231"},
      {Day(2026, 4, 30), 1, "01MAY26", "260501"},
      {Day(2026, 2, 28), 1, "01MAR26", "260301"},
      {Day(2024, 2, 28), 1, "29FEB24", "240229"},
      {Day(2026, 3, 1), -1, "28FEB26", "260228"},
      {Day(2000, 3, 1), -1, "29FEB00", "000229"},
      {Day(2026, 6, 10), 5, "15JUN26", "260615"},
      {Day(2026, 6, 10), -9, "01JUN26", "260601"},
      // At most one month end is crossed, whatever the offset.
      {Day(2026, 1, 31), 40, "01FEB26", "260201"},
      {Day(2026, 1, 10), -40, "31DEC25", "251231"},
      {Day(2026, 6, 10), 100, "01JUL26", "260701"},
  };
  for (const auto& c : cases) {
    // The flag picks the form with the month's name; each message prints the other form to
    // identify the case.
    EXPECT_EQ(c.ddmonyy, date_text(c.today, c.offset, true)) << c.yymmdd << " " << c.offset;
    EXPECT_EQ(c.yymmdd, date_text(c.today, c.offset, false)) << c.ddmonyy << " " << c.offset;
  }
}

// Offsets wrap round midnight by any number of days: three days and one second back from 00:00:00
// gives 23:59:59. Hundredths are cut, never rounded up.
TEST(ScriptTimes, OffsetsInSeconds) {
  struct Case {
    plat::LocalTime now;
    long offset;
    const char* text;
  } cases[] = {
      {Clock(10, 20, 30), 0, "10:20:30"},
      {Clock(10, 20, 30, 99), 0, "10:20:30"},  // the second that has begun
      {Clock(23, 59, 59, 60), 0, "23:59:59"},  // not the next day before the date turns
      {Clock(23, 59, 30), 45, "00:00:15"},
      {Clock(0, 0, 30), -60, "23:59:30"},
      {Clock(12, 0, 0), 3600, "13:00:00"},
      {Clock(12, 0, 0), 86400, "12:00:00"},
      {Clock(12, 0, 0), -86400, "12:00:00"},
      {Clock(0, 0, 0), -86401, "23:59:59"},  // more than a day back still wraps
      {Clock(0, 0, 0), -3 * 86400 - 1, "23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, time_text(c.now, c.offset)) << c.offset;
}

// Hour and minute are each rounded down to a multiple of the offset's own field, and a zero field
// rounds nothing. 10:47 plus 00:15 is 11:02, which becomes 11:00; 11:47 plus 02:00 is 13:47, whose
// hour drops to 12, giving 12:47. Seconds are always zero.
TEST(ScriptTimes, ClockOffsetRoundsDown) {
  struct Case {
    plat::LocalTime now;
    const char* offset;
    const char* text;
  } cases[] = {
      {Clock(10, 47, 12), "00:15", "11:00:00"},
      {Clock(10, 47, 12), "01:00", "11:47:00"},
      {Clock(23, 50, 0), "00:15", "00:00:00"},
      {Clock(10, 47, 12), "00:00", "10:47:00"},
      {Clock(10, 47, 12), "02:00", "12:47:00"},
      {Clock(11, 47, 12), "02:00", "12:47:00"},
      {Clock(10, 47, 12), "00:30", "11:00:00"},
      {Clock(10, 5, 0), "00:10", "10:10:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, time_after_clock_offset(c.now, c.offset)) << c.offset;
  // All four answers fit a colon in third place: "1::" has one there, "0:15" does not.
  EXPECT_TRUE(is_clock_offset("00:15"));
  EXPECT_TRUE(is_clock_offset("1::"));
  EXPECT_FALSE(is_clock_offset("0:15"));
  EXPECT_FALSE(is_clock_offset("15"));
}

// Two full times add field by field with carries and wrap at 24 hours, so 12:30:00 twice gives
// 01:00:00. Fractions are cut only after adding: 30.6 twice is 61.2 seconds, hence 00:01:01.
TEST(ScriptSums, TimesAndNumbers) {
  struct Case {
    const char* a;
    const char* b;
    const char* text;
  } cases[] = {
      {"23:59:30", "00:01:00", "00:00:30"},
      {"00:59:59", "00:00:01", "01:00:00"},
      {"12:30:00", "12:30:00", "01:00:00"},
      {"10:00:00", "00:00:-5", "09:59:55"},  // a negative field borrows
      {"00:00:00", "-1:00:00", "23:00:00"},
      {"00:00:30.6", "00:00:30.6", "00:01:01"},
      {"10:00", "11:00", "last"},            // short times give the previous sum
      {"5", "2.5", "7.5"},
      {"3", "abc", "3"},
      {"10:00:00", "5", "15"},               // a time and a number add as numbers
      {"&H10", "1", "17"},
      {"", "", "0"},
  };
  // The third argument stands for the previous sum, so "last" shows up only where no new sum was
  // made.
  for (const auto& c : cases) EXPECT_EQ(c.text, add_values(c.a, c.b, "last")) << c.a << " " << c.b;
}

}  // namespace

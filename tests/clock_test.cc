// The clock setter: the time zone rule, the conversion, and the session on a
// fake link and a fake clock. The system clock is never touched: the session
// gets a setter that only records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clock/clock_rules.h"
#include "clock/clock_session.h"
#include "link/link.h"
#include "platform/channel.h"
#include "platform/console.h"
#include "platform/fake_env.h"
#include "platform/key_decoder.h"
#include "tests/temp_dir.h"

namespace {

// The screen text for a time value and a time zone text.
std::string Shown(uint32_t value, const std::string& tz, bool german = false) {
  ClockTime t = clock_time(static_cast<double>(seconds_since_1900(value)) - tz_offset_seconds(tz));
  return clock_date_text(t, german) + clock_time_text(t);
}

TEST(ClockRules, TimeZoneOffset) {
  struct Case {
    std::string tz;
    double want;
  } cases[] = {
      {"+1", 3600},       {"-1", -3600},     {"CET-1CEST", -3600}, {"A+2B-3", 7200},
      {"-3+2", 7200},     {"EST+5EDT", 18000}, {"UTC", 0},         {"", 0},
      {"+1.5", 5400},     {"-0.5x", -1800},  {"+x", 0},            {"1", 0},
      {"+1.2.3", 4320},   {"+" + std::string(400, '9'), 99999.0 * 3600},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.want, tz_offset_seconds(c.tz)) << c.tz;
}

TEST(ClockRules, Conversion) {
  struct Case {
    uint32_t value;
    const char* tz;
    const char* want;
  } cases[] = {
      {2997907200u, "", "01JAN95 So, 00:00:00"},
      {3028530907u, "", "21DEZ95 Th, 10:35:07"},
      {3034584000u, "", "29FEB96 Th, 12:00:00"},
      {3034627200u, "", "01MAR96 Fr, 00:00:00"},
      {3160771200u, "", "29FEB00 Tu, 00:00:00"},  // 2000 is a leap year
      {3160857600u, "", "01MAR00 We, 00:00:00"},
      {3155673599u, "", "31DEZ99 Fr, 23:59:59"},
      {3155673600u, "", "01JAN00 Sa, 00:00:00"},
      // 23:30 UTC on 31 December: one hour ahead is the next year, next day.
      {4007748600u, "-1", "01JAN27 Fr, 00:30:00"},
      {4007748600u, "+1", "31DEZ26 Th, 22:30:00"},
      {4007748600u, "X+1Y-2", "31DEZ26 Th, 22:30:00"},
      // The last second of the counter and the values after it.
      {0xFFFFFFFFu, "", "07FEB36 Th, 06:28:15"},
      {1u, "", "07FEB36 Th, 06:28:17"},
      {136186304u, "", "01JUN40 Fr, 12:00:00"},
      {2021560304u, "", "28FEB00 So, 23:00:00"},  // 2100 is not a leap year
      {2021563904u, "", "01MAR00 Mo, 00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Shown(c.value, c.tz)) << c.value << " " << c.tz;
  // An absurd zone still gives a date.
  EXPECT_EQ("05AUG83 Fr, 09:00:00", Shown(2997907200u, "+" + std::string(400, '9')));
  EXPECT_EQ("01JAN95 So, 00:00:00", Shown(2997907200u, "", true));
  EXPECT_EQ("21DEZ95 Do, 10:35:07", Shown(3028530907u, "", true));
}

TEST(ClockRules, NineteenHundredIsNoLeapYear) {
  // 1900 lies before the values of this era, so it is checked on the
  // conversion itself.
  ClockTime t = clock_time(5097599);
  EXPECT_EQ("28FEB00 We, 23:59:59", clock_date_text(t, false) + clock_time_text(t));
  t = clock_time(5097600);
  EXPECT_EQ("01MAR00 Th, 00:00:00", clock_date_text(t, false) + clock_time_text(t));
  t = clock_time(0);
  EXPECT_EQ("01JAN00 Mo, 00:00:00", clock_date_text(t, false) + clock_time_text(t));
  t = clock_time(-1);  // before 1900: only an absurd zone gets there
  EXPECT_EQ("31DEZ99 So, 23:59:59", clock_date_text(t, false) + clock_time_text(t));
  EXPECT_EQ(1899, t.year);
}

std::string Bytes(uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  return s;
}

class ClockSession : public ::testing::Test {
 protected:
  ClockSession() : scoped_(env_), channel_(&env_), link_(channel_), t0_(env_.now_ms()) {
    unsetenv("TZ");
  }
  // A moment `ms` after the start of the test.
  int64_t At(int64_t ms) const { return t0_ + ms; }

  // Runs the session on `config`; returns the screen.
  std::string Run(const std::string& config) {
    dir_.Write("zm_tcp.cfg", config);
    code_ = clock_session(link_, "zm_tcp.cfg", [this](int64_t s, std::string* why) {
      set_.push_back(s);
      if (refuse_) *why = "Operation not permitted";
      return !refuse_;
    });
    plat::con_flush();
    return env_.screen();
  }

  TempDir dir_;
  plat::FakeEnv env_;
  plat::ScopedEnv scoped_;
  plat::FakeChannel channel_;
  Link link_;
  int64_t t0_;
  std::vector<int64_t> set_;
  bool refuse_ = false;
  int code_ = -1;  // the exit code of the last Run
};

TEST_F(ClockSession, SetsTheClockAndShowsTheLine) {
  channel_.feed(Bytes(4007748600u));
  channel_.cut();
  EXPECT_EQ("Getting time from Server.....01JAN27 Fr, 00:30:00\n",
            Run("TZ: MEZ-1\nLANGUAGE: en\n"));
  ASSERT_EQ(1u, set_.size());
  EXPECT_EQ(4007748600LL - kSeconds1900To1970, set_[0]);  // the instant, not the local time
}

TEST_F(ClockSession, BytesWithPausesGermanNamesAndTheEnvironmentTz) {
  setenv("TZ", "XYZ+2", 1);
  std::string b = Bytes(3028530907u);
  for (int i = 0; i < 4; ++i) channel_.feed_at(At(2000 * (i + 1)), b.substr(static_cast<size_t>(i), 1));
  EXPECT_EQ("Getting time from Server.....21DEZ95 Do, 08:35:07\n",
            Run("timeout: 5\nLANGUAGE: ge\nTZ:\n"));
  EXPECT_EQ(1u, set_.size());
}

TEST_F(ClockSession, FourZeroBytesChangeNothing) {
  channel_.feed(std::string(4, '\0'));
  EXPECT_EQ("Getting time from Server.....\n"
            "The clock was not set: the server sent no time (four zero bytes)\n",
            Run("TZ: -1\n"));
  EXPECT_TRUE(set_.empty());
  EXPECT_EQ(2, code_);
}

TEST_F(ClockSession, AKeyEndsTheWait) {
  channel_.feed_at(At(1000), Bytes(4007748600u).substr(0, 2));
  env_.push_key_at(At(5000), 'q');
  EXPECT_EQ("Getting time from Server.....\nThe clock was not set: stopped by a key\n", Run(""));
  EXPECT_TRUE(set_.empty());
  EXPECT_EQ(1, code_);
  EXPECT_EQ(-1, env_.key_peek());  // the key was taken
}

TEST_F(ClockSession, TheTimeoutEndsTheWaitForEachByte) {
  // Each byte comes within the timeout: the value is used.
  std::string b = Bytes(2997907200u);
  for (int i = 0; i < 4; ++i) channel_.feed_at(At(2500 * (i + 1)), b.substr(static_cast<size_t>(i), 1));
  EXPECT_EQ("Getting time from Server.....01JAN95 So, 00:00:00\n", Run("timeout: 3\n"));
  EXPECT_EQ(0, code_);
  // A byte that takes longer ends the wait.
  env_.clear_screen();
  set_.clear();
  channel_.feed_at(env_.now_ms() + 1000, b.substr(0, 3));
  channel_.feed_at(env_.now_ms() + 60000, b.substr(3));
  int64_t start = env_.now_ms();
  EXPECT_EQ("Getting time from Server.....\nThe clock was not set: no answer within timeout: 3 s\n",
            Run("timeout: 3\n"));
  EXPECT_TRUE(set_.empty());
  EXPECT_EQ(1, code_);
  EXPECT_LT(env_.now_ms() - start, 60000);
}

TEST_F(ClockSession, AServerThatClosesEarlyEndsTheWaitAtOnce) {
  channel_.feed(Bytes(2997907200u).substr(0, 3));
  channel_.cut();
  int64_t start = env_.now_ms();
  EXPECT_EQ("Getting time from Server.....\n"
            "The clock was not set: the server closed the connection before the four bytes of the time\n",
            Run(""));  // no timeout set
  EXPECT_TRUE(set_.empty());
  EXPECT_EQ(1, code_);
  EXPECT_LT(env_.now_ms() - start, 1000);
}

TEST_F(ClockSession, AClockThatMayNotBeSetIsOneLineMore) {
  refuse_ = true;
  channel_.feed(Bytes(2997907200u));
  EXPECT_EQ("Getting time from Server.....01JAN95 So, 00:00:00\n"
            "The clock was not set: Operation not permitted\n",
            Run(""));
  EXPECT_EQ(4, code_);
}

TEST_F(ClockSession, AMissingConfigurationFileKeepsTheDefaults) {
  setenv("TZ", "-1", 1);
  channel_.feed(Bytes(4007748600u));
  clock_session(link_, "absent.cfg", [](int64_t, std::string*) { return true; });
  plat::con_flush();
  EXPECT_EQ("Cannot open absent.cfg in " + std::filesystem::current_path().string() +
                ": no timeout, English day names, TZ from the environment\n"
            "Getting time from Server.....01JAN27 Fr, 00:30:00\n",
            env_.screen());
}

}  // namespace

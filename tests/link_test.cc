// The link readers on a fake channel and a fake clock: no socket, no real
// waiting.
#include <gtest/gtest.h>

#include <string>

#include "link/link.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_env.h"

namespace {

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() : scoped_(env_), channel_(&env_), link_(channel_) {}

  // One text read: "R bytes" or "TIMEOUT bytes-stored".
  std::string Text(int capacity) {
    char buf[kMaxTextCapacity];
    int stored = 0;
    int r = link_.read_text(buf, capacity, &stored);
    if (r == kLinkTimeoutCode) return "TIMEOUT " + std::string(buf, static_cast<size_t>(stored));
    return std::to_string(r) + " " + std::string(buf, static_cast<size_t>(r < 0 ? -r : r));
  }
  std::string Line(int capacity) {
    char buf[kMaxTextCapacity];
    int r = link_.read_line(buf, capacity);
    if (r == kLinkTimeoutCode) return "TIMEOUT";
    return std::to_string(r) + " " + std::string(buf, static_cast<size_t>(r));
  }

  plat::FakeEnv env_;
  plat::ScopedEnv scoped_;
  plat::FakeChannel channel_;
  Link link_;
};

TEST_F(LinkTest, DotRules) {
  struct Case {
    const char* wire;
    const char* want;
  } cases[] = {
      {"x\r\n.\r\n", "-4 x\n.\n"},
      {".\r\n", "-2 .\n"},
      {"..\r\n...\r\n.x\r\nin.line.\r\n.\r\n", "-19 .\n..\n.x\nin.line.\n.\n"},
      {"\r\nafter empty\r\n.\r\n", "-15 \nafter empty\n.\n"},
      {"a\rb\r\n.\r\n", "-5 ab\n.\n"},  // a CR anywhere is dropped
      {"bare lf\n.\n", "-10 bare lf\n.\n"},
  };
  for (const Case& c : cases) channel_.feed(c.wire);
  for (const Case& c : cases) EXPECT_EQ(c.want, Text(1024)) << c.wire;
}

TEST_F(LinkTest, TextInPiecesAndEndLineAcrossCalls) {
  // Given the bytes one at a time or all at once, the pieces are the same.
  for (size_t limit : {0, 1, 3}) {
    channel_.set_read_limit(limit);
    channel_.feed("abcdefghij\r\n.\r\nabc\r\n.\r\n");
    EXPECT_EQ("4 abcd", Text(4));
    EXPECT_EQ("4 efgh", Text(4));
    EXPECT_EQ("4 ij\n.", Text(4));
    EXPECT_EQ("-1 \n", Text(4));
    EXPECT_EQ("5 abc\n.", Text(5));
    EXPECT_EQ("-1 \n", Text(5));
  }
}

TEST_F(LinkTest, LineReaderReportsALineThatGoesOn) {
  channel_.feed("abc\r\nabcdef\nxyz\n\r\n");
  EXPECT_EQ("3 abc", Line(10));
  EXPECT_EQ("3 abc", Line(3));  // the capacity: the line goes on
  EXPECT_EQ("3 def", Line(3));
  EXPECT_EQ("0 ", Line(3));
  EXPECT_EQ("3 xyz", Line(3));
  EXPECT_EQ("0 ", Line(3));
  EXPECT_EQ("0 ", Line(3));
}

TEST_F(LinkTest, BinaryBytesPass) {
  channel_.feed(std::string("a\0b\xFF\xFF" "c\r\n", 8));
  EXPECT_EQ(std::string("6 a\0b\xFF\xFF" "c", 8), Line(20));
}

TEST_F(LinkTest, SlowLineTimesOut) {
  // 182 ticks (10 s): a line that takes 15 s to complete fails, after the
  // timeout and no later than a tick after it.
  link_.set_timeout(182);
  channel_.feed("abc");
  channel_.feed_at(env_.now_ms() + 15000, "def\r\n");
  int64_t start = env_.now_ms();
  EXPECT_EQ("TIMEOUT", Line(100));
  int64_t waited = env_.now_ms() - start;
  EXPECT_GE(waited, 182 * 1000 / 18.2065);
  EXPECT_LE(waited, 184 * 1000 / 18.2065);
  EXPECT_EQ("3 def", Line(100));  // the bytes that came later are still there
}

TEST_F(LinkTest, SlowTextIsReadWholeTheClockRestartsAtEveryLine) {
  link_.set_timeout(182);
  int64_t t = env_.now_ms();
  for (int i = 0; i < 3; ++i) channel_.feed_at(t + 6000 * i, "line" + std::to_string(i) + "\r\n");
  channel_.feed_at(t + 18000, ".\r\n");
  EXPECT_EQ("-20 line0\nline1\nline2\n.\n", Text(1024));
}

TEST_F(LinkTest, TextTimeoutKeepsTheBytesStored) {
  link_.set_timeout(18);
  channel_.feed("partial li");
  EXPECT_EQ("TIMEOUT partial li", Text(1024));
}

TEST_F(LinkTest, CtrlCEndsAnUnlimitedWait) {
  link_.set_timeout(0);
  channel_.feed("partial");
  env_.push_key_at(env_.now_ms() + 3000, 3);
  int64_t start = env_.now_ms();
  EXPECT_EQ("TIMEOUT partial", Text(100));
  EXPECT_GE(env_.now_ms() - start, 3000);
  EXPECT_EQ(-1, env_.key_take());  // the Ctrl-C was taken
}

TEST_F(LinkTest, OtherKeysDoNotEndAWait) {
  link_.set_timeout(36);
  env_.push_keys("x");
  channel_.feed_at(env_.now_ms() + 1000, "late\r\n");
  EXPECT_EQ("4 late", Line(100));
  EXPECT_EQ('x', env_.key_take());
}

TEST_F(LinkTest, PeerCloseEndsReadsAtOnce) {
  channel_.feed("last\r\n");
  channel_.cut();
  EXPECT_EQ("4 last", Line(100));
  int64_t start = env_.now_ms();
  EXPECT_EQ("TIMEOUT", Line(100));
  EXPECT_EQ("TIMEOUT ", Text(100));
  EXPECT_EQ(start, env_.now_ms());  // no waiting once nothing more can arrive
  EXPECT_TRUE(link_.peer_closed());
  EXPECT_TRUE(link_.status() & kStatusTimeout);
  EXPECT_LT(link_.write("x\r\n", 3), 0);
}

TEST_F(LinkTest, WritesStatusAndModes) {
  EXPECT_EQ(0, link_.write("HELLO\r\n", 7));
  EXPECT_EQ('!', link_.putc('!') & 0xFF);
  EXPECT_EQ("HELLO\r\n!", channel_.sent());
  int status = link_.status() & 0xFFFF;
  EXPECT_EQ(plat::kModemLinesUp, status & 0xF0);  // carrier, data set ready, clear to send
  EXPECT_EQ(kStatusTxEmpty, status & kStatusTxEmpty);
  EXPECT_EQ(0, status & 3);
  EXPECT_EQ(kModeBinaryOff, link_.init(1) & 3);
  EXPECT_EQ(kModeBinaryOff, channel_.modes());  // the channel follows the modes
  EXPECT_EQ(kModeBinaryOff | kModeLocalEcho, link_.init(2) & 3);
  EXPECT_EQ(0, link_.init(3) & 3);
  channel_.drop_carrier();
  EXPECT_EQ(0, link_.status() & plat::kModemCarrier);
  channel_.fail_writes();
  EXPECT_LT(link_.putc('x'), 0);
}

TEST_F(LinkTest, LocalEchoShowsWhatIsSent) {
  link_.init(2);
  link_.write("typed", 5);
  plat::con_flush();
  EXPECT_EQ("typed", env_.screen());
}

TEST_F(LinkTest, GetcNeverWaits) {
  EXPECT_EQ(-1, link_.getc());
  channel_.feed("A");
  EXPECT_EQ('A', link_.getc());
  EXPECT_EQ(-1, link_.getc());
  EXPECT_EQ(0, env_.waited_ms());
}

}  // namespace

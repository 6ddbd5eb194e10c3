// The client toolkit on a fake channel and a fake clock: whole lines of any
// length, the dot rule of texts, the closing echo and the error display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/error_display.h"
#include "client/line_client.h"
#include "link/link.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_env.h"
#include "platform/text.h"

namespace {

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : scoped_(env_), channel_(&env_), link_(channel_), net_(link_) {}
  ~ClientTest() override { plat::con_flush(); }

  // A whole text through read_text: the bytes handed on, then "|ENDED" or
  // "|CUT".
  std::string Text(Progress* progress = nullptr) {
    std::string got;
    TextEnd e = net_.read_text([&](const char* p, size_t n) { got.append(p, n); }, progress);
    return got + (e == TextEnd::kEnded ? "|ENDED" : "|CUT");
  }

  plat::FakeEnv env_;
  plat::ScopedEnv scoped_;
  plat::FakeChannel channel_;
  Link link_;
  LineClient net_;
};

TEST_F(ClientTest, ReplyLinesAreWholeHoweverLong) {
  // Around the reader's 1024-byte buffer, and a line whose last piece alone
  // would be ".".
  const std::string lines[] = {"",
                               "x",
                               std::string(1023, 'a'),
                               std::string(1024, 'b'),
                               std::string(1024, 'c') + ".",
                               std::string(2048, 'd'),
                               std::string(3000, 'e') + "."};
  for (const std::string& l : lines) channel_.feed(l + "\r\n");
  channel_.feed("half");
  channel_.cut();
  std::string got;
  for (const std::string& l : lines) {
    ASSERT_TRUE(net_.read_line(&got));
    EXPECT_EQ(l, got) << l.size();
  }
  EXPECT_FALSE(net_.read_line(&got));  // cut in the middle of a line
}

TEST_F(ClientTest, AReplyLinePastTheMaximumEndsTheLinkAsACutWithItsReason) {
  // The maximum itself is taken; one byte more ends the link at once: the
  // rest of the line is not read, nothing more is, and nothing is sent.
  net_.set_line_max(2048, "maxLine: in x.cfg");
  channel_.feed(std::string(2048, 'a') + "\r\n" + std::string(2049, 'b') + "\r\nnext\r\n");
  std::string got;
  ASSERT_TRUE(net_.read_line(&got));
  EXPECT_EQ(2048u, got.size());
  EXPECT_FALSE(net_.read_line(&got));
  EXPECT_EQ("", got);
  EXPECT_EQ("A line from the server is longer than 2048 bytes: refused (maxLine: in x.cfg)",
            link_failure_cause(link_));
  EXPECT_FALSE(net_.read_line(&got));
  EXPECT_FALSE(net_.send("QUIT"));
  EXPECT_EQ("", channel_.sent());
  EXPECT_TRUE(link_peer_closed(link_));
}

TEST_F(ClientTest, TheLineMaximumSettingTakesItsBounds) {
  struct {
    const char* value;
    long max;
    const char* warning;
  } const cases[] = {{"", 1048576, ""},
                     {"0", 1048576, ""},
                     {"4096", 4096, ""},
                     {"5", 1024, "Warning: maxLine: 5 is out of range; 1024 is taken"},
                     {"99999999999", 1073741824,
                      "Warning: maxLine: 99999999999 is out of range; 1073741824 is taken"}};
  for (const auto& c : cases) {
    std::string warning;
    EXPECT_EQ(c.max, plat::line_max_setting("maxLine:", c.value, &warning)) << c.value;
    EXPECT_EQ(c.warning, warning) << c.value;
  }
}

TEST_F(ClientTest, TextLinesUndoTheDoubledDotAndEndAtTheFullStop) {
  const std::string long_dotted = std::string(1024, 'c') + ".";
  channel_.feed("a\r\n..b\r\n...\r\n" + long_dotted + "\r\n..\r\n.\r\nnext\r\n");
  channel_.cut();
  std::string line;
  for (const std::string want : {"a", ".b", "..", long_dotted.c_str(), "."}) {
    ASSERT_EQ(TextLine::kLine, net_.read_text_line(&line));
    EXPECT_EQ(want, line);
  }
  EXPECT_EQ(TextLine::kEnd, net_.read_text_line(&line));
  EXPECT_EQ(TextLine::kLine, net_.read_text_line(&line));
  EXPECT_EQ("next", line);
  EXPECT_EQ(TextLine::kFailed, net_.read_text_line(&line));
}

TEST_F(ClientTest, TextPiecesLeaveOutTheEndLineWhereverThePiecesEnd) {
  // The end line falls inside a piece, at its end, or across two pieces.
  for (size_t n = kTextPieceBytes - 4; n <= kTextPieceBytes + 2; ++n) {
    std::string body(n, 'x');
    channel_.feed(body + "\r\n.\r\n");
    Progress count;
    EXPECT_EQ(body + "\n|ENDED", Text(&count)) << n;
    EXPECT_EQ(static_cast<long>(n + 1), count.total()) << "the text's bytes, not its end line";
  }
  channel_.feed(".\r\n");
  EXPECT_EQ("|ENDED", Text());
  channel_.feed("..\r\n.x\r\n" + std::string(3000, 'y') + "\r\n.\r\n");
  EXPECT_EQ(".\n.x\n" + std::string(3000, 'y') + "\n|ENDED", Text());
}

TEST_F(ClientTest, TextCutShortKeepsEveryByteThatArrived) {
  channel_.feed(std::string(1500, 'a') + "\r\n.not the end\r\nhalf a li");
  channel_.cut();
  EXPECT_EQ(std::string(1500, 'a') + "\n.not the end\nhalf a li|CUT", Text());
}

TEST_F(ClientTest, LinesGoOutWholeWithTheirLineEnd) {
  LineClient news(link_, "\n");
  const std::string long_line(5000, 'L');
  ASSERT_TRUE(news.send("GROUP misc.test"));
  ASSERT_TRUE(net_.send(long_line));
  ASSERT_TRUE(net_.send_stuffed("." + long_line));
  ASSERT_TRUE(net_.send_stuffed("no dot."));
  ASSERT_TRUE(net_.send_stuffed(""));
  EXPECT_EQ("GROUP misc.test\n" + long_line + "\r\n.." + long_line + "\r\nno dot.\r\n\r\n",
            channel_.sent());
  channel_.fail_writes();
  EXPECT_FALSE(net_.send("QUIT"));
}

// A reply of several lines (three digits and "-", then the last line) is
// one reply, whatever its lines hold; the next read gets the next reply.
TEST_F(ClientTest, AReplyOfSeveralLinesIsReadWhole) {
  struct {
    std::vector<std::string> lines;  // the reply, the last line last
  } const cases[] = {
      {{"250 ok"}},
      {{"550-5.1.1 The account does not exist.", "550 5.1.1 Check the address."}},
      {{"250-big.example", "250-PIPELINING", "250-SIZE 1000", "250 HELP"}},
      {{"  250-indented", "  250 indented too"}},
      {{"250-", "250 ok"}},             // an empty continuation
      {{"250-" + std::string(3000, 'x'), "250"}},  // a long one, a bare last line
      {{"2500-not a continuation"}},    // four digits: no reply code
      {{"25-x"}},
      {{"abc-x"}},
  };
  for (const auto& c : cases) {
    for (const std::string& l : c.lines) channel_.feed(l + "\r\n");
    channel_.feed("221 next\r\n");
    std::string last;
    std::vector<std::string> lines;
    ASSERT_TRUE(net_.read_reply(&last, &lines)) << c.lines[0];
    EXPECT_EQ(c.lines, lines);
    EXPECT_EQ(c.lines.back(), last);
    ASSERT_TRUE(net_.read_reply(&last));
    EXPECT_EQ("221 next", last) << c.lines[0];
  }
  channel_.feed("550-5.1.1 cut inside\r\n");
  channel_.cut();
  std::string last;
  EXPECT_FALSE(net_.read_reply(&last));
}

// Queued lines wait for the next send, flush or read: commands whose replies
// are awaited always leave first.
TEST_F(ClientTest, QueuedLinesGoOutTogetherBeforeTheNextRead) {
  ASSERT_TRUE(net_.queue("MAIL FROM:<a@b>"));
  ASSERT_TRUE(net_.queue("RCPT TO:<c@d>"));
  ASSERT_TRUE(net_.queue_stuffed(".dot"));
  EXPECT_EQ("", channel_.sent());
  channel_.feed("250 ok\r\n");
  std::string last;
  ASSERT_TRUE(net_.read_reply(&last));
  EXPECT_EQ("MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\n..dot\r\n", channel_.sent());
  channel_.clear_sent();
  // A text larger than the gathering leaves on its own, in large writes.
  const std::string line(1000, 'x');
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(net_.queue(line));
  EXPECT_GE(channel_.sent().size(), kQueueBytes);
  ASSERT_TRUE(net_.flush());
  EXPECT_EQ(100 * (line.size() + 2), channel_.sent().size());
  channel_.fail_writes();
  ASSERT_TRUE(net_.queue("QUIT"));
  EXPECT_FALSE(net_.flush());
}

TEST_F(ClientTest, ReplyCodes) {
  EXPECT_EQ(211, plat::reply_code("211 3 1 3 misc.test"));
  EXPECT_EQ(250, plat::reply_code("  250 ok"));
  EXPECT_EQ(250, plat::reply_code("250"));  // a reply without text
  EXPECT_EQ(-5, plat::reply_code("-5 x"));
  EXPECT_EQ(0, plat::reply_code("+OK ready"));
}

TEST_F(ClientTest, QuitEchoEndsWhenTheServerHasClosed) {
  channel_.feed("205 bye\r\n");
  channel_.cut();
  net_.quit("\nQUIT... ");
  EXPECT_EQ("QUIT\r\n", channel_.sent());
  EXPECT_EQ("\nQUIT... 205 bye\n", env_.screen());
  EXPECT_LT(env_.waited_ms(), 100);
}

TEST_F(ClientTest, QuitEchoEndsAfter500TicksOrAtAKey) {
  channel_.feed("205 bye\r\n");
  net_.quit("Quit...  \n");
  EXPECT_EQ("Quit...  \n205 bye\n", env_.screen());
  EXPECT_NEAR(500 / plat::kTicksPerSecond * 1000, static_cast<double>(env_.waited_ms()), 60);
  int64_t start = env_.now_ms();
  env_.push_key_at(start + 2000, 'x');
  net_.quit("");
  EXPECT_NEAR(2000, static_cast<double>(env_.now_ms() - start), 60);
}

TEST_F(ClientTest, ErrorDisplayCountsDownAndReturns) {
  struct {
    ClientError error;
    const char* message;
  } const cases[] = {{ClientError::kProgram, "Error in program!"},
                     {ClientError::kDataLink, "Data Link Error!"},
                     {ClientError::kHelo, "Check 'HELO: ...' in zm_tcp.cfg!"},
                     {ClientError::kUnexpectedReply, "Unexpected Server response!"}};
  env_.set_keyboard_open(true);
  for (const auto& c : cases) {
    env_.clear_screen();
    int64_t start = env_.now_ms();
    error_display(c.error);
    // Plain output: no bell, and the count's last value only.
    EXPECT_EQ(std::string("\n\n") + c.message + "\nPress any key to continue ...0\n",
              env_.screen());
    EXPECT_NEAR(11000, static_cast<double>(env_.now_ms() - start), 10);
  }
  // A key cuts it short.
  env_.clear_screen();
  env_.push_key_at(env_.now_ms() + 3500, ' ');
  error_display(ClientError::kDataLink);
  EXPECT_EQ("\n\nData Link Error!\nPress any key to continue ...7\n", env_.screen());
  // No key can come (standard input at its end): no wait at all.
  env_.set_keyboard_open(false);
  env_.clear_screen();
  int64_t start = env_.now_ms();
  error_display(ClientError::kDataLink);
  EXPECT_EQ("\n\nData Link Error!\nPress any key to continue ...10\n", env_.screen());
  EXPECT_EQ(start, env_.now_ms());
}

TEST(ErrorDisplayOnATerminal, CountsDownInPlaceBesideThePrompt) {
  plat::FakeEnv env;
  env.set_terminal(25, 80, 24);
  env.set_keyboard_open(true);
  plat::ScopedEnv scoped(env);
  env.push_key_at(env.now_ms() + 2500, ' ');
  error_display(ClientError::kProgram);
  std::vector<std::string> lines = env.terminal().lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("Error in program!", lines[lines.size() - 3]);
  EXPECT_EQ("Press any key to continue ...8", lines[lines.size() - 2]);
  EXPECT_NE(std::string::npos, env.screen().find('\a')) << "the bell rings on a terminal";
}

}  // namespace

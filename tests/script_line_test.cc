// SEND, WAIT and $INPUT over a line that is a fake channel with a fake clock
// and keyboard: the statements as any runner binds them to its line.
#include <gtest/gtest.h>

#include <string>

#include "platform/channel.h"
#include "platform/fake_env.h"
#include "script/eval.h"
#include "script/frame.h"
#include "script/line.h"
#include "script/statements.h"
#include "tests/script_fixture.h"

namespace {

// The line of the test dialect; ALT-T "spends" the given time in a terminal.
class TestLine : public ChannelLine {
 public:
  TestLine(plat::Channel& ch, plat::FakeEnv& env) : ChannelLine(ch), env_(env) {}
  void terminal(Session&) override {
    ++terminals;
    env_.advance_ms(terminal_ms);
  }
  int terminals = 0;
  int64_t terminal_ms = 0;

 private:
  plat::FakeEnv& env_;
};

TestLine* g_line = nullptr;
int g_hang_ups = 0;

Dialect LineDialect() {
  Dialect d;
  d.predefined = {{"$0", ""}, {"ON", "-1"}, {"OFF", "0"}, {"$INPUT", ""}, {"$CARRIER", ""}};
  d.statements = {{"SEND", [](Session& s) {
                     size_t i = 1;
                     std::string text = eval_expr(s, &i);
                     if (!s.broken) line_send(s, *g_line, text);
                   }},
                  {"WAIT", [](Session& s) { line_wait(s, *g_line); }},
                  {"ECHO", st_echo},
                  {"COUNTDOWN", st_countdown},
                  {"AUTOQUIT", st_autoquit}};
  d.dollar_words = {{"$INPUT", [](Session& s, size_t* i) { return line_input_word(s, *g_line, i); }}};
  d.hang_up = [](Session&) { ++g_hang_ups; };
  return d;
}

const Dialect& TheDialect() {
  static const Dialect d = LineDialect();
  return d;
}

class ScriptLineTest : public ::testing::Test {
 protected:
  ScriptLineTest() : scoped_(env_), channel_(&env_), line_(channel_, env_), t_(TheDialect()) {
    g_line = &line_;
    g_hang_ups = 0;
    t_.s.echo = 0;
  }
  ~ScriptLineTest() override { g_line = nullptr; }

  void Run(const std::string& text) {
    ASSERT_TRUE(t_.Line(text)) << text;
    const Statement* st = find_statement(*t_.s.dialect, upper_word(t_.s, 0));
    if (st)
      (*st)(t_.s);
    else
      assign_variable(t_.s, 0);
  }
  std::string Var(const std::string& name) { return variable_value(t_.s, name); }
  // What is left unread on the line.
  std::string Rest() {
    std::string out;
    for (int b; (b = line_.get()) >= 0;) out += static_cast<char>(b);
    return out;
  }
  // Feeds `text` every `step_ms` from now until `until_ms` from now.
  void Chatter(const std::string& text, int64_t step_ms, int64_t until_ms) {
    for (int64_t at = 0; at < until_ms; at += step_ms) channel_.feed_at(env_.now_ms() + at, text);
  }

  plat::FakeEnv env_;
  plat::ScopedEnv scoped_;
  plat::FakeChannel channel_;
  TestLine line_;
  ScriptSession t_;
};

TEST_F(ScriptLineTest, MatchWordsInTheCurrentLine) {
  struct Case {
    const char* wire;
    const char* wait;
    const char* dollar0;
  } cases[] = {
      {"\r\nNO CARRIER\r\n\r\nCONNECT 28800\r\n", "WAIT 30 \"CONNECT\" \"BUSY\"", "CONNECT"},
      {"ring\r\nbusy\r\n", "WAIT 30 CONNECT BUSY", "BUSY"},   // either case
      {"login: ", "WAIT 30 \"LOGIN:\"", "LOGIN:"},             // no line end needed
      {"CON\nNECT\n", "WAIT 3 \"CONNECT\"", ""},              // never across a line feed
  };
  Run("AUTOQUIT OFF");
  for (const Case& c : cases) {
    channel_.feed(c.wire);
    Run(c.wait);
    EXPECT_EQ(c.dollar0, Var("$0")) << c.wire;
    Rest();
  }
}

TEST_F(ScriptLineTest, TheTimeLimitHoldsWhileBytesKeepArriving) {
  Run("AUTOQUIT OFF");
  int64_t start = env_.now_ms();
  Chatter("noise\r\n", 100, 20000);
  Run("WAIT 2 \"NEVER\"");
  EXPECT_EQ("", Var("$0"));
  // 2 s are 36 ticks (about 1977 ms) on the fake clock.
  int64_t waited = env_.now_ms() - start;
  EXPECT_GE(waited, 1900);
  EXPECT_LT(waited, 2300);
  start = env_.now_ms();
  Run("WAIT 1");  // a pause, too: 18 ticks
  waited = env_.now_ms() - start;
  EXPECT_GE(waited, 900);
  EXPECT_LT(waited, 1300);
}

TEST_F(ScriptLineTest, CarrierConditionAmongTheMatchWords) {
  // Carrier present: the first byte ends the WAIT with "OK".
  t_.Set("$CARRIER", "-1");
  channel_.feed("x");
  Run("WAIT 5 $CARRIER = ON");
  EXPECT_EQ("OK", Var("$0"));
  EXPECT_FALSE(t_.s.stop);
  // Bytes without carrier: the time runs out without the failure reaction.
  t_.Set("$CARRIER", "0");
  Chatter("y", 200, 1000);
  Run("WAIT 2 $CARRIER = ON");
  EXPECT_EQ("", Var("$0"));
  EXPECT_FALSE(t_.s.stop);
  EXPECT_EQ(0, g_hang_ups);
  // The operand is also a match text.
  channel_.feed("result -1 here");
  Run("WAIT 2 $CARRIER = ON \"NEVER\"");
  EXPECT_EQ("-1", Var("$0"));
  Rest();
  // No byte at all: it failed (AUTOQUIT ON stops and hangs up).
  Run("WAIT 1 $CARRIER = ON");
  EXPECT_TRUE(t_.s.stop);
  EXPECT_EQ(1, g_hang_ups);
}

TEST_F(ScriptLineTest, InputReadsOneWord) {
  channel_.feed("\n   10.0.0.2\rrest");
  Run("A = $INPUT 5");
  EXPECT_EQ("10.0.0.2", Var("A"));
  EXPECT_EQ("rest", Rest());
  // The time runs out in the middle of a word: nothing, and the failure.
  Run("AUTOQUIT OFF");
  channel_.feed("half");
  channel_.feed_at(env_.now_ms() + 10000, "way\r");
  Run("B = $INPUT 2");
  EXPECT_EQ("", Var("B"));
}

TEST_F(ScriptLineTest, SendAndKeysDuringWait) {
  Run("SEND \"ATZ{13}\"");
  EXPECT_EQ("ATZ\r", channel_.sent());
  channel_.clear_sent();
  // A key typed during WAIT goes to the line; an extended key as 0.
  env_.push_key_at(env_.now_ms() + 300, 'a');
  env_.push_key_at(env_.now_ms() + 400, 256 + 59);
  Run("AUTOQUIT OFF");
  Run("WAIT 1 \"NEVER\"");
  EXPECT_EQ(std::string("a\0", 2), channel_.sent());
  // ALT-T: the time in the terminal does not count.
  line_.terminal_ms = 3000;
  env_.push_key_at(env_.now_ms() + 500, 256 + 20);
  channel_.feed_at(env_.now_ms() + 4000, "LATE\r\n");
  Run("WAIT 2 \"LATE\"");
  EXPECT_EQ(1, line_.terminals);
  EXPECT_EQ("LATE", Var("$0"));
  // ESC ends the run.
  env_.push_key_at(env_.now_ms() + 200, 27);
  Run("WAIT 30 \"NEVER\"");
  EXPECT_TRUE(t_.s.broken);
}

TEST_F(ScriptLineTest, EchoShowsWhatArrives) {
  t_.s.echo = -1;
  channel_.feed("hello\r\n");
  t_.Watch();
  Run("WAIT 1");
  EXPECT_EQ("", t_.Screen());  // the fake screen has it instead
  EXPECT_NE(std::string::npos, env_.screen().find("hello"));
}

}  // namespace

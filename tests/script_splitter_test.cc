// The line reader's window and the splitter, on text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/runner.h"
#include "script/splitter.h"
#include "tests/script_fixture.h"

namespace {

using Words = std::vector<std::string>;

TEST(ScriptLineWindow, CutsAtTheFirstLineFeed) {
  const std::string x159(159, 'x'), x158(158, 'x'), x160(160, 'x');
  struct Case {
    std::string window;
    bool line_end;
    std::string line;
    size_t used;
  } cases[] = {
      {"PRINT\nX = 1\n", true, "PRINT", 6},
      {"PRINT\r\nX", true, "PRINT", 7},
      {"\n", true, "", 1},
      {"a\rb\r\r\n", true, "a\rb\r", 6},  // only the CR right before the LF goes
      {x159 + "\n", true, x159, 160},      // the longest line that fits
      {x158 + "\r\n", true, x158, 160},    // 159 bytes with its CR
      {x160, false, "", 160},              // no line end in the window: passed over
      {"PRINT", false, "", 5},             // a last line without a line feed
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string line = "stale";
    size_t used = 99;
    EXPECT_EQ(c.line_end, cut_line(c.window.data(), c.window.size(), &line, &used)) << c.window;
    EXPECT_EQ(c.line, line) << c.window;
    EXPECT_EQ(c.used, used) << c.window;
  }
}

class ScriptSplitter : public testing::Test {
 protected:
  ScriptSplitter() : t(runner_dialect()) {
    t.Set("X", "5");
    t.Set("I", "2");
  }
  ScriptSession t;
};

TEST_F(ScriptSplitter, WordsOfTheSessionRunner) {
  struct Case {
    const char* line;
    Words words;
  } cases[] = {
      {"PRINT X \"X\"", {"PRINT", "*X", "X"}},  // a known name is looked up, a quoted one never
      {"print x, nosuch", {"print", "*x", "nosuch"}},
      {"  PRINT   \"a b\",,c  ", {"PRINT", "a b", "c"}},
      {"A(I) = 5", {"*A(I)", "*=", "5"}},  // an element is always looked up
      {"X=\"1\"+X", {"*X", "*=", "1", "*+", "*X"}},
      {"X=-1", {"*X", "*=", "*-", "1"}},
      {"IF A<>B", {"IF", "A", "*<>", "B"}},
      {"IF A=<B OR C>=D", {"IF", "A", "*=<", "B", "OR", "C", "*>=", "D"}},
      {"IF $0 | \"connect\"", {"IF", "*$0", "*|", "connect"}},
      {"IF A|B", {"IF", "A", "*|", "B"}},
      {"PRINT \"a#b\" # not this", {"PRINT", "a#b"}},
      {"# a comment", {}},
      {"", {}},
      {"PRINT \"A{66,67}{{z\"", {"PRINT", "ABC{z"}},
      {"PRINT Q{72}R", {"PRINT", "QHR"}},
      {"PRINT \"{&h41}\"", {"PRINT", "A"}},
      {"PRINT \"{x}{\"}\"", {"PRINT", "x}\"}"}},  // "{" before a non-digit quotes the next one
      {"PRINT \"\"", {"PRINT", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.words, t.Words(c.line)) << c.line;
}

TEST_F(ScriptSplitter, KeepsTheFirstWordsThatFit) {
  std::string line = "PRINT";
  for (int k = 1; k <= 40; ++k) line += " W" + std::to_string(k);
  Words words = t.Words(line);
  ASSERT_EQ(31u, words.size());
  EXPECT_EQ("W30", words.back());
}

TEST(ScriptSplitterErrors, CodeListsThatCannotBeRead) {
  SplitterRules rules;
  struct Case {
    const char* line;
    SplitError error;
  } cases[] = {
      {"PRINT \"A{65\"", SplitError::kCodeListOpen},
      {"PRINT A{65", SplitError::kCodeListOpen},
      {"PRINT \"{300}\"", SplitError::kCodeRange},
      {"PRINT \"{256}\"", SplitError::kCodeRange},
      {"PRINT \"{65}", SplitError::kQuoteOpen},
      {"PRINT \"open", SplitError::kQuoteOpen},  // a missing closing quote is an error
      {"PRINT \"\"\"", SplitError::kQuoteOpen},
      {"PRINT \"{65,66}\"", SplitError::kNone},
  };
  for (const Case& c : cases) {
    std::vector<Word> words;
    size_t count = 0;
    EXPECT_EQ(c.error, split_text(c.line, rules, 31, [](const std::string&) { return false; },
                                  &words, &count))
        << c.line;
  }
}

TEST_F(ScriptSplitter, AnUnreadableLineTakesTheBreakPath) {
  t.Watch();
  EXPECT_FALSE(t.Line("PRINT \"{300}\""));
  // What is wrong comes before the Break line.
  EXPECT_EQ("Line 1: a code in \"{...}\" is not a number from 0 to 255: PRINT \"{300}\"\r\n"
            "\a\r\nBreak in \"T.SCR\" Line 1/ 12\r\n",
            t.Screen());
  EXPECT_TRUE(t.s.broken);
}

}  // namespace

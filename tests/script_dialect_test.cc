// The two dialects built from the same library: zm_run's and that of the
// remote runner zm_tnrun (statement texts as the rest of the line, "+" and
// "-" as separators, no "|" operator, its own messages, table sizes, log
// threshold and exit codes). Lines are split and evaluated under both
// dialects side by side.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "remote_runner/remote.h"
#include "runner/runner.h"
#include "script/dollar_words.h"
#include "script/eval.h"
#include "script/frame.h"
#include "script/session_log.h"
#include "script/statements.h"
#include "tests/script_fixture.h"
#include "tests/temp_dir.h"

namespace {

using Words = std::vector<std::string>;

// Counts the calls of the hang_up hook that the last dialect test installs. The hook captures
// nothing, so the count lives out here, and the test sets it back to 0 before each part that reads
// it.
int hang_ups = 0;

// The remote runner's table, with a start directory of its own in $HOME.
Dialect RemoteDialect() {
  // A copy, so the predefined list that the library hands out keeps its own $HOME value, while the
  // tests can compare against a fixed one.
  Dialect d = remote_dialect();
  for (auto& v : d.predefined)
    if (v.first == "$HOME") v.second = "C:\\NET";
  return d;
}

const Dialect& Remote() {
  // Built once and kept until the program ends, because a ScriptSession stores only a pointer to
  // its dialect. A temporary would leave that pointer dangling.
  static const Dialect d = RemoteDialect();
  return d;
}

// Runs one line as the statement loop runs it.
void RunLine(ScriptSession& t, const std::string& line) {
  // On a failed split the ASSERT leaves only this helper, not the calling test. The first word is
  // looked up in upper case as a statement; if the table has none, the line is tried as an
  // assignment, and a refused one ends in fatal with code 3, the number after the slash in the
  // TableSizes screens.
  ASSERT_TRUE(t.Line(line)) << line;
  const Statement* st = find_statement(*t.s.dialect, upper_word(t.s, 0));
  if (st)
    (*st)(t.s);
  else if (!assign_variable(t.s, 0))
    fatal(t.s, 3);
}

TEST(ScriptDialect, TheSameLineSplitsByEachRunnersRules) {
  // Expected words carry a "*" when they are to be looked up and none when they are literal. So
  // "-" stays as the operator word "*-" for the runner but vanishes for the remote dialect. The
  // one NUL byte expected for "{x}" is built with std::string(1, '\0'), since the literal "\0"
  // would convert to an empty string.
  struct Case {
    const char* line;
    Words runner, remote;
  } cases[] = {
      {"SEND \"ATZ\" + {13}", {"SEND", "ATZ", "*+", "\r"}, {"SEND", "ATZ", "\r"}},
      {"PRINT $TIME - 1", {"PRINT", "*$TIME", "*-", "1"}, {"PRINT", "*$TIME", "1"}},
      {"IF A|B", {"IF", "A", "*|", "B"}, {"IF", "A|B"}},
      {"X=-5", {"X", "*=", "*-", "5"}, {"X", "*=", "5"}},
      {"IF A<=B", {"IF", "A", "*<=", "B"}, {"IF", "A", "*<=", "B"}},
      {"PRINT \"{x}\"", {"PRINT", "x}"}, {"PRINT", std::string(1, '\0')}},
      {"PRINT \"{{}\"", {"PRINT", "{}"}, {"PRINT", "{}"}},
      {"PRINT \"a+b-c\" # note", {"PRINT", "a+b-c"}, {"PRINT", "a+b-c"}},
  };
  for (const auto& c : cases) {
    ScriptSession runner(runner_dialect()), remote(Remote());
    EXPECT_EQ(c.runner, runner.Words(c.line)) << c.line;
    EXPECT_EQ(c.remote, remote.Words(c.line)) << c.line;
  }
}

TEST(ScriptDialect, ArgumentForms) {
  ScriptSession t(Remote());
  t.Set("X", "5");
  ASSERT_TRUE(t.Line("PRINT \"a\" X \"c\""));
  // The line has four words: PRINT is 0, "a" is 1, X is 2 and "c" is 3. With no "+" after "a" an
  // expression ends before word 2, while the rest of the line joins a, the value 5 and c and ends
  // at 4, one past the last word.
  struct Case {
    ArgumentForm form;
    const char* value;
    size_t end;
  } cases[] = {
      {ArgumentForm::kExpression, "a", 2},
      {ArgumentForm::kWord, "a", 2},
      {ArgumentForm::kRestOfLine, "a5c", 4},
  };
  for (const auto& c : cases) {
    size_t i = 1;
    EXPECT_EQ(c.value, eval_argument(t.s, c.form, &i));
    EXPECT_EQ(c.end, i);
  }
}

TEST(ScriptDialect, StatementTextsAreTheRestOfTheLine) {
  struct Case {
    const char* line;
    std::string runner, remote;
  } cases[] = {
      {"PRINT \"A\" \"B\"", "A\r\n B\r\n", "AB\r\n"},
      {"PRINT \"A\" + \"B\"", "AB\r\n", "AB\r\n"},
      {"PRINT \"ATZ\" + {13}", "ATZ\r\r\n", "ATZ\r\r\n"},
  };
  // Both sessions are new for each line, and each capture is closed by Screen() before the next
  // one starts, so the output of one dialect cannot end up in the other's.
  for (const auto& c : cases) {
    ScriptSession runner(runner_dialect()), remote(Remote());
    runner.Watch();
    RunLine(runner, c.line);
    EXPECT_EQ(c.runner, runner.Screen()) << c.line;
    remote.Watch();
    RunLine(remote, c.line);
    EXPECT_EQ(c.remote, remote.Screen()) << c.line;
  }
  ScriptSession remote(Remote());
  RunLine(remote, "X = \"a\" \"b\" \"c\"");
  EXPECT_EQ("abc", variable_value(remote.s, "X"));
  remote.Set("N", "3");
  // Unlike the assignment above, ADD takes a single value here: 3 + 2 gives 5, and the text after
  // it has no effect.
  RunLine(remote, "ADD N \"2\" \"ignored\"");
  EXPECT_EQ("5", variable_value(remote.s, "N"));
}

TEST(ScriptDialect, ContainsIsNoOperatorOfTheRemoteRunner) {
  ScriptSession runner(runner_dialect()), remote(Remote());
  ASSERT_TRUE(runner.Line("IF \"CONNECT\" | \"conn\""));
  EXPECT_TRUE(eval_condition(runner.s, 1));
  remote.Watch();
  // Split there, "|" is part of a plain word; written apart it is an
  // operator word that no comparison knows.
  ASSERT_TRUE(remote.Line("IF \"CONNECT\" |\"conn\""));
  // The condition is false because the run broke, not because a comparison failed; the Break line
  // with code 16 checked below tells the two apart.
  EXPECT_FALSE(eval_condition(remote.s, 1));
  EXPECT_EQ("\a\r\nBreak in \"T.SCR\" Line 1/ 16\r\n", remote.Screen());
}

TEST(ScriptDialect, MessagesOfAFailedAssignment) {
  struct Case {
    const Dialect* dialect;
    const char* line;
    std::string screen;
  } cases[] = {
      // The designed message, and the word it is about on the same line.
      {&runner_dialect(), "FOO BAR",
       "Syntax Error! \"FOO\" in line 1 is no statement, and no \"=\" follows it\a\r\n"
       "Break in \"T.SCR\" Line 1/ 17\r\n"},
      {&Remote(), "FOO BAR",
       "Syntax Error \"FOO\" in line 1 is no statement, and no \"=\" follows it\a\r\n"
       "Break in \"T.SCR\" Line 1/ 17\r\n"},
      // Keywords of the session runner are assignments there.
      {&Remote(), "OPENTCP \"host\"",
       "Syntax Error \"OPENTCP\" in line 1 is no statement, and no \"=\" follows it\a\r\n"
       "Break in \"T.SCR\" Line 1/ 17\r\n"},
      {&Remote(), "MAXWAIT 5", "\a\r\nBreak in \"T.SCR\" Line 1/ 19\r\n"},
      {&runner_dialect(), "MAXWAIT 5", ""},
  };
  // An empty expected screen stands for a line that the dialect accepts, so broken must be true
  // exactly when some text is expected. "MAXWAIT 5" is such a line for the runner, while the
  // remote dialect breaks with code 19 because the "=" is missing.
  for (const auto& c : cases) {
    ScriptSession t(*c.dialect);
    t.Watch();
    RunLine(t, c.line);
    EXPECT_EQ(c.screen, t.Screen()) << c.line;
    EXPECT_EQ(!c.screen.empty(), t.s.broken) << c.line;
  }
  ScriptSession remote(Remote());
  RunLine(remote, "MAXWAIT = 5");
  EXPECT_EQ(5, remote.s.maxwait);
}

TEST(ScriptDialect, AFileSearchAssignsTheNameWhateverIsNewAlready) {
  TempDir dir;
  WriteFile("a1.txt", "abc");
  struct Case {
    const char* before;  // a line run first, or ""
    const char* line;
  } cases[] = {
      {"", "S = $FILE \"a*.txt\" N"},          // both new
      {"S = 0", "S = $FILE \"a*.txt\" N"},     // the name new
      {"N = 0", "S = $FILE \"a*.txt\" N"},     // the size new
      {"", "S = \"\" + $FILE \"a*.txt\" N"},  // inside an expression
  };
  // $FILE creates N while the right side is still being evaluated, before S can receive its value.
  // Each case checks that both survive: S holds the size of a1.txt, 3 bytes, and N its name.
  for (const Dialect* d : {&runner_dialect(), &Remote()}) {
    for (const auto& c : cases) {
      ScriptSession t(*d);
      if (*c.before) RunLine(t, c.before);
      RunLine(t, c.line);
      EXPECT_FALSE(t.s.broken) << c.line;
      EXPECT_EQ("3", variable_value(t.s, "S")) << c.before << " / " << c.line;
      EXPECT_EQ("a1.txt", variable_value(t.s, "N")) << c.before << " / " << c.line;
    }
  }
}

TEST(ScriptDialect, TableSizes) {
  struct Case {
    const Dialect* dialect;
    size_t free_names;
    std::string screen;
  } cases[] = {
      {&runner_dialect(), 77, "Too Many variables!\r\n\a\r\nBreak in \"T.SCR\" Line 78/ 3\r\n"},
      {&Remote(), 36, "\a\r\nBreak in \"T.SCR\" Line 37/ 3\r\n"},
  };
  for (const auto& c : cases) {
    ScriptSession t(*c.dialect);
    size_t k = 0;
    for (; k < c.free_names; ++k) {
      RunLine(t, "V" + std::to_string(k) + " = 1");
      ASSERT_FALSE(t.s.broken) << k;
    }
    t.Watch();
    RunLine(t, "V" + std::to_string(k) + " = 1");
    EXPECT_EQ(c.screen, t.Screen());
    EXPECT_EQ(c.dialect->loop_slots, t.s.levels.back()->loops.size());
  }
  ScriptSession remote(Remote());
  EXPECT_EQ("C:\\NET", variable_value(remote.s, "$HOME"));
}

TEST(ScriptDialect, TheRemoteTimeTakesAClockOffset) {
  ScriptSession t(Remote());
  ASSERT_TRUE(t.Line("T = $TIME 00:15 \"after\""));
  size_t i = 2;
  std::string v = eval_word(t.s, &i);
  // eval_word leaves the index on the last word it used, not on the one after it as eval_expr
  // does. From $TIME at 2 it moves to the offset at 3; without an offset it stays at 2.
  EXPECT_EQ(3u, i);  // the offset was used up
  ASSERT_EQ(8u, v.size());
  EXPECT_EQ(":00", v.substr(5));
  // The minutes are tested only as a multiple of 15, so the result holds at whatever time of day
  // the test runs.
  EXPECT_EQ(0, std::stoi(v.substr(3, 2)) % 15) << v;
  ASSERT_TRUE(t.Line("T = $TIME \"after\""));
  i = 2;
  EXPECT_EQ(8u, eval_word(t.s, &i).size());
  EXPECT_EQ(2u, i);  // no offset: the next word stays
}

TEST(ScriptDialect, LogThreshold) {
  for (const Dialect* d : {&runner_dialect(), &Remote()}) {
    ScriptSession t(*d);
    t.s.log_state = 1;  // active, with no file behind it
    for (size_t k = 0; k < d->log_threshold; ++k) log_stream_byte(t.s, 'x');
    EXPECT_EQ(d->log_threshold, t.s.log_buffer.size());
    // The buffer may hold exactly log_threshold bytes. The next byte empties it completely, itself
    // included, so the size is 0 and not 1.
    log_stream_byte(t.s, 'x');  // one past the threshold: written out
    EXPECT_EQ(0u, t.s.log_buffer.size());
  }
}

TEST(ScriptDialect, ExitCodesOfBothEnds) {
  struct Case {
    const Dialect* dialect;
    bool break_path;
    int code;
  } cases[] = {
      {&runner_dialect(), false, 1},
      {&runner_dialect(), true, 3},
      {&Remote(), false, 0},
      {&Remote(), true, 0},
  };
  for (const auto& c : cases) {
    ScriptSession t(*c.dialect);
    t.Watch();
    if (c.break_path) fatal(t.s, 0);
    EXPECT_EQ(c.code, end_run(t.s));
    EXPECT_EQ(c.break_path ? "\a\r\nBreak in \"T.SCR\" Line 0/ 0\r\n" : "", t.Screen());
  }
}

TEST(ScriptDialect, TheFailureReactionAndTheBreakHangUpWhereTheDialectCan) {
  Dialect with_line = Remote();
  with_line.hang_up = [](Session&) { ++hang_ups; };
  with_line.carrier = [](Session&) { return true; };
  with_line.exit_codes = ExitCodes{};
  hang_ups = 0;
  // Both dialects must report the failure and stop the run, but only with_line has a hook that
  // counts, so the total after both is 1. The as_const gives both pointers the same type, which
  // the braced list needs.
  for (const Dialect* d : {&Remote(), &std::as_const(with_line)}) {
    ScriptSession t(*d);
    EXPECT_TRUE(on_failure(t.s));
    EXPECT_TRUE(t.s.stop);
  }
  EXPECT_EQ(1, hang_ups);
  struct Case {
    const char* autoquit;
    int hang_ups;
  } cases[] = {{"-1", 1}, {"fail.scr", 1}, {"0", 0}};
  for (const auto& c : cases) {
    ScriptSession t(with_line);
    t.s.autoquit = c.autoquit;
    hang_ups = 0;
    t.Watch();
    fatal(t.s, 0);
    // Called only to end the capture; the text is dropped.
    t.Screen();
    EXPECT_EQ(c.hang_ups, hang_ups) << c.autoquit;
    // The carrier hook answers true even after a hang-up, so all three cases end with 2. The
    // session below, with the same carrier but no Break, ends with 0.
    EXPECT_EQ(2, end_run(t.s));  // a Break with the line still up
  }
  ScriptSession t(with_line);
  EXPECT_EQ(0, end_run(t.s));
}

}  // namespace

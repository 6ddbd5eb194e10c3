// Evaluation under the session runner's dialect: expressions, $-words on
// text, comparisons, conditions and the assignment.
#include <gtest/gtest.h>

#include "runner/runner.h"
#include "script/eval.h"
#include "tests/script_fixture.h"

namespace {

class ScriptEval : public testing::Test {
 protected:
  ScriptEval() : t(runner_dialect()) {
    t.Set("X", "5");
    t.Set("Y", "ab");
    t.Set("I", "2");
    t.Set("A(2)", "two");
  }

  // The expression from word 1 of "PRINT " + text, and where it ended.
  std::string Expr(const std::string& text, size_t* end = nullptr) {
    EXPECT_TRUE(t.Line("PRINT " + text));
    // Word 0 is the PRINT that was put in front, so evaluation starts at 1 and the end positions
    // in the cases count from there too.
    size_t i = 1;
    std::string v = eval_expr(t.s, &i);
    if (end) *end = i;
    return v;
  }

  bool Condition(const std::string& text) {
    EXPECT_TRUE(t.Line("IF " + text));
    bool holds = eval_condition(t.s, 1);
    // A condition that breaks also returns false; without this check it would pass for a
    // comparison that does not hold.
    EXPECT_FALSE(t.s.broken) << text;
    return holds;
  }

  ScriptSession t;
};

// The end shows how many words were used: X + "1" + Y fills words 1 to 5 and ends at 6. $RIGHT
// takes a start position, not a length, so 3 gives "CDEF". $INSTRING counts from 1 and gives 0
// when nothing is found.
TEST_F(ScriptEval, Expressions) {
  struct Case {
    const char* text;
    const char* value;
    size_t end;  // the word after the expression
  } cases[] = {
      {"X", "5", 2},
      {"\"X\"", "X", 2},
      {"NOSUCH", "NOSUCH", 2},  // an unknown plain word is text
      {"X + \"1\" + Y", "51ab", 6},
      {"X Y", "5", 2},
      {"\"a\" +", "a", 2},        // a "+" with nothing after it ends the expression
      {"A(I)", "two", 2},
      {"a(i) + \"!\"", "two!", 4},
      {"$LEFT \"ABCDEF\" 3 + \"!\"", "ABC!", 6},
      {"$RIGHT \"ABCDEF\" 3", "CDEF", 4},
      {"$RIGHT \"AB\" 5", "", 4},
      {"$INSTRING \"ABCDEF\" \"CD\"", "3", 4},
      {"$INSTRING Y \"x\"", "0", 4},
      {"$ERRORLEVEL", "0", 2},
  };
  for (const auto& c : cases) {
    size_t end = 0;
    EXPECT_EQ(c.value, Expr(c.text, &end)) << c.text;
    EXPECT_EQ(c.end, end) << c.text;
  }
}

// In the case with AND before OR, false AND true is false, and OR true makes it true; grouped from
// the right it would be false.
TEST_F(ScriptEval, ComparisonsAndConditions) {
  struct Case {
    const char* text;
    bool holds;
  } cases[] = {
      {"\"10\" < \"9\"", true},  // texts, not numbers
      {"\"a\" = \"A\"", true},   // without regard to case
      {"\"a\" <> \"b\"", true},
      {"\"a\" >< \"a\"", false},
      {"\"b\" >= \"b\"", true},
      {"\"b\" => \"c\"", false},
      {"\"a\" =< \"a\"", true},
      {"\"b\" > \"a\"", true},
      {"\"ab\" <= \"a\"", false},
      {"\"CONNECT 9600\" | \"connect\"", true},
      {"Y | \"B\"", true},
      {"\"abc\" | \"x\"", false},
      {"X + \"0\" = \"50\"", true},
      // AND and OR from left to right, no precedence.
      {"\"a\" = \"b\" OR \"a\" = \"a\" AND \"b\" = \"c\"", false},
      {"\"a\" = \"b\" AND \"a\" = \"a\" OR \"c\" = \"c\"", true},
      {"\"a\" = \"a\" or \"x\" = \"y\"", true},
      {"\"a\" = \"a\" AND \"x\" = \"x\" AND \"y\" = \"z\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.holds, Condition(c.text)) << c.text;
}

TEST_F(ScriptEval, AnUnknownOperatorTakesTheBreakPath) {
  t.Watch();
  ASSERT_TRUE(t.Line("IF \"a\" \"b\""));
  EXPECT_FALSE(eval_condition(t.s, 1));
  EXPECT_EQ("\a\r\nBreak in \"T.SCR\" Line 1/ 16\r\n", t.Screen());
}

TEST_F(ScriptEval, AnUnknownElementTakesTheBreakPathOnce) {
  t.Watch();
  // The first missing element ends the evaluation with an empty value, so B(2) is never reported
  // and the screen holds one message and one Break.
  EXPECT_EQ("", Expr("B(1) + B(2)"));
  EXPECT_EQ("'B(1)' not found!\r\n\a\r\nBreak in \"T.SCR\" Line 1/ 15\r\n", t.Screen());
}

TEST_F(ScriptEval, Assignments) {
  ASSERT_TRUE(t.Line("Z = \"1\" + X \"ignored\""));
  EXPECT_TRUE(assign_variable(t.s, 0));
  EXPECT_EQ("15", variable_value(t.s, "Z"));
  ASSERT_TRUE(t.Line("A(I) = 7"));
  EXPECT_TRUE(assign_variable(t.s, 0));
  EXPECT_EQ("7", variable_value(t.s, "A(2)"));
  // The lines build on each other: A(I) is A(2), set to 7 just above, and a(x) with X = 5 names
  // the new element A(5), found in upper case.
  ASSERT_TRUE(t.Line("a(x) = A(I) + \"!\""));
  EXPECT_TRUE(assign_variable(t.s, 0));
  EXPECT_EQ("7!", variable_value(t.s, "A(5)"));
}

TEST_F(ScriptEval, AFullTableRefusesANewNameAndKeepsTheOldOnes) {
  size_t k = 0;
  while (set_variable(t.s, "V" + std::to_string(k), "x")) ++k;
  // k is the first number refused, so V(k-1) was the last name stored and must sit in the last
  // slot of the table.
  ASSERT_EQ(t.s.vars.size(), find_variable(t.s, "V" + std::to_string(k - 1)) + 1u);
  t.Watch();
  ASSERT_TRUE(t.Line("NEW = 1"));
  // The refusal prints its message and returns false but does not break the run by itself. X
  // already has a slot, so it can still be assigned in the full table.
  EXPECT_FALSE(assign_variable(t.s, 0));
  ASSERT_TRUE(t.Line("X = 6"));
  EXPECT_TRUE(assign_variable(t.s, 0));
  EXPECT_EQ("Too Many variables!\r\n", t.Screen());
  EXPECT_EQ("6", variable_value(t.s, "X"));
}

}  // namespace

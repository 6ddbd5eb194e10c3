// What one runner's script language is made of: its keywords, its $-words,
// how it splits lines and takes arguments, its table sizes, its messages,
// its log and its exit codes.
//
// The interpreter in this folder knows no runner: every rule in which the
// session runner and the remote runner differ is a field here (or a small
// function behind one), so a second runner is a second table, not a copy of
// the code.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct Session;
using Statement = std::function<void(Session&)>;
// A $-word: `*index` is on the word itself; a word that takes words after
// it leaves `*index` on the last one it used.
using DollarWord = std::function<std::string(Session&, size_t* index)>;

// How a line is split into words.
struct SplitterRules {
  const char* separators = " ,";          // skipped, never words
  const char* operator_start = "<>=|+-";  // begin an operator word
  const char* plain_word_end = " ,#<>=|+-\"";
  // In a quoted word, "{" starts a code list only before a digit or a
  // hexadecimal letter (else it quotes the next character); when false,
  // only "{{" quotes and every other "{" starts a code list.
  bool brace_quotes_any = true;
};

// How a statement takes a value from its words.
enum class ArgumentForm {
  kExpression,  // words joined by "+" (eval_expr)
  kRestOfLine,  // the value of every word to the end of the line (eval_rest)
  kWord,        // one word (eval_word)
};

struct Keyword {
  std::string name;  // upper case
  Statement run;
};

struct Messages {
  // Shown through show_raw (no line end) before the Break of an assignment
  // without "=".
  std::string syntax_error = "Syntax Error!";
  // Shown when a new name finds the variable table full; empty: nothing.
  std::string too_many_variables = "Too Many variables!";
};

// The exit code of the run, by how it ended and whether the line still
// carries a connection at that moment.
struct ExitCodes {
  int normal_carrier = 0;
  int normal = 1;
  int break_carrier = 2;
  int broken = 3;
};

struct Dialect {
  std::string program = "zm_run";
  std::string log_file = "zm_run.log";  // what "LOG = ON" opens
  size_t variable_slots = 100;
  size_t loop_slots = 31;
  size_t max_words = 31;
  // The log's copy of the screen is written out once it is longer than this.
  size_t log_threshold = 256;
  SplitterRules splitter;
  // A statement's text (PRINT, LOG, JUMP, CALL, EXEC, SHELL, AUTOQUIT,
  // the value of MODIFY) and its single values (counts and settings, the
  // operands of ADD, the file and key of MODIFY, the items of MAKEFILE, the
  // two sides of a comparison).
  ArgumentForm text_argument = ArgumentForm::kExpression;
  ArgumentForm operand = ArgumentForm::kExpression;
  // MAXWAIT, AUTOQUIT and the like: whether "=" must follow the keyword
  // (else it may).
  bool setting_needs_equals = false;
  // Whether "|" (contains) is a comparison operator.
  bool contains_operator = true;
  // SHELL and EXEC with an empty command take the Break path (else the
  // empty command runs).
  bool empty_command_breaks = false;
  // The file of MAKEFILE and APPENDFILE is word 1 as written, never
  // evaluated (else it is a value like any other).
  bool file_name_as_written = false;
  // ESC while $INKEY reads a line takes the Break path (else the AUTOQUIT
  // reaction runs and the line is empty).
  bool esc_at_inkey_breaks = false;
  // $ENTRY finds its key in comments too (else only before a "#").
  bool entry_key_in_comments = false;
  Messages messages;
  ExitCodes exit_codes;
  // Compared with the first word of a line in this order; a line whose
  // first word is none of them is an assignment.
  std::vector<Keyword> statements;
  std::map<std::string, DollarWord> dollar_words;
  // The first slots of the variable table, with their values at start.
  std::vector<std::pair<std::string, std::string>> predefined;
  // Drops the line: in the AUTOQUIT reaction, and on the Break path unless
  // AUTOQUIT is "0". Empty: there is no line to drop.
  std::function<void(Session&)> hang_up;
  // Whether the line still carries a connection at the end; empty: it
  // counts as absent.
  std::function<bool(Session&)> carrier;
  // Runs after an assignment has stored its value under `name` (upper
  // case): the side effects of a runner's own variables. Empty: none.
  std::function<void(Session&, const std::string& name)> assigned;
  // Runs at both ends of the run once the files are closed (the normal end
  // and the Break path, before its messages): a runner's clean-up of what
  // its statements left behind. Empty: none.
  std::function<void(Session&)> end_cleanup;
};

// The statement named `keyword` (upper case), nullptr when none is.
const Statement* find_statement(const Dialect& d, const std::string& keyword);

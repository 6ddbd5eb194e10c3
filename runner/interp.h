// The script interpreter of the session runner: the session, its script
// levels, the variable table and the word list of the current line.
//
// The remote runner reuses this interpreter; what differs between the two
// (keywords, the splitter's rules, the table sizes, the $-words) is data in
// a Dialect, not a copy of the code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link/sys.h"
#include "platform/file.h"

struct Session;
using Statement = std::function<void(Session&)>;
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

struct Dialect {
  std::string program = "zm_run";
  size_t variable_slots = 100;
  size_t loop_slots = 31;
  size_t max_words = 31;
  SplitterRules splitter;
  const char* syntax_error = "Syntax Error!";
  std::map<std::string, Statement> statements;   // by keyword (upper case)
  std::map<std::string, DollarWord> dollar_words;
  std::vector<std::string> predefined;            // names of the first slots
};

struct LoopSlot {
  long remaining = 0;
  int64_t resume = 0;  // byte position after the DO line; 0: free
  long do_line = 0;
};

struct Level {
  plat::ByteFile file;
  long line = 0;
  std::vector<LoopSlot> loops;
  size_t loop_depth = 0;
  long if_depth = 0;
  std::string last_add;
  bool ended = false;  // END ran
};

struct Variable {
  std::string name;  // upper case; empty marks a free slot
  std::string value;
};

struct Word {
  std::string text;
  bool literal = false;
};

struct Session {
  const Dialect* dialect = nullptr;
  std::string start_dir;
  std::string program_dir;   // without a trailing separator
  std::string script_name;   // as shown (upper case)
  std::string script_path;   // as opened
  std::string script_dir;
  long exit_code = 0;        // $ERRORLEVEL
  bool stop = false;
  std::string autoquit = "-1";
  long echo = -1;
  long countdown = 0;
  long maxwait = 10;
  std::string log_name;
  plat::ByteFile log;
  int log_state = 0;         // 0 none, 1 active, -1 suspended
  std::string log_buffer;
  std::vector<Variable> vars;
  std::vector<Word> words;
  size_t word_count = 0;
  std::vector<Level*> levels;  // innermost last
  long current_line = 0;
  FindRecord find;             // the last $FILE search
  plat::ByteFile out_file;     // MAKEFILE / APPENDFILE / MODIFY while writing
};

// ----- Session frame: screen, log, failures --------------------------------

// Screen output with the ";" (no line end) and "<" (cursor back) endings.
void show_message(Session& s, const std::string& text);
// Each character as it is, copied to the log stream.
void show_raw(Session& s, const std::string& text);
void log_stream_byte(Session& s, char c);
void log_flush_stream(Session& s);
void log_line(Session& s, const std::string& line);
// Fails through the Break path unless a file of that name exists.
void require_file(Session& s, const std::string& name);
// The AUTOQUIT reaction; true when the run is to stop.
bool on_failure(Session& s);
// The Break path: never returns. `diag` tells where the error was raised.
[[noreturn]] void fatal(Session& s, int diag = 0);
// Before a child program writes to the screen.
void child_screen_placement(Session& s);
// Runs an open script file as a new level until it ends.
void run_script(Session& s, Level& level);

// ----- Script language -------------------------------------------------------

// Reads one script line through the 160-byte window; false at the end.
bool read_script_line(plat::ByteFile& f, std::string* line);
// Splits the next line of `level` into the word list; false at the end.
bool split_line(Session& s, Level& level);
std::string eval_word(Session& s, size_t* i);
std::string eval_expr(Session& s, size_t* i);
bool eval_compare(Session& s, size_t* i);
bool eval_condition(Session& s, size_t i);
std::string expand_subscript(Session& s, const std::string& name);
// NAME = expression at word i; false when the table is full.
bool assign_variable(Session& s, size_t i);
// Stores `value` under `name` (upper case); false when the table is full.
bool set_variable(Session& s, const std::string& name, const std::string& value);
int find_variable(const Session& s, const std::string& upper_name);
std::string date_text(int offset, bool ddmonyy);
std::string read_key_line(Session& s);
std::string read_entry(Session& s, const std::string& file, const std::string& key);

// Numbers as the language reads and writes them.
double numeric_value(const std::string& text);
long whole_number(const std::string& text);
std::string number_text(long n);   // " 12", "-12"
std::string plain_number(double v);  // "12", "7.5"
std::string word_at(const Session& s, size_t i);
std::string upper_word(const Session& s, size_t i);

// The dialect of zm_run.
const Dialect& runner_dialect();
// Start-up and the whole run; returns the exit code.
int run_session(const std::string& command_line);

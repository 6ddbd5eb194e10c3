// The state of one run of a script: the session, its script levels, the
// variable table and the word list of the current line.
//
// One Session is made by the runner's start-up and handed to every part of
// the interpreter; nothing of the run lives outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "platform/file.h"
#include "script/dialect.h"

struct LoopSlot {
  long remaining = 0;
  int64_t resume = 0;  // byte position after the DO line; 0: free
  long do_line = 0;
};

// One running script file: the first script, a CALLed one or a failure
// script. JUMP puts another file into the running level.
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
  bool literal = false;  // taken as written, never looked up
};

// The state of a program's own statements (zm_run's modem port and packet
// driver, zm_tnrun's link line), which the interpreter does not look into.
struct ProgramState {
  virtual ~ProgramState() = default;
};

struct Session {
  const Dialect* dialect = nullptr;
  std::string start_dir;
  std::string program_dir;   // without a trailing separator
  std::string script_name;   // as the user wrote it, for messages
  std::string script_path;   // as opened
  std::string script_dir;
  long exit_code = 0;        // $ERRORLEVEL
  bool stop = false;         // every level ends before its next line
  int exit_with = -1;        // EXIT n: the run's exit code (-1: the designed one)
  // The Break path ran: its messages are out and every file is closed.
  // Every loop of the interpreter ends at once, nothing more is shown or
  // written, and the run returns the Break's exit code.
  bool broken = false;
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
  std::unique_ptr<ProgramState> program;  // of the dialect's program
};

// The program state of `s` as the program's own type `T` (one type a
// program: its dialect's statements are the only callers), made empty at
// the first use when the start-up has not put one there.
template <class T>
T& program_state(Session& s) {
  if (!s.program) s.program = std::make_unique<T>();
  return static_cast<T&>(*s.program);
}

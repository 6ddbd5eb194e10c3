// The news client's state for one run, and the helpers every part of it
// uses: commands, reply lines, numbers on the screen, the link failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file.h"

constexpr const char* kDefaultRcFile = "zm_nntp.rc";
constexpr const char* kRewriteFile = "news.$$$";
constexpr const char* kDefaultMailer = "zember 2.2";

enum class FetchControl { kNone, kQuit, kSkip, kNewPointer, kNoOverview };

struct NewsState {
  std::string rc_file = kDefaultRcFile;
  std::string group_file;
  std::string since;
  std::string mailer = kDefaultMailer;
  int64_t start_ms = 0;         // monotonic; the run may pass midnight
  int64_t last_article_ms = 0;

  // Settings. Read at start-up:
  bool xover = false;
  long t_max = 3600;     // seconds
  int cmd_stack = 0;
  int time_out = 60;     // seconds
  bool msg_id = false;
  bool msg_date = false;
  bool keep_buf = false;
  // Read in file order:
  long max_len = 10000;
  long max_article = 200;
  long new_max = 100;
  long msg_max = 5000;

  long articles = 0;  // stored this run
  long bytes = 0;     // stored this run
  bool overview = false;
  FetchControl control = FetchControl::kNone;

  // Per group.
  long remaining = 0;

  // Files open while the configuration file is processed.
  std::FILE* rc_in = nullptr;
  plat::ByteFile rewrite;
  plat::ByteFile work;  // a batch, reply or group file being written
};

// Sends a command and LF; a failure is the link failure.
void send_command(NewsState& s, const std::string& command);
// Reads a reply line; a failure is the link failure.
std::string read_reply(NewsState& s);
// The number at the start of a line.
long leading_number(const std::string& line);
// The `n`th (0-based) blank-separated word of a reply line ("" when missing).
std::string word(const std::string& line, int n);
// A number as the screen shows it inside a message: a blank (or the minus
// sign) before it and a blank after it.
std::string num(long n);
// Prints text / a line.
void print(const std::string& text);
void print_line(const std::string& text);
// Moves to column `col` (1-based) of the current line.
void at_column(int col);

// The link failure: closes the files, then "Data Link Error!" and the end.
[[noreturn]] void link_failure(NewsState& s);

// The news client's state for one run, and the small text helpers every
// part of it uses.
#pragma once

#include <cstdint>
#include <string>

#include "client/exit_code.h"
#include "client/line_client.h"
#include "client/tls_start.h"

class RcWalk;

constexpr const char* kDefaultRcFile = "zm_nntp.rc";

// The most ARTICLE requests in flight when "$cmd_stack:" is not written
// (or 0), and how many the fetch starts with.
constexpr int kDefaultStackCeiling = 32;
constexpr int kFirstStack = 4;

enum class FetchControl { kNone, kQuit, kSkip, kNewPointer, kNoOverview };

struct NewsState {
  explicit NewsState(Link& link) : net(link, "\n") {}

  std::string rc_file = kDefaultRcFile;
  bool check = false;  // -S: greeting, TLS, login, what the server offers; nothing posted or fetched
  std::string group_file;
  std::string since;
  std::string mailer = kDefaultMailer;
  int64_t start_ms = 0;         // monotonic; the run may pass midnight
  int64_t last_article_ms = 0;

  // Settings. Read at start-up:
  bool xover = false;
  long t_max = 3600;     // seconds
  int cmd_stack = 0;     // the ceiling of the requests in flight; 0: kDefaultStackCeiling
  int time_out = 60;     // seconds
  bool msg_id = false;
  bool msg_date = false;
  bool keep_buf = false;
  bool compress = false;  // COMPRESS DEFLATE when the server offers it
  TlsSettings tls;
  std::string auth_user;          // AUTHINFO when not empty
  std::string auth_pass;          // never shown, logged or echoed
  bool auth_without_tls = false;  // the password may go in plain text
  std::string settings_error;     // a TLS or login setting not understood
  // Read in file order:
  long max_len = 10000;
  long max_article = 200;
  long new_max = 100;
  long msg_max = 5000;

  long articles = 0;  // stored this run
  long bytes = 0;     // stored this run
  bool overview = false;
  FetchControl control = FetchControl::kNone;
  // The server is still sending a listing the session stopped reading: the
  // session ends with QUIT and drops what follows, unshown.
  bool quit_quietly = false;

  // Per group.
  long remaining = 0;

  // The requests kept in flight (0: not yet chosen). It grows while replies
  // keep the line waiting and stays for the rest of the run: the line does
  // not change.
  int stack = 0;
  int stack_ceiling() const { return cmd_stack > 0 ? cmd_stack : kDefaultStackCeiling; }
  int current_stack() {
    if (stack == 0) stack = stack_ceiling() < kFirstStack ? stack_ceiling() : kFirstStack;
    return stack;
  }

  RcWalk* walk = nullptr;  // the walk through the configuration file
  RunStatus status;  // what the run came to, besides an error that ended it

  // Commands end with a line feed alone.
  LineClient net;
};

// The `n`th (0-based) blank-separated word of a reply line ("" when missing).
std::string word(const std::string& line, int n);
// A number as the screen shows it inside a message: a blank (or the minus
// sign) before it and a blank after it.
std::string num(long n);
// The bell, written at the cursor.
void bell();

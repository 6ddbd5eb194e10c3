#include "script/child.h"

#include "platform/console.h"
#include "script/frame.h"
#include "script/session_log.h"
#include "script/screen_lines.h"

namespace {

// A line of a child in the log, with the time of day it was written, so that
// a log written under cron says when each step happened.
void log_stamped(Session& s, const std::string& line) { log_line(s, clock_stamp().time + " " + line); }

// The log's copy of one child: its naming line at once, then its lines.
class ChildLog {
 public:
  ChildLog(Session& s, const std::string& label, const std::string& shown) : s_(s) {
    if (s.log_state <= 0 || s.broken) return;
    log_flush_stream(s);  // what the screen showed first comes first
    log_stamped(s, label + ": " + shown);
    active_ = true;
  }
  ~ChildLog() {
    std::string last;
    if (active_ && lines_.finish(&last)) log_stamped(s_, last);
  }
  ChildLog(const ChildLog&) = delete;
  ChildLog& operator=(const ChildLog&) = delete;

  plat::ChildCopy copy() {
    // On a terminal the child's output passes through zm_run also without
    // a log, so that a Ctrl-C typed for it is seen (and ends the session).
    if (!active_ && plat::con_is_terminal()) return [](const char*, size_t) {};
    if (!active_) return plat::ChildCopy();
    return [this](const char* data, size_t n) {
      lines_.feed(data, n, &done_);
      for (const std::string& l : done_) log_stamped(s_, l);
      done_.clear();
    };
  }

 private:
  Session& s_;
  bool active_ = false;
  ScreenLines lines_;
  std::vector<std::string> done_;
};

}  // namespace

plat::RunStatus run_child_program(Session& s, const std::string& label, const std::string& shown,
                                  const std::string& program, const std::vector<std::string>& args,
                                  int* code) {
  ChildLog log(s, label, shown);
  return plat::run_program(program, args, code, log.copy());
}

plat::RunStatus run_child_shell(Session& s, const std::string& label, const std::string& shown,
                                const std::string& command, int* code) {
  ChildLog log(s, label, shown);
  return plat::run_shell(command, code, log.copy());
}

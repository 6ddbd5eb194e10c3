// Servers for sweeps over whole client sessions in the process: a channel
// that answers each line the client sends from a model of the server's
// state, and cuts the connection once it has sent a given number of bytes;
// and an environment that kills the process before its n-th write to a file.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/channel.h"
#include "client/exit_code.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fake_env.h"
#include "tests/kill_env.h"

class ModelChannel : public plat::Channel {
 public:
  // The connection ends after `cut_after` bytes sent to the client (-1:
  // never; the model may still close it).
  explicit ModelChannel(long cut_after = -1) : budget_(cut_after) {}

  long read(void* buf, size_t n) override {
    if (out_.empty()) return closed_ || cut() ? kClosed : kNothingNow;
    size_t take = std::min(n, out_.size());
    std::memcpy(buf, out_.data(), take);
    out_.erase(0, take);
    return static_cast<long>(take);
  }
  bool write(const void* buf, size_t n) override {
    if (closed_ || cut()) return false;
    in_.append(static_cast<const char*>(buf), n);
    for (size_t lf; !closed_ && !cut() && (lf = in_.find('\n')) != std::string::npos;) {
      std::string line = in_.substr(0, lf);
      in_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!out_.empty()) ++ahead_;
      on_line(line);
    }
    return true;
  }
  int wait_fd() const override { return -1; }
  int modem_status() override { return plat::kModemLinesUp; }

  // Whether the connection was cut before the model ended it.
  bool cut() const { return budget_ == 0; }
  long sent_total() const { return sent_total_; }
  // Commands that came while replies to earlier ones were still unread.
  int sent_ahead() const { return ahead_; }

 protected:
  // One line from the client (CR LF removed).
  virtual void on_line(const std::string& line) = 0;
  // Sends `bytes`, as far as the budget reaches.
  void send(const std::string& bytes) {
    if (closed_ || cut()) return;
    size_t n = bytes.size();
    if (budget_ >= 0 && static_cast<long>(n) > budget_) n = static_cast<size_t>(budget_);
    out_.append(bytes, 0, n);
    sent_total_ += static_cast<long>(n);
    if (budget_ >= 0) budget_ -= static_cast<long>(n);
  }
  void close() { closed_ = true; }

 private:
  long budget_;
  long sent_total_ = 0;
  int ahead_ = 0;
  bool closed_ = false;
  std::string in_, out_;
};

// The kill sweep: for n = 1, 2, ... `reset()`, then `run()` in a child
// process killed before its n-th write, then `check(where)` in this one;
// until a run ends by itself (it had fewer writes than n).
inline void kill_sweep(plat::Env& env, const std::function<void()>& reset,
                       const std::function<void()>& run,
                       const std::function<void(const std::string&)>& check) {
  for (int n = 1; n < 2000; ++n) {
    reset();
    bool killed = run_in_child([&] {
      KillEnv kill(env, n, false);
      plat::ScopedEnv in_child(kill);
      run();
    });
    check("killed before write " + std::to_string(n));
    if (!killed) return;
  }
  ADD_FAILURE() << "the run was killed at every write up to 2000";
}

// The read-failure sweep: for n = 0, `step`, 2 `step`, ... `reset()` (which
// writes `file` as `content`), then `run()` with reads of `file` failing
// after n bytes; a run that failed must end as a local failure with
// "Cannot read FILE: read fault" on the screen and `file` as it was, and
// then `check(where)` runs. Ends when a run read the file whole and returns
// that n (the bytes the reads of the whole file took, within a step).
inline int64_t read_fault_sweep(plat::FakeEnv& env, plat::FaultEnv& fault, const std::string& file,
                                const std::string& content, int64_t step,
                                const std::function<void()>& reset, const std::function<ExitCode()>& run,
                                const std::function<void(const std::string&)>& check) {
  for (int64_t n = 0;; n += step) {
    reset();
    env.clear_screen();
    int failures = fault.failures();
    fault.fail_reads_of(file, n);
    ExitCode code = run();
    plat::con_flush();
    fault.clear();
    if (fault.failures() == failures) return n;
    const std::string where = "the read of " + file + " fails after " + std::to_string(n) + " bytes";
    EXPECT_EQ(kExitLocal, code) << where;
    EXPECT_NE(std::string::npos, env.screen().find("Cannot read " + file + ": read fault\n"))
        << where << "\n" << env.screen();
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(content, std::string(std::istreambuf_iterator<char>(in), {})) << where;
    check(where);
  }
}

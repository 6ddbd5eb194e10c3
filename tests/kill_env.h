// Kills for the tests that a run killed at any moment loses nothing and
// repeats nothing: an environment that kills the process before its n-th
// file operation, and a child process to run it in.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/env.h"

// Kills the process (SIGKILL) before its `n`-th counted file operation,
// counted from 1. Writes, renames and removals always count; flushes and
// disk syncs when `with_flushes`.
class KillEnv : public plat::EnvWrapper {
 public:
  KillEnv(plat::Env& target, int n, bool with_flushes = true)
      : EnvWrapper(target), left_(n), with_flushes_(with_flushes) {}
  int file_write(std::FILE* f, const std::string& path, const void* buf, size_t n) override {
    step();
    return EnvWrapper::file_write(f, path, buf, n);
  }
  int file_flush(std::FILE* f, const std::string& path, bool to_disk) override {
    if (with_flushes_) step();
    return EnvWrapper::file_flush(f, path, to_disk);
  }
  int path_rename(const std::string& from, const std::string& to) override {
    step();
    return EnvWrapper::path_rename(from, to);
  }
  int path_remove(const std::string& path) override {
    step();
    return EnvWrapper::path_remove(path);
  }
  int disk_sync() override {
    if (with_flushes_) step();
    return EnvWrapper::disk_sync();
  }
  int writes_seen() const { return seen_; }

 private:
  void step() {
    ++seen_;
    if (--left_ == 0) ::kill(::getpid(), SIGKILL);
  }
  int left_;
  bool with_flushes_;
  int seen_ = 0;
};

// Runs `body` in a child process; true when the child was killed by
// SIGKILL, false when it ended by itself.
inline bool run_in_child(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

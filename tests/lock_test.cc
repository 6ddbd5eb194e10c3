// The directory lock between real processes: children that take it at the
// same moment, files left by holders that are gone, a live holder and a
// program working under its parent's lock.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/lock.h"
#include "tests/temp_dir.h"

namespace {

// A process that has ended and been reaped: its number names no one.
long DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Two pipes whose closing lets the takers go and then lets them end.
struct Signals {
  Signals() {
    if (::pipe(go) != 0 || ::pipe(hold) != 0) std::abort();
  }
  ~Signals() {
    for (int fd : {go[0], go[1], hold[0], hold[1]})
      if (fd >= 0) ::close(fd);
  }
  void Close(int* fd) {
    ::close(*fd);
    *fd = -1;
  }
  int go[2], hold[2];
};

// A child that takes the lock when `go` closes, reports the result as one
// letter (T taken, H held, F failed) and keeps what it took until `hold`
// closes.
class Taker {
 public:
  explicit Taker(const Signals& sig) {
    int report[2];
    if (::pipe(report) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      if (sig.go[1] >= 0) ::close(sig.go[1]);
      ::close(sig.hold[1]);
      const int go = sig.go[0], hold = sig.hold[0];
      char c;
      while (::read(go, &c, 1) > 0) {
      }
      plat::DirLock lock;
      std::string holder;
      plat::DirLock::Result r = lock.take("zm_nntp", &holder);
      char letter = r == plat::DirLock::Result::kTaken ? 'T'
                    : r == plat::DirLock::Result::kHeld ? 'H'
                                                        : 'F';
      if (::write(report[1], &letter, 1) != 1) ::_exit(1);
      while (::read(hold, &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(report[1]);
    report_ = report[0];
  }
  char Result() {
    char c = '?';
    if (::read(report_, &c, 1) != 1) c = '?';
    ::close(report_);
    return c;
  }
  void Wait() { ::waitpid(pid_, nullptr, 0); }

 private:
  pid_t pid_ = 0;
  int report_ = -1;
};

TEST(DirLock, OfManyTakingAtOnceOverADeadHoldersFileOneGetsIt) {
  TempDir dir;
  ::unsetenv(plat::kLockHolderVariable);
  for (int round = 0; round < 40; ++round) {
    WriteFile(plat::kLockFile, std::to_string(DeadPid()) + " zm_run\n");
    Signals sig;
    std::vector<Taker*> takers;
    for (int i = 0; i < 8; ++i) takers.push_back(new Taker(sig));
    sig.Close(&sig.go[1]);  // all at once
    std::string results;
    for (Taker* t : takers) results += t->Result();
    sig.Close(&sig.hold[1]);
    for (Taker* t : takers) {
      t->Wait();
      delete t;
    }
    EXPECT_EQ(1u, std::count(results.begin(), results.end(), 'T')) << "round " << round << ": "
                                                                     << results;
    EXPECT_EQ(7u, std::count(results.begin(), results.end(), 'H')) << results;
  }
}

TEST(DirLock, AFileWithoutALiveLockIsTakenWhateverItNames) {
  const std::string files[] = {
      std::to_string(DeadPid()) + " zm_nntp\n",
      // A number another live process has now (this one's parent).
      std::to_string(::getppid()) + " zm_nntp\n",
      std::to_string(::getppid()) + " zm_nntp\nstarted 1\n",
      "",
      "garbage\n",
  };
  for (const std::string& f : files) {
    TempDir dir;
    ::unsetenv(plat::kLockHolderVariable);
    WriteFile(plat::kLockFile, f);
    {
      plat::DirLock lock;
      std::string holder;
      EXPECT_EQ(plat::DirLock::Result::kTaken, lock.take("zm_inbox", &holder)) << f;
      std::string now = ReadFile(plat::kLockFile);
      EXPECT_EQ(0u, now.find(std::to_string(::getpid()) + " zm_inbox\nstarted ")) << now;
    }
    EXPECT_FALSE(std::filesystem::exists(plat::kLockFile)) << "given up with its file";
  }
}

TEST(DirLock, ALiveHolderKeepsItUntilItIsKilledAndItsChildrenWorkUnderIt) {
  TempDir dir;
  ::unsetenv(plat::kLockHolderVariable);
  Signals sig;
  sig.Close(&sig.go[1]);
  Taker first(sig);
  ASSERT_EQ('T', first.Result());
  std::string text = ReadFile(plat::kLockFile);
  long pid = std::atol(text.c_str());
  {
    plat::DirLock second;
    std::string holder;
    EXPECT_EQ(plat::DirLock::Result::kHeld, second.take("zm_smtp", &holder));
    EXPECT_EQ("Another session works in this directory: zm_nntp (process " +
                  std::to_string(pid) + ") holds zm.lck.",
              plat::lock_message(plat::DirLock::Result::kHeld, holder));
  }
  {
    // Started by the holder: works under its lock and leaves the file.
    ::setenv(plat::kLockHolderVariable, std::to_string(pid).c_str(), 1);
    plat::DirLock child;
    std::string holder;
    EXPECT_EQ(plat::DirLock::Result::kTaken, child.take("zm_conv", &holder));
    ::unsetenv(plat::kLockHolderVariable);
  }
  EXPECT_EQ(text, ReadFile(plat::kLockFile));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  first.Wait();
  plat::DirLock after;
  std::string holder;
  EXPECT_EQ(plat::DirLock::Result::kTaken, after.take("zm_smtp", &holder));
}

}  // namespace

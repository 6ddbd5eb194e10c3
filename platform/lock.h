// The lock of a working directory: one session at a time works on its spool
// and its configuration files.
//
// The lock is the file "zm.lck" in the directory, locked by the system
// (flock) for as long as the process that took it lives, and holding that
// process's number, name and start time. The system's lock decides: a file
// left by a holder that was killed or crashed, or naming a number another
// process has now, is taken over at once, and two sessions can never both
// take it. A program started by the holder (the session runner starting a
// client through the redirector) works under the holder's lock: the
// holder's number is handed down in the environment variable ZM_LOCK_PID,
// and a lock held by the process of that number and start time counts as
// the caller's own.
#pragma once

#include <string>

namespace plat {

constexpr const char* kLockFile = "zm.lck";
constexpr const char* kLockHolderVariable = "ZM_LOCK_PID";

class DirLock {
 public:
  enum class Result {
    kTaken,      // this process holds the lock now (or works under its parent's)
    kHeld,       // another live process holds it
    kFailed,     // the lock file cannot be made (the directory is not writable)
  };

  DirLock() = default;
  ~DirLock() { release(); }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  // Takes the lock of `dir` for the program `program`. When another process
  // holds it, `*holder` says which ("zm_nntp (process 1234)"); when it
  // cannot be made, why ("disk full").
  Result take(const std::string& program, std::string* holder, const std::string& dir = ".");
  // Gives the lock up (the file is removed when this process took it).
  void release();

 private:
  std::string path_;
  int fd_ = -1;     // the locked file while this process holds it
  long owner_ = 0;  // the process that took it
};

// The line a program shows when take() did not give it the lock ("Another
// session works in this directory: zm_nntp (process 1234) holds zm.lck."),
// empty for kTaken.
std::string lock_message(DirLock::Result result, const std::string& holder);
// The exit code a program ends with when another session holds the lock.
constexpr int kLockedExitCode = 5;

}  // namespace plat

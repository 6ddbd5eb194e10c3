// The lock of a working directory: one session at a time works on its spool
// and its configuration files.
//
// The lock is the file "zm.lck" in the directory, created exclusively, that
// holds the number and the name of the process that took it. A lock whose
// process has ended (killed, crashed) is taken over. A program started by
// the holder (the session runner starting a client through the redirector)
// works under the holder's lock: the holder's number is handed down in the
// environment variable ZM_LOCK_PID, and a lock naming that number counts as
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
  // Gives the lock up (the file is removed when this process made it).
  void release();

 private:
  std::string path_;
  bool own_ = false;
};

// The line a program shows when take() did not give it the lock ("Another
// session works in this directory: zm_nntp (process 1234) holds zm.lck."),
// empty for kTaken.
std::string lock_message(DirLock::Result result, const std::string& holder);
// The exit code a program ends with when another session holds the lock.
constexpr int kLockedExitCode = 5;

}  // namespace plat

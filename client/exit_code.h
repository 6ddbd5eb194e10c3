// The exit codes of the line-protocol clients (the same for all three), and
// the start of a client: the lock of its working directory.
#pragma once

#include "client/error_display.h"
#include "platform/lock.h"

enum ExitCode {
  kExitOk = 0,       // every step succeeded
  kExitLink = 1,     // the link failed: a timeout, Ctrl-C, a cut connection
  kExitRefused = 2,  // the server refused the login, the sender or the session
  kExitUndone = 3,   // the session ended, but items are left for the next run
  kExitLocal = 4,    // a local failure: a file that cannot be read or written
  kExitLocked = 5,   // another session works in this directory
};

// What a run came to. The first failure that ended the session counts;
// items left undone count only when nothing worse happened.
class RunStatus {
 public:
  void note(ExitCode code) {
    if (code == kExitOk) return;
    if (code_ == kExitOk || (code_ == kExitUndone && code != kExitUndone)) code_ = code;
  }
  // The code of the error that ended the session (kNone: none).
  void note(ClientError e);
  ExitCode code() const { return code_; }

 private:
  ExitCode code_ = kExitOk;
};

// The exit code of an error that ended a session.
ExitCode exit_code_of(ClientError e);

// Takes the lock of the working directory for `program`. kExitOk, or the
// code to end with after the message on the screen (another session holds
// the lock: which process; it cannot be made).
ExitCode take_directory_lock(plat::DirLock& lock, const char* program);

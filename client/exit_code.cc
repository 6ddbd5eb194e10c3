/*
 * Turns session errors into process exit codes and takes the directory lock at the start, where a
 * failure is both shown on the screen and returned as a code.
 */
#include "client/exit_code.h"

#include <string>

#include "client/screen.h"
#include "platform/console.h"

ExitCode exit_code_of(ClientError e) {
  switch (e) {
    case ClientError::kNone: return kExitOk;
    case ClientError::kDataLink: return kExitLink;
    case ClientError::kHelo:
    case ClientError::kUnexpectedReply: return kExitRefused;
    case ClientError::kProgram: return kExitLocal;
  }
  return kExitLocal;
}

void RunStatus::note(ClientError e) { note(exit_code_of(e)); }

ExitCode take_directory_lock(plat::DirLock& lock, const char* program) {
  std::string holder;
  plat::DirLock::Result r = lock.take(program, &holder);
  if (r == plat::DirLock::Result::kTaken) return kExitOk;
  // A quiet run (-q) must still show why it ended before it began.
  plat::ConLoud loud;
  show(plat::lock_message(r, holder));
  plat::con_flush();
  return r == plat::DirLock::Result::kHeld ? kExitLocked : kExitLocal;
}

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
  switch (lock.take(program, &holder)) {
    case plat::DirLock::Result::kTaken: return kExitOk;
    case plat::DirLock::Result::kHeld:
      show(std::string("Another session works in this directory: ") + holder + " holds " +
           plat::kLockFile + ".");
      plat::con_flush();
      return kExitLocked;
    case plat::DirLock::Result::kFailed: break;
  }
  show(std::string("Cannot write ") + plat::kLockFile + " in this directory!");
  plat::con_flush();
  return kExitLocal;
}

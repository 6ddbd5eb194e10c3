/*
 * Folds system error numbers into the small set of DOS codes the programs report, and puts those
 * codes into words. Each step is a switch with a catch-all, so a value it doesn't list still gives
 * a usable result: the general failure code, or its text. Several errno values share one code, so
 * the original errno can't be recovered.
 */
#include "platform/dos_error.h"

#include <cerrno>

namespace plat {

int dos_error(int err) {
  switch (err) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosNoMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosDiskFull;
    case EEXIST: return kDosFileExists;
    case EIO: return kDosReadFault;
    default: return kDosGeneralFailure;
  }
}

const char* dos_error_text(int code) {
  switch (code) {
    case kDosOk: return "no error";
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyFiles: return "too many open files";
    case kDosAccessDenied: return "access denied";
    case kDosInvalidHandle: return "file not open";
    case kDosNoMemory: return "out of memory";
    case kDosWriteFault: return "write fault";
    case kDosReadFault: return "read fault";
    case kDosDiskFull: return "disk full";
    case kDosFileExists: return "file exists";
    default: return "general failure";
  }
}

// Call this straight after the failing call; another library call in between may overwrite errno.
int dos_error_from_errno() { return dos_error(errno); }

}  // namespace plat

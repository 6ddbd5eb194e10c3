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

int dos_error_from_errno() { return dos_error(errno); }

}  // namespace plat

// The one place where a system error number becomes a DOS error code.
#pragma once

namespace plat {

// DOS error codes the kit reports.
constexpr int kDosOk = 0;
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyFiles = 4;
constexpr int kDosAccessDenied = 5;
constexpr int kDosInvalidHandle = 6;
constexpr int kDosNoMemory = 8;
constexpr int kDosInvalidDrive = 15;
constexpr int kDosWriteFault = 29;
constexpr int kDosReadFault = 30;
constexpr int kDosGeneralFailure = 31;
constexpr int kDosDiskFull = 39;  // "handle disk full"
constexpr int kDosFileExists = 80;

// Maps the calling thread's current errno to the nearest DOS error code.
int dos_error_from_errno();
// Maps a given errno value.
int dos_error(int err);
// A DOS error code in words for a message ("disk full", "access denied").
const char* dos_error_text(int code);

}  // namespace plat

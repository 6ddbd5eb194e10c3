/*
 * Prints the converter's messages and keeps one process-wide outcome, which the reporting helpers
 * raise and main returns at its end.
 */
#include "converter/messages.h"

#include "platform/console.h"
#include "platform/dos_error.h"

void say(const std::string& line) {
  plat::con_puts(line);
  plat::con_puts("\n");
  plat::con_flush();
}

namespace {
int worst_outcome = 0;
}  // namespace

void note_outcome(int code) {
  // The outcome only rises: a kept item (3) noted after a failure (4) leaves 4.
  if (code > worst_outcome) worst_outcome = code;
}

int run_outcome() { return worst_outcome; }

void say_kept(const std::string& line) {
  // Lives until the function returns, so the line shows under -q too.
  plat::ConLoud loud;
  say(line);
  note_outcome(kConvKept);
}

void say_failed(const std::string& line) {
  plat::ConLoud loud;
  say(line);
  note_outcome(kConvFailed);
}

std::string describe_error(int e) {
  switch (e) {
    case plat::kDosFileNotFound: return "file not found";
    case plat::kDosPathNotFound: return "path not found";
    case plat::kDosAccessDenied: return "access denied";
    case plat::kDosDiskFull: return "disk full";
    case plat::kDosReadFault: return "read error";
    case plat::kDosWriteFault: return "write error";
    default: return "DOS error " + std::to_string(e);
  }
}

#include "client/error_display.h"

#include <string>

#include "client/screen.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/keyboard.h"

namespace {

constexpr int kCountdownSeconds = 10;
constexpr int kCountdownColumn = 30;

const char* message_text(ClientError e) {
  switch (e) {
    case ClientError::kNone:
    case ClientError::kProgram: return "Error in program!";
    case ClientError::kDataLink: return "Data Link Error!";
    case ClientError::kHelo: return "Check 'HELO: ...' in zm_tcp.cfg!";
    case ClientError::kUnexpectedReply: return "Unexpected Server response!";
  }
  return "Error in program!";
}

}  // namespace

ClientError local_failure(const std::string& cause) {
  // On a line of its own: a count shown in place (the bytes of a mail so
  // far) would run into it.
  if (plat::con_col() > 0) show("");
  show(cause);
  return ClientError::kProgram;
}

std::string file_cause(const char* what, const std::string& file, int dos_error) {
  return std::string(what) + " " + file + ": " + plat::dos_error_text(dos_error);
}

void error_display(ClientError error, const std::string& link_cause) {
  // Quiet (-q): what led to the error, and the display, reach the screen.
  plat::con_show_recent();
  plat::ConLoud loud;
  show("");
  show("\a");
  show(message_text(error));
  // The designed message stands for a timeout, a cut connection, Ctrl-C and
  // a plain client at a TLS port alike: the next line says which.
  if (error == ClientError::kDataLink && !link_cause.empty()) show("The link failed: " + link_cause);
  show_text("Press any key to continue ...");
  int64_t start = plat::monotonic_ms();
  int shown = -1;
  for (;;) {
    int64_t passed_ms = plat::monotonic_ms() - start;
    int passed = static_cast<int>(passed_ms / 1000);
    if (passed > kCountdownSeconds) break;
    if (plat::key_take() >= 0) break;
    int left = kCountdownSeconds - passed;
    if (left != shown) {
      show_count(kCountdownColumn, std::to_string(left) + " ");
      shown = left;
    }
    // No key can come (standard input at its end): nothing to wait for.
    if (!plat::key_may_come()) break;
    // To the next whole second, when the count changes.
    int ms = static_cast<int>(1000 - passed_ms % 1000);
    if (plat::key_wait(ms) >= 0) break;
  }
  show("");
  plat::con_flush();
}

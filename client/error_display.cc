#include "client/error_display.h"

#include <string>

#include "client/screen.h"
#include "link/link.h"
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
  show(cause);
  return ClientError::kProgram;
}

std::string file_cause(const char* what, const std::string& file, int dos_error) {
  return std::string(what) + " " + file + ": " + plat::dos_error_text(dos_error);
}

void error_display(ClientError error) {
  show("");
  show("\a");
  show(message_text(error));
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

void error_display(Link& link, ClientError error) {
  std::string why = link_fault(link);
  if (!why.empty()) show(why);
  error_display(error);
}

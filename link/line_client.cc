/*
 * Gives text-protocol clients their screen output and their line exchange with the server.
 * Commands go out through link_write and replies come in through link_read_line, after which
 * reply_code turns a reply into a number. A run ends in one of two ways: error_display counts down
 * and exits the program, while closing_step sends QUIT, echoes the answer and returns.
 */
#include "link/line_client.h"

#include <cctype>
#include <cstdlib>

#include "link/link.h"
#include "link/sys.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/netfd.h"

namespace {

constexpr uint32_t kQuitEchoTicks = 500;
constexpr int kCountdownSeconds = 10;

const char* message_text(ClientError e) {
  switch (e) {
    case ClientError::kProgram: return "Error in program!";
    case ClientError::kDataLink: return "Data Link Error!";
    case ClientError::kHelo: return "Check 'HELO: ...' in zm_tcp.cfg!";
    case ClientError::kUnexpectedReply: return "Unexpected Server response!";
  }
  return "Error in program!";
}

}  // namespace

void show(const std::string& line) {
  plat::con_puts(line);
  plat::con_puts("\n");
}

void show_text(const std::string& text) { plat::con_puts(text); }

void show_column1() {
  if (plat::con_is_terminal())
    plat::con_goto(0, plat::con_row());
  else
    plat::con_putc('\r');
}

bool send_line(const std::string& text, const char* line_end) {
  std::string out = text + line_end;
  return link_write(out.data(), out.size()) == 0;
}

// A line of 1024 bytes or more comes in pieces, one a call, and each piece returns true.
bool read_line(std::string* line) {
  static char buf[kReplyBufferSize];
  int n = link_read_line(buf, kReplyBufferSize);
  if (n < 0) return false;
  line->assign(buf, static_cast<size_t>(n));
  return true;
}

// "250 OK" gives 250, and so does "250-a b", because the digits stop at the hyphen; "250" alone
// gives 0.
int reply_code(const std::string& line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  size_t blank = line.find(' ', i);
  if (blank == std::string::npos) return 0;
  long n = 0;
  bool neg = false;
  if (line[i] == '-' || line[i] == '+') neg = line[i++] == '-';
  while (i < blank && std::isdigit(static_cast<unsigned char>(line[i]))) n = n * 10 + (line[i++] - '0');
  return static_cast<int>(neg ? -n : n);
}

void error_display(ClientError error) {
  show("\a");
  show(message_text(error));
  show_text("Press any key to continue ...");
  plat::con_flush();
  int64_t start = plat::monotonic_ms();
  int shown = -1;
  for (;;) {
    int passed = static_cast<int>((plat::monotonic_ms() - start) / 1000);
    // The count shows 10 at once and 0 after ten seconds, so the wait ends when eleven have
    // passed.
    if (passed > kCountdownSeconds) break;
    if (plat::key_take() >= 0) break;
    int left = kCountdownSeconds - passed;
    if (left != shown) {
      if (plat::con_is_terminal()) {
        // The prompt fills columns 0 to 28; the blank after the number wipes the old second digit
        // when 10 becomes 9.
        plat::con_goto(29, plat::con_row());
        show_text(std::to_string(left) + " ");
      } else {
        show_text(" " + std::to_string(left));
      }
      shown = left;
    }
    plat::wait_input(-1, 100);
  }
  show("");
  plat::con_flush();
  std::exit(0);
}

void RunningCount::add(long n) {
  total_ += n;
  // Counts added within the tick last drawn stay off the screen until a later add or show_now.
  if (sys_ticks() != shown_at_) show_now();
}

void RunningCount::show_now() {
  shown_at_ = sys_ticks();
  show_column1();
  show_text(std::to_string(total_));
}

void closing_step(const std::string& banner, const char* line_end) {
  uint32_t start = sys_ticks();
  show_text(banner);
  send_line("QUIT", line_end);
  for (;;) {
    int c = link_getc();
    if (c > 0) {
      plat::con_putc(c);
      continue;
    }
    // A NUL is dropped; the tests below run only when no byte was waiting.
    if (c == 0) continue;
    if (sys_ticks() - start >= kQuitEchoTicks) break;
    if (plat::key_take() >= 0) break;
    // Nothing more can arrive once the server has closed: on a paid line
    // every second counts.
    if (link_peer_closed()) break;
    link_wait_tick();
  }
  plat::con_flush();
}

// TERMINAL of zm_run: the user talks to the modem (or the access server
// behind it) by hand, through the VT core of the kit's terminals.
#include <string>

#include "link/uart.h"
#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/sys.h"
#include "platform/wait.h"
#include "runner/modem.h"
#include "runner/runner_state.h"
#include "script/frame.h"
#include "script/session_log.h"
#include "terminal/term.h"

namespace {

constexpr int kBell = 7;
// Extended codes (the low eight bits of an extended key).
constexpr int kCodeAltX = 45, kCodeAltQ = 16, kCodeF1 = 59, kCodeAltE = 18, kCodeAltH = 35,
              kCodeAltD = 32, kCodeAltB = 48;

// The modem's receive ring as the host side of the terminal.
class ModemHost : public HostLine {
 public:
  int get() override { return uart_get(); }
  void wait() override { plat::wait_tick(uart_channel().wait_fd()); }
};

void show_line(Session& s, VtTerminal& vt, const std::string& line) {
  show_message(s, line);
  vt.own_output(line + "\r\n");
}

void terminal_help(Session& s, VtTerminal& vt) {
  for (const char* line : {"", "F1 Help", "ALT-B Send Break Signal", "ALT-D Toggles DTR line",
                           "ALT-E Local Echo On/Off", "ALT-H Modem Hangup",
                           "ALT-Q Quote next character", "ALT-X Quit Terminal"})
    show_line(s, vt, line);
  show_line(s, vt, std::string("DTR is ") + (modem_dtr_on(s) ? "ON" : "OFF"));
  show_line(s, vt, modem_carrier_on(s) ? "CARRIER IS ON" : "CARRIER IS OFF");
}

void send(const std::string& bytes) {
  for (char c : bytes) uart_put(static_cast<uint8_t>(c));
}

// A key; false for ALT-X.
bool act_on(Session& s, VtTerminal& vt, int key, bool* echo) {
  if (key < plat::kKeyExtended) {
    std::string bytes = vt.key_bytes(key, false);
    if (*echo) {
      std::string shown = key == plat::kKeyEnter ? "\r\n" : bytes;
      for (char c : shown) {
        sys_putc(static_cast<unsigned char>(c));
        log_stream_byte(s, c);
      }
      vt.own_output(shown);
    }
    send(bytes);
    return true;
  }
  switch (key & 0xFF) {
    case kCodeAltX: return false;
    case kCodeAltQ:
      // The key's first character code: 0 for an extended key.
      term_quote_next_key([&s](int k) {
        uint8_t code = k >= plat::kKeyExtended ? 0 : static_cast<uint8_t>(k);
        uart_put(code);
        log_stream_byte(s, static_cast<char>(code));
      });
      break;
    case kCodeF1: terminal_help(s, vt); break;
    case kCodeAltE: *echo = !*echo; break;
    case kCodeAltH: hang_up(s); break;
    case kCodeAltD:
      if (modem_toggle_dtr(s)) sys_putc(kBell);
      break;
    case kCodeAltB: modem_send_break(s); break;
    default: send(vt.key_bytes(key, false)); break;
  }
  return true;
}

}  // namespace

void terminal_mode(Session& s) {
  if (!runner_state(s).port.open && !open_modem(s)) return;
  {
    VtTerminal vt(false);  // the modem's command line edits with BS
    ModemHost host;
    terminal_help(s, vt);
    bool echo = false;
    // Without a keyboard nothing could ever end the terminal.
    while (!s.broken && plat::key_may_come()) {
      vt.resized();
      int key = sys_key();
      if (key >= 0 && !act_on(s, vt, key, &echo)) break;
      int b = uart_get();
      if (b <= 0) {
        if (key < 0) host.wait();
        continue;
      }
      VtOutput out = vt.receive(b, host);
      vt.show(out.show);
      for (char c : out.show) log_stream_byte(s, c);
      for (char c : out.reply) {
        uart_put(static_cast<uint8_t>(c));
        log_stream_byte(s, c);
      }
    }
  }
  log_flush_stream(s);
}

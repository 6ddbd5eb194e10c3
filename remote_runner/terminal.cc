// The terminal of zm_tnrun on the VT reply rules of zm_term.
#include <string>

#include "link/link.h"
#include "platform/sys.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "remote_runner/remote.h"
#include "script/frame.h"
#include "script/session_log.h"
#include "terminal/term.h"
#include "terminal/vt_replies.h"

namespace {

constexpr int kBell = 7;
// Extended codes (the low eight bits of an extended key).
constexpr int kCodeF1 = 59, kCodeAltE = 18, kCodeAltQ = 16, kCodeAltX = 45;

void help(Session& s) {
  for (const char* line : {"", "F1 Help", "ALT-E Local Echo On/Off", "ALT-Q Quote next character",
                           "ALT-X Quit Terminal"})
    show_message(s, line);
}

// A typed byte: into the log stream, on the screen with local echo, out.
void typed_byte(Session& s, Link& link, bool echo, uint8_t b) {
  log_stream_byte(s, static_cast<char>(b));
  if (echo) sys_putc(b);
  link_putc(link, b);
}

// An extended key; false for ALT-X.
bool extended_key(Session& s, Link& link, int code, bool* echo) {
  if (term_send_cursor_key(link, code)) return true;
  switch (code) {
    case kCodeF1:
      help(s);
      break;
    case kCodeAltE:
      *echo = !*echo;
      sys_putc(kBell);
      break;
    case kCodeAltQ: {
      plat::con_flush();
      int b = term_quote_next_key(link);
      if (b >= 0) log_stream_byte(s, static_cast<char>(b));
      break;
    }
    case kCodeAltX:
      return false;
    default:
      break;
  }
  return true;
}

}  // namespace

void remote_terminal(Session& s, Link& link) {
  link.channel().set_write_stop_key(256 + kCodeAltX);  // ESC again after it
  help(s);
  bool echo = false;
  VtReplies vt;
  // Without a keyboard nothing could ever end the terminal.
  while (!s.broken && plat::key_may_come()) {
    int key = sys_key();
    if (key >= 1 && key <= 255) {
      typed_byte(s, link, echo, static_cast<uint8_t>(key));
      if (key == 13 && echo) typed_byte(s, link, echo, 10);
    } else if (key > 255 && !extended_key(s, link, key & 0xFF, &echo)) {
      break;
    }
    int b = link_getc(link);
    if (b <= 0) {
      if (key < 0) {
        plat::con_flush();
        link_wait_tick(link);
      }
      continue;
    }
    VtOutput out = vt_receive(link, vt, b, true);
    if (!out.reply.empty()) {
      for (char c : out.reply) {
        link_putc(link, static_cast<uint8_t>(c));
        log_stream_byte(s, c);
      }
    } else {
      for (char c : out.show) {
        sys_putc(static_cast<unsigned char>(c));
        log_stream_byte(s, c);
      }
    }
  }
  link.channel().set_write_stop_key(27);
  plat::con_flush();
  if (s.log_state > 0) log_flush_stream(s);
}

// The terminal of zm_tnrun on the VT core of zm_term: no binary mode, a
// local echo of its own, and everything that passes in the log stream.
#include <string>

#include "link/link.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/sys.h"
#include "remote_runner/remote.h"
#include "script/frame.h"
#include "script/session_log.h"
#include "terminal/term.h"

namespace {

constexpr int kBell = 7;
// Extended codes (the low eight bits of an extended key).
constexpr int kCodeF1 = 59, kCodeAltE = 18, kCodeAltQ = 16, kCodeAltX = 45;

void help(Session& s, VtTerminal& vt) {
  for (const char* line : {"", "F1 Help", "ALT-E Local Echo On/Off", "ALT-Q Quote next character",
                           "ALT-X Quit Terminal"}) {
    show_message(s, line);
    vt.own_output(std::string(line) + "\r\n");
  }
}

// Typed bytes: into the log stream, on the screen with local echo, out.
void typed(Session& s, Link& link, VtTerminal& vt, bool echo, const std::string& bytes) {
  for (char c : bytes) {
    log_stream_byte(s, c);
    if (echo) {
      sys_putc(static_cast<unsigned char>(c));
      vt.own_output(std::string(1, c));
    }
    link_putc(link, static_cast<uint8_t>(c));
  }
}

// A key; false for ALT-X.
bool act_on(Session& s, Link& link, VtTerminal& vt, int key, bool* echo) {
  if (key < plat::kKeyExtended) {
    std::string bytes = vt.key_bytes(key, false);
    // With local echo Enter also moves down here and goes out as CR LF.
    if (key == plat::kKeyEnter && *echo) bytes = "\r\n";
    typed(s, link, vt, *echo, bytes);
    return true;
  }
  switch (key & 0xFF) {
    case kCodeF1:
      help(s, vt);
      break;
    case kCodeAltE:
      *echo = !*echo;
      sys_putc(kBell);
      break;
    case kCodeAltQ:
      plat::con_flush();
      term_quote_next_key([&s, &link](int k) {
        link_putc(link, static_cast<uint8_t>(k & 0xFF));
        log_stream_byte(s, static_cast<char>(k & 0xFF));
      });
      break;
    case kCodeAltX:
      return false;
    default:
      // Cursor and function keys: sent, not logged.
      for (char c : vt.key_bytes(key, false)) link_putc(link, static_cast<uint8_t>(c));
      break;
  }
  return true;
}

}  // namespace

void remote_terminal(Session& s, Link& link) {
  link.channel().set_write_stop_key(256 + kCodeAltX);  // ESC again after it
  bool echo = false;
  {
    VtTerminal vt;
    help(s, vt);
    LinkHost host(link);
    // Without a keyboard nothing could ever end the terminal.
    while (!s.broken && plat::key_may_come()) {
      term_follow_window(link, vt);
      int key = sys_key();
      if (key >= 0 && !act_on(s, link, vt, key, &echo)) break;
      int b = link_getc(link);
      if (b <= 0) {
        if (key < 0) host.wait();
        continue;
      }
      VtOutput out = vt.receive(b, host);
      vt.show(out.show);
      for (char c : out.show) log_stream_byte(s, c);
      if (!out.reply.empty()) link_write(link, out.reply.data(), out.reply.size());
      for (char c : out.reply) log_stream_byte(s, c);
    }
  }
  link.channel().set_write_stop_key(27);
  plat::con_flush();
  if (s.log_state > 0) log_flush_stream(s);
}

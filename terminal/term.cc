#include "terminal/term.h"

#include <string>

#include "link/link.h"
#include "platform/sys.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"

namespace {

constexpr int kBell = 7;
// Extended codes (the low eight bits of an extended key).
constexpr int kCodeF1 = 59, kCodeAltE = 18, kCodeAltB = 48, kCodeAltQ = 16, kCodeAltX = 45;
constexpr int kCursorCodes[] = {72, 75, 77, 80, 82, 83};  // Up Left Right Down Ins Del

CursorPos recorded_cursor() { return CursorPos{plat::con_row() + 1, plat::con_col() + 1}; }

void put_text(const std::string& s) {
  for (char c : s) sys_putc(static_cast<unsigned char>(c));
}

void show_help(Link& link) {
  put_text("\r\n"
           "F1 Help\r\n"
           "ALT-E Local Echo On/Off\r\n"
           "ALT-B Binary mode On/Off\r\n"
           "ALT-Q Quote next character\r\n"
           "ALT-X Quit Terminal\r\n");
  int modes = link_init(link, 0);
  put_text(std::string("Local echo is ") + ((modes & kModeLocalEcho) ? "ON" : "OFF") + "\r\n");
  put_text(std::string("Binary mode is ") + ((modes & kModeBinaryOff) ? "OFF" : "ON") + "\r\n");
}

}  // namespace

bool term_send_cursor_key(Link& link, int code) {
  for (int c : kCursorCodes) {
    if (code != c) continue;
    link_putc(link, 0);
    link_putc(link, static_cast<uint8_t>(code));
    return true;
  }
  return false;
}

int term_quote_next_key(Link& link) {
  Regs old;
  old.ax = 0x0300;
  sys_int(kVideoInterrupt, old);
  Regs tall;
  tall.ax = 0x0100;
  int end = old.cx & 0xFF;
  int start = end >= 4 ? end - 4 : 0;
  tall.cx = static_cast<uint16_t>((start << 8) | end);
  sys_int(kVideoInterrupt, tall);
  int key = plat::key_wait(-1);
  if (key >= 0) link_putc(link, static_cast<uint8_t>(key & 0xFF));
  old.ax = 0x0100;
  sys_int(kVideoInterrupt, old);
  return key >= 0 ? (key & 0xFF) : -1;
}

namespace {

class Terminal {
 public:
  Terminal(Link& link, int start, const std::function<bool()>& server_echoes)
      : link_(link), server_echoes_(server_echoes) {
    if (start != 0) {
      mode_ = link_init(link_, start) & 3;
      echo_wanted_ = (mode_ & kModeLocalEcho) != 0;
    } else {
      int r = link_init(link_, 0);
      if (!(r & kModeLocalEcho) && !server_echoes_()) r = link_init(link_, 2);
      mode_ = r & 3;
      echo_wanted_ = true;
    }
  }

  int run() {
    show_help(link_);
    for (;;) {
      follow_server_echo();
      int key = sys_key();
      if (key >= 0 && !act_on(key)) return 0;
      int b = link_getc(link_);
      if (b < 0) {
        if (!plat::key_may_come() && link_peer_closed(link_)) return 0;
        if (key < 0) link_wait_tick(link_);
        continue;
      }
      VtOutput out = vt_receive(link_, vt_, b, (mode_ & kModeBinaryOff) != 0);
      if (!out.reply.empty()) {
        for (char c : out.reply) link_putc(link_, static_cast<uint8_t>(c));
      } else {
        put_text(out.show);
      }
    }
  }

 private:
  // Local echo on exactly when it is wanted and the server does not echo.
  void follow_server_echo() {
    bool on = echo_wanted_ && !server_echoes_();
    if (on != ((mode_ & kModeLocalEcho) != 0)) mode_ = link_init(link_, 2) & 3;
  }

  // False for ALT-X.
  bool act_on(int key) {
    if (key < plat::kKeyExtended) {
      link_putc(link_, static_cast<uint8_t>(key));
      return true;
    }
    int code = key & 0xFF;
    if (term_send_cursor_key(link_, code)) return true;
    switch (code) {
      case kCodeF1: show_help(link_); break;
      case kCodeAltE:
        if (server_echoes_()) {
          echo_wanted_ = !echo_wanted_;  // takes effect once the server stops echoing
        } else {
          mode_ = link_init(link_, 2) & 3;
          echo_wanted_ = (mode_ & kModeLocalEcho) != 0;
          if (echo_wanted_) sys_putc(kBell);
        }
        break;
      case kCodeAltB:
        mode_ = link_init(link_, 1) & 3;
        if (!(mode_ & kModeBinaryOff)) sys_putc(kBell);
        break;
      case kCodeAltQ: term_quote_next_key(link_); break;
      case kCodeAltX: return false;
      default: break;
    }
    return true;
  }

  Link& link_;
  std::function<bool()> server_echoes_;
  int mode_ = 0;
  bool echo_wanted_ = false;
  VtReplies vt_;
};

}  // namespace

int term_start_parameter(int argc, char** argv) {
  if (argc < 2) return 0;
  std::string line = argv[1];
  for (int i = 2; i < argc; ++i) line += std::string(" ") + argv[i];
  if (line.empty()) return 0;
  return static_cast<unsigned char>(line[0]) & 3;
}

VtOutput vt_receive(Link& link, VtReplies& vt, int first, bool escapes) {
  VtOutput out;
  if (vt.feed(static_cast<uint8_t>(first), escapes, recorded_cursor(), &out)) return out;
  for (;;) {
    int key = sys_key();
    int b = link_getc(link);
    if (key == plat::kKeyEsc) {
      out.show = vt.abandon();
      if (b >= 0) out.show += static_cast<char>(b);
      return out;
    }
    if (b >= 0) {
      if (vt.feed(static_cast<uint8_t>(b), escapes, recorded_cursor(), &out)) return out;
      continue;
    }
    if (link_peer_closed(link)) {
      out.show = vt.abandon();
      return out;
    }
    if (key < 0) link_wait_tick(link);
  }
}

int term_session(Link& link, int start_parameter, const std::function<bool()>& server_echoes) {
  // ALT-X ends the terminal while the host takes nothing, too.
  link.channel().set_write_stop_key(256 + kCodeAltX);
  Terminal t(link, start_parameter, server_echoes);
  int code = t.run();
  plat::con_flush();
  return code;
}

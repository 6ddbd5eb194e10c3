/*
 * Runs an interactive terminal session over a network link. Each pass of the loop brings local
 * echo and window size up to date, handles at most one key, then takes one byte from the host and
 * passes it through the VT terminal, which yields text for the screen and a reply for the link.
 * The link's modes are kept as link_init last returned them, beside a separate wish for local echo
 * that outlasts a server doing the echoing.
 */
#include "terminal/term.h"

#include <string>

#include "link/link.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/sys.h"

namespace {

constexpr int kBell = 7;
// Extended codes (the low eight bits of an extended key).
constexpr int kCodeF1 = 59, kCodeAltE = 18, kCodeAltB = 48, kCodeAltQ = 16, kCodeAltX = 45;

// Sends `s` in one write, so that a reply reaches the host whole.
void send_text(Link& link, const std::string& s) {
  if (!s.empty()) link_write(link, s.data(), s.size());
}

}  // namespace

int LinkHost::get() { return link_getc(link_); }
bool LinkHost::gone() { return link_peer_closed(link_); }
void LinkHost::wait() {
  // Pending output is flushed first, or it could stay unseen while the link is idle.
  plat::con_flush();
  link_wait_tick(link_);
}

void term_follow_window(Link& link, VtTerminal& vt) {
  // Must come before cols() and rows() are read, so that the host is told the new size.
  vt.resized();
  link_window_size(link, vt.cols(), vt.rows());  // told only when it differs
}

// The video BIOS gives the cursor shape in CX, start line high and end line low. The taller one
// starts four lines above the end, but not below 0: end 7 gives 0x0307, end 2 gives 0x0002.
int term_quote_next_key(const std::function<void(int key)>& send) {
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
  if (key >= 0) send(key);
  // CX still holds the shape read at the start, so only the function number changes to put it
  // back.
  old.ax = 0x0100;
  sys_int(kVideoInterrupt, old);
  return key;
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
      // Parameter 2 flips local echo rather than setting it, hence the test that it is off.
      if (!(r & kModeLocalEcho) && !server_echoes_()) r = link_init(link_, 2);
      mode_ = r & 3;
      echo_wanted_ = true;
    }
  }

  int run() {
    show_help();
    LinkHost host(link_);
    for (;;) {
      follow_server_echo();
      term_follow_window(link_, vt_);
      int key = sys_key();
      if (key >= 0 && !act_on(key)) return 0;
      int b = link_getc(link_);
      // The peer's closing is looked at only when no byte is left, so its last output is still
      // shown. The wait is skipped after a key, since more may be queued.
      if (b < 0) {
        if (!plat::key_may_come() && link_peer_closed(link_)) return 0;
        if (key < 0) host.wait();
        continue;
      }
      if (b == 0) continue;  // never shown
      VtOutput out = vt_.receive(b, host, binary_off());
      vt_.show(out.show);
      send_text(link_, out.reply);
    }
  }

 private:
  bool binary_off() const { return (mode_ & kModeBinaryOff) != 0; }

  void own_text(const std::string& s) {
    plat::con_puts(s);
    // The VT side must see this text too, or its cursor would drift from the screen's.
    vt_.own_output(s);
  }

  void show_help() {
    own_text("\r\n"
             "F1 Help\r\n"
             "ALT-E Local Echo On/Off\r\n"
             "ALT-B Binary mode On/Off\r\n"
             "ALT-Q Quote next character\r\n"
             "ALT-X Quit Terminal\r\n");
    int modes = link_init(link_, 0);
    own_text(std::string("Local echo is ") + ((modes & kModeLocalEcho) ? "ON" : "OFF") + "\r\n");
    own_text(std::string("Binary mode is ") + ((modes & kModeBinaryOff) ? "OFF" : "ON") + "\r\n");
  }

  // Local echo on exactly when it is wanted and the server does not echo.
  void follow_server_echo() {
    bool on = echo_wanted_ && !server_echoes_();
    // Flipping only on a difference keeps the echo from toggling on every pass.
    if (on != ((mode_ & kModeLocalEcho) != 0)) mode_ = link_init(link_, 2) & 3;
  }

  // What a key sends, with the link's local echo followed on the screen.
  void send_key(int key) {
    std::string bytes = vt_.key_bytes(key, !binary_off());
    send_text(link_, bytes);
    if (mode_ & kModeLocalEcho) vt_.own_output(bytes);
  }

  void bell() {
    plat::con_putc(kBell);
  }

  // False for ALT-X.
  bool act_on(int key) {
    if (key < plat::kKeyExtended) {
      send_key(key);
      return true;
    }
    switch (key & 0xFF) {
      case kCodeF1: show_help(); break;
      case kCodeAltE:
        if (server_echoes_()) {
          echo_wanted_ = !echo_wanted_;  // takes effect once the server stops echoing
        } else {
          mode_ = link_init(link_, 2) & 3;
          echo_wanted_ = (mode_ & kModeLocalEcho) != 0;
          if (echo_wanted_) bell();
        }
        break;
      case kCodeAltB:
        mode_ = link_init(link_, 1) & 3;
        if (!binary_off()) bell();
        break;
      case kCodeAltQ:
        // The byte skips the VT key translation: F1, an extended key with code 59, goes out as
        // byte 59.
        term_quote_next_key([this](int k) { link_putc(link_, static_cast<uint8_t>(k & 0xFF)); });
        break;
      case kCodeAltX: return false;
      default: send_key(key); break;
    }
    return true;
  }

  Link& link_;
  std::function<bool()> server_echoes_;
  int mode_ = 0;
  bool echo_wanted_ = false;
  VtTerminal vt_;
};

}  // namespace

int term_start_parameter(int argc, char** argv) {
  if (argc < 2) return 0;
  std::string line = argv[1];
  for (int i = 2; i < argc; ++i) line += std::string(" ") + argv[i];
  // Reached with one empty argument; if more follow, the line begins with a space, and 32 AND 3 is
  // 0 as well.
  if (line.empty()) return 0;
  return static_cast<unsigned char>(line[0]) & 3;
}

int term_session(Link& link, int start_parameter, const std::function<bool()>& server_echoes) {
  // ALT-X ends the terminal while the host takes nothing, too.
  link.channel().set_write_stop_key(256 + kCodeAltX);
  int code;
  {
    Terminal t(link, start_parameter, server_echoes);
    code = t.run();
  }
  plat::con_flush();
  return code;
}

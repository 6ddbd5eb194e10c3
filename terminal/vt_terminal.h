// What the three terminals of the kit share (zm_term, the TERMINAL of
// zm_run and of zm_tnrun): the host's bytes go through the VT core to the
// screen, which gets them unchanged, with the replies sent back; inside a
// sequence the next bytes are waited for; the cursor position report gives
// the terminal's own answer when the screen is a terminal that answers
// (outside origin mode), else the position the core follows; keys are turned into what a VT220 sends.
#pragma once

#include <string>

#include "platform/console.h"
#include "terminal/vt_core.h"

// The environment variable that holds the answerback text (ENQ's reply).
constexpr const char* kAnswerbackVariable = "ZM_ANSWERBACK";

// Where a terminal's received bytes come from.
class HostLine {
 public:
  virtual ~HostLine() = default;
  // The next received byte, -1 when none waits. Never waits.
  virtual int get() = 0;
  // Whether the host has gone and nothing more will come.
  virtual bool gone() { return false; }
  // Sleeps until a byte or a key may have come, or the next tick.
  virtual void wait() = 0;
};

// The terminal type offered to a telnet host: TERM when the screen is a
// terminal, else (and when TERM is not set) "vt100".
std::string vt_terminal_type();

class VtTerminal {
 public:
  // The screen in host mode for the terminal's lifetime (console.h), and
  // shown when the program runs quiet too (the user works in it); the core
  // at the screen's size, the answerback from ZM_ANSWERBACK.
  // `backspace_del`: Backspace sends DEL (a network host), else BS (a modem).
  explicit VtTerminal(bool backspace_del = true);
  ~VtTerminal();
  VtTerminal(const VtTerminal&) = delete;
  VtTerminal& operator=(const VtTerminal&) = delete;

  // A received byte `first`, not 0 (the caller drops those): fed to the
  // core, and while it opens a sequence the next bytes are waited for on
  // `host`. During that wait a key is taken and dropped; the key ESC gives
  // up the wait, and then the bytes gathered (with one that came in the
  // same try) are shown as they came; so are they when the host has gone.
  // With `answer` false (binary mode) the byte is only shown. Returns what
  // to send and what to show (both may be empty).
  VtOutput receive(int first, HostLine& host, bool answer = true);
  // Writes the host's bytes to the screen.
  void show(const std::string& host_bytes);
  // The terminal's own output (its help, local echo) has reached the
  // screen: the cursor the core follows moves with it.
  void own_output(const std::string& text) { core_.follow(text); }
  // What `key` sends: a VT220's bytes, or with `pc` the PC codes.
  std::string key_bytes(int key, bool pc) const;
  // Whether the screen's size changed since the last call; the core takes
  // the new size.
  bool resized();
  int rows() const { return core_.rows(); }
  int cols() const { return core_.cols(); }

 private:
  std::string cursor_report();
  plat::ConLoud loud_;
  VtCore core_;
  bool backspace_del_;
};

#include "terminal/vt_terminal.h"

#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "terminal/vt_keys.h"

std::string vt_terminal_type() {
  std::string term = plat::env_or("TERM", "");
  if (!plat::con_is_terminal() || term.empty()) return "vt100";
  return term;
}

VtTerminal::VtTerminal(bool backspace_del)
    : core_(plat::con_rows(), plat::con_cols()), backspace_del_(backspace_del) {
  core_.set_answerback(plat::env_or(kAnswerbackVariable, ""));
  plat::con_host_begin();
}

VtTerminal::~VtTerminal() { plat::con_host_end(); }

// The terminal's answer knows what the core cannot (how wide a character
// was drawn, output that passed by the terminal's back), but terminals
// differ in origin mode (some count from the screen's top): the core's own
// position then.
std::string VtTerminal::cursor_report() {
  int row, col;
  if (core_.origin_mode() || !plat::con_ask_cursor(&row, &col)) return core_.cursor_report();
  CursorPos screen{row + 1, col + 1};
  return core_.cursor_report(&screen);
}

VtOutput VtTerminal::receive(int first, HostLine& host, bool answer) {
  VtOutput out;
  std::string byte(1, static_cast<char>(first));
  if (!answer) {
    core_.follow(byte);
    out.show = byte;
    return out;
  }
  core_.feed(static_cast<uint8_t>(first), &out);
  while (core_.in_sequence()) {
    int key = plat::key_take();
    int b = host.get();
    if (key == plat::kKeyEsc) {
      out.show += core_.abandon();
      if (b > 0) core_.feed(static_cast<uint8_t>(b), &out);
      if (core_.in_sequence()) out.show += core_.abandon();
      break;
    }
    if (b >= 0) {
      core_.feed(static_cast<uint8_t>(b), &out);
      continue;
    }
    if (host.gone()) {
      out.show += core_.abandon();
      break;
    }
    if (key < 0) host.wait();
  }
  if (out.wants_cursor) {
    plat::con_write_host(out.show);  // the screen's cursor must stand where the host put it
    out.show.clear();
    out.reply += cursor_report();
  }
  return out;
}

void VtTerminal::show(const std::string& host_bytes) { plat::con_write_host(host_bytes); }

std::string VtTerminal::key_bytes(int key, bool pc) const {
  if (pc) return pc_key_bytes(key);
  VtKeyModes modes;
  modes.application_cursor = core_.cursor_keys_application();
  modes.newline = core_.newline_mode();
  modes.backspace_del = backspace_del_;
  return vt_key_bytes(key, modes);
}

bool VtTerminal::resized() {
  int rows = plat::con_rows(), cols = plat::con_cols();
  if (rows == core_.rows() && cols == core_.cols()) return false;
  core_.resize(rows, cols);
  return true;
}

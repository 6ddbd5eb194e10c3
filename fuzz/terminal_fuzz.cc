// What comes from the other side of a terminal, and from its keyboard: the
// telnet filter (offering a terminal), the VT core and the key encoder, and
// the key decoder.
#include <cstdint>
#include <string>

#include "link/telnet.h"
#include "platform/key_decoder.h"
#include "terminal/vt_core.h"
#include "terminal/vt_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TelnetFilter telnet;
  telnet.offer_terminal("vt100", 80, 25);
  VtCore vt(25, 80);
  VtCore small(1, 1);
  plat::KeyDecoder keys;
  std::string reply;
  for (size_t i = 0; i < size; ++i) {
    VtOutput out;
    int d = telnet.feed(data[i], &reply);
    // Some bytes as the terminal's own output (or binary mode's), the rest
    // as the host's.
    if (d != TelnetFilter::kNoData && i % 7 == 3) vt.follow(std::string(1, static_cast<char>(d)));
    else if (d != TelnetFilter::kNoData) vt.feed(static_cast<uint8_t>(d), &out);
    small.feed(data[i], &out);
    if (out.wants_cursor) vt.cursor_report();
    CursorPos p = vt.cursor();
    if (p.row < 1 || p.row > vt.rows() || p.col < 1 || p.col > vt.cols()) __builtin_trap();
    keys.feed(data[i]);
    switch (data[i]) {
      case 0xFE:
        vt.abandon();
        keys.flush();
        break;
      case 0xFD: vt.resize(1 + static_cast<int>(i % 7), 1 + static_cast<int>(i % 200)); break;
      case 0xFC: telnet.window_changed(static_cast<int>(i), 70000); break;
      default: break;
    }
    for (int k; (k = keys.take()) >= 0;) {
      VtKeyModes modes{vt.cursor_keys_application(), vt.newline_mode()};
      vt_key_bytes(k, modes);
      pc_key_bytes(k);
    }
  }
  keys.flush();
  std::string wire;
  for (size_t i = 0; i < size; ++i) TelnetFilter::encode(data[i], &wire);
  return 0;
}

// The network link as the line of the script statements.
#include "link/link.h"
#include "platform/console.h"
#include "remote_runner/remote.h"
#include "script/frame.h"

int LinkLine::get() { return link_getc(); }

void LinkLine::put(uint8_t b) { link_putc(b); }

void LinkLine::wait(int) {
  plat::con_flush();
  link_wait_tick();
}

void LinkLine::terminal(Session& s) { remote_terminal(s); }

void LinkLine::typed(Session& s, uint8_t b) {
  link_putc(b);
  log_stream_byte(s, static_cast<char>(b));
}

LinkLine& link_line() {
  static LinkLine line;
  return line;
}

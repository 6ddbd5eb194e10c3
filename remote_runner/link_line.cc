// The network link as the line of the script statements.
#include "link/link.h"
#include "platform/console.h"
#include "remote_runner/remote.h"
#include "script/frame.h"
#include "script/session_log.h"

// Callers must stop on false: get, put and wait use link_ without checking it.
bool LinkLine::ready(Session& s) {
  if (connected_) return true;
  show_message(s, "No network link: zm_tnrun runs behind tcpport (tcpport HOST 23 zm_tnrun SCRIPT)");
  fatal(s, 80);
  return false;
}

int LinkLine::get() { return link_getc(*link_); }

void LinkLine::put(uint8_t b) { link_putc(*link_, b); }

// The requested time is ignored; the sleep is the link's own tick wait, with pending output shown
// first.
void LinkLine::wait(int) {
  plat::con_flush();
  link_wait_tick(*link_);
}

void LinkLine::terminal(Session& s) { remote_terminal(s, *link_); }

// Sends and logs the byte but does not echo it.
void LinkLine::typed(Session& s, uint8_t b) {
  link_putc(*link_, b);
  log_stream_byte(s, static_cast<char>(b));
}

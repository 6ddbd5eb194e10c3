#include "platform/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "platform/netfd.h"

namespace plat {

namespace {

// An escape sequence from a terminal arrives in one burst; after this long
// without its next byte, ESC is the key ESC.
constexpr int kEscWaitMs = 60;

struct Keyboard {
  bool started = false;
  bool tty = false;
  bool raw = false;
  bool ended = false;
  struct termios saved;
  KeyDecoder decoder;
  int64_t last_byte_ms = 0;
};

Keyboard& kb() {
  static Keyboard k;
  return k;
}

void restore_now() {
  Keyboard& k = kb();
  if (k.raw) {
    ::tcsetattr(0, TCSANOW, &k.saved);
    k.raw = false;
  }
}

void on_fatal_signal(int sig) {
  restore_now();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void enter_raw() {
  Keyboard& k = kb();
  struct termios t = k.saved;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSANOW, &t) == 0) k.raw = true;
}

void start() {
  Keyboard& k = kb();
  if (k.started) return;
  k.started = true;
  k.tty = ::isatty(0) && ::tcgetattr(0, &k.saved) == 0;
  if (!k.tty) return;
  std::atexit(restore_now);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE})
    ::signal(sig, on_fatal_signal);
  enter_raw();
}

// Reads what standard input holds now, without waiting.
void pump() {
  Keyboard& k = kb();
  start();
  while (!k.ended) {
    struct pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (p.revents & POLLNVAL) {
      k.ended = true;  // no standard input at all: no key will ever come
      break;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    unsigned char buf[256];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      k.ended = true;  // end of input: no further key
      break;
    }
    for (ssize_t i = 0; i < n; ++i) k.decoder.feed(buf[i]);
    k.last_byte_ms = monotonic_ms();
  }
  if (k.decoder.incomplete() &&
      (k.ended || monotonic_ms() - k.last_byte_ms >= kEscWaitMs))
    k.decoder.flush();
}

}  // namespace

int key_peek() {
  pump();
  return kb().decoder.peek();
}

int key_take() {
  pump();
  return kb().decoder.take();
}

int key_fd() {
  start();
  return kb().ended ? -1 : 0;
}

int key_pending_ms() {
  Keyboard& k = kb();
  if (!k.decoder.incomplete()) return -1;
  int64_t left = kEscWaitMs - (monotonic_ms() - k.last_byte_ms);
  return left < 0 ? 0 : static_cast<int>(left);
}

bool key_may_come() { return key_fd() >= 0 || key_pending_ms() >= 0; }

int key_wait(int ms) {
  int64_t until = ms < 0 ? -1 : monotonic_ms() + ms;
  for (;;) {
    int k = key_take();
    if (k >= 0) return k;
    if (!key_may_come()) return -1;
    int left = 200;
    if (until >= 0) {
      int64_t rest = until - monotonic_ms();
      if (rest <= 0) return -1;
      if (rest < left) left = static_cast<int>(rest);
    }
    wait_input(-1, left);
  }
}

void key_suspend() { restore_now(); }

void key_resume() {
  Keyboard& k = kb();
  if (k.started && k.tty && !k.raw) enter_raw();
}

}  // namespace plat

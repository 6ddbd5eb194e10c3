// How it works: received bytes are read from the connection in large chunks
// into a buffer (through the telnet filter when binary mode is off); the
// readers walk that buffer byte by byte. When it is empty they make the
// timeout and Ctrl-C test and then sleep in poll() on the connection and the
// keyboard until a byte, a key or the next tick is due, so a silent link
// costs nothing but a wake-up a tick.
#include "link/link.h"

#include <string>

#include "link/telnet.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/netfd.h"

namespace {

enum class TextHistory { kLineStart, kLeadingDot, kInLine };

constexpr size_t kReceiveBuffer = 65536;

struct LinkState {
  bool opened = false;
  int fd = -1;
  bool peer_gone = false;
  int modes = 0;
  uint16_t timeout = kDefaultTimeoutTicks;
  uint16_t clock_start = 0;
  TextHistory history = TextHistory::kLineStart;
  TelnetFilter telnet;
  unsigned char rx[kReceiveBuffer];
  size_t rpos = 0, rlen = 0;
};

LinkState& st() {
  static LinkState* s = new LinkState;
  if (!s->opened) {
    s->opened = true;
    s->fd = plat::inherited_link_fd();
    s->peer_gone = s->fd < 0;
    s->modes = plat::inherited_link_modes();
  }
  return *s;
}

// Reads what has arrived into the empty buffer; false when nothing came.
bool fill(LinkState& s) {
  if (s.peer_gone) return false;
  s.rpos = s.rlen = 0;
  long n = plat::fd_read(s.fd, s.rx, sizeof s.rx);
  if (n == plat::kReadNothingNow) return false;
  if (n == plat::kReadClosed) {
    s.peer_gone = true;
    return false;
  }
  if (!(s.modes & kModeBinaryOff)) {
    s.rlen = static_cast<size_t>(n);
    return true;
  }
  std::string reply;
  size_t out = 0;
  for (long i = 0; i < n; ++i) {
    int d = s.telnet.feed(s.rx[i], &reply);
    if (d != TelnetFilter::kNoData) s.rx[out++] = static_cast<unsigned char>(d);
  }
  if (!reply.empty() && !plat::fd_write_all(s.fd, reply.data(), reply.size())) s.peer_gone = true;
  s.rlen = out;
  return out > 0;
}

bool have_byte(LinkState& s) { return s.rpos < s.rlen || fill(s); }

void wait_a_tick(LinkState& s) {
  plat::wait_input(s.peer_gone ? -1 : s.fd, plat::ms_to_next_tick());
}

int line_status(LinkState& s) {
  bool waiting = s.rpos < s.rlen;
  if (!waiting && !s.peer_gone) waiting = fill(s);
  int status = 0;
  if (!waiting && s.peer_gone) status |= kStatusTimeout;
  if (!s.peer_gone) status |= kStatusTxEmpty | 0x4000;
  if (waiting) status |= kStatusDataReady;
  return status;
}

int as_word(int w) { return static_cast<int16_t>(static_cast<uint16_t>(w)); }

int status_word(LinkState& s) {
  int modem = s.peer_gone ? 0 : 0xB0;  // carrier, data set ready, clear to send
  return as_word(line_status(s) | modem | s.modes);
}

// Puts `data` on the wire (255 doubled when binary mode is off) and on the
// screen when local echo is on.
bool send_bytes(LinkState& s, const char* data, size_t n) {
  if (s.peer_gone) return false;
  bool ok;
  if (s.modes & kModeBinaryOff) {
    std::string wire;
    wire.reserve(n + 8);
    for (size_t i = 0; i < n; ++i) TelnetFilter::encode(static_cast<uint8_t>(data[i]), &wire);
    ok = plat::fd_write_all(s.fd, wire.data(), wire.size());
  } else {
    ok = plat::fd_write_all(s.fd, data, n);
  }
  if (!ok) {
    s.peer_gone = true;
    s.rpos = s.rlen;  // nothing more will be read either
    return false;
  }
  if (s.modes & kModeLocalEcho) plat::con_write(data, n);
  return true;
}

}  // namespace

void link_clock_start() { st().clock_start = static_cast<uint16_t>(plat::ticks()); }

bool link_poll() {
  LinkState& s = st();
  if (s.timeout != 0) {
    uint16_t elapsed = static_cast<uint16_t>(static_cast<uint16_t>(plat::ticks()) - s.clock_start);
    if (elapsed > s.timeout) return false;
  }
  if (plat::key_peek() != plat::kKeyCtrlC) return true;
  plat::key_take();
  return false;
}

int link_getc() {
  LinkState& s = st();
  if (!have_byte(s)) return -1;
  return s.rx[s.rpos++];
}

int link_read_text(char* buf, int capacity, int* stored_on_failure) {
  LinkState& s = st();
  link_clock_start();
  int stored = 0;
  if (stored_on_failure) *stored_on_failure = 0;
  auto fail = [&]() {
    if (stored_on_failure) *stored_on_failure = stored;
    return kLinkTimeoutCode;
  };
  for (;;) {
    if (s.rpos == s.rlen) {
      if (!link_poll()) return fail();
      if (!fill(s)) {
        if (s.peer_gone) return fail();  // nothing more can arrive
        wait_a_tick(s);
        continue;
      }
    }
    while (s.rpos < s.rlen) {
      unsigned char c = s.rx[s.rpos++];
      if (c == '\r') continue;
      if (c == '\n') {
        link_clock_start();
        buf[stored++] = '\n';
        if (s.history == TextHistory::kLeadingDot) {
          s.history = TextHistory::kLineStart;
          return -stored;
        }
        s.history = TextHistory::kLineStart;
      } else if (c == '.' && s.history == TextHistory::kLeadingDot) {
        s.history = TextHistory::kInLine;  // the doubled dot
        continue;
      } else {
        buf[stored++] = static_cast<char>(c);
        s.history = (c == '.' && s.history == TextHistory::kLineStart) ? TextHistory::kLeadingDot
                                                                        : TextHistory::kInLine;
      }
      if (stored == capacity) return capacity;
    }
  }
}

int link_read_line(char* buf, int capacity) {
  LinkState& s = st();
  link_clock_start();
  int stored = 0;
  for (;;) {
    if (s.rpos == s.rlen) {
      if (!link_poll()) return kLinkTimeoutCode;
      if (!fill(s)) {
        if (s.peer_gone) return kLinkTimeoutCode;
        wait_a_tick(s);
        continue;
      }
    }
    while (s.rpos < s.rlen) {
      unsigned char c = s.rx[s.rpos++];
      if (c == '\n') return stored;
      if (c == '\r') continue;
      buf[stored++] = static_cast<char>(c);
      if (stored == capacity) return capacity;
    }
  }
}

void link_set_timeout(uint16_t ticks) { st().timeout = ticks; }
uint16_t link_timeout() { return st().timeout; }

int link_putc(uint8_t b) {
  LinkState& s = st();
  char c = static_cast<char>(b);
  if (!send_bytes(s, &c, 1)) return as_word(kStatusTimeout | (status_word(s) & kStatusTxEmpty));
  return (line_status(s) & 0x7F00) | b;
}

int link_write(const char* buf, size_t count) {
  LinkState& s = st();
  if (count == 0) return status_word(s);
  if (send_bytes(s, buf, count)) return 0;
  return as_word(status_word(s) | kStatusTimeout);
}

int link_init(int parameter) {
  LinkState& s = st();
  s.modes ^= parameter & 3;
  return status_word(s);
}

int link_status() { return status_word(st()); }

void link_wait_tick() { wait_a_tick(st()); }

bool link_peer_closed() {
  LinkState& s = st();
  return s.rpos == s.rlen && !fill(s) && s.peer_gone;
}

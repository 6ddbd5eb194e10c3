// How it works: received bytes are read from the channel in large chunks
// into a buffer; the readers walk that buffer, copying runs of ordinary bytes
// in one go and looking at each byte only where the dot rule and the line
// ends need it. When the buffer is empty they make the timeout and Ctrl-C
// test and then sleep in the environment's wait on the channel and the
// keyboard until a byte, a key or the next tick is due, so a silent link
// costs nothing but a wake-up a tick.
#include "link/link.h"

#include <cstring>
#include <string>

#include "link/tcp_channel.h"
#include "link/telnet_channel.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/netfd.h"

namespace {

int as_word(int w) { return static_cast<int16_t>(static_cast<uint16_t>(w)); }

uint16_t tick16() { return static_cast<uint16_t>(plat::ticks()); }

// The length of the run at `p` (at most `n` bytes) that holds no CR or LF.
size_t plain_run(const unsigned char* p, size_t n) {
  const void* lf = std::memchr(p, '\n', n);
  size_t limit = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) : n;
  const void* cr = std::memchr(p, '\r', limit);
  return cr ? static_cast<size_t>(static_cast<const unsigned char*>(cr) - p) : limit;
}

Link* chosen = nullptr;

}  // namespace

Link::Link(plat::Channel& channel, int modes)
    : channel_(&channel), modes_(modes & 3), rx_(new unsigned char[kReceiveBuffer]) {
  channel_->set_modes(modes_);
}

void Link::push_filter(plat::FilterChannel& filter) {
  filter.put_back(reinterpret_cast<const char*>(rx_.get()) + rpos_, rlen_ - rpos_);
  rpos_ = rlen_ = 0;
  channel_ = &filter;
  channel_->set_modes(modes_);
}

void Link::push_filter(std::unique_ptr<plat::FilterChannel> filter) {
  push_filter(*filter);
  filters_.push_back(std::move(filter));
}

void link_use(Link* link) { chosen = link; }

Link& link_current() {
  if (chosen) return *chosen;
  static Link* inherited = [] {
    // The connection from the redirector, its telnet side over it.
    static TcpChannel connection(plat::inherited_link_fd());
    static TelnetChannel telnet(connection);
    return new Link(telnet, plat::inherited_link_modes());
  }();
  return *inherited;
}

// Reads what has arrived into the empty buffer; false when nothing came.
bool Link::fill() {
  if (peer_gone_) return false;
  rpos_ = rlen_ = 0;
  long n = channel_->read(rx_.get(), kReceiveBuffer);
  if (n == plat::Channel::kNothingNow) return false;
  if (n == plat::Channel::kClosed) {
    peer_gone_ = true;
    return false;
  }
  rlen_ = static_cast<size_t>(n);
  return true;
}

// With the buffer empty: the timeout and Ctrl-C test, then a read, then a
// wait of up to a tick. False when the reader must fail.
bool Link::wait_for_bytes() {
  if (!poll()) return false;
  if (fill()) return true;
  if (peer_gone_) return false;  // nothing more can arrive
  wait_tick();
  return true;
}

void Link::wait_tick() { plat::wait_input(peer_gone_ ? -1 : channel_->wait_fd(), plat::ms_to_next_tick()); }

void Link::clock_start() { clock_start_ = tick16(); }

bool Link::poll() {
  if (timeout_ != 0) {
    uint16_t elapsed = static_cast<uint16_t>(tick16() - clock_start_);
    if (elapsed > timeout_) return false;
  }
  if (plat::key_peek() != plat::kKeyCtrlC) return true;
  plat::key_take();
  return false;
}

int Link::getc() {
  if (rpos_ == rlen_ && !fill()) return -1;
  return rx_[rpos_++];
}

int Link::read_text(char* buf, int capacity, int* stored_on_failure) {
  clock_start();
  int stored = 0;
  if (stored_on_failure) *stored_on_failure = 0;
  const size_t cap = static_cast<size_t>(capacity);
  for (;;) {
    if (rpos_ == rlen_ && !wait_for_bytes()) {
      if (stored_on_failure) *stored_on_failure = stored;
      return kLinkTimeoutCode;
    }
    bool line_end_seen = false;
    while (rpos_ < rlen_) {
      if (history_ == TextHistory::kInLine) {
        // The common case: copy up to the next CR or LF in one go.
        size_t room = cap - static_cast<size_t>(stored);
        size_t k = plain_run(rx_.get() + rpos_, std::min(room, rlen_ - rpos_));
        std::memcpy(buf + stored, rx_.get() + rpos_, k);
        stored += static_cast<int>(k);
        rpos_ += k;
        if (static_cast<size_t>(stored) == cap) {
          if (line_end_seen) clock_start();
          return capacity;
        }
        if (rpos_ == rlen_) break;
      }
      unsigned char c = rx_[rpos_++];
      if (c == '\r') continue;
      if (c == '\n') {
        line_end_seen = true;
        buf[stored++] = '\n';
        bool end = history_ == TextHistory::kLeadingDot;
        history_ = TextHistory::kLineStart;
        if (end) return -stored;
      } else if (c == '.' && history_ == TextHistory::kLeadingDot) {
        history_ = TextHistory::kInLine;  // the doubled dot
        continue;
      } else {
        buf[stored++] = static_cast<char>(c);
        history_ = (c == '.' && history_ == TextHistory::kLineStart) ? TextHistory::kLeadingDot
                                                                      : TextHistory::kInLine;
      }
      if (stored == capacity) {
        if (line_end_seen) clock_start();
        return capacity;
      }
    }
    // The clock restarts at every line feed; what counts is the last one of
    // the bytes taken, so it is noted once per buffer.
    if (line_end_seen) clock_start();
  }
}

int Link::read_line(char* buf, int capacity) {
  clock_start();
  int stored = 0;
  const size_t cap = static_cast<size_t>(capacity);
  for (;;) {
    if (rpos_ == rlen_ && !wait_for_bytes()) return kLinkTimeoutCode;
    while (rpos_ < rlen_) {
      size_t room = cap - static_cast<size_t>(stored);
      size_t k = plain_run(rx_.get() + rpos_, std::min(room, rlen_ - rpos_));
      std::memcpy(buf + stored, rx_.get() + rpos_, k);
      stored += static_cast<int>(k);
      rpos_ += k;
      if (static_cast<size_t>(stored) == cap) return capacity;
      if (rpos_ == rlen_) break;
      unsigned char c = rx_[rpos_++];
      if (c == '\n') return stored;
      // a CR is dropped
    }
  }
}

int Link::line_status() {
  bool waiting = rpos_ < rlen_;
  if (!waiting && !peer_gone_) waiting = fill();
  int status = 0;
  if (!waiting && peer_gone_) status |= kStatusTimeout;
  if (!peer_gone_) status |= kStatusTxEmpty | 0x4000;
  if (waiting) status |= kStatusDataReady;
  return status;
}

int Link::status_word() {
  int modem = peer_gone_ ? 0 : channel_->modem_status();
  return as_word(line_status() | modem | modes_);
}

// Puts `data` on the channel and on the screen when local echo is on.
bool Link::send_bytes(const char* data, size_t n) {
  if (peer_gone_) return false;
  if (!channel_->write(data, n)) {
    peer_gone_ = true;
    rpos_ = rlen_;  // nothing more will be read either
    return false;
  }
  if (modes_ & kModeLocalEcho) plat::con_write(data, n);
  return true;
}

int Link::putc(uint8_t b) {
  char c = static_cast<char>(b);
  if (!send_bytes(&c, 1)) return as_word(kStatusTimeout | (status_word() & kStatusTxEmpty));
  return (line_status() & 0x7F00) | b;
}

int Link::write(const char* buf, size_t count) {
  if (count == 0) return status_word();
  if (send_bytes(buf, count)) return 0;
  return as_word(status_word() | kStatusTimeout);
}

int Link::init(int parameter) {
  modes_ ^= parameter & 3;
  channel_->set_modes(modes_);
  return status_word();
}

int Link::status() { return status_word(); }

bool Link::peer_closed() { return rpos_ == rlen_ && !fill() && peer_gone_; }

// ----- The programs' interface: the link in use ------------------------------

int link_getc() { return link_current().getc(); }
int link_read_text(char* buf, int capacity, int* stored) { return link_current().read_text(buf, capacity, stored); }
int link_read_line(char* buf, int capacity) { return link_current().read_line(buf, capacity); }
void link_set_timeout(uint16_t ticks) { link_current().set_timeout(ticks); }
uint16_t link_timeout() { return link_current().timeout(); }
int link_putc(uint8_t b) { return link_current().putc(b); }
int link_write(const char* buf, size_t count) { return link_current().write(buf, count); }
int link_init(int parameter) { return link_current().init(parameter); }
std::string link_fault() { return link_current().fault(); }
int link_status() { return link_current().status(); }
bool link_peer_closed() { return link_current().peer_closed(); }
void link_wait_tick() { link_current().wait_tick(); }
void link_window_size(int cols, int rows) { link_current().channel().set_window(cols, rows); }
bool link_poll() { return link_current().poll(); }
void link_clock_start() { link_current().clock_start(); }

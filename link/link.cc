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

#include "platform/console.h"
#include "platform/names.h"

namespace {

int as_word(int w) { return static_cast<int16_t>(static_cast<uint16_t>(w)); }

// The length of the run at `p` (at most `n` bytes) that holds no CR or LF.
size_t plain_run(const unsigned char* p, size_t n) {
  const void* lf = std::memchr(p, '\n', n);
  size_t limit = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) : n;
  const void* cr = std::memchr(p, '\r', limit);
  return cr ? static_cast<size_t>(static_cast<const unsigned char*>(cr) - p) : limit;
}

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
  if (first_bytes_.size() < 2) first_bytes_.append(reinterpret_cast<char*>(rx_.get()), std::min<size_t>(rlen_, 2));
  return true;
}

// With the buffer empty: the timeout and Ctrl-C test, then a read, then a
// wait of up to a tick. False when the reader must fail.
bool Link::wait_for_bytes() {
  if (!poll()) return false;
  if (fill()) return true;
  if (peer_gone_) {  // nothing more can arrive
    stop_ = Stop::kClosed;
    return false;
  }
  wait_tick();
  return true;
}

void Link::wait_tick() { plat::wait_tick(peer_gone_ ? -1 : channel_->wait_fd()); }

void Link::clock_start() { limit_.restart(); }

bool Link::poll() {
  if (limit_.timed_out()) {
    stop_ = Stop::kTimeout;
    return false;
  }
  if (limit_.key_ends()) {
    stop_ = Stop::kCtrlC;
    return false;
  }
  return true;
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
  if (peer_gone_) {
    stop_ = Stop::kClosed;
    return false;
  }
  if (!channel_->write(data, n)) {
    stop_ = Stop::kWriteFailed;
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

void Link::note_command(const std::string& command) {
  size_t blank = command.find(' ');
  std::string verb = plat::upper(command.substr(0, blank));
  bool word = !verb.empty() && verb.size() <= 12 && verb.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
  if (!word) {
    last_command_ = "a line of the login";  // AUTH LOGIN sends bare lines
  } else if (verb == "PASS" || verb == "AUTH" || verb == "AUTHINFO") {
    last_command_ = verb;
  } else {
    last_command_ = command;
  }
}

std::string Link::failure_cause() const {
  // A TLS record (handshake 0x16 or alert 0x15, version 3.x) where the
  // server's plain greeting was due.
  if (first_bytes_.size() == 2 && (first_bytes_[0] == 0x16 || first_bytes_[0] == 0x15) && first_bytes_[1] == 0x03)
    return "the server answered with TLS where a plain greeting was due: write the address as tls:HOST "
           "(or use the port of TLS)";
  std::string seconds = std::to_string(static_cast<long>(timeout() / 18.2 + 0.5)) + " s";
  std::string after = last_command_.empty() ? "" : " (after " + last_command_ + ")";
  switch (stop_) {
    case Stop::kNone: return "";
    case Stop::kTimeout:
      if (first_bytes_.empty())
        return "no greeting within " + seconds + " (a server that waits for TLS says nothing: then write the "
               "address as tls:HOST)";
      return "no reply within " + seconds + (last_command_.empty() ? "" : " to " + last_command_);
    case Stop::kCtrlC: return "stopped by Ctrl-C";
    case Stop::kClosed: return "the server closed the connection" + after;
    case Stop::kWriteFailed: return "the server stopped reading" + after;
  }
  return "";
}

// ----- The programs' interface ----------------------------------------------

int link_getc(Link& link) { return link.getc(); }
int link_read_text(Link& link, char* buf, int capacity, int* stored) { return link.read_text(buf, capacity, stored); }
int link_read_line(Link& link, char* buf, int capacity) { return link.read_line(buf, capacity); }
void link_set_timeout(Link& link, uint16_t ticks) { link.set_timeout(ticks); }
uint16_t link_timeout(Link& link) { return link.timeout(); }
int link_putc(Link& link, uint8_t b) { return link.putc(b); }
int link_write(Link& link, const char* buf, size_t count) { return link.write(buf, count); }
void link_set_write_timeout_ms(Link& link, int ms) { link.set_write_timeout_ms(ms); }
int link_init(Link& link, int parameter) { return link.init(parameter); }
std::string link_fault(Link& link) { return link.fault(); }
void link_note_command(Link& link, const std::string& command) { link.note_command(command); }
std::string link_failure_cause(Link& link) { return link.failure_cause(); }
int link_status(Link& link) { return link.status(); }
bool link_peer_closed(Link& link) { return link.peer_closed(); }
void link_wait_tick(Link& link) { link.wait_tick(); }
bool link_poll(Link& link) { return link.poll(); }
void link_clock_start(Link& link) { link.clock_start(); }
void link_window_size(Link& link, int cols, int rows) { link.channel().set_window(cols, rows); }

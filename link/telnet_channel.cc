/*
 * Filters a connection's bytes in both directions while telnet_ is set, which set_modes decides
 * from the mode bits. Incoming bytes run one at a time through the TelnetFilter, which splits data
 * from protocol and puts its answers in wire_; these are searched for echo agreements and sent
 * before read returns. Outgoing bytes are encoded into the same wire_, which read and write both
 * empty before they fill it.
 */
#include "link/telnet_channel.h"

#include "link/link.h"

namespace {

constexpr char kIac = static_cast<char>(255);
constexpr char kDo = static_cast<char>(253);
constexpr char kDont = static_cast<char>(254);
constexpr char kSb = static_cast<char>(250);
constexpr char kSe = static_cast<char>(240);
constexpr char kOptEcho = 1;

}  // namespace

void TelnetChannel::set_modes(int modes) {
  telnet_ = (modes & kModeBinaryOff) != 0;
  FilterChannel::set_modes(modes);
}

// The filter's answers are three-byte commands and subnegotiations; DO
// ECHO and DONT ECHO among them say what was agreed.
void TelnetChannel::note_echo_answers() {
  size_t i = 0;
  while (i + 2 < wire_.size()) {
    if (wire_[i] != kIac) {
      ++i;
      continue;
    }
    // A subnegotiation is skipped whole, since bytes inside it could look like a command.
    if (wire_[i + 1] == kSb) {
      size_t end = wire_.find(std::string{kIac, kSe}, i + 2);
      if (end == std::string::npos) return;
      i = end + 2;
      continue;
    }
    if (wire_[i + 2] == kOptEcho && wire_[i + 1] == kDo) server_echoes_ = true;
    if (wire_[i + 2] == kOptEcho && wire_[i + 1] == kDont) server_echoes_ = false;
    i += 3;
  }
}

void TelnetChannel::set_window(int cols, int rows) {
  std::string update = filter_.window_changed(cols, rows);
  if (telnet_ && !update.empty()) inner().write(update.data(), update.size());
}

long TelnetChannel::read(void* buf, size_t n) {
  long got = read_inner(buf, n);
  if (got <= 0 || !telnet_) return got;
  // Data bytes move down over protocol bytes in the caller's own buffer; out never passes i, so no
  // unread byte is overwritten.
  unsigned char* p = static_cast<unsigned char*>(buf);
  wire_.clear();
  long out = 0;
  for (long i = 0; i < got; ++i) {
    int d = filter_.feed(p[i], &wire_);
    if (d != TelnetFilter::kNoData) p[out++] = static_cast<unsigned char>(d);
  }
  if (!wire_.empty()) {
    note_echo_answers();
    inner().write(wire_.data(), wire_.size());
  }
  return out == 0 ? kNothingNow : out;
}

bool TelnetChannel::write(const void* buf, size_t n) {
  if (!telnet_) return inner().write(buf, n);
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  wire_.clear();
  wire_.reserve(n + 8);
  for (size_t i = 0; i < n; ++i) TelnetFilter::encode(p[i], &wire_);
  return inner().write(wire_.data(), wire_.size());
}

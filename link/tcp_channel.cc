#include "link/tcp_channel.h"

#include "link/link.h"
#include "platform/netfd.h"

TcpChannel::TcpChannel(int fd) : fd_(fd) {}

std::unique_ptr<TcpChannel> TcpChannel::inherited(int* modes) {
  *modes = plat::inherited_link_modes();
  auto ch = std::make_unique<TcpChannel>(plat::inherited_link_fd());
  ch->set_modes(*modes);
  return ch;
}

void TcpChannel::set_modes(int modes) { telnet_ = (modes & kModeBinaryOff) != 0; }

long TcpChannel::read(void* buf, size_t n) {
  long got = fd_.read(buf, n);
  if (got <= 0) return got;
  // Without this the server's next small reply waits for our delayed
  // acknowledgement (about 40 ms an exchange).
  plat::socket_quick_ack(fd_.fd());
  if (!telnet_) return got;
  unsigned char* p = static_cast<unsigned char*>(buf);
  wire_.clear();
  long out = 0;
  for (long i = 0; i < got; ++i) {
    int d = filter_.feed(p[i], &wire_);
    if (d != TelnetFilter::kNoData) p[out++] = static_cast<unsigned char>(d);
  }
  if (!wire_.empty()) fd_.write(wire_.data(), wire_.size());
  if (out == 0) return fd_.modem_status() ? kNothingNow : kClosed;
  return out;
}

bool TcpChannel::write(const void* buf, size_t n) {
  if (!telnet_) return fd_.write(buf, n);
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  wire_.clear();
  wire_.reserve(n + 8);
  for (size_t i = 0; i < n; ++i) TelnetFilter::encode(p[i], &wire_);
  return fd_.write(wire_.data(), wire_.size());
}

#include "link/tcp_channel.h"

#include "platform/netfd.h"

long TcpChannel::read(void* buf, size_t n) {
  long got = FdChannel::read(buf, n);
  // Without this the server's next small reply waits for our delayed
  // acknowledgement (about 40 ms an exchange).
  if (got > 0) plat::socket_quick_ack(fd());
  return got;
}

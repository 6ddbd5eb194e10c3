// The channel to the redirector's connection: its descriptor, with the
// acknowledgement tuning. The telnet side is a filter over it
// (telnet_channel.h).
#pragma once

#include "platform/channel.h"

class TcpChannel : public plat::FdChannel {
 public:
  // Over descriptor `fd` (not owned; -1: no connection, every read closed).
  explicit TcpChannel(int fd) : FdChannel(fd) {}

  // Each read asks the connection to acknowledge at once.
  long read(void* buf, size_t n) override;
};

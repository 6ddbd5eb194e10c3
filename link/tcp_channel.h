// The channel to the redirector's connection: its descriptor, the telnet
// filter while binary mode is off, and the acknowledgement tuning.
#pragma once

#include <memory>
#include <string>

#include "link/telnet.h"
#include "platform/channel.h"

class TcpChannel : public plat::Channel {
 public:
  // Over descriptor `fd` (not owned; -1: no connection, every read closed).
  explicit TcpChannel(int fd);
  // The connection a client inherited from the redirector (ZM_LINK_FD), or
  // none; `*modes` gets the modes it starts in (ZM_LINK_MODE).
  static std::unique_ptr<TcpChannel> inherited(int* modes);

  // While binary mode is off the server's telnet negotiation is answered and
  // kept out of what is read, and a byte 255 written goes out doubled.
  long read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;
  int wait_fd() const override { return fd_.wait_fd(); }
  int modem_status() override { return fd_.modem_status(); }
  void set_modes(int modes) override;

 private:
  plat::FdChannel fd_;
  bool telnet_ = false;
  TelnetFilter filter_;
  std::string wire_;  // reused for writes and negotiation replies
};

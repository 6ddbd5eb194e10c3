// The terminal's channel to the connection: while binary mode is off the
// server's telnet negotiation is answered and kept out of the stream (the
// telnet filter of the link), and the channel notes whether the kit has
// agreed to the server echoing what it receives, which the terminal needs to
// know for its local echo.
#pragma once

#include <string>

#include "link/telnet.h"
#include "platform/channel.h"

class TermChannel : public plat::Channel {
 public:
  // Over `raw` (the connection's bytes as they are on the wire), which must
  // stay live while the channel is in use.
  explicit TermChannel(plat::Channel& raw) : raw_(raw) {}

  // Whether the server echoes: the last answer to its ECHO offer was DO.
  bool server_echoes() const { return server_echoes_; }

  long read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;
  int wait_fd() const override { return raw_.wait_fd(); }
  int modem_status() override { return raw_.modem_status(); }
  void set_modes(int modes) override;

 private:
  void note_echo_answers();

  plat::Channel& raw_;
  bool telnet_ = false;
  bool server_echoes_ = false;
  TelnetFilter filter_;
  std::string wire_;
};

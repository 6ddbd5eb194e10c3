// The telnet side of the link: while binary mode is off the server's option
// negotiation is answered and kept out of the stream (TelnetFilter), a byte
// 255 written goes out doubled, and the channel notes whether the kit has
// agreed to the server echoing what it receives (a terminal's local echo
// depends on it). With binary mode on every byte passes unchanged.
#pragma once

#include <string>

#include "link/telnet.h"
#include "platform/channel.h"

class TelnetChannel : public plat::FilterChannel {
 public:
  // Over `inner` (the connection's bytes as they are on the wire), which
  // must outlive it.
  explicit TelnetChannel(plat::Channel& inner) : FilterChannel(inner) {}

  // Whether the server echoes: the last answer to its ECHO offer was DO.
  bool server_echoes() const { return server_echoes_; }

  // A terminal of `type` and `cols` by `rows` characters uses the link:
  // offered to the server (TelnetFilter::offer_terminal).
  void offer_terminal(const std::string& type, int cols, int rows) {
    filter_.offer_terminal(type, cols, rows);
  }
  // The window size changed: the server is told, when it asked.
  void set_window(int cols, int rows) override;

  long read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;
  void set_modes(int modes) override;

 private:
  void note_echo_answers();

  bool telnet_ = false;
  bool server_echoes_ = false;
  TelnetFilter filter_;
  std::string wire_;
};

// The telnet side of a connection whose binary mode is off: option
// negotiation is answered (the kit agrees to the server echoing and
// suppressing go-ahead; for a terminal also to sending its terminal type,
// RFC 1091, and its window size, RFC 1073; it refuses everything else) and
// protocol bytes are kept out of the data. A pure byte-driven core: no
// system calls.
#pragma once

#include <cstdint>
#include <string>

class TelnetFilter {
 public:
  static constexpr int kNoData = -1;
  // Takes one byte from the server. Returns the data byte to pass on, or
  // kNoData when the byte belonged to the protocol. Answers to send back are
  // appended to `*reply`.
  int feed(uint8_t b, std::string* reply);

  // Appends `b` to `*out` as it must go on the wire (255 doubled).
  static void encode(uint8_t b, std::string* out);

  // The connection serves a terminal of `type` (not empty) and of `cols`
  // by `rows` characters: the terminal type and the window size are
  // offered when the server asks for them.
  void offer_terminal(const std::string& type, int cols, int rows);
  // The window now has `cols` by `rows` characters: the window-size
  // subnegotiation to send; empty when the size is the one the server has,
  // or while the server has not asked for it.
  std::string window_changed(int cols, int rows);

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac, kAfterCr };
  State state_ = State::kData;
  uint8_t verb_ = 0;
  // What we last answered per option, so that a repeated request gets no
  // second answer (no negotiation loops).
  uint8_t answered_do_[256] = {};    // 1 DO, 2 DONT
  uint8_t answered_will_[256] = {};  // 1 WILL, 2 WONT
  void answer(uint8_t verb, uint8_t option, std::string* reply);
  void subnegotiation(std::string* reply);
  std::string window_size() const;
  std::string terminal_type_;
  int cols_ = 0, rows_ = 0;
  std::string sub_;  // the subnegotiation being read, without IAC SB
};

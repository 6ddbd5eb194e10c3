// The serial-port calls of the extended news client, over a byte channel:
// single characters with a per-character timeout counted in BIOS ticks,
// reply lines, and sends. Results are 16-bit status words where a call
// fails (line status high byte, modem status low byte), so they read as
// negative numbers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/channel.h"

namespace nx {

// The status word of a wait that ran out (time-out and receive-ready bits).
constexpr int kStatusTimeout = static_cast<int16_t>(0x8100);
// The status word of a channel that has gone.
constexpr int kStatusGone = static_cast<int16_t>(0x8000);

class Int14 {
 public:
  explicit Int14(plat::Channel& channel) : channel_(&channel) {}

  // From now on the calls go through `filter` (TLS), which sits on the
  // channel used so far; bytes read ahead are handed to it first.
  void push_filter(plat::FilterChannel& filter);
  plat::Channel& channel() { return *channel_; }

  // Ticks a wait for one character may take.
  void set_timeout_ticks(int ticks) { timeout_ticks_ = ticks; }
  int timeout_ticks() const { return timeout_ticks_; }

  // -1 when no character waits; a negative status word when the channel is
  // gone; otherwise the character.
  int peek_read();
  // The next character; kStatusTimeout when none arrived while the tick
  // count changed `timeout_ticks` times; kStatusGone once the other side
  // has closed. The count starts afresh for every character.
  int wait_read();
  // One line without its line end (carriage returns before the line feed
  // dropped), taken whole however long: its length, or a negative status
  // word (the line read so far is then in `line`).
  int read_line(std::string* line);
  // Sends all bytes: 0, or a negative status word; a peer that takes no
  // byte for the timeout ticks fails the channel.
  int write(const std::string& bytes);
  // The descriptor a wait for the next character sleeps on.
  int wait_fd() const { return channel_->wait_fd(); }

 private:
  plat::Channel* channel_;
  int timeout_ticks_ = 1090;
  char buf_[4096];
  long have_ = 0;
  long pos_ = 0;
  bool gone_ = false;
  bool fill();
};

}  // namespace nx

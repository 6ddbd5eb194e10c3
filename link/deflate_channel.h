// Compression on the link (the DEFLATE stream of NNTP's COMPRESS command):
// what is read is inflated, what is written is deflated and flushed at once,
// so that every command and every reply leaves at the end of its write and
// pipelined requests keep the line full.
#pragma once

#include <zlib.h>

#include <string>

#include "link/link.h"
#include "platform/channel.h"

class DeflateChannel : public plat::FilterChannel {
 public:
  // Over `inner`, which must outlive it. ok() is false when zlib could not
  // set up its streams (no memory).
  explicit DeflateChannel(plat::Channel& inner);
  ~DeflateChannel() override;
  DeflateChannel(const DeflateChannel&) = delete;
  DeflateChannel& operator=(const DeflateChannel&) = delete;
  bool ok() const { return ok_; }

  // Corrupt compressed data closes the channel: read returns kClosed from
  // then on, and fault() says why.
  long read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;

  // Bytes on the line and bytes of text, both ways, for the figures.
  struct Counts {
    long long wire_in = 0, text_in = 0, wire_out = 0, text_out = 0;
  };
  const Counts& counts() const { return counts_; }

 private:
  z_stream in_{};
  z_stream out_{};
  bool ok_ = false;
  bool broken_ = false;
  bool inner_closed_ = false;
  unsigned char wire_[16384];
  std::string packed_;
  Counts counts_;
};

// Puts compression on `link`, from the next byte the server sends
// (bytes already received go through it). False when zlib could not start.
bool link_start_compression(Link& link);

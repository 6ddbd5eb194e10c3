// How it works: raw DEFLATE both ways (no zlib header, as the NNTP extension
// asks). A read inflates what zlib still holds before it asks the channel
// underneath for more, so the link never waits on the line while inflated
// text is ready.
#include "link/deflate_channel.h"

#include <memory>

#include "link/link.h"

DeflateChannel::DeflateChannel(plat::Channel& inner) : FilterChannel(inner) {
  bool in_ok = inflateInit2(&in_, -15) == Z_OK;
  bool out_ok = deflateInit2(&out_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  ok_ = in_ok && out_ok;
  if (!in_ok) in_.state = nullptr;
  if (!out_ok) out_.state = nullptr;
}

DeflateChannel::~DeflateChannel() {
  if (in_.state) inflateEnd(&in_);
  if (out_.state) deflateEnd(&out_);
}

long DeflateChannel::read(void* buf, size_t n) {
  if (broken_ || !ok_) return kClosed;
  for (;;) {
    if (in_.avail_in == 0 && !inner_closed_) {
      long got = read_inner(wire_, sizeof wire_);
      if (got == kClosed) {
        inner_closed_ = true;
      } else if (got > 0) {
        in_.next_in = wire_;
        in_.avail_in = static_cast<uInt>(got);
        counts_.wire_in += got;
      }
    }
    in_.next_out = static_cast<Bytef*>(buf);
    in_.avail_out = static_cast<uInt>(n);
    int rc = in_.avail_in ? inflate(&in_, Z_SYNC_FLUSH) : Z_BUF_ERROR;
    long made = static_cast<long>(n - in_.avail_out);
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_END) {
      // The end of a stream is no end the protocol allows: the other side
      // cannot switch compression off again.
      broken_ = true;
      set_fault(rc == Z_STREAM_END ? "Compressed stream ended by the server"
                                   : "Compressed data from the server is corrupt");
      return made > 0 ? made : kClosed;
    }
    if (made > 0) {
      counts_.text_in += made;
      return made;
    }
    if (in_.avail_in == 0) return inner_closed_ ? kClosed : kNothingNow;
  }
}

bool DeflateChannel::write(const void* buf, size_t n) {
  if (broken_ || !ok_) return false;
  out_.next_in = static_cast<Bytef*>(const_cast<void*>(buf));
  out_.avail_in = static_cast<uInt>(n);
  packed_.clear();
  do {
    unsigned char chunk[16384];
    out_.next_out = chunk;
    out_.avail_out = sizeof chunk;
    if (deflate(&out_, Z_SYNC_FLUSH) == Z_STREAM_ERROR) return false;
    packed_.append(reinterpret_cast<char*>(chunk), sizeof chunk - out_.avail_out);
  } while (out_.avail_out == 0);
  counts_.text_out += static_cast<long long>(n);
  counts_.wire_out += static_cast<long long>(packed_.size());
  return inner().write(packed_.data(), packed_.size());
}

bool link_start_compression(Link& link) {
  auto deflate = std::make_unique<DeflateChannel>(link.channel());
  bool ok = deflate->ok();
  link.push_filter(std::move(deflate));
  return ok;
}

// SLIP framing (RFC 1055): packets to the line's bytes and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t kSlipEnd = 0xC0, kSlipEsc = 0xDB, kSlipEscEnd = 0xDC, kSlipEscEsc = 0xDD;

// Frames one packet for the line.
inline void slip_encode(const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
  out->clear();
  out->push_back(kSlipEnd);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == kSlipEnd) {
      out->push_back(kSlipEsc);
      out->push_back(kSlipEscEnd);
    } else if (p[i] == kSlipEsc) {
      out->push_back(kSlipEsc);
      out->push_back(kSlipEscEsc);
    } else {
      out->push_back(p[i]);
    }
  }
  out->push_back(kSlipEnd);
}

// Takes the line's bytes apart into packets: frames that hold an IPv4
// packet of at most `max` bytes; empty frames, other frames and longer ones
// are dropped whole.
class SlipDecoder {
 public:
  explicit SlipDecoder(size_t max) : max_(max) {}
  // Calls `deliver` for every complete IPv4 packet in `data`.
  template <typename F>
  void feed(const uint8_t* data, size_t n, F deliver) {
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = data[i];
      if (b == kSlipEnd) {
        if (!framed_) first_frame();
        framed_ = true;
        if (!frame_.empty() && !overlong_ && (frame_[0] >> 4) == 4) deliver(frame_);
        frame_.clear();
        overlong_ = escaped_ = false;
        continue;
      }
      if (escaped_) {
        b = b == kSlipEscEnd ? kSlipEnd : b == kSlipEscEsc ? kSlipEsc : b;
        escaped_ = false;
      } else if (b == kSlipEsc) {
        escaped_ = true;
        continue;
      }
      if (frame_.size() < max_) {
        frame_.push_back(b);
      } else if (framed_) {
        overlong_ = true;  // dropped whole at its END
      } else {
        frame_.erase(frame_.begin());  // text before the first frame
        frame_.push_back(b);
      }
    }
  }

 private:
  // Before the first END the line may carry text (a login banner) and then
  // a packet whose sender does not start frames with END: of what came,
  // only an IPv4 packet that ends exactly there (its total length says so)
  // is kept; everything before it is dropped.
  void first_frame() {
    escaped_ = false;
    for (size_t k = 0; k + 20 <= frame_.size(); ++k) {
      size_t total = static_cast<size_t>(frame_[k + 2]) << 8 | frame_[k + 3];
      if (frame_[k] == 0x45 && total == frame_.size() - k) {
        frame_.erase(frame_.begin(), frame_.begin() + static_cast<long>(k));
        return;
      }
    }
    frame_.clear();
  }

  size_t max_;
  bool framed_ = false, escaped_ = false, overlong_ = false;
  std::vector<uint8_t> frame_;
};

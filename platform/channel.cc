/*
 * Moves bytes for a descriptor, for a filter and for a scripted fake. In the descriptor channel a
 * closed read, a failed write, the time limit and the stop key all set gone_, which nothing
 * clears, so reads and writes fail alike from then on. The fake queues timed pieces at the back,
 * and reads drain them from the front as the clock reaches them.
 */
#include "platform/channel.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/fake_env.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/netfd.h"
#include "platform/wait.h"

namespace plat {

long FdChannel::read(void* buf, size_t n) {
  if (gone_) return kClosed;
  long got = fd_read(fd_, buf, n);
  if (got == kReadClosed) gone_ = true;
  return got;
}

FdChannel::FdChannel(int fd) : fd_(fd), gone_(fd < 0), stop_key_(kKeyCtrlC) {}

bool FdChannel::write(const void* buf, size_t n) {
  // While the other side takes nothing, the wait sleeps on the descriptor
  // and the keyboard: the stop key ends it, and so does the time limit,
  // counted from the last byte taken.
  const char* p = static_cast<const char*>(buf);
  int64_t last = monotonic_ms();
  while (!gone_ && n > 0) {
    long w = fd_write_some(fd_, p, n);
    if (w < 0) {
      gone_ = true;
    } else if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      last = monotonic_ms();
    } else if (write_timeout_ms_ > 0 && monotonic_ms() - last >= write_timeout_ms_) {
      gone_ = true;  // the other side stopped reading
    } else if (stop_key_ >= 0 && key_peek() == stop_key_) {
      gone_ = true;
    } else {
      int ms = ms_to_next_tick();
      // With a limit of 5000 ms and the last byte taken 4990 ms ago, this waits at most 10 ms. The
      // clock may pass the limit between the two checks, hence the floor of 1 below.
      if (write_timeout_ms_ > 0) ms = static_cast<int>(std::min<int64_t>(ms, write_timeout_ms_ - (monotonic_ms() - last)));
      wait_output(fd_, ms < 1 ? 1 : ms);
    }
  }
  return !gone_;
}

// Held bytes are returned alone, even when fewer than n.
long FilterChannel::read_inner(void* buf, size_t n) {
  if (held_.empty()) return inner_.read(buf, n);
  size_t take = std::min(n, held_.size());
  std::memcpy(buf, held_.data(), take);
  held_.erase(0, take);
  return static_cast<long>(take);
}

void FakeChannel::feed(const std::string& bytes) { feed_at(monotonic_ms(), bytes); }

void FakeChannel::feed_at(int64_t at_ms, const std::string& bytes) {
  // An empty piece would make read return 0, which is kClosed.
  if (bytes.empty()) return;
  // Fed for 500 and then for 200, the second piece also falls due at 500, so read need only check
  // the front.
  if (!pieces_.empty() && pieces_.back().at_ms > at_ms) at_ms = pieces_.back().at_ms;  // in order
  pieces_.push_back(Piece{at_ms, bytes});
  if (env_) env_->wake_at_ms(at_ms);
}

long FakeChannel::read(void* buf, size_t n) {
  if (pieces_.empty()) return closing_ ? kClosed : kNothingNow;
  Piece& p = pieces_.front();
  if (p.at_ms > monotonic_ms()) return kNothingNow;
  size_t take = std::min(n, p.bytes.size() - offset_);
  if (read_limit_ && take > read_limit_) take = read_limit_;
  std::memcpy(buf, p.bytes.data() + offset_, take);
  offset_ += take;
  if (offset_ == p.bytes.size()) {
    pieces_.pop_front();
    offset_ = 0;
  }
  return static_cast<long>(take);
}

bool FakeChannel::write(const void* buf, size_t n) {
  if (writes_fail_) return false;
  sent_.append(static_cast<const char*>(buf), n);
  ++writes_;
  return true;
}

int FakeChannel::modem_status() {
  if (writes_fail_ || (closing_ && pieces_.empty())) return 0;
  // Without carrier 0xB0 becomes 0x30.
  return carrier_ ? kModemLinesUp : (kModemLinesUp & ~kModemCarrier);
}

}  // namespace plat

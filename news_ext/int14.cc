#include "news_ext/int14.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/wait.h"

namespace nx {

bool Int14::fill() {
  if (pos_ < have_) return true;
  if (gone_) return false;
  long got = channel_->read(buf_, sizeof buf_);
  if (got == plat::Channel::kClosed) {
    gone_ = true;
    return false;
  }
  if (got < 0) return false;
  have_ = got;
  pos_ = 0;
  return true;
}

int Int14::peek_read() {
  if (fill()) return static_cast<unsigned char>(buf_[pos_++]);
  return gone_ ? kStatusGone : -1;
}

int Int14::wait_read() {
  int left = timeout_ticks_;
  uint32_t last = plat::ticks();
  for (;;) {
    if (fill()) return static_cast<unsigned char>(buf_[pos_++]);
    if (gone_) return kStatusGone;
    uint32_t now = plat::ticks();
    if (now != last) {
      last = now;
      if (--left < 0) return kStatusTimeout;
    }
    // Keys typed meanwhile are taken in (and an Escape told from the start
    // of a sequence) while they arrive, and the wait does not wake for them
    // again.
    plat::key_peek();
    plat::wait_input(channel_->wait_fd(), plat::ms_to_next_tick());
  }
}

int Int14::read_line(std::string* line) {
  line->clear();
  for (;;) {
    int c = wait_read();
    if (c < 0) return c;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  while (!line->empty() && line->back() == '\r') line->pop_back();
  return line->size() > 0x7fff ? 0x7fff : static_cast<int>(line->size());
}

void Int14::push_filter(plat::FilterChannel& filter) {
  if (pos_ < have_) filter.put_back(buf_ + pos_, static_cast<size_t>(have_ - pos_));
  pos_ = have_ = 0;
  channel_ = &filter;
}

int Int14::write(const std::string& bytes) {
  if (bytes.empty()) return 0;
  // As long as a character may take to arrive (at least one tick).
  channel_->set_write_timeout_ms(timeout_ticks_ > 0 ? timeout_ticks_ * 55 : 55);
  if (channel_->write(bytes.data(), bytes.size())) return 0;
  gone_ = true;
  return kStatusTimeout;
}

}  // namespace nx

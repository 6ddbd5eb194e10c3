// Byte channels: what a link reads from and writes to. A descriptor (a TCP
// connection or a pseudo-terminal) is one; a test's fake is another; a
// filter (telnet, later TLS or compression) is a channel over a channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace plat {

class FakeEnv;

// Modem status lines, as the low byte of a status word.
constexpr int kModemCarrier = 0x80;
constexpr int kModemDataSetReady = 0x20;
constexpr int kModemClearToSend = 0x10;
constexpr int kModemLinesUp = kModemCarrier | kModemDataSetReady | kModemClearToSend;

class Channel {
 public:
  static constexpr long kNothingNow = -1;
  static constexpr long kClosed = 0;

  virtual ~Channel() = default;
  // Reads what has arrived, up to `n` bytes, never waiting: the number of
  // bytes, kNothingNow, or kClosed once the other side has closed (or the
  // channel failed) and nothing is left.
  virtual long read(void* buf, size_t n) = 0;
  // Writes all `n` bytes, waiting while the channel is full; false when it
  // is gone.
  virtual bool write(const void* buf, size_t n) = 0;
  // The descriptor to wait on for input; -1 when there is none (a fake,
  // whose bytes come in the environment's own time).
  virtual int wait_fd() const = 0;
  // The modem status lines (kModem*), 0 when the line is gone.
  virtual int modem_status() = 0;
  // The link's modes changed (binary mode off, local echo: link.h); a
  // channel that filters the stream follows them.
  virtual void set_modes(int modes) { (void)modes; }
  // The terminal that uses the channel now has `cols` by `rows` characters;
  // a channel that tells the other side (telnet) does so.
  virtual void set_window(int cols, int rows) {
    (void)cols;
    (void)rows;
  }
  // The longest time a write may wait without the channel taking a byte;
  // 0 or less: no limit (the default). A channel that never waits ignores it.
  virtual void set_write_timeout_ms(int ms) { (void)ms; }
  // The key that ends a write that waits (kKeyCtrlC until set; -1: none):
  // the write then fails and the channel is gone. The key, and every other
  // key typed while it waits, stays for the program, which ends as that key
  // tells it to.
  virtual void set_write_stop_key(int key) { (void)key; }
  // Why the channel closed when it was not the other side's doing (a
  // corrupt compressed stream, a failed certificate check): one line for
  // the screen; empty otherwise.
  virtual std::string fault() const { return std::string(); }
};

// A channel over another one that changes the bytes on their way (TLS,
// compression). Bytes the other channel delivered before the filter was put
// in place, and that belong to the filtered stream, are handed back with
// put_back and read first.
class FilterChannel : public Channel {
 public:
  explicit FilterChannel(Channel& inner) : inner_(inner) {}
  void put_back(const char* data, size_t n) { held_.append(data, n); }
  int wait_fd() const override { return inner_.wait_fd(); }
  int modem_status() override { return inner_.modem_status(); }
  void set_modes(int modes) override { inner_.set_modes(modes); }
  void set_window(int cols, int rows) override { inner_.set_window(cols, rows); }
  void set_write_timeout_ms(int ms) override { inner_.set_write_timeout_ms(ms); }
  void set_write_stop_key(int key) override { inner_.set_write_stop_key(key); }
  std::string fault() const override { return fault_.empty() ? inner_.fault() : fault_; }

 protected:
  // Reads from the channel underneath, the held-back bytes first.
  long read_inner(void* buf, size_t n);
  Channel& inner() { return inner_; }
  void set_fault(const std::string& why) { fault_ = why; }

 private:
  Channel& inner_;
  std::string held_;
  std::string fault_;
};

// A connected descriptor, made non-blocking. Does not own it: the
// descriptor stays open when the channel goes.
class FdChannel : public Channel {
 public:
  explicit FdChannel(int fd);
  long read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;
  int wait_fd() const override { return gone_ ? -1 : fd_; }
  int modem_status() override { return gone_ ? 0 : kModemLinesUp; }
  void set_write_timeout_ms(int ms) override { write_timeout_ms_ = ms; }
  void set_write_stop_key(int key) override { stop_key_ = key; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool gone_;
  int write_timeout_ms_ = 0;
  int stop_key_;
};

// A scripted peer for tests. Bytes fed in arrive at once or when the
// environment's clock reaches a given time; everything written is kept.
class FakeChannel : public Channel {
 public:
  // With `env`, bytes fed for a later time end the waits of that fake
  // environment when they fall due, as their arrival would end poll().
  explicit FakeChannel(FakeEnv* env = nullptr) : env_(env) {}

  void feed(const std::string& bytes);
  void feed_at(int64_t at_ms, const std::string& bytes);
  // The other side closes once everything fed has been read.
  void cut() { closing_ = true; }
  // Carrier lost: the modem lines drop (bytes fed still arrive).
  void drop_carrier() { carrier_ = false; }
  // Every write fails from now on, as on a line that has gone.
  void fail_writes() { writes_fail_ = true; }
  // The most bytes one read returns (0: no limit), to cut the stream into
  // small pieces.
  void set_read_limit(size_t n) { read_limit_ = n; }

  // Every byte written so far; the modes the link set last.
  const std::string& sent() const { return sent_; }
  void clear_sent() { sent_.clear(); }
  // How many writes carried them.
  size_t writes() const { return writes_; }
  int modes() const { return modes_; }

  long read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;
  int wait_fd() const override { return -1; }
  int modem_status() override;
  void set_modes(int modes) override { modes_ = modes; }

 private:
  struct Piece {
    int64_t at_ms;
    std::string bytes;
  };
  FakeEnv* env_;
  std::deque<Piece> pieces_;
  size_t offset_ = 0;  // into the first piece
  bool closing_ = false;
  bool carrier_ = true;
  bool writes_fail_ = false;
  size_t read_limit_ = 0;
  int modes_ = 0;
  std::string sent_;
  size_t writes_ = 0;
};

}  // namespace plat

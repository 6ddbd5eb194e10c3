// The environment: everything a program of the kit waits on or that may fail
// under it — the clock, the keyboard, the screen, the reads, writes, renames
// and removals of files, the bytes of a serial line, and the wait for input.
//
// The free functions of clock.h, keyboard.h, console.h and file.h are the
// programs' interface; they all go through the environment in use. That is
// the POSIX one unless a test sets another (a FakeEnv, or a FaultEnv wrapped
// around one), so a test runs a program's parts with a clock that moves only
// when told, scripted keys, a recorded screen and injected disk errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/clock.h"

namespace plat {

// serial_read's result for a device that failed (not a hang-up).
constexpr long kSerialReadFailed = -2;

class Env {
 public:
  virtual ~Env() = default;

  // ----- Clock
  // Nanoseconds of a monotonic clock (ticks and timeouts derive from it).
  virtual int64_t monotonic_ns() = 0;
  // The local date and time `days` days from today, time of day unchanged.
  virtual LocalTime local_time_offset_days(int days) = 0;
  virtual void sleep_ms(int ms) = 0;

  // ----- Keyboard (PC key codes, see key_decoder.h)
  // The next key without taking it / taking it; -1 when none waits. Never wait.
  virtual int key_peek() = 0;
  virtual int key_take() = 0;
  // Whether a key may still come (false once standard input has ended).
  virtual bool key_may_come() = 0;

  // ----- Waiting
  // Sleeps until a byte can be read from descriptor `fd` (none when -1), a
  // key arrives, or `ms` milliseconds have passed.
  virtual void wait_input(int fd, int ms) = 0;

  // ----- Screen: bytes as the console module has formatted them
  virtual void screen_write(const char* data, size_t n) = 0;
  // Whether the screen is a terminal that takes cursor control (not one
  // named "dumb" by TERM).
  virtual bool screen_is_terminal() = 0;
  // The screen's size; false when it has none (not a terminal).
  virtual bool screen_size(int* rows, int* cols) = 0;
  // Where the terminal's cursor is (from 0), asked of the terminal; false
  // when it gives no answer.
  virtual bool screen_cursor(int* row, int* col) = 0;
  // Whether the screen's size changed since the last call.
  virtual bool screen_resized() = 0;
  // While on, the terminal's own output processing is off (a line feed
  // moves down and nothing else), for a remote host's bytes that must reach
  // it unchanged. A screen that is no terminal ignores it.
  virtual void screen_pass_through(bool on) { (void)on; }

  // ----- Files. Each returns 0 or a DOS error code (dos_error.h).
  // Reads up to `n` bytes of the open file `f`, known under `path`; `*got`
  // is the number read (fewer than `n` at the end of the file, and on a
  // failure the bytes read before it).
  virtual int file_read(std::FILE* f, const std::string& path, void* buf, size_t n, size_t* got) = 0;
  // Writes all `n` bytes to the open file `f`, known under `path`.
  virtual int file_write(std::FILE* f, const std::string& path, const void* buf, size_t n) = 0;
  // Hands buffered bytes to the system; with `to_disk`, waits until they are
  // on the disk.
  virtual int file_flush(std::FILE* f, const std::string& path, bool to_disk) = 0;
  // Renames / removes by system path (names already resolved).
  virtual int path_rename(const std::string& from, const std::string& to) = 0;
  virtual int path_remove(const std::string& path) = 0;
  // Waits until everything written to the file system of the current
  // directory is on the disk.
  virtual int disk_sync() = 0;

  // ----- Serial lines: the open device `fd`, known under `device`.
  // Reads what has arrived, never waiting, as fd_read (netfd.h): the number
  // of bytes, kReadNothingNow, kReadClosed once the other side has gone (a
  // hang-up), or kSerialReadFailed when the device failed.
  virtual long serial_read(int fd, const std::string& device, void* buf, size_t n) = 0;
  // Writes all bytes, waiting while the device is full; false when it is
  // gone or failed.
  virtual bool serial_write(int fd, const std::string& device, const void* buf, size_t n) = 0;
};

// The environment in use: the POSIX one until set_env names another.
Env& env();
// Makes `e` the environment in use (nullptr: the POSIX one again). The caller
// keeps ownership; `e` must stay live while it is in use. The screen state
// (cursor, size) starts afresh.
void set_env(Env* e);
// The POSIX environment, for wrapping.
Env& posix_env();

// Passes every call to another environment; fault-injecting and recording
// environments override what they change.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  int64_t monotonic_ns() override { return target_.monotonic_ns(); }
  LocalTime local_time_offset_days(int days) override { return target_.local_time_offset_days(days); }
  void sleep_ms(int ms) override { target_.sleep_ms(ms); }
  int key_peek() override { return target_.key_peek(); }
  int key_take() override { return target_.key_take(); }
  bool key_may_come() override { return target_.key_may_come(); }
  void wait_input(int fd, int ms) override { target_.wait_input(fd, ms); }
  void screen_write(const char* data, size_t n) override { target_.screen_write(data, n); }
  bool screen_is_terminal() override { return target_.screen_is_terminal(); }
  bool screen_size(int* rows, int* cols) override { return target_.screen_size(rows, cols); }
  bool screen_cursor(int* row, int* col) override { return target_.screen_cursor(row, col); }
  bool screen_resized() override { return target_.screen_resized(); }
  void screen_pass_through(bool on) override { target_.screen_pass_through(on); }
  int file_read(std::FILE* f, const std::string& path, void* buf, size_t n, size_t* got) override {
    return target_.file_read(f, path, buf, n, got);
  }
  int file_write(std::FILE* f, const std::string& path, const void* buf, size_t n) override {
    return target_.file_write(f, path, buf, n);
  }
  int file_flush(std::FILE* f, const std::string& path, bool to_disk) override {
    return target_.file_flush(f, path, to_disk);
  }
  int path_rename(const std::string& from, const std::string& to) override {
    return target_.path_rename(from, to);
  }
  int path_remove(const std::string& path) override { return target_.path_remove(path); }
  int disk_sync() override { return target_.disk_sync(); }
  long serial_read(int fd, const std::string& device, void* buf, size_t n) override {
    return target_.serial_read(fd, device, buf, n);
  }
  bool serial_write(int fd, const std::string& device, const void* buf, size_t n) override {
    return target_.serial_write(fd, device, buf, n);
  }

 private:
  Env& target_;
};

// Sets an environment for the lifetime of a scope (tests), then restores the
// one that was in use.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& e);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

}  // namespace plat

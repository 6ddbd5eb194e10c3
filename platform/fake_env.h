// Environments for tests: a fake one with a clock that moves only when the
// code waits or the test says so, scripted keys and a recorded screen; and a
// wrapper that injects file errors into any other environment.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/escape_scanner.h"

namespace plat {

// A terminal for tests: a screen of `rows` by `cols` characters that takes
// what a VT100-like terminal takes from the kit (CR, LF with the carriage
// return of output processing, BS, TAB, cursor moves to a row and column,
// forward and up, erase to the end of the line, save and restore of the
// cursor), scrolls at the bottom row, and leaves a character in the last
// column with the wrap pending until the next one.
class FakeTerminal {
 public:
  FakeTerminal(int rows, int cols, int start_row);
  void write(const char* data, size_t n);
  void write(const std::string& s) { write(s.data(), s.size()); }
  void resize(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int row() const { return row_; }
  int col() const { return col_; }
  // The screen's rows, trailing blanks removed; with `scrolled`, the lines
  // that scrolled off the top come first.
  std::vector<std::string> lines(bool scrolled = true) const;

 private:
  void put(char c);
  void line_feed();
  void control(char final, const std::string& params);
  int rows_, cols_, row_ = 0, col_ = 0;
  int saved_row_ = 0, saved_col_ = 0;
  bool wrap_ = false;
  std::vector<std::string> screen_, gone_;
  EscapeScanner escape_;
};

// A clock, keyboard and screen of its own; files are the real ones.
//
// Time passes only in sleep_ms and wait_input (by the time asked for, or up
// to the next pushed key or channel event that falls due earlier) and in
// advance_ms. Keys pushed without a time are there at once. The screen is
// not a terminal, so the console writes plain text, unless set_terminal
// makes it one.
class FakeEnv : public Env {
 public:
  FakeEnv();

  // Moves the clock on.
  void advance_ms(int64_t ms) { now_ns_ += ms * 1000000; }
  void advance_ticks(uint32_t ticks);
  int64_t now_ms() const { return now_ns_ / 1000000; }

  // Keys that arrive now / once the clock reaches `at_ms` (as now_ms counts).
  void push_key(int key) { push_key_at(now_ms(), key); }
  void push_keys(const std::string& keys);
  void push_key_at(int64_t at_ms, int key);
  // Whether keys may still come once the pushed ones are taken (as a
  // terminal: true; as standard input at its end: false, the default).
  void set_keyboard_open(bool open) { keyboard_open_ = open; }

  // A moment at which something outside (a channel) has bytes for the
  // program: waits end there.
  void wake_at_ms(int64_t at_ms) { wakes_.push_back(at_ms * 1000000); }

  // The day the clock shows at its start (local time, seconds since the
  // epoch read as UTC); 2026-12-22 12:00:00 unless set.
  void set_epoch_seconds(int64_t seconds) { epoch_s_ = seconds; }

  // The screen becomes a terminal of `rows` by `cols` with the cursor at
  // the start of row `start_row`; with `reports` it answers cursor position
  // requests. Call before the first output.
  void set_terminal(int rows, int cols, int start_row, bool reports = true);
  FakeTerminal& terminal() { return *terminal_; }
  // A new size, as a window that was resized.
  void resize_terminal(int rows, int cols);
  // Output that reaches the terminal behind the console's back (a child).
  void terminal_output(const std::string& bytes) { terminal_->write(bytes); }

  // Everything the program wrote to the screen; and the time waited so far.
  const std::string& screen() const { return screen_; }
  void clear_screen() { screen_.clear(); }
  int64_t waited_ms() const { return waited_ns_ / 1000000; }

  int64_t monotonic_ns() override { return now_ns_; }
  LocalTime local_time_offset_days(int days) override;
  void sleep_ms(int ms) override;
  int key_peek() override;
  int key_take() override;
  bool key_may_come() override;
  void wait_input(int fd, int ms) override;
  void screen_write(const char* data, size_t n) override;
  bool screen_is_terminal() override { return terminal_ != nullptr; }
  bool screen_size(int* rows, int* cols) override;
  bool screen_cursor(int* row, int* col) override;
  bool screen_resized() override;
  // Files and serial lines are the real ones (a test's directory, a
  // pseudo-terminal); FaultEnv makes them fail.
  int file_read(std::FILE* f, const std::string& path, void* buf, size_t n, size_t* got) override;
  int file_write(std::FILE* f, const std::string& path, const void* buf, size_t n) override;
  int file_flush(std::FILE* f, const std::string& path, bool to_disk) override;
  int path_rename(const std::string& from, const std::string& to) override;
  int path_remove(const std::string& path) override;
  int disk_sync() override { return posix_env().disk_sync(); }
  long serial_read(int fd, const std::string& device, void* buf, size_t n) override;
  bool serial_write(int fd, const std::string& device, const void* buf, size_t n) override;

 private:
  struct TimedKey {
    int64_t at_ns;
    int key;
  };
  void pass(int64_t ns);

  int64_t start_ns_;
  int64_t now_ns_;
  int64_t waited_ns_ = 0;
  int64_t epoch_s_;
  std::deque<TimedKey> keys_;
  std::vector<int64_t> wakes_;
  bool keyboard_open_ = false;
  std::string screen_;
  std::unique_ptr<FakeTerminal> terminal_;
  bool reports_ = false;
  bool resized_ = false;
};

// Passes everything to another environment but the file errors it is told
// to make. A rule matches a file whose path contains `name_part`.
class FaultEnv : public EnvWrapper {
 public:
  explicit FaultEnv(Env& target) : EnvWrapper(target) {}

  // Writes to a matching file fail with `dos_error` once
  // `after_bytes` bytes have been written to matching files; the bytes up to
  // that point are written, as on a disk that ran full. Stays in force until
  // clear().
  void fail_writes_to(const std::string& name_part, int64_t after_bytes = 0,
                      int dos_error = 39 /* disk full */);
  // Reads of a matching file fail with `dos_error` once `after_bytes` bytes
  // have been read from matching files (the bytes up to that point are
  // read), as on a disk that went bad there. Stays in force until clear().
  void fail_reads_of(const std::string& name_part, int64_t after_bytes = 0,
                     int dos_error = 30 /* read fault */);
  // Reads of a matching serial device find it failed (kSerialReadFailed)
  // once `after_bytes` bytes have been read from it; every write fails then
  // too.
  void fail_serial_reads_of(const std::string& device_part, int64_t after_bytes = 0);
  // Renames whose target or source matches fail with `dos_error`.
  void fail_renames_to(const std::string& name_part, int dos_error = 5 /* access denied */);
  // Removals of a matching file fail.
  void fail_removes_of(const std::string& name_part, int dos_error = 5);
  void clear();
  // How many calls a rule has failed so far.
  int failures() const { return failures_; }

  int file_read(std::FILE* f, const std::string& path, void* buf, size_t n, size_t* got) override;
  int file_write(std::FILE* f, const std::string& path, const void* buf, size_t n) override;
  int path_rename(const std::string& from, const std::string& to) override;
  int path_remove(const std::string& path) override;
  long serial_read(int fd, const std::string& device, void* buf, size_t n) override;
  bool serial_write(int fd, const std::string& device, const void* buf, size_t n) override;

 private:
  struct Rule {
    std::string part;
    int error = 0;
    int64_t budget = -1;  // bytes still allowed (writes); -1 none left to count
    bool active = false;
  };
  static bool matches(const Rule& r, const std::string& path);
  // The part of `n` bytes that `r` still lets through (all of them when it
  // does not match `path`); the rule's budget is used up by it.
  static size_t allowed(Rule& r, const std::string& path, size_t n);
  Rule read_, write_, rename_, remove_, serial_;
  int failures_ = 0;
};

}  // namespace plat

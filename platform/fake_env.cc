/*
 * Gives tests a simulated clock, keyboard and terminal, and a wrapper that makes chosen file and
 * serial calls fail. All simulated time is one nanosecond counter: waits move it through pass(),
 * and a queued key becomes visible once the counter reaches its time. Screen output is recorded
 * raw and, when a terminal has been set, also run through an escape scanner into a grid of
 * characters. The fault wrapper checks each call it overrides against one rule per kind of
 * operation; byte budgets in the rules decide how much real input or output still happens before
 * the error.
 */
#include "platform/fake_env.h"
#include "platform/text.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "platform/netfd.h"

namespace plat {

// posix_env.cc: the date and time of a broken-down system time.
LocalTime local_time_from_tm(const struct tm& t, int hundredths);

namespace {
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kDefaultEpoch = 1797940800;  // 2026-12-22 12:00:00
}  // namespace

// The clock starts at 1000 seconds, not 0, so now_ms() is 1000000 at first, and times given to
// push_key_at or wake_at_ms must count from there.
FakeEnv::FakeEnv() : start_ns_(1000LL * 1000 * kNsPerMs), now_ns_(start_ns_), epoch_s_(kDefaultEpoch) {}

void FakeEnv::advance_ticks(uint32_t ticks) {
  // Whole ticks from the current position: to the start of the tick that
  // lies `ticks` ahead.
  double t = static_cast<double>(now_ns_) / 1e9 * kTicksPerSecond;
  double target = static_cast<double>(static_cast<uint64_t>(t) + ticks);
  // The added nanosecond makes up for the truncation, which could otherwise leave the clock just
  // before the tick's start.
  int64_t ns = static_cast<int64_t>(target / kTicksPerSecond * 1e9) + 1;
  // With `ticks` 0 the target is the start of the current tick, usually already past; the clock
  // must not run backwards.
  if (ns > now_ns_) now_ns_ = ns;
}

void FakeEnv::push_keys(const std::string& keys) {
  for (unsigned char c : keys) push_key(c);
}

void FakeEnv::push_key_at(int64_t at_ms, int key) {
  TimedKey k{at_ms * kNsPerMs, key};
  // upper_bound puts a key after those due at the same time, so keys pushed together are taken in
  // the order they were pushed. key_peek and pass rely on this sorting.
  auto pos = std::upper_bound(keys_.begin(), keys_.end(), k,
                              [](const TimedKey& a, const TimedKey& b) { return a.at_ns < b.at_ns; });
  keys_.insert(pos, k);
}

LocalTime FakeEnv::local_time_offset_days(int days) {
  // The clock's progress since the start is added to the epoch. gmtime_r applies no time zone, so
  // results don't depend on the machine's settings.
  time_t t = static_cast<time_t>(epoch_s_ + (now_ns_ - start_ns_) / 1000000000 + days * 86400LL);
  struct tm tm;
  ::gmtime_r(&t, &tm);
  // Hundredths come from the same elapsed time: 1234 ms after the start gives 1 second and 23
  // hundredths.
  return local_time_from_tm(tm, static_cast<int>((now_ns_ - start_ns_) / 10000000 % 100));
}

// Moves the clock for both kinds of wait, stopping at the earliest event strictly ahead. A 100 ms
// wait with a key due in 30 ms and a wake in 20 ms advances 20 ms; the next wait then stops at the
// key, 10 ms later.
void FakeEnv::pass(int64_t ns) {
  if (ns < 0) ns = 0;
  int64_t until = now_ns_ + ns;
  // A due key or channel event ends the wait early, as it would wake poll().
  for (const TimedKey& k : keys_)
    if (k.at_ns > now_ns_ && k.at_ns < until) {
      // The queue is sorted, so the first key still ahead is the earliest one.
      until = k.at_ns;
      break;
    }
  // Wakes are kept in the order they were added, so all of them must be looked at.
  for (int64_t w : wakes_)
    if (w > now_ns_ && w < until) until = w;
  // A wake serves once: those reached or passed are dropped, while keys stay queued until taken.
  wakes_.erase(std::remove_if(wakes_.begin(), wakes_.end(), [&](int64_t w) { return w <= until; }),
               wakes_.end());
  waited_ns_ += until - now_ns_;
  now_ns_ = until;
}

void FakeEnv::sleep_ms(int ms) { pass(ms * kNsPerMs); }

void FakeEnv::wait_input(int, int ms) {
  // A key that is already there does not end the wait (the real keyboard
  // has read it off its descriptor); one that falls due does.
  pass(ms * kNsPerMs);
}

int FakeEnv::key_peek() {
  if (keys_.empty() || keys_.front().at_ns > now_ns_) return -1;
  return keys_.front().key;
}

int FakeEnv::key_take() {
  // Going through key_peek keeps a key whose time has not come in the queue.
  int k = key_peek();
  if (k >= 0) keys_.pop_front();
  return k;
}

// A key scheduled for later counts as well, even with the keyboard closed.
bool FakeEnv::key_may_come() { return keyboard_open_ || !keys_.empty(); }

int FakeEnv::file_read(std::FILE* f, const std::string& path, void* buf, size_t n, size_t* got) {
  return posix_env().file_read(f, path, buf, n, got);
}
long FakeEnv::serial_read(int fd, const std::string& device, void* buf, size_t n) {
  return posix_env().serial_read(fd, device, buf, n);
}
bool FakeEnv::serial_write(int fd, const std::string& device, const void* buf, size_t n) {
  return posix_env().serial_write(fd, device, buf, n);
}
int FakeEnv::file_write(std::FILE* f, const std::string& path, const void* buf, size_t n) {
  return posix_env().file_write(f, path, buf, n);
}
int FakeEnv::file_flush(std::FILE* f, const std::string& path, bool to_disk) {
  return posix_env().file_flush(f, path, to_disk);
}
int FakeEnv::path_rename(const std::string& from, const std::string& to) {
  return posix_env().path_rename(from, to);
}
int FakeEnv::path_remove(const std::string& path) { return posix_env().path_remove(path); }

// ----- FaultEnv ------------------------------------------------------------------

bool FaultEnv::matches(const Rule& r, const std::string& path) {
  return r.active && path.find(r.part) != std::string::npos;
}

void FaultEnv::fail_writes_to(const std::string& name_part, int64_t after_bytes, int dos_error) {
  // Each kind of operation has a single rule, so a second call replaces the first, budget
  // included.
  write_ = Rule{name_part, dos_error, after_bytes, true};
}

void FaultEnv::fail_renames_to(const std::string& name_part, int dos_error) {
  rename_ = Rule{name_part, dos_error, -1, true};
}

void FaultEnv::fail_removes_of(const std::string& name_part, int dos_error) {
  remove_ = Rule{name_part, dos_error, -1, true};
}

void FaultEnv::fail_reads_of(const std::string& name_part, int64_t after_bytes, int dos_error) {
  read_ = Rule{name_part, dos_error, after_bytes, true};
}

void FaultEnv::fail_serial_reads_of(const std::string& device_part, int64_t after_bytes) {
  serial_ = Rule{device_part, 0, after_bytes, true};
}

// The failure count is not reset.
void FaultEnv::clear() { read_ = write_ = rename_ = remove_ = serial_ = Rule(); }

size_t FaultEnv::allowed(Rule& r, const std::string& path, size_t n) {
  if (!matches(r, path)) return n;
  // With a budget of 10, two 6-byte requests get 6 and then 4 bytes, and later ones get 0.
  size_t k = r.budget > 0 ? static_cast<size_t>(std::min<int64_t>(r.budget, static_cast<int64_t>(n))) : 0;
  r.budget -= static_cast<int64_t>(k);
  return k;
}

int FaultEnv::file_read(std::FILE* f, const std::string& path, void* buf, size_t n, size_t* got) {
  if (!matches(read_, path)) return EnvWrapper::file_read(f, path, buf, n, got);
  size_t k = allowed(read_, path, n);
  *got = 0;
  if (k > 0) {
    if (int e = EnvWrapper::file_read(f, path, buf, k, got)) return e;
    // What was not there to read gives the budget back.
    read_.budget += static_cast<int64_t>(k - *got);
    // A short read is the file's end, not a fault. With a budget of 10 and 4 bytes left in the
    // file, a read of 8 returns 4 with no error and leaves a budget of 6.
    if (*got < k) return 0;  // the end of the file came first
  }
  if (k == n) return 0;
  ++failures_;
  return read_.error;
}

int FaultEnv::file_write(std::FILE* f, const std::string& path, const void* buf, size_t n) {
  size_t k = allowed(write_, path, n);
  if (k > 0)
    if (int e = EnvWrapper::file_write(f, path, buf, k)) return e;
  // Reached with k below n only when the rule cut the request; the allowed part has then already
  // been written.
  if (k == n) return 0;
  ++failures_;
  return write_.error;
}

long FaultEnv::serial_read(int fd, const std::string& device, void* buf, size_t n) {
  if (!matches(serial_, device)) return EnvWrapper::serial_read(fd, device, buf, n);
  size_t k = allowed(serial_, device, n);
  // A request that is merely shortened succeeds; the failure shows on the next read, once the
  // budget is used up.
  if (k == 0 && n > 0) {
    ++failures_;
    return kSerialReadFailed;
  }
  long got = EnvWrapper::serial_read(fd, device, buf, k);
  // What had not arrived gives the budget back.
  serial_.budget += static_cast<int64_t>(k) - (got > 0 ? got : 0);
  return got;
}

bool FaultEnv::serial_write(int fd, const std::string& device, const void* buf, size_t n) {
  // Writes don't use up the budget, which counts bytes read; they only fail once it is gone.
  if (matches(serial_, device) && serial_.budget <= 0) {
    ++failures_;
    return false;
  }
  return EnvWrapper::serial_write(fd, device, buf, n);
}

int FaultEnv::path_rename(const std::string& from, const std::string& to) {
  if (matches(rename_, from) || matches(rename_, to)) {
    ++failures_;
    return rename_.error;
  }
  return EnvWrapper::path_rename(from, to);
}

int FaultEnv::path_remove(const std::string& path) {
  if (matches(remove_, path)) {
    ++failures_;
    return remove_.error;
  }
  return EnvWrapper::path_remove(path);
}

}  // namespace plat

namespace plat {

// ----- FakeTerminal --------------------------------------------------------------

FakeTerminal::FakeTerminal(int rows, int cols, int start_row)
    : rows_(rows), cols_(cols), row_(start_row),
      screen_(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), ' ')) {}

// Shrinking takes rows off the top and moves the cursor up with them: going from 25 rows to 20
// with the cursor on row 24 saves five lines in gone_ and leaves the cursor on row 19. Added rows
// appear at the bottom.
void FakeTerminal::resize(int rows, int cols) {
  while (static_cast<int>(screen_.size()) > rows) {
    gone_.push_back(screen_.front());
    screen_.erase(screen_.begin());
    row_ = row_ > 0 ? row_ - 1 : 0;
  }
  while (static_cast<int>(screen_.size()) < rows) screen_.emplace_back();
  // Rows just added are still empty strings; this pads them to full width, which put() needs to
  // index them.
  for (std::string& l : screen_) l.resize(static_cast<size_t>(cols), ' ');
  rows_ = rows;
  cols_ = cols;
  if (col_ >= cols_) col_ = cols_ - 1;
  wrap_ = false;
}

void FakeTerminal::line_feed() {
  if (row_ < rows_ - 1) {
    ++row_;
    return;
  }
  gone_.push_back(screen_.front());
  screen_.erase(screen_.begin());
  screen_.emplace_back(static_cast<size_t>(cols_), ' ');
}

// Filling the last column only marks a wrap as pending. On 80 columns the 80th character leaves
// the cursor in column 79, and the 81st moves to the next row first. A CR or LF in between cancels
// the wrap, so a full line is not followed by a blank one.
void FakeTerminal::put(char c) {
  if (wrap_) {
    col_ = 0;
    line_feed();
    wrap_ = false;
  }
  screen_[static_cast<size_t>(row_)][static_cast<size_t>(col_)] = c;
  if (col_ == cols_ - 1) wrap_ = true;
  else ++col_;
}

void FakeTerminal::control(char final, const std::string& params) {
  if (!params.empty() && (params[0] == '?' || params.back() == ' ')) return;  // modes, shape
  int a = static_cast<int>(leading_number(params, 99999));
  size_t semi = params.find(';');
  int b = semi == std::string::npos ? 0 : static_cast<int>(leading_number(params.substr(semi + 1), 99999));
  wrap_ = false;
  switch (final) {
    case 'H':
      // Positions arrive counted from 1 and are kept from 0: "5;10" becomes row 4, column 9.
      // Values out of range are pulled to the nearest edge.
      row_ = std::min(std::max(a, 1), rows_) - 1;
      col_ = std::min(std::max(b, 1), cols_) - 1;
      break;
    case 'C': col_ = std::min(col_ + std::max(a, 1), cols_ - 1); break;
    case 'A': row_ = std::max(row_ - std::max(a, 1), 0); break;
    case 'K':
      for (int i = col_; i < cols_; ++i) screen_[static_cast<size_t>(row_)][static_cast<size_t>(i)] = ' ';
      break;
    default: break;
  }
}

void FakeTerminal::write(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = data[i];
    using Step = EscapeScanner::Step;
    // The scanner is a member, so a sequence split over two writes is still recognised.
    Step step = escape_.feed(static_cast<unsigned char>(c));
    if (step == Step::kEscape && escape_.final() == '7') {
      saved_row_ = row_;
      saved_col_ = col_;
    } else if (step == Step::kEscape && escape_.final() == '8') {
      row_ = saved_row_;
      col_ = saved_col_;
      wrap_ = false;
    } else if (step == Step::kControl) {
      control(escape_.final(), escape_.params());
    }
    if (step != Step::kText) continue;
    switch (c) {
      case '\r': col_ = 0; wrap_ = false; break;
      case '\n': col_ = 0; wrap_ = false; line_feed(); break;  // with output processing
      // With a wrap pending the cursor is still on the last column, so backspace only cancels the
      // wrap.
      case '\b': if (col_ > 0 && !wrap_) --col_; wrap_ = false; break;
      // Tab stops are 8 apart: column 3 goes to 8, and column 8 to 16.
      case '\t': col_ = std::min((col_ / 8 + 1) * 8, cols_ - 1); wrap_ = false; break;
      default:
        // The cast matters where char is signed: bytes from 128 up would compare as negative and
        // be lost.
        if (static_cast<unsigned char>(c) >= 32) put(c);
    }
  }
}

std::vector<std::string> FakeTerminal::lines(bool scrolled) const {
  std::vector<std::string> all;
  if (scrolled) all = gone_;
  all.insert(all.end(), screen_.begin(), screen_.end());
  // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  for (std::string& l : all) l.erase(l.find_last_not_of(' ') + 1);
  return all;
}

// ----- FakeEnv's terminal ----------------------------------------------------------

void FakeEnv::set_terminal(int rows, int cols, int start_row, bool reports) {
  terminal_ = std::make_unique<FakeTerminal>(rows, cols, start_row);
  reports_ = reports;
}

void FakeEnv::resize_terminal(int rows, int cols) {
  // Needs set_terminal to have been called first, as there is no check for a terminal here.
  terminal_->resize(rows, cols);
  resized_ = true;
}

void FakeEnv::screen_write(const char* data, size_t n) {
  screen_.append(data, n);
  if (terminal_) terminal_->write(data, n);
}

bool FakeEnv::screen_size(int* rows, int* cols) {
  if (!terminal_) return false;
  *rows = terminal_->rows();
  *cols = terminal_->cols();
  return true;
}

bool FakeEnv::screen_cursor(int* row, int* col) {
  if (!terminal_ || !reports_) return false;
  *row = terminal_->row();
  *col = terminal_->col();
  return true;
}

bool FakeEnv::screen_resized() {
  // Reading the flag clears it, so several resizes between two calls are reported as one.
  bool r = resized_;
  resized_ = false;
  return r;
}

}  // namespace plat

// The POSIX environment: the monotonic clock, standard input as the keyboard
// (raw mode on a terminal, restored on every way out), standard output as the
// screen, stdio files, and poll() as the one place that waits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos_error.h"
#include "platform/env.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/netfd.h"

namespace plat {

LocalTime local_time_from_tm(const struct tm& t, int hundredths);

namespace {

// An escape sequence from a terminal arrives in one burst; after this long
// without its next byte, ESC is the key ESC.
constexpr int kEscWaitMs = 60;

int64_t clock_ns() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// ----- The keyboard of standard input ---------------------------------------

struct Keyboard {
  bool started = false;
  bool tty = false;
  bool raw = false;
  bool ended = false;
  struct termios saved;
  KeyDecoder decoder;
  int64_t last_byte_ns = 0;
};

Keyboard& kb() {
  static Keyboard k;
  return k;
}

// The terminal of standard output while its output processing is off.
struct PassThrough {
  bool on = false;
  struct termios saved;
};

PassThrough& pass() {
  static PassThrough p;
  return p;
}

void pass_through(bool on) {
  PassThrough& p = pass();
  if (on == p.on || !::isatty(1)) return;
  if (on) {
    struct termios t;
    if (::tcgetattr(1, &p.saved) != 0) return;
    t = p.saved;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (::tcsetattr(1, TCSADRAIN, &t) != 0) return;
    p.on = true;
    static bool at_exit = false;
    if (!at_exit) {
      at_exit = true;
      std::atexit([] { pass_through(false); });
    }
  } else {
    struct termios t;
    if (::tcgetattr(1, &t) == 0) {
      t.c_oflag = p.saved.c_oflag;
      ::tcsetattr(1, TCSADRAIN, &t);
    }
    p.on = false;
  }
}

void restore_now() {
  pass_through(false);
  Keyboard& k = kb();
  if (k.raw) {
    ::tcsetattr(0, TCSANOW, &k.saved);
    k.raw = false;
  }
}

void on_fatal_signal(int sig) {
  restore_now();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void enter_raw() {
  Keyboard& k = kb();
  struct termios t = k.saved;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  if (pass().on) t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the same terminal, maybe
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSANOW, &t) == 0) k.raw = true;
}

void start() {
  Keyboard& k = kb();
  if (k.started) return;
  k.started = true;
  k.tty = ::isatty(0) && ::tcgetattr(0, &k.saved) == 0;
  if (!k.tty) return;
  std::atexit(restore_now);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE})
    ::signal(sig, on_fatal_signal);
  enter_raw();
}

int64_t ms_since_last_byte() { return (clock_ns() - kb().last_byte_ns) / 1000000; }

// Reads what standard input holds now, without waiting.
void pump() {
  Keyboard& k = kb();
  start();
  while (!k.ended) {
    struct pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (p.revents & POLLNVAL) {
      k.ended = true;  // no standard input at all: no key will ever come
      break;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    unsigned char buf[256];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      k.ended = true;  // end of input: no further key
      break;
    }
    for (ssize_t i = 0; i < n; ++i) k.decoder.feed(buf[i]);
    k.last_byte_ns = clock_ns();
  }
  if (k.decoder.incomplete() && (k.ended || ms_since_last_byte() >= kEscWaitMs)) k.decoder.flush();
}

int pending_ms() {
  Keyboard& k = kb();
  if (!k.decoder.incomplete()) return -1;
  int64_t left = kEscWaitMs - ms_since_last_byte();
  return left < 0 ? 0 : static_cast<int>(left);
}

int keyboard_fd() {
  start();
  return kb().ended ? -1 : 0;
}

// ----- The terminal's cursor position ----------------------------------------

// How long a terminal may take to answer a cursor position request.
constexpr int kReportWaitMs = 500;

volatile sig_atomic_t resized = 0;

void on_resize(int) { resized = 1; }

void watch_resize() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  struct sigaction sa;
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_resize;
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &sa, nullptr);
}

bool same_terminal(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

// Finds "ESC [ row ; col R" in `in`; the bytes around it are left in `in`.
bool take_report(std::string* in, int* row, int* col) {
  for (size_t at = in->find('\x1b'); at != std::string::npos; at = in->find('\x1b', at + 1)) {
    size_t p = at + 1;
    if (p >= in->size() || (*in)[p] != '[') continue;
    int n[2] = {0, 0};
    int k = 0;
    bool digits = false;
    for (++p; p < in->size(); ++p) {
      char ch = (*in)[p];
      if (ch >= '0' && ch <= '9' && n[k] < 10000) {
        n[k] = n[k] * 10 + (ch - '0');
        digits = true;
      } else if (ch == ';' && k == 0 && digits) {
        k = 1;
        digits = false;
      } else {
        break;
      }
    }
    if (p < in->size() && (*in)[p] == 'R' && k == 1 && digits) {
      *row = n[0] - 1;
      *col = n[1] - 1;
      in->erase(at, p + 1 - at);
      return true;
    }
  }
  return false;
}

// Asks the terminal of standard output for its cursor position. The answer
// comes on the terminal's input: standard input when that is the same
// terminal (keys typed meanwhile go to the keyboard), else /dev/tty.
bool ask_cursor(int* row, int* col) {
  if (!::isatty(1)) return false;
  Keyboard& k = kb();
  int fd = -1;
  bool own = false;
  if (::isatty(0) && same_terminal(0, 1)) {
    fd = 0;
  } else {
    fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    own = true;
    if (!same_terminal(fd, 1)) {
      ::close(fd);
      return false;
    }
  }
  // A job in the background would be stopped for touching the terminal (a
  // terminal that is no one's controlling terminal has no foreground).
  pid_t foreground = ::tcgetpgrp(fd);
  if (foreground >= 0 && foreground != ::getpgrp()) {
    if (own) ::close(fd);
    return false;
  }
  struct termios saved;
  bool changed = false;
  if (!(fd == 0 && k.raw) && ::tcgetattr(fd, &saved) == 0) {
    struct termios t = saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    changed = ::tcsetattr(fd, TCSANOW, &t) == 0;
  }
  // Nothing reads that terminal's input but this question: what waits there
  // is an answer that came too late for someone (a child on a relayed
  // terminal whose keys were not passed on), not the answer to this one.
  if (own) ::tcflush(fd, TCIFLUSH);
  bool got = false;
  std::string in;
  if (::write(1, "\x1b[6n", 4) == 4) {
    int64_t until = clock_ns() + kReportWaitMs * 1000000LL;
    for (;;) {
      int64_t left = (until - clock_ns()) / 1000000;
      if (left <= 0) break;
      struct pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || !(p.revents & POLLIN)) break;
      char buf[64];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if ((got = take_report(&in, row, col))) break;
    }
  }
  if (changed) ::tcsetattr(fd, TCSANOW, &saved);
  if (fd == 0) {
    for (char ch : in) k.decoder.feed(static_cast<uint8_t>(ch));
    if (!in.empty()) k.last_byte_ns = clock_ns();
  }
  if (own) ::close(fd);
  return got;
}

// ----- The environment --------------------------------------------------------

class PosixEnv : public Env {
 public:
  int64_t monotonic_ns() override { return clock_ns(); }

  LocalTime local_time_offset_days(int days) override {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    struct tm t;
    ::localtime_r(&tv.tv_sec, &t);
    if (days != 0) {
      // Step by calendar days at noon so that a change of summer time cannot
      // move the date twice or not at all.
      int h = t.tm_hour, m = t.tm_min, s = t.tm_sec;
      t.tm_mday += days;
      t.tm_hour = 12;
      t.tm_isdst = -1;
      ::mktime(&t);
      t.tm_hour = h;
      t.tm_min = m;
      t.tm_sec = s;
    }
    return local_time_from_tm(t, static_cast<int>(tv.tv_usec / 10000));
  }

  void sleep_ms(int ms) override {
    if (ms <= 0) return;
    struct timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0) {
    }
  }

  int key_peek() override {
    pump();
    return kb().decoder.peek();
  }
  int key_take() override {
    pump();
    return kb().decoder.take();
  }
  bool key_may_come() override {
    pump();
    return keyboard_fd() >= 0 || pending_ms() >= 0;
  }

  void wait_input(int fd, int ms) override {
    struct pollfd pf[2];
    int n = 0;
    if (fd >= 0) pf[n++] = {fd, POLLIN, 0};
    int kfd = keyboard_fd();
    if (kfd >= 0) pf[n++] = {kfd, POLLIN, 0};
    int pending = pending_ms();
    if (pending >= 0 && pending < ms) ms = pending;
    if (n == 0) {
      sleep_ms(ms);
      return;
    }
    ::poll(pf, static_cast<nfds_t>(n), ms);
  }

  void screen_write(const char* data, size_t n) override {
    size_t off = 0;
    while (off < n) {
      ssize_t w = ::write(1, data + off, n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;  // a closed screen loses the output, not the run
      off += static_cast<size_t>(w);
    }
  }
  bool screen_is_terminal() override {
    const char* term = std::getenv("TERM");
    return ::isatty(1) && !(term && std::string(term) == "dumb");
  }
  bool screen_size(int* rows, int* cols) override {
    watch_resize();
    struct winsize ws;
    if (!::isatty(1) || ::ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
      return false;
    *rows = ws.ws_row;
    *cols = ws.ws_col;
    return true;
  }
  bool screen_cursor(int* row, int* col) override { return ask_cursor(row, col); }
  void screen_pass_through(bool on) override { pass_through(on); }
  bool screen_resized() override {
    if (!resized) return false;
    resized = 0;
    return true;
  }

  int file_read(std::FILE* f, const std::string&, void* buf, size_t n, size_t* got) override {
    *got = std::fread(buf, 1, n, f);
    if (*got == n || !std::ferror(f)) return 0;
    int e = dos_error_from_errno();
    std::clearerr(f);
    return e ? e : kDosReadFault;
  }
  long serial_read(int fd, const std::string&, void* buf, size_t n) override {
    int error;
    long got = fd_read(fd, buf, n, &error);
    // A terminal that was hung up (a pseudo-terminal's other side gone)
    // answers EIO; any other error is the device failing.
    return error != 0 && error != EIO ? kSerialReadFailed : got;
  }
  bool serial_write(int fd, const std::string&, const void* buf, size_t n) override {
    return fd_write_all(fd, buf, n);
  }
  int file_write(std::FILE* f, const std::string&, const void* buf, size_t n) override {
    if (n == 0 || std::fwrite(buf, 1, n, f) == n) return 0;
    int e = dos_error_from_errno();
    std::clearerr(f);
    return e ? e : kDosWriteFault;
  }
  int file_flush(std::FILE* f, const std::string&, bool to_disk) override {
    if (std::fflush(f) != 0) return dos_error_from_errno();
    if (to_disk && ::fsync(fileno(f)) != 0) return dos_error_from_errno();
    return 0;
  }
  int path_rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : dos_error_from_errno();
  }
  int path_remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : dos_error_from_errno();
  }
  int disk_sync() override {
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return dos_error_from_errno();
    int e = ::syncfs(fd) == 0 ? 0 : dos_error_from_errno();
    ::close(fd);
    return e;
  }
};

}  // namespace

LocalTime local_time_from_tm(const struct tm& t, int hundredths) {
  LocalTime r;
  r.year = t.tm_year + 1900;
  r.month = t.tm_mon + 1;
  r.day = t.tm_mday;
  r.weekday = t.tm_wday;
  r.hour = t.tm_hour;
  r.minute = t.tm_min;
  r.second = t.tm_sec;
  r.hundredths = hundredths;
  return r;
}

Env& posix_env() {
  static PosixEnv* e = new PosixEnv;
  return *e;
}

int key_fd() { return &env() == &posix_env() ? keyboard_fd() : (env().key_may_come() ? 0 : -1); }
int key_pending_ms() { return &env() == &posix_env() ? pending_ms() : -1; }
void key_suspend() { restore_now(); }
void key_resume() {
  Keyboard& k = kb();
  if (k.started && k.tty && !k.raw) enter_raw();
}

}  // namespace plat

// A child whose screen output passes through this program.
//
// On a pseudo-terminal the child is not the session leader itself: a small
// leader process (a fork of this one that runs no program) makes the
// terminal its controlling terminal, starts the program in a process group
// of its own in the foreground, waits for it and hands its wait status back
// through a pipe. Before the leader ends it takes the foreground back, so
// that the hang-up the kernel sends when a session leader ends reaches the
// leader alone: a process the program left resident (a packet driver that
// did not detach) keeps running.
#include "platform/child_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/keyboard.h"

extern char** environ;

namespace plat {

namespace {

// Ctrl-C among the keys passed to the child of the latest relay.
bool g_ctrl_c_typed = false;
constexpr char kCtrlC = 3;

// After the child has ended: what a pseudo-terminal still passes on comes
// within this long of the last piece; a process that keeps writing into the
// output it inherited is listened to for at most this many such rounds.
constexpr int kLateOutputMs = 50;
constexpr int kLateRounds = 40;

int g_wake = -1;  // the write end of the wake-up pipe while a child runs
volatile sig_atomic_t g_resized = 0;

void on_signal(int sig) {
  int saved = errno;
  if (sig == SIGWINCH) g_resized = 1;
  if (g_wake >= 0) {
    char c = 0;
    if (::write(g_wake, &c, 1) < 0) {
      // The pipe is full: a wake-up is waiting already.
    }
  }
  errno = saved;
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      struct pollfd pf{fd, POLLOUT, 0};
      ::poll(&pf, 1, -1);
      continue;
    }
    if (w <= 0) return;  // a closed screen loses the output, not the run
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// One stream of the child's output and where it goes.
struct Source {
  int fd = -1;  // our end
  int to = 1;   // the descriptor it is relayed to
  bool pty = false;
};

enum class Read { kData, kNothingNow, kEnded };

// Relays one piece of what `src` holds now. At its end (end of file, or
// EIO once no process holds the terminal) it is closed.
Read relay_once(Source& src, const ChildCopy& copy) {
  char buf[4096];
  ssize_t n = ::read(src.fd, buf, sizeof buf);
  if (n > 0) {
    write_all(src.to, buf, static_cast<size_t>(n));
    copy(buf, static_cast<size_t>(n));
    return Read::kData;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Read::kNothingNow;
  close_fd(&src.fd);
  return Read::kEnded;
}

bool open_pty(int* master, int* slave) {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return false;
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    ::close(m);
    return false;
  }
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    ::close(m);
    return false;
  }
  *master = m;
  *slave = s;
  return true;
}

void copy_size(int to) {
  struct winsize ws;
  if (::ioctl(1, TIOCGWINSZ, &ws) == 0) ::ioctl(to, TIOCSWINSZ, &ws);
}

void report_errno(int fd) {
  int e = errno;
  if (::write(fd, &e, sizeof e) < 0) {
    // The parent sees the end of the child either way.
  }
}

// The child side of a pseudo-terminal run: the session leader, which
// starts the program and waits for it. Never returns.
[[noreturn]] void run_leader(int slave, bool keys, bool err_to_slave, int err_fd, int err_w,
                             int status_w, const char* path, char* const* argv) {
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  if (keys) ::dup2(slave, 0);
  ::dup2(slave, 1);
  ::dup2(err_to_slave ? slave : err_fd, 2);
  pid_t program = ::fork();
  if (program == 0) {
    ::setpgid(0, 0);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTTOU, &ignore, &old);
    ::tcsetpgrp(1, ::getpid());
    ::sigaction(SIGTTOU, &old, nullptr);
    ::execve(path, argv, environ);
    report_errno(err_w);
    ::_exit(127);
  }
  if (program < 0) {
    report_errno(err_w);
    ::_exit(127);
  }
  ::setpgid(program, program);
  ::close(err_w);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(program, &status, WUNTRACED);
    if (r < 0 && errno == EINTR) continue;
    // Ctrl-Z stops the program, and no shell is there to go on with it:
    // it goes on at once, as a program without job control would.
    if (r == program && WIFSTOPPED(status)) {
      ::kill(-program, SIGCONT);
      continue;
    }
    break;
  }
  ::signal(SIGTTOU, SIG_IGN);
  ::tcsetpgrp(1, ::getpgrp());
  if (::write(status_w, &status, sizeof status) < 0) {
    // The parent then takes the leader's own status.
  }
  ::_exit(0);
}

// The child side of a pipe run. Never returns.
[[noreturn]] void run_piped(int out_w, int err_w_out, int err_w, const char* path,
                            char* const* argv) {
  ::dup2(out_w, 1);
  ::dup2(err_w_out, 2);
  ::execve(path, argv, environ);
  report_errno(err_w);
  ::_exit(127);
}

}  // namespace

bool ctrl_c_typed_for_child() { return g_ctrl_c_typed; }

RunStatus relay_child(const std::string& path, const std::vector<std::string>& argv_s,
                      const ChildCopy& copy, int* status) {
  g_ctrl_c_typed = false;
  std::vector<char*> argv;
  for (const std::string& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  bool on_terminal = ::isatty(1);
  bool keys = on_terminal && ::isatty(0);
  // The child's terminal starts as the user's terminal was before this
  // program changed it.
  struct termios user_mode {};
  bool have_mode = false;
  if (keys) {
    key_fd();  // the keyboard in use: raw mode, restored on every way out
    key_suspend();
    have_mode = ::tcgetattr(0, &user_mode) == 0;
    key_resume();
  } else if (on_terminal) {
    have_mode = ::tcgetattr(1, &user_mode) == 0;
  }

  int master = -1, slave = -1;
  if (on_terminal && !open_pty(&master, &slave)) on_terminal = keys = false;
  if (on_terminal) {
    if (have_mode) ::tcsetattr(slave, TCSANOW, &user_mode);
    copy_size(slave);
  }
  bool err_to_slave = on_terminal && ::isatty(2);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_err[2] = {-1, -1},
      status_pipe[2] = {-1, -1}, wake[2] = {-1, -1};
  bool ok = ::pipe2(exec_err, O_CLOEXEC) == 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0 &&
            ::pipe2(on_terminal ? status_pipe : out_pipe, O_CLOEXEC) == 0 &&
            (err_to_slave || ::pipe2(err_pipe, O_CLOEXEC) == 0);
  auto close_all = [&] {
    for (int* fd : {&master, &slave, &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1],
                    &exec_err[0], &exec_err[1], &status_pipe[0], &status_pipe[1], &wake[0],
                    &wake[1]})
      close_fd(fd);
  };
  if (!ok) {
    close_all();
    return RunStatus::kCannotStart;
  }

  struct sigaction handler {}, old_chld {}, old_winch {};
  handler.sa_handler = on_signal;
  ::sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_RESTART;
  g_wake = wake[1];
  g_resized = 0;
  ::sigaction(SIGCHLD, &handler, &old_chld);
  ::sigaction(SIGWINCH, &handler, &old_winch);
  if (!keys) key_suspend();  // the child reads standard input itself

  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGWINCH, SIG_DFL);
    if (on_terminal)
      run_leader(slave, keys, err_to_slave, err_pipe[1], exec_err[1], status_pipe[1], path.c_str(),
                 argv.data());
    run_piped(out_pipe[1], err_pipe[1], exec_err[1], path.c_str(), argv.data());
  }
  for (int* fd : {&slave, &out_pipe[1], &err_pipe[1], &exec_err[1], &status_pipe[1]}) close_fd(fd);

  // The user's keys go to the child as they are typed, and its output
  // reaches the terminal byte for byte: no output processing of our own.
  struct termios screen_mode {};
  bool screen_changed = false;
  // (Only in the foreground: a run in the background leaves the terminal's
  // mode alone, as changing it would stop the run.)
  if (pid > 0 && on_terminal && ::tcgetpgrp(1) == ::getpgrp() &&
      ::tcgetattr(1, &screen_mode) == 0) {
    struct termios t = screen_mode;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    screen_changed = ::tcsetattr(1, TCSANOW, &t) == 0;
  }

  std::vector<Source> sources;
  if (on_terminal) {
    sources.push_back(Source{master, 1, true});
  } else {
    sources.push_back(Source{out_pipe[0], 1, false});
    out_pipe[0] = -1;
  }
  if (err_pipe[0] >= 0) {
    sources.push_back(Source{err_pipe[0], 2, false});
    err_pipe[0] = -1;
  }
  if (on_terminal) master = -1;  // owned by its source now
  for (const Source& src : sources) ::fcntl(src.fd, F_SETFL, ::fcntl(src.fd, F_GETFL) | O_NONBLOCK);

  int wait_status = 0;
  bool ended = pid < 0, keys_open = keys;
  while (!ended) {
    std::vector<struct pollfd> pf;
    pf.push_back({wake[0], POLLIN, 0});
    for (const Source& src : sources)
      if (src.fd >= 0) pf.push_back({src.fd, POLLIN, 0});
    if (keys_open) pf.push_back({0, POLLIN, 0});
    if (::poll(pf.data(), static_cast<nfds_t>(pf.size()), -1) < 0 && errno != EINTR) break;
    char drop[64];
    while (::read(wake[0], drop, sizeof drop) > 0) {
    }
    if (g_resized) {
      g_resized = 0;
      if (on_terminal && sources[0].fd >= 0) copy_size(sources[0].fd);
    }
    size_t k = 1;
    for (Source& src : sources) {
      if (src.fd < 0) continue;
      if (pf[k++].revents) relay_once(src, copy);
    }
    if (keys_open && pf[k].revents) {
      char buf[256];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n > 0 && std::memchr(buf, kCtrlC, static_cast<size_t>(n))) g_ctrl_c_typed = true;
      if (n > 0 && sources[0].fd >= 0) {
        // Keys the child does not take in time are lost, as typed ahead
        // into a full keyboard buffer; its output keeps flowing.
        if (::write(sources[0].fd, buf, static_cast<size_t>(n)) < 0) {
        }
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        keys_open = false;
      }
    }
    pid_t r = ::waitpid(pid, &wait_status, WNOHANG);
    ended = r == pid || (r < 0 && errno == ECHILD);
  }
  if (!ended) {  // the wait itself failed: the child is waited for without relaying
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }

  // What the child wrote before it ended. A pipe holds it already; a
  // pseudo-terminal passes it on a moment later. A process left behind
  // that keeps the output open is not waited for.
  for (int round = 0; round < kLateRounds; ++round) {
    bool any = false, more = false;
    for (Source& src : sources) {
      Read r = Read::kData;
      while (src.fd >= 0 && (r = relay_once(src, copy)) == Read::kData) any = true;
      if (r != Read::kNothingNow) continue;
      if (src.pty)
        more = true;
      else
        close_fd(&src.fd);  // a pipe: held open by a process left behind
    }
    if (!more || (round > 0 && !any)) break;
    std::vector<struct pollfd> pf;
    for (const Source& src : sources)
      if (src.fd >= 0) pf.push_back({src.fd, POLLIN, 0});
    if (pf.empty() || ::poll(pf.data(), static_cast<nfds_t>(pf.size()), kLateOutputMs) <= 0) break;
  }

  if (screen_changed) ::tcsetattr(1, TCSANOW, &screen_mode);
  ::sigaction(SIGCHLD, &old_chld, nullptr);
  ::sigaction(SIGWINCH, &old_winch, nullptr);
  g_wake = -1;
  if (!keys) key_resume();

  RunStatus result = pid < 0 ? RunStatus::kCannotStart : RunStatus::kRan;
  *status = wait_status;
  if (pid > 0) {
    int value = 0;
    if (on_terminal && ::read(status_pipe[0], &value, sizeof value) == sizeof value)
      *status = value;
    if (::read(exec_err[0], &value, sizeof value) == sizeof value) result = RunStatus::kCannotStart;
  }
  for (Source& src : sources) close_fd(&src.fd);
  close_all();
  return result;
}

}  // namespace plat

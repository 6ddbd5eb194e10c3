#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/dos_error.h"
#include "platform/process.h"
#include "platform/text.h"

namespace plat {

namespace {

constexpr const char* kStartedKey = "started ";

// What a lock file says of its holder.
struct Holder {
  long pid = 0;
  std::string name;
  std::string started;  // the start time; "" in a file written without one
};

// The holder a lock file names; false when it names none (empty, or being
// written).
bool read_holder(const std::string& path, Holder* h) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  std::string text(buf, static_cast<size_t>(n));
  size_t lf = text.find('\n');
  std::string first = text.substr(0, lf);
  size_t end = first.find_first_of(" \t\r");
  if (end == std::string::npos) end = first.size();
  if (parse_number(first.substr(0, end), 1, LONG_MAX, &h->pid) != NumberText::kNumber) return false;
  std::string rest = first.substr(end);
  size_t b = rest.find_first_not_of(" \t");
  rest = b == std::string::npos ? "" : rest.substr(b);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
  h->name = rest;
  size_t at = text.find(kStartedKey);
  if (at != std::string::npos) {
    at += std::string(kStartedKey).size();
    h->started = text.substr(at, text.find_first_of("\r\n", at) - at);
  }
  return true;
}

// Whether the process the file names is still the one that wrote it.
bool still_running(const Holder& h) {
  std::string now = process_start_time(h.pid);
  return !now.empty() && (h.started.empty() || h.started == now);
}

long handed_down_holder() {
  const char* v = std::getenv(kLockHolderVariable);
  long pid = 0;
  return v && parse_number(v, 1, LONG_MAX, &pid) == NumberText::kNumber ? pid : 0;
}

// Whether `fd` is still the file at `path` (the holder that gave the lock
// up removed it, and another may have made a new one).
bool same_file(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

DirLock::Result DirLock::take(const std::string& program, std::string* holder,
                              const std::string& dir) {
  release();
  path_ = dir + "/" + kLockFile;
  Holder h;
  bool named = false;
  // The system's lock on the open file decides, and it ends with its
  // process: a file left by a dead holder, or naming a number that now
  // belongs to another process, is simply taken. The tries wait for a new
  // holder to write its name, for up to a second.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) ::usleep(20000);
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      *holder = dos_error_text(dos_error(errno));  // the reason, for the message
      return Result::kFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (!same_file(fd, path_)) {
        ::close(fd);
        continue;
      }
      std::string text = std::to_string(::getpid()) + " " + program + "\n" + kStartedKey +
                         process_start_time(::getpid()) + "\n";
      errno = 0;
      bool ok = ::ftruncate(fd, 0) == 0 &&
                ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
      if (!ok) {
        *holder = dos_error_text(dos_error(errno != 0 ? errno : ENOSPC));
        ::unlink(path_.c_str());
        ::close(fd);
        return Result::kFailed;
      }
      fd_ = fd;
      owner_ = ::getpid();
      ::setenv(kLockHolderVariable, std::to_string(::getpid()).c_str(), 1);
      return Result::kTaken;
    }
    int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK) {
      *holder = dos_error_text(dos_error(e));
      return Result::kFailed;
    }
    named = read_holder(path_, &h) && still_running(h);
    if (!named) continue;  // the new holder has not written its name yet
    // This process, or the one that started it (the runner starting a
    // client), holds it already.
    if (h.pid == ::getpid() || h.pid == handed_down_holder()) return Result::kTaken;
    break;
  }
  *holder = named ? (h.name.empty() ? std::string("a session") : h.name) + " (process " +
                        std::to_string(h.pid) + ")"
                  : std::string("a session");
  return Result::kHeld;
}

void DirLock::release() {
  if (fd_ < 0) return;
  // A child forked without a new program has a copy of this object: only
  // the process that took the lock removes the file.
  if (owner_ == ::getpid() && same_file(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  owner_ = 0;
}

std::string lock_message(DirLock::Result result, const std::string& holder) {
  switch (result) {
    case DirLock::Result::kTaken: return "";
    case DirLock::Result::kHeld:
      return "Another session works in this directory: " + holder + " holds " + kLockFile + ".";
    case DirLock::Result::kFailed: break;
  }
  // The reason (disk full, access denied) after the designed message.
  return std::string("Cannot write ") + kLockFile + " in this directory!" +
         (holder.empty() ? "" : " (" + holder + ")");
}

}  // namespace plat

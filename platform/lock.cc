#include "platform/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos_error.h"

namespace plat {

namespace {

// The process number and name a lock file holds; false when it holds none.
bool read_holder(const std::string& path, long* pid, std::string* name) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  char* end;
  *pid = std::strtol(buf, &end, 10);
  if (end == buf || *pid <= 0) return false;
  std::string rest(end);
  size_t b = rest.find_first_not_of(" \t");
  rest = b == std::string::npos ? "" : rest.substr(b);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  *name = rest;
  return true;
}

bool alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

long handed_down_holder() {
  const char* v = std::getenv(kLockHolderVariable);
  return v ? std::strtol(v, nullptr, 10) : 0;
}

}  // namespace

DirLock::Result DirLock::take(const std::string& program, std::string* holder,
                              const std::string& dir) {
  release();
  path_ = dir + "/" + kLockFile;
  // A few tries: again after a dead holder's file was removed.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::string text = std::to_string(::getpid()) + " " + program + "\n";
      bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      int err = ok ? 0 : errno;
      if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
      }
      if (!ok) {
        ::unlink(path_.c_str());
        *holder = dos_error_text(dos_error(err));  // the reason, for the message
        return Result::kFailed;
      }
      own_ = true;
      ::setenv(kLockHolderVariable, std::to_string(::getpid()).c_str(), 1);
      return Result::kTaken;
    }
    if (errno != EEXIST) {
      *holder = dos_error_text(dos_error(errno));
      return Result::kFailed;
    }
    long pid = 0;
    std::string name;
    if (!read_holder(path_, &pid, &name)) {
      // Made but not yet written by its holder, or left empty by a holder
      // killed in between: give a live maker a moment, then take it over.
      if (attempt == 0) {
        ::usleep(100000);
        continue;
      }
      ::unlink(path_.c_str());
      continue;
    }
    if (pid == ::getpid() || (pid == handed_down_holder() && alive(pid))) return Result::kTaken;
    if (alive(pid)) {
      *holder = (name.empty() ? std::string("a session") : name) + " (process " +
                std::to_string(pid) + ")";
      return Result::kHeld;
    }
    ::unlink(path_.c_str());  // its process has ended
  }
  return Result::kFailed;
}

void DirLock::release() {
  if (own_) {
    long pid = 0;
    std::string name;
    if (read_holder(path_, &pid, &name) && pid == ::getpid()) ::unlink(path_.c_str());
    own_ = false;
  }
}

std::string lock_message(DirLock::Result result, const std::string& holder) {
  switch (result) {
    case DirLock::Result::kTaken: return "";
    case DirLock::Result::kHeld:
      return "Another session works in this directory: " + holder + " holds " + kLockFile + ".";
    case DirLock::Result::kFailed: break;
  }
  // The reason (disk full, access denied) after the designed message.
  return std::string("Cannot write ") + kLockFile + " in this directory!" + (holder.empty() ? "" : " (" + holder + ")");
}

}  // namespace plat

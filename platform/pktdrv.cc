#include "platform/pktdrv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/process.h"

namespace plat {

namespace {

std::string registration_path(int vec) {
  char name[32];
  std::snprintf(name, sizeof name, "/vec%02x", static_cast<unsigned>(vec));
  return pktdrv_dir() + name;
}

std::string identity_of(long pid) {
  std::string t = process_start_time(pid);
  return t.empty() ? "" : std::to_string(pid) + " " + t;
}

// Whether the registration directory can be trusted: a directory of the
// calling user's that no one else may write into (else another user could
// plant a registration that makes the unloader signal a process of their
// choice).
bool dir_trusted(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 022) == 0;
}

}  // namespace

std::string pktdrv_dir() {
  std::string dir;
  if (env_get("ZM_PKTDRV_DIR", &dir) && !dir.empty()) return dir;
  return "/tmp/zm_pktdrv-" + std::to_string(::getuid());
}

PacketDriver pktdrv_find(int vec) {
  PacketDriver d;
  if (!dir_trusted(pktdrv_dir())) return d;
  std::ifstream f(registration_path(vec));
  long pid = 0;
  std::string started, name;
  if (!f || !(f >> pid >> started) || pid <= 0) return d;
  std::getline(f >> std::ws, name);
  if (process_start_time(pid) != started) return d;  // gone, or another process now
  d.pid = pid;
  d.identity = std::to_string(pid) + " " + started;
  d.name = name;
  return d;
}

bool pktdrv_register(int vec, const std::string& name, std::string* error) {
  PacketDriver held = pktdrv_find(vec);
  if (held.pid != 0 && held.pid != ::getpid()) {
    *error = "a packet driver is already registered under this number (process " +
             std::to_string(held.pid) + ")";
    return false;
  }
  std::string dir = pktdrv_dir();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!dir_trusted(dir)) {
    *error = dir + ": not a directory of this user's that only this user may write";
    return false;
  }
  std::string path = registration_path(vec);
  // A temporary name of this process's own: two drivers may register at once.
  AtomicFile f(path, path + ".new" + std::to_string(::getpid()));
  if (f.open() != 0 || f.write(identity_of(::getpid()) + " " + name + "\n") != 0) {
    *error = f.temp_name() + ": cannot be written";
    return false;
  }
  if (int e = f.commit()) {
    *error = path + ": " + dos_error_text(e);
    return false;
  }
  return true;
}

void pktdrv_unregister(int vec) {
  if (pktdrv_find(vec).pid == ::getpid()) ::unlink(registration_path(vec).c_str());
}

void pktdrv_entry(int vec, uint16_t* segment, uint16_t* offset) {
  long pid = pktdrv_find(vec).pid;
  *segment = static_cast<uint16_t>((pid >> 16) & 0xFFFF);
  *offset = static_cast<uint16_t>(pid & 0xFFFF);
}

}  // namespace plat

/*
 * Finds programs by name, runs them with posix_spawn and turns their wait status into a DOS return
 * code. run_program and run_shell both end in spawn_wait, which goes through relay_child when a
 * copy is wanted and otherwise leaves the console to the child, with the keyboard suspended until
 * it has ended. run_capture spawns by itself, because it replaces the child's input and output.
 * Console output is flushed before each start, so that it comes ahead of the child's. Children
 * inherit the environment that env_set changes.
 */
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/child_relay.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/netfd.h"

extern char** environ;

namespace plat {

std::string process_start_time(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!f || !std::getline(f, stat)) return "";
  // The command name (field 2) may hold blanks: count from its closing ")".
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  // Counting starts at 3 because the text begins after field 2: in "42 (a b) S 1 ..." the first
  // word read is the state "S", and field 22 is the start time.
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return "";
    if (i == 22) return field;
  }
  return "";
}

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string as_path(const std::string& p) {
  // execve() would search nothing anyway, but "./" keeps a bare name from
  // being taken for anything else.
  return p.find('/') == std::string::npos ? "./" + p : p;
}

// Exit status 3 gives 3, SIGINT gives 256 and SIGTERM 512.
int dos_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return (WTERMSIG(status) == SIGINT ? 1 : 2) << 8;
  return 2 << 8;
}

RunStatus spawn_wait(const std::string& path, const std::vector<std::string>& argv_s,
                     int* code, const ChildCopy& copy) {
  if (copy) {
    con_flush();
    int status = 0;
    RunStatus r = relay_child(path, argv_s, copy, &status);
    if (r == RunStatus::kRan) *code = dos_code(status);
    return r;
  }
  std::vector<char*> argv;
  // The pointers borrow from argv_s, which must stay unchanged until the spawn; the cast only
  // suits the signature of posix_spawn.
  for (const std::string& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  con_flush();
  // Each way out from here on must call key_resume, the failed start included.
  key_suspend();
  pid_t pid;
  // posix_spawn returns the error number instead of setting errno, and takes the path as it
  // stands, without a PATH search.
  int err = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) {
    key_resume();
    return RunStatus::kCannotStart;
  }
  int status = 0;
  // A signal handled here can interrupt the wait while the child still runs; giving up then would
  // leave it unreaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  key_resume();
  *code = dos_code(status);
  return RunStatus::kRan;
}

}  // namespace

std::string find_program(const std::string& name) {
  std::string n = normalize_name(name);
  if (n.empty()) return "";
  std::string p = resolve_existing(n);
  if (is_executable_file(p)) return as_path(p);
  // More than four characters, so that a name remains: "a.exe" is tried as "a", but ".exe" alone
  // is not stripped.
  if (n.size() > 4) {
    std::string ext = lower(n.substr(n.size() - 4));
    if (ext == ".exe" || ext == ".com") {
      p = resolve_existing(n.substr(0, n.size() - 4));
      if (is_executable_file(p)) return as_path(p);
    }
  }
  return "";
}

std::string find_client_program(const std::string& name, const std::string& own_dir,
                                std::string* looked) {
  std::string n = normalize_name(name);
  if (n.find('/') != std::string::npos) {
    *looked = directory_looked_in(n);
    return find_program(n);
  }
  std::vector<std::string> dirs{own_dir};
  std::string path = env_or("PATH", "");
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    // Empty entries and "." are left out because the current directory is added after the loop: it
    // comes last wherever PATH had it.
    if (!dir.empty() && dir != ".") dirs.push_back(dir);
    at = end + 1;
  }
  dirs.push_back(".");
  looked->clear();
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::string found = find_program(dirs[i] + "/" + n);
    if (!found.empty()) return found;
    // A directory that occurs twice is listed once, at its first place: own directory /a with PATH
    // "/a:/b" gives "/a, /b, .".
    if (std::find(dirs.begin(), dirs.begin() + i, dirs[i]) == dirs.begin() + i)
      *looked += (looked->empty() ? "" : ", ") + dirs[i];
  }
  return "";
}

RunStatus run_program(const std::string& program, const std::vector<std::string>& args,
                      int* code, const ChildCopy& copy) {
  std::string path = find_program(program);
  if (path.empty()) return RunStatus::kNotFound;
  // The child sees the name as the caller wrote it as argv[0], not the path that was found.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_wait(path, argv, code, copy);
}

bool child_ctrl_c_typed() { return ctrl_c_typed_for_child(); }

RunStatus run_shell(const std::string& command, int* code, const ChildCopy& copy) {
  std::string cmd = command;
  if (cmd.size() >= 3 && equal_nocase(cmd.substr(0, 3), "lh ")) cmd.erase(0, 3);
  return spawn_wait("/bin/sh", {"sh", "-c", cmd}, code, copy);
}

RunStatus run_capture(const std::string& command, std::string* output, int* code, size_t max_bytes) {
  output->clear();
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the duplicate made on descriptor 1 does
  // not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return RunStatus::kCannotStart;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (int link = inherited_link_fd(); link > 2) posix_spawn_file_actions_addclose(&actions, link);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  con_flush();
  pid_t pid;
  int err = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return RunStatus::kCannotStart;
  }
  char buf[4096];
  // End of file comes once no process holds the write end, so this program's own copy must be
  // closed before the loop.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Once the limit is reached room is 0 and nothing is appended, but reading goes on so that the
    // child does not block on a full pipe.
    size_t room = max_bytes - output->size();
    output->append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *code = dos_code(status);
  return RunStatus::kRan;
}

bool env_get(const std::string& name, std::string* value) {
  const char* v = std::getenv(name.c_str());
  if (!v) return false;
  *value = v;
  return true;
}

std::string env_or(const std::string& name, const std::string& fallback) {
  std::string v;
  // The fallback stands in for an unset variable only; one set to an empty value gives "".
  return env_get(name, &v) ? v : fallback;
}

void env_set(const std::string& name, const std::string& value) {
  if (value.empty())
    ::unsetenv(name.c_str());
  else
    ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace plat

// The start-up of zm_run: the program's and the script's directory, the
// spool directory, the default script, and the run of its first level.
#include "platform/dirsearch.h"
#include "platform/lock.h"
#include "platform/names.h"
#include "runner/runner.h"
#include "script/eval.h"
#include "script/frame.h"

namespace {

const char kDefaultScript[] = "zm_run.cfg";

// Everything before the first level runs; false after the Break path.
bool start(Session& s, const std::string& command_line, std::string* base) {
  sys_curdir(&s.start_dir);
  std::string self;
  sys_self_path(&self);
  s.program_dir = self.substr(0, self.rfind('/'));
  size_t first = command_line.find_first_not_of(' ');
  std::string arg = command_line.substr(first == std::string::npos ? command_line.size() : first);
  s.script_path = plat::normalize_name(arg.empty() ? kDefaultScript : arg);
  size_t slash = s.script_path.rfind('/');
  s.script_dir = slash == std::string::npos ? "" : s.script_path.substr(0, slash);
  if (slash == 0) s.script_dir = "/";
  if (!s.script_path.empty() && s.script_path.back() == '/') s.script_path += kDefaultScript;
  if (s.script_dir.empty()) s.script_dir = s.program_dir;
  // The name as the user wrote it, for messages.
  s.script_name = arg.empty() ? kDefaultScript : arg;
  if (s.script_name.back() == '\\' || s.script_name.back() == '/') s.script_name += kDefaultScript;
  // Relative to the script's directory from here on.
  *base = s.script_path.substr(slash == std::string::npos ? 0 : slash + 1);

  s.vars.assign(s.dialect->variable_slots, Variable{});
  if (sys_chdir(s.script_dir) != 0) {
    show_message(s, s.script_dir + "  Path not found!");
    fatal(s, 4);
    return false;
  }
  std::string cfgdir;
  sys_curdir(&cfgdir);
  if (!plat::dir_exists("spool") && plat::make_dir("spool") != 0) {
    fatal(s, 5);
    return false;
  }
  s.script_path = *base;
  if (!require_file(s, *base)) return false;
  for (size_t k = 0; k < s.dialect->predefined.size(); ++k)
    s.vars[k] = Variable{s.dialect->predefined[k].first, s.dialect->predefined[k].second};
  set_variable(s, "$EXEDIR", s.program_dir + "/");
  set_variable(s, "$CFGDIR", (cfgdir == "/" ? "" : cfgdir) + "/");
  s.maxwait = 10;
  s.autoquit = "-1";
  s.echo = -1;
  return true;
}

}  // namespace

int run_session(const std::string& command_line) {
  Session s;
  s.dialect = &runner_dialect();
  std::string base;
  // One session a directory: the clients the script starts work under this
  // lock; another session's lock ends the run before the script starts.
  plat::DirLock lock;
  if (start(s, command_line, &base)) {
    std::string here, holder;
    sys_curdir(&here);
    plat::DirLock::Result r = lock.take("zm_run", &holder, here);
    if (r == plat::DirLock::Result::kHeld) {
      show_message(s, plat::lock_message(r, holder));
      end_run(s);
      return plat::kLockedExitCode;
    }
    if (r == plat::DirLock::Result::kFailed) {
      show_message(s, plat::lock_message(r, holder));
      fatal(s, 7);
      return end_run(s);
    }
    Level first;
    if (first.file.open(base, plat::FileMode::kRead) != 0)
      fatal(s, 6);
    else
      run_script(s, first);
  }
  return end_run(s);
}

// The start-up of zm_run: the program's and the script's directory, the
// spool directory, the default script, and the run of its first level.
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "platform/names.h"
#include "runner/runner.h"
#include "script/eval.h"
#include "script/frame.h"

namespace {

const char kDefaultScript[] = "zm_run.cfg";

// The spool directory of the working directory, made when missing; false
// after the Break path, which says why it cannot be made.
bool make_spool(Session& s) {
  if (plat::dir_exists("spool")) return true;
  std::string where = plat::directory_looked_in("spool");
  if (plat::file_exists("spool")) {
    show_message(s, "spool in " + where + " is a file, not a directory: rename it and run again");
    fatal(s, 5);
    return false;
  }
  if (int e = plat::make_dir("spool")) {
    show_message(s, "Cannot create spool in " + where + ": " + plat::dos_error_text(e));
    fatal(s, 5);
    return false;
  }
  return true;
}

// Everything before the first level runs; false after the Break path.
bool start(Session& s, const std::string& command_line, std::string* base) {
  sys_curdir(&s.start_dir);
  std::string self;
  sys_self_path(&self);
  s.program_dir = self.substr(0, self.rfind('/'));
  size_t first = command_line.find_first_not_of(' ');
  std::string arg = command_line.substr(first == std::string::npos ? command_line.size() : first);
  s.script_path = plat::normalize_name(arg.empty() ? kDefaultScript : arg);
  if (!s.script_path.empty() && s.script_path.back() == '/') s.script_path += kDefaultScript;
  size_t slash = s.script_path.rfind('/');
  s.script_dir = slash == std::string::npos ? "" : s.script_path.substr(0, slash);
  if (slash == 0) s.script_dir = "/";
  // The name as the user wrote it, for messages.
  s.script_name = arg.empty() ? kDefaultScript : arg;
  if (s.script_name.back() == '\\' || s.script_name.back() == '/') s.script_name += kDefaultScript;
  // Relative to the script's directory from here on.
  *base = s.script_path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (s.script_dir.empty()) {
    // A name without a directory: the current directory first, then the
    // program's. Found in the program's directory (an installed kit), the
    // script runs in the current directory all the same: nothing is ever
    // created beside the programs.
    s.script_dir = ".";
    if (!plat::file_exists(*base) && plat::file_exists(s.program_dir + "/" + *base))
      *base = s.program_dir + "/" + *base;
  }
  s.vars.assign(s.dialect->variable_slots, Variable{});
  if (sys_chdir(s.script_dir) != 0) {
    show_message(s, s.script_dir + "  Path not found!");
    fatal(s, 4);
    return false;
  }
  std::string cfgdir;
  sys_curdir(&cfgdir);
  if (!plat::file_exists(*base)) {
    // Say every directory it was looked for in.
    std::string where = plat::directory_looked_in(*base);
    if (s.script_dir == "." && s.program_dir != where) where += " nor in " + s.program_dir;
    show_raw(s, "'" + *base + "' not found in " + where + "!\r");
    fatal(s, 1);
    return false;
  }
  if (!make_spool(s)) return false;
  s.script_path = *base;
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
      {
        plat::ConLoud loud;  // shown when quiet too
        show_message(s, plat::lock_message(r, holder));
      }
      s.exit_with = plat::kLockedExitCode;
      return end_run(s);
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

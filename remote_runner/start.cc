// The start-up of zm_tnrun: the start directory as $HOME, the script named
// on the command line (zm_tnrun.cfg by default), the run of its first
// level. The current directory never changes.
#include "platform/sys.h"
#include "platform/console.h"
#include "platform/names.h"
#include "platform/text.h"
#include "remote_runner/remote.h"
#include "script/eval.h"
#include "script/frame.h"

namespace {

const char kDefaultScript[] = "zm_tnrun.cfg";

}  // namespace

int run_remote(Link& link, bool connected, const std::string& command_line) {
  Session s;
  s.dialect = &remote_dialect();
  link_line(s) = LinkLine(link, connected);
  // ESC ends a run while the host takes nothing, as it does during WAIT.
  link.channel().set_write_stop_key(27);
  plat::con_flush();
  sys_curdir(&s.start_dir);
  s.vars.assign(s.dialect->variable_slots, Variable{});
  for (size_t k = 0; k < s.dialect->predefined.size(); ++k)
    s.vars[k] = Variable{s.dialect->predefined[k].first, s.dialect->predefined[k].second};
  set_variable(s, "$HOME", s.start_dir);
  s.maxwait = 10;
  s.autoquit = "-1";
  s.echo = -1;
  std::string name = plat::trim(command_line);
  if (name.empty()) name = kDefaultScript;
  // The name as the user wrote it, for messages.
  s.script_name = name;
  s.script_path = plat::normalize_name(name);
  if (require_file(s, s.script_path)) {
    Level first;
    if (first.file.open(s.script_path, plat::FileMode::kRead) != 0)
      fatal(s, 6);
    else
      run_script(s, first);
  }
  return end_run(s);
}

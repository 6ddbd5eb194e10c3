// zm_tnrun [SCRIPT]
//
// Runs a script (zm_tnrun.cfg in the current directory by default) against
// the remote host at the other end of the network link that tcpport hands
// over: SEND writes to the link, WAIT and $INPUT read from it, TERMINAL
// hands it to the user. The exit code is 0 on every way out of a script; an
// unknown option ends it with 4 before anything runs.
#include <string>

#include "platform/command_line.h"
#include "link/inherited_link.h"
#include "platform/console.h"
#include "terminal/vt_terminal.h"
#include "remote_runner/remote.h"

namespace {

const char kUsage[] =
    "Usage: zm_tnrun [SCRIPT]\n"
    "Runs a script of zm_run's language against the remote host at the other end\n"
    "of the network link that tcpport hands over: tcpport HOST 23 zm_tnrun [SCRIPT].\n"
    "SEND writes to the link, WAIT and $INPUT read from it, TERMINAL hands it to you.\n"
    "  SCRIPT          the script, relative to the current directory (default\n"
    "                  zm_tnrun.cfg; the whole command line is its name)\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "Writes the log (zm_tnrun.log for LOG = ON) and the files the script names.\n"
    "Exit codes: 0 (the Break path included), 4 unknown option.\n";

}  // namespace

int main(int argc, char** argv) {
  argc = take_quiet_option(argc, argv, argc - 1);
  int usage = check_command_line("zm_tnrun", kUsage, argc - 1, argv);
  if (usage >= 0) return usage;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  InheritedLink inherited;
  inherited.offer_terminal(vt_terminal_type(), plat::con_cols(), plat::con_rows());
  return run_remote(inherited.link(), inherited.connected(), line);
}

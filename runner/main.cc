// zm_run [SCRIPT]
//
// Runs a dial-up script (zm_run.cfg by default; a name without a directory
// is looked for in the current directory, then in the program's; a name
// ending in "\" or "/" names a directory holding zm_run.cfg). The script's
// directory is the working directory of the whole run, the current one for
// a script found beside the program. Exit codes: 0/1 normal end with/without
// carrier, 2/3 fatal error with/without carrier, 4 an unknown option, 5
// another session holds the directory, or the code of EXIT n.
#include <string>

#include "platform/command_line.h"
#include "runner/runner.h"

namespace {

const char kUsage[] =
    "Usage: zm_run [SCRIPT]\n"
    "Runs a dial-up session script: the modem, the login, the packet driver and\n"
    "the clients (OPENTCP), one after the other.\n"
    "  SCRIPT          the script (default zm_run.cfg; a name without a directory\n"
    "                  is looked for here, then in zm_run's directory; a name\n"
    "                  ending in / or \\ names a directory holding zm_run.cfg). Its\n"
    "                  directory is the working directory of the whole run (here,\n"
    "                  for a script found in zm_run's directory).\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "Creates spool there when missing; writes the log (zm_run.log for LOG = ON)\n"
    "and the files the script names; holds zm.lck while it runs.\n"
    "Exit codes: 0/1 normal end with/without carrier, 2/3 fatal error with/without\n"
    "carrier, 4 unknown option, 5 another session works there; EXIT n in the\n"
    "script ends with n.\n";

}  // namespace

int main(int argc, char** argv) {
  argc = take_quiet_option(argc, argv, argc - 1);
  int usage = check_command_line("zm_run", kUsage, argc - 1, argv);
  if (usage >= 0) return usage;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return run_session(line);
}

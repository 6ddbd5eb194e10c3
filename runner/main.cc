// zm_run [SCRIPT]
//
// Runs a dial-up script (zm_run.cfg in the program's directory by default;
// a name ending in "\" or "/" names a directory holding zm_run.cfg). The
// script's directory is the working directory of the whole run. Exit codes:
// 0/1 normal end with/without carrier, 2/3 fatal error with/without carrier,
// 4 an unknown option, 5 another session holds the directory.
#include <string>

#include "platform/command_line.h"
#include "runner/runner.h"

namespace {

const char kUsage[] =
    "Usage: zm_run [SCRIPT]\n"
    "Runs a dial-up session script: the modem, the login, the packet driver and\n"
    "the clients (OPENTCP), one after the other.\n"
    "  SCRIPT          the script (default zm_run.cfg in zm_run's directory, where a\n"
    "                  name without a directory is looked for too; a name ending in\n"
    "                  / or \\ names a directory holding zm_run.cfg). Its directory\n"
    "                  is the working directory of the whole run.\n"
    "  --help, -h, /?  shows this text\n"
    "Creates spool there when missing; writes the log (zm_run.log for LOG = ON)\n"
    "and the files the script names; holds zm.lck while it runs.\n"
    "Exit codes: 0/1 normal end with/without carrier, 2/3 fatal error with/without\n"
    "carrier, 4 unknown option, 5 another session works there.\n";

}  // namespace

int main(int argc, char** argv) {
  int usage = check_command_line("zm_run", kUsage, argc - 1, argv);
  if (usage >= 0) return usage;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return run_session(line);
}

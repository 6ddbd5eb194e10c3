// zm_run [SCRIPT]
//
// Runs a dial-up script (zm_run.cfg in the program's directory by default;
// a name ending in "\" or "/" names a directory holding zm_run.cfg). The
// script's directory is the working directory of the whole run. Exit codes:
// 0/1 normal end with/without carrier, 2/3 fatal error with/without carrier.
#include <string>

#include "runner/runner.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return run_session(line);
}

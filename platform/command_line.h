// The command line of every program of the kit: the help words and the
// rule for options. "--help", "-h" and "/?" show the program's usage; any
// other argument that starts with "-" and is not one of the program's own
// options is an error, never a file name (a file of such a name is written
// "./-name"). DOS-style "/" arguments (zm_conv's /ms) are not options here.
//
// Header only, on the standard library alone: the programs that link no
// client code (the runners, zm_nntpx, zm_conv, the outside programs) use it
// too. Both checks run before a program touches anything: no lock, no file.
#pragma once

#include <cstdio>
#include <string>

// The exit code of a command line the program cannot run (an unknown
// option): the clients' "local failure" code, taken by every program of the
// kit that has no usage code of its own.
constexpr int kExitCommandLine = 4;

inline bool is_help_word(const std::string& arg) {
  return arg == "--help" || arg == "-h" || arg == "/?";
}

// A program's own options besides the help words (zm_nntpx's "-p...").
using OptionTest = bool (*)(const std::string& arg);

// Looks at the program's own arguments argv[1] to argv[own] (own: argc - 1
// when every argument is the program's). A help word among them: `usage`
// goes to standard output and the result is 0. Else an argument starting
// with "-" that `known` does not accept: one line on standard error naming
// it, and `error_code`. Otherwise -1: the program goes on.
inline int check_command_line(const char* program, const char* usage, int own, char** argv,
                              OptionTest known = nullptr, int error_code = kExitCommandLine) {
  for (int i = 1; i <= own; ++i) {
    if (is_help_word(argv[i])) {
      std::fputs(usage, stdout);
      std::fflush(stdout);
      return 0;
    }
  }
  for (int i = 1; i <= own; ++i) {
    std::string arg = argv[i];
    if (arg.empty() || arg[0] != '-' || (known && known(arg))) continue;
    std::fprintf(stderr, "%s: unknown option %s (%s --help shows the usage)\n", program,
                 arg.c_str(), program);
    return error_code;
  }
  return -1;
}

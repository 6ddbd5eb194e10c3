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
#include <cstdlib>
#include <string>

#ifndef ZM_VERSION
#define ZM_VERSION "unknown"
#endif

// The exit code of a command line the program cannot run (an unknown
// option): the clients' "local failure" code, taken by every program of the
// kit that has no usage code of its own.
constexpr int kExitCommandLine = 4;

inline bool is_help_word(const std::string& arg) {
  return arg == "--help" || arg == "-h" || arg == "/?";
}

// A program's own options besides the help words (zm_nntpx's "-p...").
using OptionTest = bool (*)(const std::string& arg);

// The flag `short_name` or `long_name` among the program's own arguments
// argv[1] to argv[own]: taken out of argv (the new argc is returned) and
// `*found` set.
inline int take_flag(int argc, char** argv, int own, const char* short_name, const char* long_name,
                     bool* found) {
  for (int i = 1; i <= own && i < argc;) {
    std::string a = argv[i];
    if (a != short_name && a != long_name) {
      ++i;
      continue;
    }
    for (int k = i; k + 1 <= argc; ++k) argv[k] = argv[k + 1];
    --argc;
    --own;
    *found = true;
  }
  return argc;
}

// "-q" (or "--quiet") among the program's own arguments argv[1] to
// argv[own]: taken out of argv (the new argc is returned) and ZM_QUIET=1 set,
// so that this program and every program it starts run quiet: only errors
// and one summary line a program.
inline int take_quiet_option(int argc, char** argv, int own) {
  bool quiet = false;
  argc = take_flag(argc, argv, own, "-q", "--quiet", &quiet);
  if (quiet) setenv("ZM_QUIET", "1", 1);
  return argc;
}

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
    if (std::string(argv[i]) == "--version") {
      std::printf("%s (zember kit) %s\n", program, ZM_VERSION);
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

// Child programs and the environment.
#pragma once

#include <string>
#include <vector>

namespace plat {

// The file a program name names: as written or, when it ends in ".exe" or
// ".com" and no such file exists, without that extension. No search path: a
// name without a directory is looked for in the current directory. Returns
// "" when there is no such executable file.
std::string find_program(const std::string& name);

// Outcome of starting a child.
enum class RunStatus { kRan, kNotFound, kCannotStart };

// Runs `program` (found with find_program) with `args`, the console and a copy
// of the environment; waits for it. On kRan, `*code` is its DOS return code:
// the exit status in the low byte; a child ended by a signal gives a high
// byte of 1 (interrupt) or 2 (any other signal).
RunStatus run_program(const std::string& program, const std::vector<std::string>& args,
                      int* code);
// Runs a command line through /bin/sh -c (a leading "lh " is dropped); waits.
RunStatus run_shell(const std::string& command, int* code);

// The environment.
bool env_get(const std::string& name, std::string* value);
std::string env_or(const std::string& name, const std::string& fallback);
// Sets (or with an empty value removes) a variable; later children inherit it.
void env_set(const std::string& name, const std::string& value);

}  // namespace plat

// Child programs and the environment.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace plat {

// The file a program name names: as written or, when it ends in ".exe" or
// ".com" and no such file exists, without that extension. No search path: a
// name without a directory is looked for in the current directory. Returns
// "" when there is no such executable file.
std::string find_program(const std::string& name);
// A client named on a command line: a name with a directory as find_program
// finds it; a bare name in `own_dir` (the calling program's directory), then
// in the directories of PATH, then in the current directory. Returns "" when
// none of them holds it; `*looked` then lists where it was looked for.
std::string find_client_program(const std::string& name, const std::string& own_dir,
                                std::string* looked);

// Outcome of starting a child.
enum class RunStatus { kRan, kNotFound, kCannotStart };

// What a child shows, handed over piece by piece as it arrives.
using ChildCopy = std::function<void(const char* data, size_t n)>;

// Runs `program` (found with find_program) with `args`, the console and a copy
// of the environment; waits for it. On kRan, `*code` is its DOS return code:
// the exit status in the low byte; a child ended by a signal gives a high
// byte of 1 (interrupt) or 2 (any other signal).
//
// With a `copy`, the child's standard output and error pass through this
// program: what it shows reaches the screen unchanged and `copy` gets the
// same bytes. When standard output is a terminal the child runs on a
// pseudo-terminal of the terminal's size (changes of size follow), with
// the keys of a terminal on standard input passed to it, Ctrl-C included;
// otherwise its output is a pipe and standard input is its own, as without
// a copy. The run ends when the child has ended and its output is relayed:
// a process it left running with the output open (a resident driver) does
// not hold it up.
RunStatus run_program(const std::string& program, const std::vector<std::string>& args,
                      int* code, const ChildCopy& copy = ChildCopy());
// Whether Ctrl-C was typed (passed on to the child through the relay) while
// the latest child with a copy ran: the user meant to stop.
bool child_ctrl_c_typed();
// Runs a command line through /bin/sh -c (a leading "lh " is dropped); waits.
RunStatus run_shell(const std::string& command, int* code, const ChildCopy& copy = ChildCopy());

// Runs a command line through /bin/sh -c with standard input from /dev/null
// and standard output into `*output` (at most `max_bytes`; the rest is read
// and dropped), standard error on the console; waits. The network link is
// not handed to it. On kRan, `*code` is its DOS return code as for
// run_program.
RunStatus run_capture(const std::string& command, std::string* output, int* code,
                      size_t max_bytes = 65536);

// The start time of process `pid` as the system counts it (clock ticks
// since boot, from /proc), so that a reused process number is not taken for
// the process it was; "" when there is no such process or it has ended (a
// zombie not yet reaped).
std::string process_start_time(long pid);

// The environment.
bool env_get(const std::string& name, std::string* value);
std::string env_or(const std::string& name, const std::string& fallback);
// Sets (or with an empty value removes) a variable; later children inherit it.
void env_set(const std::string& name, const std::string& value);

}  // namespace plat

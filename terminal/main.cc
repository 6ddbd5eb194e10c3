// zm_term [MODE DIGIT]
//
// An interactive terminal to the remote host at the other end of the network
// link. The first character of the command line, AND 3, is the start
// parameter: 0 (none) switches local echo on, 1 to 3 are handed to the mode
// control once. ALT-X ends it; F1 lists the keys. The exit code is 0, or 1
// when it was started without a network link, 4 for an unknown option.
#include "platform/command_line.h"
#include "client/exit_code.h"
#include "platform/link_env.h"
#include "link/inherited_link.h"
#include "platform/console.h"
#include "terminal/vt_terminal.h"
#include "terminal/term.h"

namespace {

const char kUsage[] =
    "Usage: zm_term [MODE]\n"
    "A terminal to the remote host at the other end of the network link that\n"
    "tcpport hands over: tcpport HOST 23 zm_term [MODE], or OPENTCP in a script.\n"
    "  MODE            its first character AND 3: none, 0 or 4 switches local echo\n"
    "                  on; 1 switches binary mode over, 2 local echo, 3 both, once\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "Keys go to the host, what it sends to the screen; F1 lists the keys, ALT-X\n"
    "ends it. Reads and writes no file.\n"
    "Exit codes: 0, 1 no network link, 4 unknown option.\n";

}  // namespace

int main(int argc, char** argv) {
  argc = take_quiet_option(argc, argv, argc - 1);
  int usage = check_command_line("zm_term", kUsage, argc - 1, argv);
  if (usage >= 0) return usage;
  if (!link_present("zm_term", 23)) return kExitLink;
  int start = term_start_parameter(argc, argv);
  InheritedLink inherited;
  inherited.offer_terminal(vt_terminal_type(), plat::con_cols(), plat::con_rows());
  return term_session(inherited.link(), start, [&inherited] { return inherited.server_echoes(); });
}

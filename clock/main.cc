// zm_clock [CONFIGURATION FILE]
//
// Sets the system clock from the time server at the other end of the network
// link (RFC 868: four bytes, seconds since 1900) and shows the local date and
// time on one line. Settings come from zm_tcp.cfg or the file named on the
// command line. Exit codes: 0 the clock was set (or kept by the dry run),
// 1 no time came (no network link, the timeout, a key, the server closed),
// 2 the server sent no time, 4 the clock could not be set or an unknown
// option.
#include "clock/clock_session.h"
#include "platform/command_line.h"
#include "client/exit_code.h"
#include "platform/link_env.h"
#include "link/inherited_link.h"
#include "spool/config.h"

namespace {

const char kUsage[] =
    "Usage: zm_clock [FILE]\n"
    "Sets the system clock from a time server (RFC 868) over the network link that\n"
    "tcpport hands over: tcpport SERVER 37 zm_clock [FILE], or OPENTCP in a script.\n"
    "  FILE            the settings file instead of zm_tcp.cfg (the whole command\n"
    "                  line is its name)\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "Reads timeout:, LANGUAGE: and TZ: from zm_tcp.cfg; writes no file.\n"
    "ZM_CLOCK_DRY_RUN=1 keeps the clock as it is.\n"
    "Exit codes: 0 the clock was set (or kept by ZM_CLOCK_DRY_RUN), 1 no time came\n"
    "(no network link, the timeout, a key, the server closed), 2 the server sent\n"
    "no time (four zero bytes), 4 the clock could not be set, or an unknown option.\n";

}  // namespace

int main(int argc, char** argv) {
  argc = take_quiet_option(argc, argv, argc - 1);
  int usage = check_command_line("zm_clock", kUsage, argc - 1, argv);
  if (usage >= 0) return usage;
  if (!link_present("zm_clock", 37)) return kExitLink;
  InheritedLink inherited;
  return clock_session(inherited.link(), config_file_from_args(argc, argv), set_clock_unless_dry_run);
}

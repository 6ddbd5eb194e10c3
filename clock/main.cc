// zm_clock [CONFIGURATION FILE]
//
// Sets the system clock from the time server at the other end of the network
// link (RFC 868: four bytes, seconds since 1900) and shows the local date and
// time on one line. Settings come from zm_tcp.cfg or the file named on the
// command line. The exit code is always 0.
#include "clock/clock_session.h"
#include "spool/config.h"

int main(int argc, char** argv) {
  return clock_session(config_file_from_args(argc, argv), set_clock_unless_dry_run);
}

// termin [0x]NN
//
// Unloads the packet driver resident at interrupt NN (hexadecimal, with or
// without "0x"): asks it to end (SIGTERM), waits until it has gone and its
// interface with it, and ends with 0. With no live driver registered there
// (a dead driver's stale registration counts as none) it says so and ends
// with 1.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/command_line.h"
#include "platform/pktdrv.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

constexpr int kExitNone = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStuck = 3;

// Whether the driver `d` has ended: its registration is no longer its own
// and its process has ended (with it its interface), not only begun to.
bool gone(int vec, const plat::PacketDriver& d) {
  if (plat::pktdrv_find(vec).identity == d.identity) return false;
  std::string started = d.identity.substr(d.identity.find(' ') + 1);
  return plat::process_start_time(d.pid) != started;
}

const char kUsage[] =
    "Usage: termin [0x]NN\n"
    "Unloads the packet driver registered under interrupt NN (hexadecimal): asks\n"
    "it to end and waits until it and its interface have gone.\n"
    "  NN              the interrupt number, with or without 0x\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "Reads the registrations in ZM_PKTDRV_DIR; writes no file.\n"
    "Exit codes: 0 unloaded, 1 no driver there, 2 usage, 3 the driver does not end.\n";

}  // namespace

int main(int argc, char** argv) {
  argc = take_quiet_option(argc, argv, argc - 1);
  int shown = check_command_line("termin", kUsage, argc - 1, argv, nullptr, kExitUsage);
  if (shown >= 0) return shown;
  if (argc != 2) {
    std::fprintf(stderr, "usage: termin [0x]NN\n");
    return kExitUsage;
  }
  long vec = 0;
  if (plat::parse_number(argv[1], 0, 0xFF, &vec, 16) != plat::NumberText::kNumber) {
    std::fprintf(stderr, "termin: not an interrupt number: %s\n", argv[1]);
    return kExitUsage;
  }
  int v = static_cast<int>(vec);
  plat::PacketDriver d = plat::pktdrv_find(v);
  if (d.pid == 0) {
    std::printf("termin: no packet driver at 0x%lX\n", vec);
    return kExitNone;
  }
  kill(static_cast<pid_t>(d.pid), SIGTERM);
  // Up to five seconds for it to end cleanly, then it is stopped outright.
  for (int i = 0; i < 250 && !gone(v, d); ++i) usleep(20000);
  if (!gone(v, d)) {
    kill(static_cast<pid_t>(d.pid), SIGKILL);
    for (int i = 0; i < 100 && !gone(v, d); ++i) usleep(20000);
  }
  if (!gone(v, d)) {
    std::printf("termin: the packet driver at 0x%lX does not end\n", vec);
    return kExitStuck;
  }
  std::printf("termin: packet driver at 0x%lX unloaded\n", vec);
  return 0;
}

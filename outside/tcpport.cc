// tcpport ADDRESS PORT CLIENT [ARGUMENTS]
//
// Connects to ADDRESS and PORT over TCP, starts CLIENT with the connection as
// its network link (the descriptor number in ZM_LINK_FD, the starting modes
// in ZM_LINK_MODE), waits for it and ends with its exit code. The connection
// starts with binary mode off (telnet) on port 23 and in binary mode, every
// byte passed unchanged, on every other port.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/netfd.h"
#include "platform/process.h"

namespace {

constexpr int kExitUsage = 200;
constexpr int kExitUnknownHost = 201;
constexpr int kExitConnectFailed = 202;
constexpr int kExitNoClient = 203;
constexpr int kExitClientAbnormal = 204;
constexpr int kTelnetPort = 23;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tcpport ADDRESS PORT CLIENT [ARGUMENTS]\n");
    return kExitUsage;
  }
  std::string host = argv[1], port = argv[2], client = argv[3];
  std::vector<std::string> args(argv + 4, argv + argc);

  if (plat::find_program(client).empty()) {
    std::printf("tcpport: client program not found: %s\n", client.c_str());
    return kExitNoClient;
  }
  int fd = -1;
  std::string detail;
  switch (plat::tcp_connect(host, port, &fd, &detail)) {
    case plat::ConnectResult::kOk: break;
    case plat::ConnectResult::kUnknownHost:
      std::printf("tcpport: unknown host %s (%s)\n", host.c_str(), detail.c_str());
      return kExitUnknownHost;
    case plat::ConnectResult::kFailed:
      std::printf("tcpport: cannot connect to %s port %s: %s\n", host.c_str(), port.c_str(),
                  detail.c_str());
      return kExitConnectFailed;
  }
  std::fflush(stdout);
  plat::env_set(plat::kLinkFdVariable, std::to_string(fd));
  bool telnet = std::atoi(port.c_str()) == kTelnetPort;
  plat::env_set(plat::kLinkModeVariable, telnet ? "1" : "0");

  int code = 0;
  plat::RunStatus r = plat::run_program(client, args, &code);
  if (r != plat::RunStatus::kRan) {
    std::printf("tcpport: cannot start %s\n", client.c_str());
    return kExitNoClient;
  }
  if (code > 255) return kExitClientAbnormal;
  return code;
}

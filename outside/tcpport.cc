// tcpport ADDRESS PORT CLIENT [ARGUMENTS]
//
// Connects to ADDRESS and PORT over TCP, starts CLIENT with the connection as
// its network link (the descriptor number in ZM_LINK_FD, the starting modes
// in ZM_LINK_MODE), waits for it and ends with its exit code. The connection
// starts with binary mode off (telnet) on port 23 and in binary mode, every
// byte passed unchanged, on every other port.
//
// The client runs TLS over the connection from its first byte when the port
// is 563, 995 or 465 or the address is written "tls:HOST": tcpport connects
// to HOST and tells the client so (ZM_LINK_TLS=1). ZM_LINK_HOST holds the
// host name, the name the server's certificate must carry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/link_env.h"
#include "platform/names.h"
#include "platform/netfd.h"
#include "platform/dirsearch.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

constexpr int kExitUsage = 200;
constexpr int kExitUnknownHost = 201;
constexpr int kExitConnectFailed = 202;
constexpr int kExitNoClient = 203;
constexpr int kExitClientAbnormal = 204;
constexpr int kTelnetPort = 23;
constexpr const char* kTlsPrefix = "tls:";

const char kUsage[] =
    "Usage: tcpport ADDRESS PORT CLIENT [ARGUMENTS]\n"
    "Connects to ADDRESS and PORT over TCP, starts CLIENT with the connection as its\n"
    "network link, waits for it and ends with its exit code.\n"
    "  ADDRESS         a host name, an IPv4 or an IPv6 address; tls:HOST for TLS\n"
    "                  from the first byte\n"
    "  PORT            the port: 23 starts in telnet mode (binary mode off), 563,\n"
    "                  995 and 465 with TLS, every other port 8-bit clean\n"
    "  CLIENT          the client program (zm_nntp.exe runs zm_nntp); a name\n"
    "                  without a directory is looked for beside tcpport, then on PATH\n"
    "  ARGUMENTS       the client's own, passed on unread\n"
    "  -q, --quiet     only errors and one summary line (in front of ADDRESS)\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text (in place of ADDRESS, PORT or CLIENT)\n"
    "Reads and writes no file; the client finds the connection in ZM_LINK_FD,\n"
    "ZM_LINK_MODE, ZM_LINK_TLS and ZM_LINK_HOST.\n"
    "Exit codes: the client's, or 200 usage, 201 unknown host, 202 no connection,\n"
    "203 client not found, 204 client ended by a signal.\n";

// The ports of TLS from the first byte: news, mail fetching, mail sending.
bool implicit_tls_port(int port) { return port == 563 || port == 995 || port == 465; }

}  // namespace

int main(int argc, char** argv) {
  // Only ADDRESS, PORT and CLIENT are ours: what follows is the client's.
  // -q only in front of ADDRESS: what follows CLIENT is the client's.
  argc = take_quiet_option(argc, argv, 1);
  int shown = check_command_line("tcpport", kUsage, argc - 1 < 3 ? argc - 1 : 3, argv, nullptr, kExitUsage);
  if (shown >= 0) return shown;
  if (argc < 4) {
    std::fprintf(stderr, "usage: tcpport ADDRESS PORT CLIENT [ARGUMENTS]\n");
    return kExitUsage;
  }
  std::string host = argv[1], port = argv[2], client = argv[3];
  bool tls = host.size() > std::strlen(kTlsPrefix) && plat::equal_nocase(host.substr(0, std::strlen(kTlsPrefix)), kTlsPrefix);
  if (tls) host = host.substr(std::strlen(kTlsPrefix));
  tls = tls || implicit_tls_port(static_cast<int>(plat::leading_number(port, 99999)));
  std::vector<std::string> args(argv + 4, argv + argc);

  std::string self = plat::self_path(), looked;
  std::string client_path = plat::find_client_program(client, self.substr(0, self.rfind('/')), &looked);
  if (client_path.empty()) {
    std::printf("tcpport: client program not found: %s (looked in %s)\n", client.c_str(),
                looked.c_str());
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
  bool telnet = plat::leading_number(port, 99999) == kTelnetPort;
  plat::env_set(plat::kLinkModeVariable, telnet ? "1" : "0");
  plat::env_set(kLinkTlsVariable, tls ? "1" : "0");
  plat::env_set(kLinkHostVariable, host);

  int code = 0;
  plat::RunStatus r = plat::run_program(client_path, args, &code);
  if (r != plat::RunStatus::kRan) {
    std::printf("tcpport: cannot start %s\n", client.c_str());
    return kExitNoClient;
  }
  if (code > 255) return kExitClientAbnormal;
  return code;
}

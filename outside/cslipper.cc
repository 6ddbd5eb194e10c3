// cslipper port=BASE irq=N [baud=BPS] vec=NN [cfg=FILE]
//
// A SLIP packet driver (RFC 1055) in user space. It takes the serial port
// whose base address is BASE (hexadecimal: 3F8 is port 1, as the platform
// maps ports to devices), drops whatever text is on the line before the
// first frame, creates a TUN interface with the addresses and routes of its
// configuration file, registers itself under interrupt NN (hexadecimal,
// platform/pktdrv.h) and stays resident, framing IP packets between the
// line and the interface, until termin unloads it (SIGTERM). The command
// itself returns once the driver is resident, as a resident driver does.
//
// The configuration file (cfg=, else cslipper.cfg in the current
// directory) has one KEY=VALUE a line, keys in any case, "#" starting a
// comment:
//   ip=A.B.C.D       this end's address (required)
//   peer=A.B.C.D     the other end's address (the line's host route)
//   mtu=N            the interface's MTU (default 1006)
//   route=NET/LEN    a route through the line; "default" for 0.0.0.0/0;
//                    may be given more than once
//   interface=NAME   the interface's name (default sl%d, the first free)
// The baud= option sets the line's speed; without it the speed stays.
// irq= is accepted and not needed here.
//
// Creating a TUN interface needs root or CAP_NET_ADMIN; without that right
// the driver says so in one line and ends with 3.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/route.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "outside/slip.h"
#include "platform/pktdrv.h"
#include "platform/file.h"
#include "platform/serial.h"
#include "platform/text.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitConfig = 2;
constexpr int kExitNoRight = 3;
constexpr int kExitDevice = 4;
constexpr int kExitRegistered = 5;

struct Route {
  in_addr net{};
  int len = 0;
};

struct Config {
  in_addr ip{}, peer{};
  bool has_ip = false, has_peer = false;
  int mtu = 1006;
  std::vector<Route> routes;
  std::string interface = "sl%d";
};

volatile sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

void fail(const char* what) { std::fprintf(stderr, "cslipper: %s\n", what); }

std::string lower(std::string t) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

std::string trim(const std::string& t) {
  size_t a = t.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = t.find_last_not_of(" \t\r\n");
  return t.substr(a, b - a + 1);
}

// A whole number of at least 0 in `base`.
bool parse_number(const std::string& text, int base, long* out) {
  return plat::parse_number(text, 0, LONG_MAX, out, base) == plat::NumberText::kNumber;
}

// Parses the configuration text `text` of the file `path`; false with a
// message naming the line.
bool parse_config(const std::string& text, const std::string& path, Config* c) {
  int n = 0;
  for (std::string line : plat::text_lines(text)) {
    ++n;
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? "" : lower(trim(line.substr(0, eq)));
    std::string value = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
    bool ok = true;
    if (key == "ip") {
      ok = c->has_ip = inet_pton(AF_INET, value.c_str(), &c->ip) == 1;
    } else if (key == "peer") {
      ok = c->has_peer = inet_pton(AF_INET, value.c_str(), &c->peer) == 1;
    } else if (key == "mtu") {
      long v = 0;
      ok = parse_number(value, 10, &v) && v >= 68 && v <= 65535;
      c->mtu = static_cast<int>(v);
    } else if (key == "route") {
      Route r;
      if (lower(value) == "default") {
        c->routes.push_back(r);
      } else {
        size_t slash = value.find('/');
        long len = 32;
        ok = inet_pton(AF_INET, value.substr(0, slash).c_str(), &r.net) == 1 &&
             (slash == std::string::npos || (parse_number(value.substr(slash + 1), 10, &len) && len <= 32));
        r.len = static_cast<int>(len);
        if (ok) c->routes.push_back(r);
      }
    } else if (key == "interface") {
      ok = !value.empty() && value.size() < IFNAMSIZ;
      c->interface = value;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "cslipper: %s line %d: not understood: %s\n", path.c_str(), n, line.c_str());
      return false;
    }
  }
  if (!c->has_ip) {
    std::fprintf(stderr, "cslipper: %s: no ip= line\n", path.c_str());
    return false;
  }
  return true;
}

// Reads the configuration file `path`; false with a message.
bool read_config(const std::string& path, Config* c) {
  std::string text;
  if (!plat::read_file(path, &text)) {
    std::fprintf(stderr, "cslipper: %s: cannot be read\n", path.c_str());
    return false;
  }
  return parse_config(text, path, c);
}

in_addr mask_of(int len) {
  in_addr m{};
  m.s_addr = len == 0 ? 0 : htonl(~uint32_t{0} << (32 - len));
  return m;
}

bool set_address(int sock, const char* name, unsigned long request, in_addr a) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = a;
  std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
  return ioctl(sock, request, &ifr) == 0;
}

// Gives the interface its addresses, MTU and routes and brings it up.
bool configure(const char* name, const Config& c) {
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return false;
  bool ok = set_address(sock, name, SIOCSIFADDR, c.ip);
  if (ok && c.has_peer) ok = set_address(sock, name, SIOCSIFDSTADDR, c.peer);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  ifr.ifr_mtu = c.mtu;
  if (ok) ok = ioctl(sock, SIOCSIFMTU, &ifr) == 0;
  if (ok) ok = ioctl(sock, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_POINTOPOINT | IFF_NOARP);
  if (ok) ok = ioctl(sock, SIOCSIFFLAGS, &ifr) == 0;
  for (const Route& r : c.routes) {
    if (!ok) break;
    rtentry rt{};
    sockaddr_in dst{}, mask{};
    dst.sin_family = mask.sin_family = AF_INET;
    dst.sin_addr.s_addr = r.net.s_addr & mask_of(r.len).s_addr;
    mask.sin_addr = mask_of(r.len);
    std::memcpy(&rt.rt_dst, &dst, sizeof dst);
    std::memcpy(&rt.rt_genmask, &mask, sizeof mask);
    rt.rt_flags = RTF_UP | (r.len == 32 ? RTF_HOST : 0);
    rt.rt_dev = const_cast<char*>(name);
    // A host route the peer address has made already is no failure.
    ok = ioctl(sock, SIOCADDRT, &rt) == 0 || errno == EEXIST;
  }
  int err = errno;
  close(sock);
  errno = err;
  return ok;
}

// A TUN interface named after `pattern`; -1 with errno set.
int open_tun(const std::string& pattern, std::string* name) {
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, pattern.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  *name = ifr.ifr_name;
  return fd;
}

void detach_stdio() {
  int null = open("/dev/null", O_RDWR);
  if (null < 0) return;
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (null > 2) close(null);
}

// Framed bytes waiting for the line: past this the interface is not read
// (its own queue drops packets, as a full line does).
constexpr size_t kMaxPending = 64 * 1024;

// Frames packets both ways until a stop signal. Nothing here waits on the
// line alone: the signals stay blocked but in the one wait, so a stop is
// seen however full the line is.
int run(plat::SerialLine& line, int tun, size_t mtu, const sigset_t& waiting_mask) {
  SlipDecoder decoder(mtu);
  std::vector<uint8_t> buf(65536), framed, pending;
  bool line_there = true;
  while (!g_stop) {
    short line_events = static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT));
    pollfd fds[2] = {{line_there ? line.wait_fd() : -1, line_events, 0},
                     {pending.size() < kMaxPending ? tun : -1, POLLIN, 0}};
    if (ppoll(fds, 2, nullptr, &waiting_mask) < 0) continue;  // a signal: the loop tests it
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      long n = line.read(buf.data(), buf.size());
      if (n > 0) {
        decoder.feed(buf.data(), static_cast<size_t>(n), [tun](const std::vector<uint8_t>& p) {
          if (write(tun, p.data(), p.size()) < 0) {
            // A packet the interface refuses is lost, as on a real line.
          }
        });
      } else if (n == 0) {
        line_there = false;  // the line is gone: stay resident, quietly
        pending.clear();
      }
    }
    if (line_there && !pending.empty() && (fds[0].revents & POLLOUT)) {
      long w = line.write_some(pending.data(), pending.size());
      if (w < 0) {
        line_there = false;
        pending.clear();
      } else {
        pending.erase(pending.begin(), pending.begin() + w);
      }
    }
    if (fds[1].revents & POLLIN) {
      ssize_t n = read(tun, buf.data(), buf.size());
      if (n > 0 && line_there) {
        slip_encode(buf.data(), static_cast<size_t>(n), &framed);
        pending.insert(pending.end(), framed.begin(), framed.end());
      }
    }
  }
  return 0;
}

const char kUsage[] =
    "Usage: cslipper port=BASE irq=N [baud=BPS] vec=NN [cfg=FILE]\n"
    "A SLIP packet driver: frames IP packets between the serial port and a TUN\n"
    "interface, registered under interrupt NN, until termin unloads it.\n"
    "  port=BASE       the serial port's base address, hexadecimal (3F8 is ZM_COM1)\n"
    "  irq=N           accepted, not needed\n"
    "  baud=BPS        the line speed (without it the speed stays)\n"
    "  vec=NN          the interrupt number to register under, hexadecimal\n"
    "  cfg=FILE        the configuration instead of cslipper.cfg\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "Reads cslipper.cfg (ip=, peer=, mtu=, route=, interface=); registers in\n"
    "ZM_PKTDRV_DIR. Needs root or CAP_NET_ADMIN.\n"
    "Exit codes: 0 resident, 1 bad option, 2 bad configuration, 3 no right,\n"
    "4 device, 5 a driver already registered at NN.\n";

}  // namespace

int main(int argc, char** argv) {
  argc = take_quiet_option(argc, argv, argc - 1);
  int shown = check_command_line("cslipper", kUsage, argc - 1, argv, nullptr, kExitUsage);
  if (shown >= 0) return shown;
  long base = -1, vec = -1, baud = 0, irq = 0;
  std::string cfg = "cslipper.cfg";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    std::string key = lower(a.substr(0, eq)), value = eq == std::string::npos ? "" : a.substr(eq + 1);
    bool ok = eq != std::string::npos;
    if (key == "port") ok = ok && parse_number(value, 16, &base);
    else if (key == "irq") ok = ok && parse_number(value, 10, &irq);
    else if (key == "baud") ok = ok && parse_number(value, 10, &baud) && baud > 0;
    else if (key == "vec") ok = ok && parse_number(value, 16, &vec) && vec <= 0xFF;
    else if (key == "cfg") ok = ok && !value.empty(), cfg = value;
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "cslipper: option not understood: %s\n", a.c_str());
      return kExitUsage;
    }
  }
  if (base < 0 || vec < 0) {
    fail("usage: cslipper port=BASE irq=N [baud=BPS] vec=NN [cfg=FILE]");
    return kExitUsage;
  }
  Config config;
  if (!read_config(cfg, &config)) return kExitConfig;
  plat::PacketDriver held = plat::pktdrv_find(static_cast<int>(vec));
  if (held.pid != 0) {
    std::fprintf(stderr, "cslipper: a packet driver is already resident at 0x%lX (process %ld)\n", vec,
                 held.pid);
    return kExitRegistered;
  }
  int port = plat::serial_port_at(static_cast<uint16_t>(base));
  if (port == 0) {
    std::fprintf(stderr, "cslipper: no serial port at %lX\n", base);
    return kExitDevice;
  }
  plat::SerialLine line(plat::serial_device(port));
  if (line.open() != 0 || line.set_8n1() != 0 ||
      (baud > 0 && line.set_divisor(static_cast<unsigned>(
                       std::max(1L, (static_cast<long>(plat::kSerialClock) + baud / 2) / baud))) != 0)) {
    std::fprintf(stderr, "cslipper: %s: cannot be opened\n", line.path().c_str());
    return kExitDevice;
  }
  std::string name;
  int tun = open_tun(config.interface, &name);
  if (tun < 0) {
    if (errno == EPERM || errno == EACCES)
      fail("creating a TUN interface needs root or CAP_NET_ADMIN");
    else
      std::fprintf(stderr, "cslipper: /dev/net/tun: %s\n", std::strerror(errno));
    return kExitNoRight;
  }
  if (!configure(name.c_str(), config)) {
    std::fprintf(stderr, "cslipper: %s cannot be set up: %s\n", name.c_str(), std::strerror(errno));
    return errno == EPERM ? kExitNoRight : kExitDevice;
  }
  int ready[2];
  if (pipe(ready) != 0) return kExitDevice;
  pid_t child = fork();
  if (child < 0) return kExitDevice;
  if (child > 0) {  // the command returns once the driver is resident
    close(ready[1]);
    char answer = 0;
    ssize_t got = read(ready[0], &answer, 1);
    if (got != 1 || answer != 'y') {
      fail("the driver did not become resident");
      return kExitRegistered;
    }
    char peer[INET_ADDRSTRLEN] = "", ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &config.ip, ip, sizeof ip);
    if (config.has_peer) inet_ntop(AF_INET, &config.peer, peer, sizeof peer);
    std::printf("cslipper: packet driver at 0x%lX: %s %s%s%s on %s\n", vec, name.c_str(), ip,
                config.has_peer ? " peer " : "", peer, line.path().c_str());
    std::fflush(stdout);
    _exit(0);
  }
  close(ready[0]);
  setsid();
  // The stop signals come through only while the driver waits (run()).
  sigset_t stops, waiting_mask;
  sigemptyset(&stops);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &waiting_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigdelset(&waiting_mask, sig);
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::string error;
  bool registered = plat::pktdrv_register(static_cast<int>(vec), "cslipper " + name, &error);
  if (!registered) fail(error.c_str());
  char answer = registered ? 'y' : 'n';
  if (write(ready[1], &answer, 1) != 1 || !registered) return kExitRegistered;
  close(ready[1]);
  detach_stdio();  // resident: the caller's screen and pipes are its own again
  run(line, tun, static_cast<size_t>(config.mtu), waiting_mask);
  // What the line has not taken is dropped, so that closing it does not
  // wait for a far end that stopped reading.
  if (line.wait_fd() >= 0) tcflush(line.wait_fd(), TCOFLUSH);
  plat::pktdrv_unregister(static_cast<int>(vec));
  return 0;
}

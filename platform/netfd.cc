/*
 * Takes over a connection whose descriptor number arrives in the environment, moves bytes over it,
 * and opens new TCP connections. The inherited descriptor is made non-blocking, which is what lets
 * fd_read return at once and makes fd_write_all wait in poll when the system's buffer is full. A
 * connection opened by tcp_connect is handed back in blocking mode instead. No state is kept here:
 * the environment is read again on each call.
 */
#include "platform/netfd.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace plat {

namespace {

constexpr int kConnectTimeoutMs = 30000;

bool is_socket(int fd) {
  int type;
  socklen_t len = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

}  // namespace

int inherited_link_fd() {
  const char* v = std::getenv(kLinkFdVariable);
  if (!v || !*v) return -1;
  long fd = -1;
  if (parse_number(v, 0, 65535, &fd) != NumberText::kNumber) return -1;
  // F_GETFL fails on a number that is not an open descriptor, so a stale variable gives -1. The
  // flags it returns are kept when O_NONBLOCK is added.
  int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
  if (flags < 0) return -1;
  ::fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK);
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);  // not handed on to our children
  ::signal(SIGPIPE, SIG_IGN);
  // The descriptor may be something other than a socket, such as a pipe or a terminal, to which
  // the TCP option does not apply.
  if (is_socket(static_cast<int>(fd))) {
    int one = 1;
    ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return static_cast<int>(fd);
}

int inherited_link_peer_port() {
  // Asking for the port also prepares the descriptor, with the same effects as inherited_link_fd.
  // A descriptor that is not a connected socket makes getpeername fail and gives 0.
  int fd = inherited_link_fd();
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return 0;
}

int inherited_link_modes() {
  const char* v = std::getenv(kLinkModeVariable);
  if (!v) return 0;
  // Only the two lowest bits count: 6 gives 2.
  return static_cast<int>(leading_number(v) & 3);
}

long fd_read(int fd, void* buf, size_t n, int* error) {
  if (error) *error = 0;
  // `n` must be above 0, because a read of no bytes returns 0 and would look like a close.
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got > 0) return static_cast<long>(got);
    if (got == 0) return kReadClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kReadNothingNow;
    if (error) *error = errno;
    return kReadClosed;
  }
}

void socket_quick_ack(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// After false, part of the data may already have gone out, and the caller is not told how much;
// sending the whole buffer again could repeat bytes.
bool fd_write_all(int fd, const void* buf, size_t n, int timeout_ms) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd pf{fd, POLLOUT, 0};
      // The limit applies to each wait and not to the whole call: with 5000, three waits of 4
      // seconds with progress between them still succeed.
      int ready = ::poll(&pf, 1, timeout_ms > 0 ? timeout_ms : -1);
      if (ready < 0 && errno != EINTR) return false;
      if (ready == 0) return false;  // the other side stopped reading
      if (pf.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      // An interrupted poll also gets here, with revents still 0; the write is tried again and the
      // next wait starts with the full limit.
      continue;
    }
    return false;
  }
  return true;
}

bool fd_writable(int fd) {
  if (fd < 0) return false;
  struct pollfd pf{fd, POLLOUT, 0};
  if (::poll(&pf, 1, 0) < 0) return false;
  return !(pf.revents & (POLLERR | POLLNVAL));
}

ConnectResult tcp_connect(const std::string& host, const std::string& port, int* out,
                          std::string* detail) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc == EAI_NONAME || rc == EAI_FAIL || rc == EAI_NODATA) {
    // AI_ADDRCONFIG hides ::1 on a machine with only loopback addresses.
    hints.ai_flags = 0;
    rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  }
  if (rc != 0) {
    *detail = ::gai_strerror(rc);
    // A port name the resolver does not know says nothing about the host, so it is not reported as
    // an unknown host.
    return rc == EAI_SERVICE ? ConnectResult::kFailed : ConnectResult::kUnknownHost;
  }
  ConnectResult result = ConnectResult::kFailed;
  *detail = "no address";
  // Addresses are tried in the resolver's order until one connects. Each has its own time limit,
  // so three silent addresses can take 90 seconds. `*detail` keeps the last error and has meaning
  // only when the result is not kOk.
  for (struct addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Non-blocking from the start, so that connect returns at once and poll can limit the wait.
    // Close-on-exec is left off because a child is to inherit the connection.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      *detail = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        struct pollfd pf{fd, POLLOUT, 0};
        int pr = ::poll(&pf, 1, kConnectTimeoutMs);
        // Becoming writable only says that the attempt has ended; SO_ERROR tells how, with 0 for
        // success or an error such as ECONNREFUSED.
        socklen_t len = sizeof err;
        if (pr <= 0)
          err = ETIMEDOUT;
        else
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
    }
    if (err != 0) {
      *detail = std::strerror(err);
      ::close(fd);
      continue;
    }
    if (fd < 3) {
      // A program started without standard input or output would otherwise
      // hand its connection over as the client's keyboard or screen.
      int high = ::fcntl(fd, F_DUPFD, 3);
      ::close(fd);
      fd = high;
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    *out = fd;
    result = ConnectResult::kOk;
    break;
  }
  ::freeaddrinfo(res);
  return result;
}

}  // namespace plat

// The network connection underneath the link: the inherited descriptor, its
// reads and writes, and opening TCP connections (for the
// redirector).
#pragma once

#include <cstddef>
#include <string>

namespace plat {

constexpr const char* kLinkFdVariable = "ZM_LINK_FD";
constexpr const char* kLinkModeVariable = "ZM_LINK_MODE";

// The connection a client inherited (the number in ZM_LINK_FD), made
// non-blocking; -1 when there is none.
int inherited_link_fd();
// The server's port of that connection; 0 when it has none.
int inherited_link_peer_port();
// The modes the connection starts in (ZM_LINK_MODE, 0 to 3; 0 when unset).
int inherited_link_modes();

constexpr long kReadNothingNow = -1;
constexpr long kReadClosed = 0;
// Reads what has arrived, up to `n` bytes, without waiting: the number of
// bytes, kReadNothingNow, or kReadClosed once the peer has closed (or the
// connection failed; then `*error`, when given, is the system's error
// number, 0 for a close).
long fd_read(int fd, void* buf, size_t n, int* error = nullptr);
// Asks a TCP connection to acknowledge what it received at once (no effect
// on other descriptors).
void socket_quick_ack(int fd);
// Writes all bytes, waiting while the connection is full; false when the
// connection is gone, or when it took no byte for `timeout_ms` (0 or less:
// no limit).
bool fd_write_all(int fd, const void* buf, size_t n, int timeout_ms = 0);
// Whether the connection could take bytes now; false when it is gone.
bool fd_writable(int fd);

enum class ConnectResult { kOk, kUnknownHost, kFailed };
// Connects to `host` (a name, an IPv4 or an IPv6 address) and `port`; on
// success `*fd` is the connection, left open across the start of a child.
// `*detail` says why a connect failed.
ConnectResult tcp_connect(const std::string& host, const std::string& port, int* fd,
                          std::string* detail);

}  // namespace plat

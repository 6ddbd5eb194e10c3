// Test client for the network link: runs behind tcpport and performs the
// operations named on its command line in order, printing each result.
//
//   timeout:N    link_set_timeout(N)
//   text:CAP     one link_read_text call: "text R BYTES"
//   textall:CAP  link_read_text until the text ends or fails, a line a call
//   textsink:CAP link_read_text until the end, printing only "sink BYTES"
//   line:CAP     one link_read_line call: "line R BYTES"
//   lines:CAP    link_read_line until it fails
//   send:TEXT    link_write(TEXT CR LF): "send R"
//   putc:N       link_putc(N): "putc R"
//   init:P       link_init(P): "init HEX"
//   status       "status HEX"
//   closed       "closed 0|1" (link_peer_closed)
//   getc:TICKS   link_getc until TICKS ticks pass without a byte: "getc BYTES"
//   tls:HOST[,CAFILE|,noverify]  TLS on the link from here on: "tls ok" or
//                "tls FAILED reason"
//
// Stored bytes are printed with \n, \xNN and \\ escapes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/inherited_link.h"
#include "link/link.h"
#include "link/tls_channel.h"
#include "platform/clock.h"

namespace {

void print_bytes(const char* what, int r, const char* buf, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    char tmp[8];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 32 || c > 126) {
      std::snprintf(tmp, sizeof tmp, "\\x%02X", c);
      out += tmp;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (r == kLinkTimeoutCode)
    std::printf("%s TIMEOUT %s\n", what, out.c_str());
  else
    std::printf("%s %d %s\n", what, r, out.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  static char buf[kMaxTextCapacity];
  InheritedLink inherited;
  Link& link = inherited.link();
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i], arg;
    size_t colon = op.find(':');
    if (colon != std::string::npos) {
      arg = op.substr(colon + 1);
      op.resize(colon);
    }
    int n = std::atoi(arg.c_str());
    if (op == "timeout") {
      link_set_timeout(link, static_cast<uint16_t>(n));
    } else if (op == "text" || op == "textall") {
      int r;
      do {
        r = link_read_text(link, buf, n);
        int len = r == kLinkTimeoutCode ? 0 : r < 0 ? -r : r;
        print_bytes("text", r, buf, len);
      } while (op == "textall" && r > 0);
    } else if (op == "textsink") {
      long long total = 0;
      int r;
      do {
        r = link_read_text(link, buf, n);
        if (r != kLinkTimeoutCode) total += r < 0 ? -r : r;
      } while (r > 0);
      std::printf("sink %lld%s\n", total, r == kLinkTimeoutCode ? " TIMEOUT" : "");
    } else if (op == "line" || op == "lines") {
      int r;
      do {
        r = link_read_line(link, buf, n);
        print_bytes("line", r, buf, r < 0 ? 0 : r);
      } while (op == "lines" && r >= 0);
    } else if (op == "send") {
      std::string s = arg + "\r\n";
      std::printf("send %d\n", link_write(link, s.data(), s.size()));
    } else if (op == "putc") {
      std::printf("putc %d\n", link_putc(link, static_cast<uint8_t>(n)));
    } else if (op == "init") {
      std::printf("init %04X\n", link_init(link, n) & 0xFFFF);
    } else if (op == "status") {
      std::printf("status %04X\n", link_status(link) & 0xFFFF);
    } else if (op == "getc") {
      std::string got;
      uint32_t last = plat::ticks();
      while (plat::ticks() - last <= static_cast<uint32_t>(n)) {
        int c = link_getc(link);
        if (c < 0) {
          plat::sleep_ms(10);
          continue;
        }
        got += static_cast<char>(c);
        last = plat::ticks();
      }
      print_bytes("getc", static_cast<int>(got.size()), got.data(), static_cast<int>(got.size()));
    } else if (op == "tls") {
      TlsOptions o;
      size_t comma = arg.find(',');
      o.host = arg.substr(0, comma);
      std::string rest = comma == std::string::npos ? "" : arg.substr(comma + 1);
      if (rest == "noverify")
        o.verify = false;
      else
        o.ca_file = rest;
      if (link_start_tls(link, o, 182))
        std::printf("tls ok\n");
      else
        std::printf("tls FAILED %s\n", link_fault(link).c_str());
    } else if (op == "closed") {
      std::printf("closed %d\n", link_peer_closed(link) ? 1 : 0);
    }
    std::fflush(stdout);
  }
  return 0;
}

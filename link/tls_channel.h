// TLS on the link (OpenSSL): a filter that carries the session's bytes
// through a TLS connection to the server, whose certificate is checked
// against the system's trust store (or a CA file the user names) and the
// server's host name. The protocol code above sees and sends the bytes of a
// plain connection.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "link/link.h"
#include "platform/channel.h"

struct TlsOptions {
  std::string host;      // the name the certificate must carry (and SNI)
  std::string ca_file;   // empty: the system's trust store
  bool verify = true;    // false only for a test server, by a loud setting
};

class TlsChannel : public plat::FilterChannel {
 public:
  // Over `inner`, which must outlive it. Nothing is sent until handshake().
  TlsChannel(plat::Channel& inner, const TlsOptions& options);
  ~TlsChannel() override;
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Runs the handshake, waiting for the server up to `timeout_ticks` (0: no
  // limit) between its messages; Ctrl-C gives up. True when the connection
  // stands and the certificate passed; else false, and fault() is the
  // reason in one line ("TLS: certificate verify failed: ...").
  bool handshake(unsigned timeout_ticks);

  long read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;

 private:
  bool flush_out();       // what OpenSSL wrote goes onto the channel
  int pull_in();          // bytes from the channel to OpenSSL: >0, 0 none now, -1 closed
  void fail(const std::string& why);
  std::string error_text(int ssl_error);

  TlsOptions options_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  bool up_ = false;
  bool closed_ = false;
};

// Puts TLS on `link` and runs the handshake (timeout as for
// TlsChannel::handshake). From here on the link carries only TLS: when the
// handshake fails it returns false, link_fault() says why, and every later
// read and write of the link fails, so nothing goes out in the clear.
bool link_start_tls(Link& link, const TlsOptions& options, unsigned timeout_ticks);

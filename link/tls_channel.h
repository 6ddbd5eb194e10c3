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
  // Not empty: the SHA-256 of the server certificate (32 bytes), which is
  // then the check in place of a CA and the host name.
  std::string pin_sha256;
};

// The SHA-256 fingerprint written "sha256:" and 64 hex digits (pairs may be
// separated by ":") as its 32 bytes; false when it is not written so.
bool parse_fingerprint(const std::string& text, std::string* bytes);
// The 32 bytes of a fingerprint as "AB:CD:...".
std::string fingerprint_text(const std::string& bytes);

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

  // After the handshake: the protocol and cipher ("TLSv1.3, TLS_AES_256_GCM_SHA384").
  std::string description() const;

  long read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;

 private:
  bool flush_out();       // what OpenSSL wrote goes onto the channel
  int pull_in();          // bytes from the channel to OpenSSL: >0, 0 none now, -1 closed
  void fail(const std::string& why);
  bool pin_matches();     // the certificate is the pinned one; else fail()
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
// `*description` (when given) gets the protocol and cipher.
bool link_start_tls(Link& link, const TlsOptions& options, unsigned timeout_ticks,
                    std::string* description = nullptr);

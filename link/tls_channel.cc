// How it works: OpenSSL works on two memory buffers, one for what came from
// the server and one for what goes to it; the filter moves bytes between
// those buffers and the channel underneath, so TLS runs over any channel
// (the TCP connection, or a test's fake) and never blocks by itself.
#include "link/tls_channel.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>

#include "link/link.h"
#include "platform/wait.h"

// A setup step that fails here returns with ssl_ still null and closed_ set; handshake() tests
// both first, so the caller gets the reason from fault() there.
TlsChannel::TlsChannel(plat::Channel& inner, const TlsOptions& options)
    : FilterChannel(inner), options_(options) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) {
    fail("TLS: cannot set up (" + error_text(0) + ")");
    return;
  }
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // With a pin the verify mode stays at OpenSSL's default for a client, which lets the handshake
  // finish whatever the certificate; handshake() then compares the pin itself.
  if (options_.verify && options_.pin_sha256.empty()) {
    int ok = options_.ca_file.empty()
                 ? SSL_CTX_set_default_verify_paths(ctx_)
                 : SSL_CTX_load_verify_locations(ctx_, options_.ca_file.c_str(), nullptr);
    if (!ok) {
      fail("TLS: cannot read the CA file " + options_.ca_file);
      return;
    }
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  ssl_ = SSL_new(ctx_);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_connect_state(ssl_);
  if (!options_.host.empty()) {
    SSL_set_tlsext_host_name(ssl_, options_.host.c_str());
    if (options_.verify && options_.pin_sha256.empty()) SSL_set1_host(ssl_, options_.host.c_str());
  }
}

TlsChannel::~TlsChannel() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
}

// Keeps the first reason, since later failures tend to follow from it; closed_ makes every later
// read and write refuse.
void TlsChannel::fail(const std::string& why) {
  if (fault().empty()) set_fault(why);
  closed_ = true;
}

// A failed certificate check is looked at first because it says more than the error queue. The
// queue is emptied after its first entry is taken, so that old entries are not blamed for a later
// failure.
std::string TlsChannel::error_text(int ssl_error) {
  if (ssl_ && SSL_get_verify_result(ssl_) != X509_V_OK)
    return X509_verify_cert_error_string(SSL_get_verify_result(ssl_));
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e) {
    const char* reason = ERR_reason_error_string(e);
    return reason ? reason : "error " + std::to_string(e);
  }
  if (ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_ZERO_RETURN)
    return "the server closed the connection";
  return "error " + std::to_string(ssl_error);
}

// Empties out_ in pieces: 20000 waiting bytes go out as 16384 and 3616. BIO_read gives no positive
// count once the buffer is empty, which ends the loop.
bool TlsChannel::flush_out() {
  char buf[16384];
  int n;
  while ((n = BIO_read(out_, buf, sizeof buf)) > 0)
    if (!inner().write(buf, static_cast<size_t>(n))) return false;
  return true;
}

int TlsChannel::pull_in() {
  char buf[16384];
  long got = read_inner(buf, sizeof buf);
  if (got == kClosed) return -1;
  if (got <= 0) return 0;
  BIO_write(in_, buf, static_cast<int>(got));
  return 1;
}

// Each round lets OpenSSL go as far as its input allows, sends what it produced, and only then
// looks at the result. The order matters: the client's last message, or the alert that explains a
// failure, is still in out_ when SSL_do_handshake returns.
bool TlsChannel::handshake(unsigned timeout_ticks) {
  if (!ssl_ || closed_) return false;
  plat::WaitLimit limit(timeout_ticks, plat::WaitKeys::kCtrlC);
  for (;;) {
    int rc = SSL_do_handshake(ssl_);
    if (!flush_out()) {
      fail("TLS: the connection failed during the handshake");
      return false;
    }
    if (rc == 1) {
      if (options_.verify && !options_.pin_sha256.empty() && !pin_matches()) return false;
      up_ = true;
      return true;
    }
    int err = SSL_get_error(ssl_, rc);
    // Over memory buffers, running out of input is the one result that waiting can cure; anything
    // else ends the handshake.
    if (err != SSL_ERROR_WANT_READ) {
      fail("TLS: " + std::string(SSL_get_verify_result(ssl_) != X509_V_OK ? "certificate verify failed: "
                                                                              : "handshake failed: ") +
           error_text(err));
      return false;
    }
    int in = pull_in();
    if (in < 0) {
      fail("TLS: handshake failed: the server closed the connection");
      return false;
    }
    if (in > 0) {
      // Any bytes restart the limit, so it measures the server's silence and not the length of the
      // handshake.
      limit.restart();
      continue;
    }
    if (limit.timed_out()) {
      fail("TLS: handshake failed: no answer from the server");
      return false;
    }
    if (limit.key_ends()) {
      fail("TLS: handshake abandoned");
      return false;
    }
    plat::wait_tick(inner().wait_fd());
  }
}

// Compares raw digest bytes, 32 for SHA-256, taken over the whole certificate, so a renewed
// certificate no longer matches even with the same key. SSL_get1_peer_certificate hands over a
// reference, which is released here.
bool TlsChannel::pin_matches() {
  X509* cert = SSL_get1_peer_certificate(ssl_);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  bool ok = cert && X509_digest(cert, EVP_sha256(), md, &len) == 1;
  if (cert) X509_free(cert);
  std::string got(reinterpret_cast<char*>(md), ok ? len : 0);
  if (ok && got == options_.pin_sha256) return true;
  fail("TLS: certificate verify failed: not the pinned certificate (the server's is sha256:" +
       fingerprint_text(got) + ")");
  return false;
}

std::string TlsChannel::description() const {
  if (!ssl_) return "";
  return std::string(SSL_get_version(ssl_)) + ", " + SSL_get_cipher_name(ssl_);
}

long TlsChannel::read(void* buf, size_t n) {
  if (!up_ || closed_) return kClosed;
  // One pull may bring only part of a TLS record, so SSL_read is tried again after each until it
  // yields data or the channel has nothing more for now.
  for (;;) {
    // SSL_read takes an int, so a larger request is cut to 1 << 30; the shift binds tighter than
    // the comparison.
    int rc = SSL_read(ssl_, buf, static_cast<int>(n > 1 << 30 ? 1 << 30 : n));
    flush_out();
    if (rc > 0) return rc;
    int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_ZERO_RETURN) {
      closed_ = true;  // the server ended TLS: a close like any other
      return kClosed;
    }
    if (err != SSL_ERROR_WANT_READ) {
      fail("TLS: " + error_text(err));
      return kClosed;
    }
    int in = pull_in();
    if (in < 0) {
      closed_ = true;
      return kClosed;
    }
    if (in == 0) return kNothingNow;
  }
}

bool TlsChannel::write(const void* buf, size_t n) {
  if (!up_ || closed_) return false;
  // SSL_write has no defined behaviour for a length of 0, so an empty write ends here.
  if (n == 0) return true;
  size_t off = 0;
  while (off < n) {
    int rc = SSL_write(ssl_, static_cast<const char*>(buf) + off, static_cast<int>(n - off));
    if (rc <= 0) {
      fail("TLS: " + error_text(SSL_get_error(ssl_, rc)));
      return false;
    }
    off += static_cast<size_t>(rc);
  }
  return flush_out();
}

bool link_start_tls(Link& link, const TlsOptions& options, unsigned timeout_ticks, std::string* description) {
  auto tls = std::make_unique<TlsChannel>(link.channel(), options);
  // Moving the unique_ptr does not move the object, so t still refers to the filter once the link
  // holds it.
  TlsChannel& t = *tls;
  link.push_filter(std::move(tls));
  if (!t.handshake(timeout_ticks)) return false;
  if (description) *description = t.description();
  return true;
}

// The prefix must be all lower or all upper case, and *bytes is left alone on failure. "AB:0F" at
// the start of the digits gives the bytes 0xAB and 0x0F.
bool parse_fingerprint(const std::string& text, std::string* bytes) {
  if (text.size() < 7 || (text.compare(0, 7, "sha256:") != 0 && text.compare(0, 7, "SHA256:") != 0)) return false;
  std::string hex;
  for (size_t i = 7; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    hex += c;
  }
  if (hex.size() != 64) return false;
  bytes->clear();
  for (size_t i = 0; i < 64; i += 2) bytes->push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return true;
}

std::string fingerprint_text(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: 0xAB splits into 10 and 11, giving "AB", while a negative
  // char would index before the table.
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ':';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

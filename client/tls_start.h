// TLS for the three line clients: the settings that ask for it, and its
// start, either at once (implicit TLS: the redirector's port 563, 995 or 465,
// or an address written "tls:HOST") or in the session after the protocol's
// own command (STARTTLS, STLS).
#pragma once

#include <functional>
#include <string>

#include "platform/link_env.h"
#include "link/tls_channel.h"


enum class TlsMode {
  kOff,       // a plain connection (the redirector did not ask for TLS)
  kImplicit,  // TLS from the first byte
  kStartTls,  // TLS started in the session by the client
};

struct TlsSettings {
  TlsMode mode = TlsMode::kOff;
  TlsOptions options;
  bool on = false;  // TLS runs on the link of this run (start_tls succeeded)
  std::string prefix;  // of the keys as the settings file writes them ("$" in zm_nntp.rc)
};

// Reads a setting: the value of `key` (with its colon) into `*value`.
using SettingReader = std::function<void(const std::string& key, std::string* value)>;

// The TLS settings through `get`, whose keys start with `prefix` ("" for
// zm_tcp.cfg, "$" for zm_nntp.rc): "tls:" (empty: as the redirector says;
// "starttls"; "implicit"), "tls_ca:" (a CA file instead of the system's
// trust store; a file that is not there is an error), "tls_host:" (the name
// to check instead of the redirector's host), "tls_fingerprint:" ("sha256:"
// and the certificate's SHA-256: accepted in place of a CA),
// "tls_verify:" ("off-INSECURE" alone turns the check off). False with
// `*error` set when a value is not understood.
bool read_tls_settings(const SettingReader& get, const std::string& prefix, TlsSettings* t,
                       std::string* error);

// What checked the server: "news.example.org verified by the system's trust
// store", "... by the CA file F (tls_ca:)", "the certificate is the pinned
// one (tls_fingerprint:)", or that nothing did.
std::string tls_checked_by(const TlsSettings& t);

// Puts TLS on `link` and runs the handshake; `t->on` tells it succeeded, and
// one line says what is secured ("TLS: TLSv1.3, TLS_AES_256_GCM_SHA384;
// localhost verified by the system's trust store"). On a failure the reason
// is shown in one line and the link carries nothing more; false.
bool start_tls(Link& link, TlsSettings* t);

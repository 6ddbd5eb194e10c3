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
};

// Reads a setting: the value of `key` (with its colon) into `*value`.
using SettingReader = std::function<void(const std::string& key, std::string* value)>;

// The TLS settings through `get`, whose keys start with `prefix` ("" for
// zm_tcp.cfg, "$" for zm_nntp.rc): "tls:" (empty: as the redirector says;
// "starttls"; "implicit"), "tls_ca:" (a CA file instead of the system's
// trust store), "tls_host:" (the name to check instead of the redirector's
// host), "tls_verify:" ("off-INSECURE" alone turns the check off). False with
// `*error` set when a value is not understood.
bool read_tls_settings(const SettingReader& get, const std::string& prefix, TlsSettings* t,
                       std::string* error);

// Puts TLS on `link` and runs the handshake; `t->on` tells it succeeded. On
// a failure the reason is shown in one line and the link carries nothing
// more; false.
bool start_tls(Link& link, TlsSettings* t);

// The Base64 form of `bytes` (for SMTP AUTH).
std::string base64(const std::string& bytes);

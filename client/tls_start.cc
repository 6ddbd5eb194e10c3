#include "client/tls_start.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "client/screen.h"
#include "link/link.h"
#include "platform/names.h"
#include "platform/text.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

bool read_tls_settings(const SettingReader& get, const std::string& prefix, TlsSettings* t,
                       std::string* error) {
  std::string mode, ca, host, verify;
  get(prefix + "tls:", &mode);
  get(prefix + "tls_ca:", &ca);
  get(prefix + "tls_host:", &host);
  get(prefix + "tls_verify:", &verify);
  mode = plat::lower(plat::trim(mode));
  verify = plat::trim(verify);
  t->mode = env(kLinkTlsVariable) == "1" ? TlsMode::kImplicit : TlsMode::kOff;
  if (mode == "starttls" && t->mode != TlsMode::kImplicit) {
    t->mode = TlsMode::kStartTls;
  } else if (mode == "implicit") {
    t->mode = TlsMode::kImplicit;
  } else if (!mode.empty() && mode != "starttls" && mode != "off") {
    *error = "Unknown value of " + prefix + "tls: " + mode + " (starttls, implicit or off)";
    return false;
  }
  if (mode == "off" && t->mode == TlsMode::kImplicit && env(kLinkTlsVariable) == "1") {
    *error = "The address asks for TLS, but " + prefix + "tls: is off";
    return false;
  }
  t->options.ca_file = plat::trim(ca);
  t->options.host = plat::trim(host).empty() ? env(kLinkHostVariable) : plat::trim(host);
  if (verify.empty() || plat::lower(verify) == "on") {
    t->options.verify = true;
  } else if (verify == "off-INSECURE") {
    t->options.verify = false;
  } else {
    *error = "Unknown value of " + prefix + "tls_verify: " + verify +
             " (only off-INSECURE turns the certificate check off)";
    return false;
  }
  if (t->mode != TlsMode::kOff && t->options.verify && t->options.host.empty()) {
    *error = "TLS: no host name to check the certificate against (set " + prefix + "tls_host:)";
    return false;
  }
  return true;
}

bool start_tls(Link& link, TlsSettings* t) {
  if (!t->options.verify) show("Warning: TLS without a certificate check (tls_verify: off-INSECURE)");
  if (!link_start_tls(link, t->options, link_timeout(link))) {
    show(link_fault(link));
    return false;
  }
  t->on = true;
  return true;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

/*
 * Reads the TLS settings and starts TLS on a link. read_tls_settings fills TlsSettings from the
 * keys and the link's environment variables and refuses unknown or contradictory values; start_tls
 * hands the resulting options to the link and reports the outcome on the screen. tls_checked_by
 * turns the same options into words for that report.
 */
#include "client/tls_start.h"

#include <cstdlib>

#include "client/screen.h"
#include "link/link.h"
#include "platform/file.h"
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
  t->prefix = prefix;
  std::string mode, ca, host, verify, pin;
  get(prefix + "tls:", &mode);
  get(prefix + "tls_fingerprint:", &pin);
  get(prefix + "tls_ca:", &ca);
  get(prefix + "tls_host:", &host);
  get(prefix + "tls_verify:", &verify);
  mode = plat::lower(plat::trim(mode));
  verify = plat::trim(verify);
  t->mode = env(kLinkTlsVariable) == "1" ? TlsMode::kImplicit : TlsMode::kOff;
  // The variable at "1" already gave kImplicit, which "starttls" does not lower: the chain then
  // falls through without an error.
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
  // Only "on" is compared without regard to case; "off-INSECURE" must match exactly, so "off" or
  // "OFF-INSECURE" is refused.
  if (verify.empty() || plat::lower(verify) == "on") {
    t->options.verify = true;
  } else if (verify == "off-INSECURE") {
    t->options.verify = false;
  } else {
    *error = "Unknown value of " + prefix + "tls_verify: " + verify +
             " (only off-INSECURE turns the certificate check off)";
    return false;
  }
  pin = plat::trim(pin);
  if (!pin.empty() && !parse_fingerprint(pin, &t->options.pin_sha256)) {
    *error = "Unknown value of " + prefix + "tls_fingerprint: " + pin +
             " (write sha256: and the 64 hex digits of the certificate's SHA-256)";
    return false;
  }
  // With a pin set or TLS off, a missing CA file does not fail the settings.
  if (t->mode != TlsMode::kOff && !t->options.ca_file.empty() && t->options.pin_sha256.empty() &&
      !plat::file_exists(t->options.ca_file)) {
    *error = "Cannot read " + prefix + "tls_ca: " + t->options.ca_file + " (no such file)";
    return false;
  }
  // The host may come from tls_host: or the link's variable; if both are empty, a check by name
  // has nothing to compare with, which matters only while the check is on and no pin is set.
  if (t->mode != TlsMode::kOff && t->options.verify && t->options.pin_sha256.empty() &&
      t->options.host.empty()) {
    *error = "TLS: no host name to check the certificate against (set " + prefix + "tls_host:)";
    return false;
  }
  return true;
}

std::string tls_checked_by(const TlsSettings& t) {
  const TlsOptions& o = t.options;
  // The order matters: with the check off, a pin or CA file that is also set is not named as the
  // check.
  if (!o.verify) return "the certificate is NOT checked (" + t.prefix + "tls_verify: off-INSECURE)";
  if (!o.pin_sha256.empty()) return "the certificate is the pinned one (" + t.prefix + "tls_fingerprint:)";
  return o.host + " verified by " +
         (o.ca_file.empty() ? std::string("the system's trust store")
                            : "the CA file " + o.ca_file + " (" + t.prefix + "tls_ca:)");
}

bool start_tls(Link& link, TlsSettings* t) {
  if (!t->options.verify) show("Warning: TLS without a certificate check (tls_verify: off-INSECURE)");
  std::string description;
  if (!link_start_tls(link, t->options, link_timeout(link), &description)) {
    show(link_fault(link));
    return false;
  }
  // Set only after the link reports success; a failed start leaves `on` as it was.
  t->on = true;
  show("TLS: " + description + "; " + tls_checked_by(*t));
  return true;
}

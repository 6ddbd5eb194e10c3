/*
 * Puts TLS and a login on the news link as the settings ask. The settings must be read first;
 * start_implicit_tls then belongs before the greeting and secure_session after it. They share
 * State: start_tls sets tls.on only once the handshake succeeded, and authinfo consults it before
 * sending anything. Failures are logged and returned as false, on which the caller ends the run.
 */
#include "news_ext/secure.h"

#include <memory>

#include "client/secret_command.h"
#include "news_ext/exchange.h"
#include "news_ext/log.h"
#include "news_ext/state.h"
#include "platform/text.h"
#include "spool/config.h"

namespace nx {

namespace {

// TLS on the link from here on; the handshake.
bool start_tls(State& s) {
  if (!s.tls.options.verify)
    log_line(s, "Warning: TLS without a certificate check (tls_verify: off-INSECURE)\n");
  // State owns the channel, so it outlives this call while the link works through it.
  s.tls_channel = std::make_unique<TlsChannel>(s.link.channel(), s.tls.options);
  s.link.push_filter(*s.tls_channel);
  if (!s.tls_channel->handshake(static_cast<unsigned>(s.link.timeout_ticks()))) {
    log_line(s, "!Error %s\n", s.tls_channel->fault().c_str());
    return false;
  }
  s.tls.on = true;
  log_line(s, "TLS: %s; %s\n", s.tls_channel->description().c_str(), tls_checked_by(s.tls).c_str());
  return true;
}

bool authinfo(State& s) {
  // Tested before AUTHINFO USER, so neither the name nor the password goes out when it fails.
  if (!s.tls.on && !s.auth_without_tls) {
    log_line(s, "!Error AUTHINFO: the password is not sent without TLS (tls: starttls, or"
                " authinfo_plaintext: allow-INSECURE)\n");
    return false;
  }
  std::string reply;
  send_cmd(s, "AUTHINFO USER " + s.auth_user);
  get_cmd(s, &reply);
  // 381 asks for the password. A server content with the name alone skips this step, and the test
  // for 281 below covers both cases because reply holds whichever answer came last.
  if (plat::reply_code(reply) == 381) {
    send_cmd(s, "AUTHINFO PASS " + s.auth_pass);
    get_cmd(s, &reply);
  }
  log_line(s, "%s\n", reply.c_str());
  if (plat::reply_code(reply) != 281) {
    log_line(s, "!Error AUTHINFO: the server refused the login %s\n", s.auth_user.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool read_secure_settings(State& s, const std::string& file, const std::string& text) {
  // Binds the settings text, so the readers of TLS keys and secrets need only pass a key.
  auto get = [&text](const std::string& key, std::string* v) { *v = cfg_value(text, key); };
  std::string error;
  if (!read_tls_settings(get, "", &s.tls, &error)) {
    log_line(s, "!Error %s in %s\n", error.c_str(), file.c_str());
    return false;
  }
  s.auth_user = cfg_value(text, "authinfo_user:");
  // The password only for a login, and from its command when one is set.
  auto secret = [&text](const std::string& key, std::string* v) { *v = cfg_secret_value(text, key); };
  if (!s.auth_user.empty() &&
      !read_secret(get, secret, "authinfo_pass:", "authinfo_pass_command:", &s.auth_pass, &error)) {
    log_line(s, "!Error %s in %s\n", error.c_str(), file.c_str());
    return false;
  }
  std::string plaintext = cfg_value(text, "authinfo_plaintext:");
  // Only the exact spelling sets the flag. Another non-empty value stops the run instead of being
  // ignored, so a typing error is noticed.
  s.auth_without_tls = plaintext == "allow-INSECURE";
  if (!plaintext.empty() && !s.auth_without_tls) {
    log_line(s, "!Error Unknown value of authinfo_plaintext: %s (only allow-INSECURE) in %s\n",
             plaintext.c_str(), file.c_str());
    return false;
  }
  // The warning is only logged; the settings still count as read.
  if (std::string warning = cfg_privacy_warning(file); !warning.empty())
    log_line(s, "%s\n", warning.c_str());
  return true;
}

// In the other modes this succeeds without touching the link.
bool start_implicit_tls(State& s) { return s.tls.mode != TlsMode::kImplicit || start_tls(s); }

bool secure_session(State& s) {
  if (s.tls.mode == TlsMode::kStartTls) {
    std::string reply;
    send_cmd(s, "STARTTLS");
    get_cmd(s, &reply);
    // 382 is the server's go-ahead for the handshake; on another code the run stops rather than
    // continuing unencrypted.
    if (plat::reply_code(reply) != 382) {
      log_line(s, "%s\n", reply.c_str());
      log_line(s, "!Error TLS: the server does not offer STARTTLS; nothing more is sent\n");
      return false;
    }
    if (!start_tls(s)) return false;
  }
  // The login comes after STARTTLS so that it travels encrypted. Without a user name the session
  // is ready as it stands.
  return s.auth_user.empty() || authinfo(s);
}

}  // namespace nx

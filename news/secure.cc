/*
 * Brings a session to the state in which commands may go out: TLS first, then the login.
 * news_session calls start_implicit_tls before it reads the greeting and secure_session after it.
 * In secure_session STARTTLS comes before authinfo, because authinfo looks at s.tls.on before it
 * sends the name or the password.
 */
#include "news/secure.h"

#include "client/screen.h"
#include "platform/text.h"

namespace {

Secured stop(NewsState& s, const std::string& why, ExitCode code) {
  show(why);
  s.status.note(code);
  return Secured::kStop;
}

Secured authinfo(NewsState& s) {
  if (!s.tls.on && !s.auth_without_tls)
    return stop(s, "AUTHINFO: the password is not sent without TLS ($tls: starttls, or"
                   " $authinfo_plaintext: allow-INSECURE)", kExitRefused);
  std::string reply;
  if (!s.net.send("AUTHINFO USER " + s.auth_user) || !s.net.read_line(&reply)) return Secured::kFailed;
  // 381 asks for the password. A server content with the name alone answers 281 at once, and PASS
  // is left out; the test below takes whichever reply came last.
  if (plat::leading_number(reply) == 381) {
    if (!s.net.send("AUTHINFO PASS " + s.auth_pass) || !s.net.read_line(&reply)) return Secured::kFailed;
  }
  show(reply);
  if (plat::leading_number(reply) != 281)
    return stop(s, "AUTHINFO: the server refused the login " + s.auth_user, kExitRefused);
  return Secured::kGoOn;
}

}  // namespace

Secured start_implicit_tls(NewsState& s) {
  if (s.tls.mode != TlsMode::kImplicit || start_tls(s.net.link(), &s.tls)) return Secured::kGoOn;
  s.status.note(kExitLink);
  return Secured::kStop;
}

Secured secure_session(NewsState& s) {
  if (s.tls.mode == TlsMode::kStartTls) {
    std::string reply;
    if (!s.net.send("STARTTLS") || !s.net.read_line(&reply)) return Secured::kFailed;
    if (plat::leading_number(reply) != 382) {
      show(reply);
      return stop(s, "TLS: the server does not offer STARTTLS; nothing more is sent", kExitRefused);
    }
    if (!start_tls(s.net.link(), &s.tls)) {
      s.status.note(kExitLink);
      return Secured::kStop;
    }
  }
  if (!s.auth_user.empty()) return authinfo(s);
  return Secured::kGoOn;
}

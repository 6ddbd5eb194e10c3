/*
 * Runs one session in a fixed order: TLS from the first byte, greeting, STARTTLS and login,
 * compression, posting, configuration file, QUIT. Trouble noted in s.status returns kNone;
 * kDataLink is kept for a lost link.
 */
#include "news/session.h"

#include "client/screen.h"
#include "news/compress.h"
#include "news/config.h"
#include "news/post.h"
#include "news/secure.h"
#include "platform/text.h"

ClientError news_session(NewsState& s) {
  if (!s.settings_error.empty()) {
    show(s.settings_error);
    s.status.note(kExitLocal);
    return ClientError::kNone;
  }
  if (start_implicit_tls(s) == Secured::kStop) return ClientError::kNone;
  std::string greeting;
  if (!s.net.read_line(&greeting)) return ClientError::kDataLink;
  show(greeting);
  long code = plat::leading_number(greeting);
  // Any other greeting skips every step below and goes straight to QUIT, with the refusal noted.
  if (code != 200 && code != 201) s.status.note(kExitRefused);
  if (code == 200 || code == 201) {
    Secured secured = secure_session(s);
    if (secured == Secured::kFailed) return ClientError::kDataLink;
    if (secured == Secured::kStop) return ClientError::kNone;
  }
  // A check ends here, ahead of compression and posting, so the server only sees the capability
  // request and QUIT.
  if ((code == 200 || code == 201) && s.check) {
    if (!show_offers(s.net, "CAPABILITIES", "101")) return ClientError::kDataLink;
    show(std::string("Check: the server greets with ") + std::to_string(code) +
         (code == 200 ? " (posting allowed)" : " (no posting)") + (s.tls.on ? " over TLS" : "") +
         "; nothing posted or fetched");
    s.net.quit("\nQUIT... ");
    return ClientError::kNone;
  }
  if ((code == 200 || code == 201) && s.compress && !start_compression(s)) return ClientError::kDataLink;
  if (code == 200)
    if (ClientError e = post_all(s); e != ClientError::kNone) return e;
  if ((code == 200 || code == 201) && !process_configuration(s)) return ClientError::kDataLink;
  if (s.quit_quietly)
    s.net.quit_quietly();
  else
    s.net.quit("\nQUIT... ");
  return ClientError::kNone;
}

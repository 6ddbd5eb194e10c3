// TLS and login of the news session, when zm_nntp.rc asks for them: TLS from
// the first byte (the redirector's port 563 or a "tls:" address), STARTTLS
// after the greeting ("$tls: starttls"), and AUTHINFO USER/PASS with
// "$authinfo_user:" and "$authinfo_pass:".
#pragma once

#include "news/state.h"

// What the secure steps came to.
enum class Secured {
  kGoOn,    // the session goes on
  kStop,    // refused or TLS failed: the line was shown; nothing more is sent
  kFailed,  // the link failed
};

// Before the greeting: the handshake of TLS from the first byte.
Secured start_implicit_tls(NewsState& s);

// After a greeting that admits the session: STARTTLS when asked for, then
// AUTHINFO when a login is set. A refused login is exit code 2.
Secured secure_session(NewsState& s);

// TLS and login of the extended news client, from the keys of zm_tcp.cfg
// that the other clients read: TLS from the first byte (the redirector's
// port 563 or a "tls:" address, or "tls: implicit"), STARTTLS after the
// greeting ("tls: starttls"), certificates checked by the trust store,
// "tls_ca:" or a "tls_fingerprint:" pin, and AUTHINFO USER/PASS
// ("authinfo_user:", "authinfo_pass:" or "authinfo_pass_command:"). TLS sits between the serial-port layer and the
// connection; once asked for, nothing goes out in the clear: a failure ends
// the run.
#pragma once

#include <string>

namespace nx {

struct State;

// The exit code of a settings file whose TLS or login keys are not
// understood (nothing is sent).
constexpr int kExitSettings = 4;

// Reads the TLS and login keys of the settings text `text` (of the file
// `file`, named in the warning about a password others can read). False
// (logged) when a value is not understood.
bool read_secure_settings(State& s, const std::string& file, const std::string& text);

// Before the greeting: the handshake of TLS from the first byte. False
// (logged) when it failed.
bool start_implicit_tls(State& s);

// After a greeting that admits the session: STARTTLS when asked for, then
// AUTHINFO when a login is set. False (logged) when the session must end
// here: TLS failed or was not offered, or the login was refused or would
// have gone in the clear.
bool secure_session(State& s);

}  // namespace nx

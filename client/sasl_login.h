// A SASL login over a line protocol (SMTP AUTH, POP3 AUTH): the exchange of
// client/sasl.h framed in the protocol's lines, Base64 both ways.
#pragma once

#include <string>
#include <vector>

#include "client/line_client.h"
#include "client/sasl.h"

// How a protocol writes its side of the exchange.
struct SaslFraming {
  const char* challenge;    // the start of a challenge line: "334" (SMTP), "+" (POP3)
  const char* success;      // the start of the success reply: "235" (SMTP), "+OK" (POP3)
  size_t longest_command;   // an AUTH line with its initial response longer
                            // than this waits for the first challenge instead
};

enum class SaslOutcome {
  kAccepted,    // the server took the login (and, for SCRAM, proved itself)
  kRefused,     // the server refused it; `*reply` is its line
  kAborted,     // the client gave up the exchange; `*reply` says why
  kLinkFailed,  // the link failed
};

// Runs "AUTH MECH [initial response]" and the exchange. `nonce` as for
// SaslExchange. What the server says is not shown here: `*reply` is its
// last line (or the client's reason), for the caller to show.
SaslOutcome sasl_login(LineClient& net, const SaslFraming& framing, SaslMech mech,
                       const SaslCredentials& credentials, const std::string& nonce, std::string* reply);

// The mechanism of a login: the one `auth` names (a name of sasl_from_name),
// or with "AUTO" the strongest of `offered` that the credentials allow.
// False with `*refusal` set to the line that ends the session when none may
// be used: a password or token would go in plain text while
// `secret_may_go` is false ("AUTH: the password is not sent without TLS
// (tls: starttls, or KEY allow-INSECURE)", KEY being `plaintext_key`), or
// the server offers nothing that fits.
bool sasl_pick(const std::string& auth, const std::vector<std::string>& offered, const SaslCredentials& c,
               bool secret_may_go, const std::string& plaintext_key, SaslMech* mech, std::string* refusal);

// The line that ends a login the server refused or the client gave up.
std::string sasl_failure_line(SaslOutcome outcome, SaslMech mech, const std::string& login,
                              const std::string& reply);

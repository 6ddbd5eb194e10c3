// A SASL login over a line protocol (SMTP AUTH, POP3 AUTH): the exchange of
// client/sasl.h framed in the protocol's lines, Base64 both ways.
#pragma once

#include <string>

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

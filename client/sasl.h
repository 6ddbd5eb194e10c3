// SASL for the mail clients' logins (SMTP AUTH, POP3 AUTH): the mechanisms
// PLAIN, LOGIN, SCRAM-SHA-256, XOAUTH2 and OAUTHBEARER as pure exchanges of
// decoded challenges for responses, with no link in sight. The protocol
// code wraps them in its own lines ("AUTH MECH initial", "334 ..." or
// "+ ...", Base64 both ways).
#pragma once

#include <string>
#include <vector>

enum class SaslMech { kPlain, kLogin, kScramSha256, kXOAuth2, kOAuthBearer };

// What a login may use. Only the fields a mechanism needs are read.
struct SaslCredentials {
  std::string login;
  std::string password;  // PLAIN, LOGIN, SCRAM-SHA-256
  std::string token;     // XOAUTH2, OAUTHBEARER (from oauth_token_command:)
  std::string host;      // OAUTHBEARER: the server's host name and port
  int port = 0;
};

// The mechanism's name on the wire ("SCRAM-SHA-256").
const char* sasl_name(SaslMech m);
// The mechanism named `name` (any capitals); false when it is none of ours.
bool sasl_from_name(const std::string& name, SaslMech* m);
// Whether the mechanism hands the server a secret that anyone reading the
// connection could use (a password or a bearer token): such a mechanism
// goes only over TLS.
bool sasl_sends_secret(SaslMech m);

// The strongest mechanism among `offered` (names as the server lists them)
// that the credentials allow: with a token OAUTHBEARER, then XOAUTH2; with a
// password SCRAM-SHA-256, then (only when `secret_may_go`) PLAIN, then LOGIN.
// False when none fits.
bool sasl_choose(const std::vector<std::string>& offered, const SaslCredentials& c,
                 bool secret_may_go, SaslMech* m);

// One login by one mechanism. start() gives the initial response; each
// challenge of the server is answered by step(). The server's last word
// ("235", "+OK") ends the exchange, and finished() then says whether the
// client is satisfied (SCRAM: the server proved that it knows the password).
class SaslExchange {
 public:
  enum class Step {
    kRespond,  // send `*response`
    kAbort,    // the challenge makes no sense or the server failed its proof:
               // cancel ("*"); `*response` is the reason, for the screen
  };

  // `client_nonce` is for SCRAM (random printable characters without ",");
  // tests pass the published example's.
  SaslExchange(SaslMech m, const SaslCredentials& c, const std::string& client_nonce);

  // The initial response (sent with the AUTH command; it may be empty, which
  // the protocols write "=").
  std::string start();
  Step step(const std::string& challenge, std::string* response);
  // Whether the exchange may count as done when the server says success.
  bool finished() const;

 private:
  SaslMech mech_;
  SaslCredentials cred_;
  std::string nonce_;
  int round_ = 0;
  std::string client_first_bare_;
  std::string expected_server_signature_;
  bool server_verified_ = false;
};

// A fresh client nonce for SCRAM from the system's random source.
std::string sasl_nonce();

// Base64 both ways; decode gives false for text that is not Base64.
std::string base64(const std::string& bytes);
bool base64_decode(const std::string& text, std::string* bytes);

// How it works: each mechanism is a short script of rounds. PLAIN and the
// two OAuth mechanisms say everything in the initial response; LOGIN
// answers its two prompts with the login and the password; SCRAM-SHA-256
// sends its nonce, answers the server's salt and iteration count with the
// proof, and checks the server's signature in the last round. An OAuth
// server that refuses the token sends an error challenge, which is answered
// as the mechanism says (an empty response, or ^A) so that the server ends
// the exchange with its refusal.
#include "client/sasl.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/names.h"
#include "platform/text.h"

namespace {

constexpr long kMostScramIterations = 1000000;  // a bound on the work a server can ask

// Gives the raw 32 bytes, not hex text. They may hold zero bytes, so the string is built with an
// explicit length.
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string sha256(const std::string& data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// "=" and "," written as SCRAM's escapes.
std::string scram_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    // A bare comma would end the attribute early: the login "a,b=c" goes out as "a=2Cb=3Dc".
    if (c == '=') out += "=3D";
    else if (c == ',') out += "=2C";
    else out += c;
  }
  return out;
}

// The value of attribute `a` ("r", "s", "i", "v", "e") of a SCRAM message;
// false when it is not there.
bool attribute(const std::string& message, char a, std::string* value) {
  size_t at = 0;
  // With "<=" an empty message, or a comma at the very end, still gives one last empty part, which
  // the length test below passes over.
  while (at <= message.size()) {
    size_t end = message.find(',', at);
    std::string part = message.substr(at, end == std::string::npos ? end : end - at);
    // Only the first "=" divides name from value, so Base64 padding survives: in
    // "r=ab,s=QQ==,i=4096" the attribute s is "QQ==". The first match wins when a name comes
    // twice.
    if (part.size() >= 2 && part[0] == a && part[1] == '=') {
      *value = part.substr(2);
      return true;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

const char* sasl_name(SaslMech m) {
  switch (m) {
    case SaslMech::kPlain: return "PLAIN";
    case SaslMech::kLogin: return "LOGIN";
    case SaslMech::kScramSha256: return "SCRAM-SHA-256";
    case SaslMech::kXOAuth2: return "XOAUTH2";
    case SaslMech::kOAuthBearer: return "OAUTHBEARER";
  }
  return "";
}

bool sasl_from_name(const std::string& name, SaslMech* m) {
  // The loop compares against sasl_name, so the wire names are spelled in one place only. `*m`
  // keeps its old value when nothing matches.
  for (SaslMech c : {SaslMech::kPlain, SaslMech::kLogin, SaslMech::kScramSha256, SaslMech::kXOAuth2,
                     SaslMech::kOAuthBearer})
    if (plat::upper(name) == sasl_name(c)) {
      *m = c;
      return true;
    }
  return false;
}

bool sasl_sends_secret(SaslMech m) { return m != SaslMech::kScramSha256; }

bool sasl_choose(const std::vector<std::string>& offered, const SaslCredentials& c, bool secret_may_go,
                 SaslMech* m) {
  std::vector<SaslMech> order;
  // A token rules out the password mechanisms altogether, even when the server offers no OAuth
  // one. With neither token nor password the order stays empty and the result is false.
  if (!c.token.empty()) order = {SaslMech::kOAuthBearer, SaslMech::kXOAuth2};
  else if (!c.password.empty()) order = {SaslMech::kScramSha256, SaslMech::kPlain, SaslMech::kLogin};
  // Our order is the outer loop, so the order in which the server lists its mechanisms has no
  // influence.
  for (SaslMech want : order) {
    if (sasl_sends_secret(want) && !secret_may_go) continue;
    for (const std::string& o : offered)
      if (plat::upper(o) == sasl_name(want)) {
        *m = want;
        return true;
      }
  }
  return false;
}

SaslExchange::SaslExchange(SaslMech m, const SaslCredentials& c, const std::string& client_nonce)
    : mech_(m), cred_(c), nonce_(client_nonce) {}

std::string SaslExchange::start() {
  switch (mech_) {
    case SaslMech::kPlain:
      // The zero bytes are added as characters, because a literal "\0" would convert to an empty
      // string. The first one follows an empty authorization name: the login acts for itself.
      return std::string(1, '\0') + cred_.login + '\0' + cred_.password;
    case SaslMech::kLogin:
      return "";
    case SaslMech::kScramSha256:
      // Kept because step() signs exactly these bytes again; start() must therefore run before the
      // first step().
      client_first_bare_ = "n=" + scram_name(cred_.login) + ",r=" + nonce_;
      // The prefix "n,," says that there is no channel binding and no separate authorization name.
      // The final message repeats it in Base64.
      return "n,," + client_first_bare_;
    case SaslMech::kXOAuth2:
      // The literal is split after \x01 because the "a" of "auth" is a hex digit and would be read
      // as part of the escape.
      return "user=" + cred_.login + "\x01" "auth=Bearer " + cred_.token + "\x01\x01";
    case SaslMech::kOAuthBearer:
      return "n,a=" + scram_name(cred_.login) + ",\x01host=" + cred_.host + "\x01port=" +
             std::to_string(cred_.port) + "\x01" "auth=Bearer " + cred_.token + "\x01\x01";
  }
  return "";
}

SaslExchange::Step SaslExchange::step(const std::string& challenge, std::string* response) {
  // Counts challenges from 1, so each object serves one login only.
  ++round_;
  switch (mech_) {
    case SaslMech::kPlain:
      *response = "the server asked more than PLAIN says";
      return Step::kAbort;
    case SaslMech::kLogin:
      // The prompts are answered by position and their text is not looked at: first the login,
      // then the password.
      if (round_ > 2) {
        *response = "the server asked more than LOGIN says";
        return Step::kAbort;
      }
      *response = round_ == 1 ? cred_.login : cred_.password;
      return Step::kRespond;
    case SaslMech::kXOAuth2:
      // An error report (JSON); the empty response lets the server refuse.
      response->clear();
      return Step::kRespond;
    case SaslMech::kOAuthBearer:
      *response = "\x01";
      return Step::kRespond;
    case SaslMech::kScramSha256:
      break;
  }
  if (round_ == 1) {
    std::string nonce, salt_b64, iterations, salt;
    // The server's nonce must begin with ours and add something of its own: to "abc" the answer
    // "abcXY" passes, while "abc" or "xyzXY" aborts. This ties the challenge to this login and not
    // to an earlier one.
    if (!attribute(challenge, 'r', &nonce) || !attribute(challenge, 's', &salt_b64) ||
        !attribute(challenge, 'i', &iterations) || !base64_decode(salt_b64, &salt) ||
        nonce.compare(0, nonce_.size(), nonce_) != 0 || nonce.size() <= nonce_.size()) {
      *response = "the server's SCRAM challenge makes no sense";
      return Step::kAbort;
    }
    // Nine digits at most keep std::stol within a 32-bit long, so it cannot throw. Other text
    // becomes 0 and fails the range check below.
    bool digits = !iterations.empty() && iterations.size() <= 9 &&
                  iterations.find_first_not_of("0123456789") == std::string::npos;
    long i = digits ? std::stol(iterations) : 0;
    if (i < 1 || i > kMostScramIterations) {
      *response = "the server asks SCRAM for " + iterations + " iterations";
      return Step::kAbort;
    }
    unsigned char salted[SHA256_DIGEST_LENGTH];
    // The password is used only here; both the client's proof and the server's expected signature
    // derive from these 32 bytes.
    PKCS5_PBKDF2_HMAC(cred_.password.data(), static_cast<int>(cred_.password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      static_cast<int>(i), EVP_sha256(), sizeof salted, salted);
    std::string salted_password(reinterpret_cast<char*>(salted), sizeof salted);
    std::string client_key = hmac(salted_password, "Client Key");
    // "biws" is the Base64 of "n,,", the prefix that start() sent; the two must change together.
    std::string without_proof = "c=biws,r=" + nonce;
    // Both sides sign this text, so it must match byte for byte: the challenge goes in as
    // received, not rebuilt from its attributes.
    std::string auth_message = client_first_bare_ + "," + challenge + "," + without_proof;
    // The key here is the hash of the client key. The server can undo the XOR below with the same
    // signature, hash the client key it gets and compare, without the password crossing the link.
    std::string signature = hmac(sha256(client_key), auth_message);
    std::string proof = client_key;
    for (size_t k = 0; k < proof.size(); ++k) proof[k] = static_cast<char>(proof[k] ^ signature[k]);
    // Worked out now, while the salted password and the signed text are at hand; the next round
    // only compares.
    expected_server_signature_ = hmac(hmac(salted_password, "Server Key"), auth_message);
    *response = without_proof + ",p=" + base64(proof);
    return Step::kRespond;
  }
  std::string verifier, signature, error;
  // Only the second challenge may carry the signature; a later one ends in the abort below.
  if (round_ == 2 && attribute(challenge, 'v', &verifier) && base64_decode(verifier, &signature) &&
      signature == expected_server_signature_) {
    server_verified_ = true;
    // The signature arrived as a challenge, so the server awaits an answer, even an empty one,
    // before it reports success.
    response->clear();
    return Step::kRespond;
  }
  *response = attribute(challenge, 'e', &error) ? "the server's SCRAM error: " + error
                                                : "the server could not prove that it knows the password";
  return Step::kAbort;
}

// For SCRAM a success reported before the signature was checked is not enough; the other
// mechanisms give the client nothing to check.
bool SaslExchange::finished() const { return mech_ != SaslMech::kScramSha256 || server_verified_; }

std::string sasl_nonce() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char bytes[24];
  RAND_bytes(bytes, sizeof bytes);
  std::string nonce;
  // 256 is a multiple of 64, so each character is equally likely. The set has no comma, which
  // would end the nonce's attribute.
  for (unsigned char b : bytes) nonce += kChars[b % 64];
  return nonce;
}

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock also writes a closing zero byte, hence the 1 more: for one byte of input 4 *
  // (3 / 3) + 1 = 5, cut back to 4 below.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool base64_decode(const std::string& text, std::string* bytes) {
  std::string t = plat::trim(text);
  // Empty text passes and gives no bytes, so a challenge without text is not an error.
  if (t.size() % 4 != 0) return false;
  std::string out(t.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n);
  for (size_t k = t.size(); k > 0 && t[k - 1] == '='; --k) --len;  // DecodeBlock counts padding
  out.resize(len);
  *bytes = out;
  return true;
}

/*
 * Chooses a login mechanism and runs it over the line connection, carrying Base64 text between the
 * server and a SaslExchange until the login is accepted, refused or given up, or the link fails.
 * The login loop uses whatever mechanism it is handed, so the rule that no secret goes out without
 * permission is kept earlier, in the choice. After a login, `reply` holds the server's last line
 * or, when it was given up, the reason, which the failure line shows.
 */
#include "client/sasl_login.h"

#include "platform/names.h"

namespace {

constexpr int kMostRounds = 8;  // more challenges than any mechanism of ours has

// Only the line is raised to capitals, so `prefix` must already be in capitals.
bool starts_with(const std::string& line, const char* prefix) {
  return plat::upper(line.substr(0, std::string(prefix).size())) == prefix;
}

}  // namespace

SaslOutcome sasl_login(LineClient& net, const SaslFraming& framing, SaslMech mech,
                       const SaslCredentials& credentials, const std::string& nonce, std::string* reply) {
  SaslExchange exchange(mech, credentials, nonce);
  std::string command = std::string("AUTH ") + sasl_name(mech);
  std::string initial;
  bool initial_due = mech != SaslMech::kLogin;
  if (initial_due) {
    initial = exchange.start();
    std::string line = command + " " + (initial.empty() ? std::string("=") : base64(initial));
    // An initial response that would make the command too long stays due: the bare command goes
    // out, and the response answers the first challenge.
    if (line.size() <= framing.longest_command) {
      command = line;
      initial_due = false;
    }
  }
  if (!net.send(command)) return SaslOutcome::kLinkFailed;
  for (int round = 0;; ++round) {
    if (!net.read_line(reply)) return SaslOutcome::kLinkFailed;
    if (starts_with(*reply, framing.success)) {
      if (exchange.finished()) return SaslOutcome::kAccepted;
      *reply = "the server did not prove that it knows the password";
      return SaslOutcome::kAborted;
    }
    size_t prefix = std::string(framing.challenge).size();
    // The prefix must stand alone or before a space: with "334" the line "334 abc" is a challenge,
    // "3345" is not.
    bool challenge = starts_with(*reply, framing.challenge) &&
                     (reply->size() == prefix || (*reply)[prefix] == ' ');
    if (!challenge) return SaslOutcome::kRefused;
    std::string response;
    // This challenge only asks for the initial response, so its text is not decoded and the
    // exchange does not count it as a round.
    if (initial_due) {
      response = initial;
      initial_due = false;
    } else {
      std::string decoded;
      std::string text = reply->size() > prefix ? reply->substr(prefix + 1) : "";
      // The limit is tested first, so the exchange never sees a challenge past it. `response` is
      // then still empty, and the general reason below is used.
      SaslExchange::Step step = round >= kMostRounds || !base64_decode(text, &decoded)
                                    ? SaslExchange::Step::kAbort
                                    : exchange.step(decoded, &response);
      if (round >= kMostRounds || step == SaslExchange::Step::kAbort) {
        std::string why = response.empty() ? "the server's challenge makes no sense" : response;
        // "*" cancels; the server's answer to it is read and dropped.
        if (!net.send("*") || !net.read_line(reply)) return SaslOutcome::kLinkFailed;
        *reply = why;
        return SaslOutcome::kAborted;
      }
    }
    if (!net.send(base64(response))) return SaslOutcome::kLinkFailed;
  }
}

bool sasl_pick(const std::string& auth, const std::vector<std::string>& offered, const SaslCredentials& c,
               bool secret_may_go, const std::string& plaintext_key, SaslMech* mech, std::string* refusal) {
  std::string plaintext =
      "AUTH: the password is not sent without TLS (tls: starttls, or " + plaintext_key + " allow-INSECURE)";
  if (auth != "AUTO") {
    // A mechanism named in the setting is not compared with the server's offers; the server itself
    // refuses one it lacks.
    if (!sasl_from_name(auth, mech)) {
      *refusal = "AUTH: unknown mechanism " + auth;
      return false;
    }
    if (!sasl_sends_secret(*mech) || secret_may_go) return true;
    *refusal = plaintext;
    return false;
  }
  if (sasl_choose(offered, c, secret_may_go, mech)) return true;
  // This second try only finds out whether the missing permission was the sole obstacle, so that
  // the refusal can say so. The mechanism it leaves in `*mech` is not to be used.
  if (!secret_may_go && sasl_choose(offered, c, true, mech)) {
    *refusal = plaintext;
    return false;
  }
  std::string list;
  for (const std::string& m : offered) list += " " + m;
  *refusal = "AUTH: the server offers no mechanism that can be used (offered:" +
             (list.empty() ? std::string(" none") : list) + ")";
  return false;
}

std::string sasl_failure_line(SaslOutcome outcome, SaslMech mech, const std::string& login,
                              const std::string& reply) {
  if (outcome == SaslOutcome::kAborted) return "AUTH: " + std::string(sasl_name(mech)) + " given up: " + reply;
  return "AUTH: the server refused the login " + login + " (" + sasl_name(mech) + ")";
}

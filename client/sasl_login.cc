#include "client/sasl_login.h"

#include "platform/names.h"

namespace {

constexpr int kMostRounds = 8;  // more challenges than any mechanism of ours has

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
    bool challenge = starts_with(*reply, framing.challenge) &&
                     (reply->size() == prefix || (*reply)[prefix] == ' ');
    if (!challenge) return SaslOutcome::kRefused;
    std::string response;
    if (initial_due) {
      response = initial;
      initial_due = false;
    } else {
      std::string decoded;
      std::string text = reply->size() > prefix ? reply->substr(prefix + 1) : "";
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

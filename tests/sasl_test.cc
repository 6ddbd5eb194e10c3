// The SASL core of the mail clients' logins: each mechanism's responses to
// the server's challenges, SCRAM-SHA-256 by the published example exchange,
// and the choice of the strongest mechanism a server offers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/sasl.h"
#include "client/secret_command.h"

namespace {

TEST(Base64, BothWays) {
  // The explicit length 11 keeps the zero bytes, at which a plain C string would end. The sizes 0,
  // 11, 3 and 2 cover empty input, text without padding and text ending in one "=".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {std::string("\0joe\0pw#1 x", 11), "AGpvZQBwdyMxIHg="}, {"joe", "am9l"}, {"jo", "am8="}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(text, base64(bytes));
    std::string back;
    EXPECT_TRUE(base64_decode(text, &back)) << text;
    EXPECT_EQ(bytes, back) << text;
  }
  std::string out;
  // One fault each: a length that is no multiple of four, a character outside the alphabet, and
  // padding with data after it. Only the refusal is checked, not what is left in `out`.
  for (const char* bad : {"abc", "a*cd", "====x"}) EXPECT_FALSE(base64_decode(bad, &out)) << bad;
}

// The example exchange of RFC 7677 (user "user", password "pencil").
const char kNonce[] = "rOprNGfwEbeRWgbNEkqO";
// The server's nonce must begin with kNonce and add characters of its own; s is the salt in
// base64, i the iteration count.
const char kServerFirst[] =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// "biws" is base64 of "n,,", the header that start() sent, repeated here so that the proof in p
// covers it.
const char kClientFinal[] =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
    "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
const char kServerFinal[] = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

SaslCredentials pencil() {
  SaslCredentials c;
  c.login = "user";
  c.password = "pencil";
  return c;
}

// The nonce is passed in rather than drawn at random, so the proof can be compared byte for byte.
// The calls build on each other: start(), the server's first message, then its final one.
TEST(Scram, PublishedExampleExchange) {
  SaslExchange x(SaslMech::kScramSha256, pencil(), kNonce);
  EXPECT_EQ("n,,n=user,r=rOprNGfwEbeRWgbNEkqO", x.start());
  std::string response;
  ASSERT_EQ(SaslExchange::Step::kRespond, x.step(kServerFirst, &response));
  EXPECT_EQ(kClientFinal, response);
  EXPECT_FALSE(x.finished()) << "not before the server has proved itself";
  // A signature that checks out is still answered, with an empty response, and only this step
  // makes finished() true.
  ASSERT_EQ(SaslExchange::Step::kRespond, x.step(kServerFinal, &response));
  EXPECT_EQ("", response);
  EXPECT_TRUE(x.finished());
}

TEST(Scram, ServersThatCannotProveThemselvesAreLeft) {
  struct Case {
    const char* server_first;
    const char* server_final;  // nullptr: the first challenge is refused already
    const char* why;
  };
  // In order: a nonce that doesn't begin with ours, one to which the server added nothing, a
  // missing iteration count, and a count too large to accept. Then a signature with its first four
  // characters changed, which still decodes to the full length, so only the comparison can refuse
  // it, and an error sent by the server in place of a signature.
  const Case cases[] = {
      {"r=someoneElsesNonce,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", nullptr, "makes no sense"},
      {"r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", nullptr, "makes no sense"},
      {"r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==", nullptr, "makes no sense"},
      {"r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=999999999", nullptr, "iterations"},
      {kServerFirst, "v=AAAATRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", "could not prove"},
      {kServerFirst, "e=invalid-proof", "invalid-proof"},
  };
  for (const Case& c : cases) {
    SaslExchange x(SaslMech::kScramSha256, pencil(), kNonce);
    x.start();
    std::string response;
    SaslExchange::Step first = x.step(c.server_first, &response);
    if (c.server_final) {
      ASSERT_EQ(SaslExchange::Step::kRespond, first) << c.server_first;
      EXPECT_EQ(SaslExchange::Step::kAbort, x.step(c.server_final, &response)) << c.server_final;
    } else {
      EXPECT_EQ(SaslExchange::Step::kAbort, first) << c.server_first;
    }
    // On kAbort the response holds the reason for the user, not bytes for the server.
    EXPECT_NE(std::string::npos, response.find(c.why)) << response;
    EXPECT_FALSE(x.finished());
  }
}

TEST(Sasl, InitialResponsesAndPrompts) {
  SaslCredentials c;
  c.login = "joe@example.org";
  c.password = "pw";
  c.token = "tok";
  c.host = "mail.example.org";
  c.port = 587;
  struct Case {
    SaslMech mech;
    std::string initial;
    std::vector<std::string> answers;  // to challenges "a", "b", ...
  };
  // The literals are split before "auth" because "a" is a hex digit and would be read as part of
  // the \x01 escape. PLAIN's length is 1 + 15 + 1 + 2 = 19.
  const Case cases[] = {
      {SaslMech::kPlain, std::string("\0joe@example.org\0pw", 19), {}},
      {SaslMech::kLogin, "", {"joe@example.org", "pw"}},
      {SaslMech::kXOAuth2, "user=joe@example.org\x01" "auth=Bearer tok\x01\x01", {""}},
      {SaslMech::kOAuthBearer,
       "n,a=joe@example.org,\x01host=mail.example.org\x01port=587\x01" "auth=Bearer tok\x01\x01", {"\x01"}},
  };
  for (const Case& k : cases) {
    SaslExchange x(k.mech, c, "");
    EXPECT_EQ(k.initial, x.start()) << sasl_name(k.mech);
    for (const std::string& want : k.answers) {
      std::string response;
      // Each step gets the same challenge, so LOGIN has to tell login from password by the order
      // of the prompts, not their text. For the two token mechanisms it is the server's error
      // report, which needs a reply before the server ends the exchange; finished() therefore does
      // not mean that the login succeeded.
      ASSERT_EQ(SaslExchange::Step::kRespond, x.step("{\"status\":\"401\"}", &response));
      EXPECT_EQ(want, response) << sasl_name(k.mech);
    }
    EXPECT_TRUE(x.finished());
  }
  SaslExchange plain(SaslMech::kPlain, c, "");
  plain.start();
  std::string response;
  // PLAIN has said everything in its initial response, so a further challenge ends the exchange.
  EXPECT_EQ(SaslExchange::Step::kAbort, plain.step("more?", &response));
}

TEST(Sasl, StrongestOfferedMechanism) {
  SaslCredentials password, token;
  password.password = "pw";
  token.token = "tok";
  struct Case {
    std::vector<std::string> offered;
    const SaslCredentials* c;
    bool secret_may_go;  // TLS is up (or plain text is allowed)
    bool found;
    SaslMech want;
  };
  // Without secret_may_go only SCRAM remains, as it proves the password without sending it. A
  // token selects the token mechanisms and a password the others, and names match in either case.
  // Where found is false, `want` is only a filler.
  const Case cases[] = {
      {{"PLAIN", "LOGIN", "SCRAM-SHA-256"}, &password, true, true, SaslMech::kScramSha256},
      {{"plain", "login"}, &password, true, true, SaslMech::kPlain},
      {{"LOGIN"}, &password, true, true, SaslMech::kLogin},
      {{"PLAIN", "LOGIN"}, &password, false, false, SaslMech::kPlain},
      {{"PLAIN", "SCRAM-SHA-256"}, &password, false, true, SaslMech::kScramSha256},
      {{"XOAUTH2", "OAUTHBEARER", "PLAIN"}, &token, true, true, SaslMech::kOAuthBearer},
      {{"XOAUTH2", "PLAIN"}, &token, true, true, SaslMech::kXOAuth2},
      {{"XOAUTH2"}, &token, false, false, SaslMech::kPlain},
      {{"XOAUTH2", "OAUTHBEARER"}, &password, true, false, SaslMech::kPlain},
      {{"CRAM-MD5"}, &password, true, false, SaslMech::kPlain},
  };
  for (const Case& k : cases) {
    SaslMech got = SaslMech::kPlain;
    EXPECT_EQ(k.found, sasl_choose(k.offered, *k.c, k.secret_may_go, &got)) << k.offered[0];
    if (k.found) {
      EXPECT_EQ(sasl_name(k.want), std::string(sasl_name(got))) << k.offered[0];
    }
  }
}

TEST(SecretCommand, FirstLineOrAnErrorThatShowsNothing) {
  // The doubled backslashes leave the escapes for the shell's printf to interpret. The line end,
  // CR included, is cut off, and output without one is accepted. A failing exit code discards what
  // was printed, and an empty first line is not skipped in favour of the second. "$$" is the
  // shell's own process id, so that command ends itself by a signal.
  struct Case {
    const char* command;
    bool ok;
    const char* secret_or_error;
  } const cases[] = {
      {"printf 'pw#1 x\\r\\nsecond line\\n'", true, "pw#1 x"},
      {"printf 'no line end'", true, "no line end"},
      {"echo SECRET; exit 3", false, "pass_command: the command failed (exit code 3)"},
      {"true", false, "pass_command: the command gave no output"},
      {"printf '\\nSECRET\\n'", false, "pass_command: the command gave no first line"},
      {"kill -TERM $$", false, "pass_command: the command was ended by a signal"},
  };
  for (const Case& c : cases) {
    std::string secret, error;
    EXPECT_EQ(c.ok, secret_from_command("pass_command:", c.command, &secret, &error)) << c.command;
    EXPECT_EQ(c.secret_or_error, c.ok ? secret : error) << c.command;
    if (!c.ok) {
      EXPECT_EQ("", secret);
      // The error may reach a screen or a log, so it must not quote the command's output, even
      // where the secret was printed before the failure.
      EXPECT_EQ(std::string::npos, error.find("SECRET"));
    }
  }
}

}  // namespace

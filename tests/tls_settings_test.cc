// The TLS settings of the clients: what the redirector says, what the
// settings ask, and the values that are refused rather than guessed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "client/tls_start.h"

namespace {

// Runs read_tls_settings on inputs from two routes: environment variables that stand for the
// redirector, and a lookup callback for the settings. Results come back in a TlsSettings and an
// error text. The environment belongs to the whole process, so each test sets or clears its
// variables before the call and unsets them at its end.
struct Case {
  const char* redirector_tls;  // ZM_LINK_TLS
  std::map<std::string, std::string> settings;
  // When false, the row's mode, verify and host are not compared.
  bool ok;
  TlsMode mode;
  bool verify;
  const char* host;
};

TEST(TlsSettings, RedirectorSettingsAndRefusedValues) {
  // The two sources combine: "1" with "starttls" still gives kImplicit, "0" with "implicit" gives
  // kImplicit, and "1" with "off" is refused.
  const Case cases[] = {
      {"0", {}, true, TlsMode::kOff, true, "news.example.org"},
      {"1", {}, true, TlsMode::kImplicit, true, "news.example.org"},
      {"0", {{"tls:", "STARTTLS"}}, true, TlsMode::kStartTls, true, "news.example.org"},
      {"1", {{"tls:", "starttls"}}, true, TlsMode::kImplicit, true, "news.example.org"},
      {"0", {{"tls:", "implicit"}, {"tls_host:", "other.example.org"}}, true, TlsMode::kImplicit,
       true, "other.example.org"},
      {"0", {{"tls:", "starttls"}, {"tls_verify:", "off-INSECURE"}}, true, TlsMode::kStartTls, false,
       "news.example.org"},
      {"0", {{"tls:", "yes"}}, false, TlsMode::kOff, true, ""},
      {"0", {{"tls:", "starttls"}, {"tls_verify:", "off"}}, false, TlsMode::kOff, true, ""},
      {"1", {{"tls:", "off"}}, false, TlsMode::kOff, true, ""},
  };
  for (const Case& c : cases) {
    setenv(kLinkTlsVariable, c.redirector_tls, 1);
    setenv(kLinkHostVariable, "news.example.org", 1);
    TlsSettings t;
    std::string error;
    // A key missing from the row reads as an empty string, so absent and empty settings look alike
    // to the reader.
    auto get = [&c](const std::string& key, std::string* v) {
      auto i = c.settings.find(key);
      *v = i == c.settings.end() ? "" : i->second;
    };
    bool ok = read_tls_settings(get, "", &t, &error);
    // The map is sorted and ':' precedes '_', so the label shows the value of "tls:" even beside
    // "tls_host:".
    std::string what = std::string(c.redirector_tls) + " " +
                       (c.settings.empty() ? "" : c.settings.begin()->second);
    ASSERT_EQ(c.ok, ok) << what << ": " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(c.mode, t.mode) << what;
    EXPECT_EQ(c.verify, t.options.verify) << what;
    EXPECT_EQ(c.host, t.options.host) << what;
  }
  unsetenv(kLinkTlsVariable);
  unsetenv(kLinkHostVariable);
}

TEST(TlsSettings, NoHostNameToCheckIsRefused) {
  unsetenv(kLinkHostVariable);
  setenv(kLinkTlsVariable, "1", 1);
  TlsSettings t;
  std::string error;
  // The "$" prefix must reappear before the setting's name in the error, giving "$tls_host:".
  EXPECT_FALSE(read_tls_settings([](const std::string&, std::string* v) { v->clear(); }, "$", &t, &error));
  EXPECT_NE(std::string::npos, error.find("$tls_host:")) << error;
  unsetenv(kLinkTlsVariable);
}

}  // namespace

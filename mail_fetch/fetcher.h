// The mail fetcher's state and its mailbox dialogue.
#pragma once

#include <string>

#include "client/error_display.h"
#include "client/line_client.h"
#include "platform/file.h"

constexpr const char* kDefaultMailPattern = "m????.msg";

struct Pop3State {
  std::string config_file;
  std::string login;
  std::string password;  // never shown, logged or echoed
  std::string pattern = kDefaultMailPattern;
  bool keep_mail = false;
  std::string list_file;
  long count = 0;       // messages in the mailbox (STAT)
  LineClient net;
  plat::ByteFile file;  // the message or listing being written
};

// Reads the settings from the configuration file; kProgram when it cannot
// be read.
ClientError read_settings(Pop3State& s);

// The session: the greeting, and when it is "+OK" and a login name and a
// password are set, USER, PASS, RSET, STAT and the listing or the fetch;
// then QUIT. kNone, or the error that ended it (the open file is left to
// the caller, which closes it before the error display).
ClientError pop3_session(Pop3State& s);

// Whether a reply is positive: "+OK" in any capitalisation.
bool positive(const std::string& reply);

// The mail fetcher's state and its mailbox dialogue.
#pragma once

#include <string>

#include "link/line_client.h"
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
  plat::ByteFile file;  // the message or listing being written
};

// USER, PASS, RSET, STAT, then the listing or the fetch.
void mailbox_dialogue(Pop3State& s);

// Whether a reply is positive: "+OK" in any capitalisation.
bool positive(const std::string& reply);

// The error exit: closes the open file (keeping what was written), then the
// error display.
[[noreturn]] void pop3_fail(Pop3State& s, ClientError e);

// The mail fetcher's state and its mailbox dialogue.
#pragma once

#include <string>
#include <vector>

#include "client/error_display.h"
#include "client/exit_code.h"
#include "client/line_client.h"
#include "client/tls_start.h"
#include "mail_fetch/stored_record.h"
#include "platform/file.h"

constexpr const char* kDefaultMailPattern = "m????.msg";
// A mail being received is written to its name in spool with this added,
// and renamed once it is complete on the disk and recorded.
constexpr const char* kPartialSuffix = ".$$$";
// The mails stored and not known to be deleted on the server, by mailbox
// (mail_fetch/stored_record.h).
constexpr const char* kStoredRecord = "zm_inbox.ids";

struct Pop3State {
  explicit Pop3State(Link& link) : net(link) {}

  std::string config_file;
  std::string login;     // "pop_login:", else "user:" before its "@"
  // The mailbox for the record: login, server host and port. Taken from the
  // link when the fetch starts, unless set before.
  std::string account;
  std::string password;  // never shown, logged or echoed
  std::string pattern = kDefaultMailPattern;
  bool keep_mail = false;
  std::string list_file;
  long count = 0;       // messages in the mailbox (STAT)
  long stored = 0;      // mails stored in spool this run
  bool check = false;   // -S: log in, say what the server offers, fetch nothing
  LineClient net;
  plat::ByteFile file;  // the message or listing being written
  // What CAPA answered (asked once, after the login unless known before).
  bool capa_known = false;
  bool capa_offered = false;             // CAPA was answered "+OK"
  std::vector<std::string> capabilities;
  bool pipelining = false;               // the server takes commands ahead of replies
  StoredRecord record;                   // zm_inbox.ids, as on the disk
  bool deleted_any = false;              // a DELE was sent
  RunStatus status;                      // refusals and mails left, besides the error
  TlsSettings tls;
  std::string auth;                      // "pop_auth:": a mechanism's name, "AUTO", or empty: USER/PASS
  std::string token;                     // from oauth_token_command:; never shown
  bool auth_without_tls = false;         // a password or token may go in plain text
};

// Reads the settings from the configuration file; kProgram when it cannot
// be read.
ClientError read_settings(Pop3State& s);

// The session: the greeting, and when it is "+OK" and a login name and a
// password are set, USER, PASS, RSET, STAT and the listing or the fetch;
// then QUIT. kNone, or the error that ended it; after a failure QUIT is
// still sent when a DELE was accepted and the connection can take it, so
// that the server deletes the mails stored whole.
ClientError pop3_session(Pop3State& s);

// Whether a reply is positive: "+OK" in any capitalisation.
bool positive(const std::string& reply);

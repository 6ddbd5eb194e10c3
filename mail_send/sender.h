// The mail sender's state, its session and its per-message transaction.
#pragma once

#include <string>
#include <vector>

#include "client/error_display.h"
#include "client/exit_code.h"
#include "client/line_client.h"
#include "client/sasl.h"
#include "client/tls_start.h"
#include "platform/file.h"

constexpr size_t kMaxHeaderLines = 50;

struct SmtpState {
  explicit SmtpState(Link& link) : net(link) {}

  std::string config_file;
  bool check = false;  // -S: EHLO, TLS and the login, say what the server offers, send nothing
  bool keep_files = false;
  bool sender_from_header = false;
  bool keep_date_lines = false;
  std::string sender;  // envelope sender address
  std::string helo;
  std::string mailer = kDefaultMailer;
  std::vector<std::string> sent;  // accepted files of this run
  RunStatus status;               // files left unsent, besides the error that ended the run
  LineClient net;
  plat::ByteFile message;         // the message being sent
  TlsSettings tls;
  bool sender_is_user = true;     // the envelope sender is the "user:" address
  std::string auth;               // a mechanism's name, "AUTO", or empty: no AUTH
  SaslCredentials login;          // the password and token never shown, logged or echoed
  bool auth_without_tls = false;  // the password may go in plain text
  bool ehlo = true;               // "smtp_ehlo: off": HELO alone
  bool pipelining = false;        // the server offers PIPELINING
  std::string awaiting;           // the file whose end of data is not answered yet
};

// Reads the settings from the configuration file; kProgram when it cannot
// be read.
ClientError read_settings(SmtpState& s);

// The session: the greeting and HELO (EHLO, STARTTLS and AUTH when the
// settings ask for them), every spool/m????.out up to the first
// empty one (each deleted as soon as the server accepted it), QUIT. kNone, or the error
// that ended it (the open file is left to the caller, which closes it
// before the error display).
ClientError smtp_session(SmtpState& s);

enum class Sent {
  kAccepted,
  kRefused,  // this message not sent; the run goes on
};

// Sends the message spool/`name`: RSET, MAIL, one RCPT per recipient,
// DATA, the text and "." (a refused recipient: the file is kept). With
// pipelining the commands go out together, behind the previous message's
// end of data, whose reply is read (and that message accounted for) first;
// this message's end of data is then answered in the next call or in the
// run's end. `*next` tells, when the result is kNone, whether the run goes
// on, stops (this message not sent), or ends because the server refused
// the "user:" address as sender (no mail can go).
enum class Next { kGoOn, kStopRun, kSenderRefused };
ClientError send_message(SmtpState& s, const std::string& name, Next* next);

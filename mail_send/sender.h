// The mail sender's state and its per-message transaction.
#pragma once

#include <string>
#include <vector>

#include "link/line_client.h"
#include "platform/file.h"

constexpr const char* kDefaultMailer = "zember 2.2";
constexpr size_t kMaxHeaderLines = 50;

struct SmtpState {
  std::string config_file;
  bool keep_files = false;
  bool sender_from_header = false;
  bool keep_date_lines = false;
  std::string sender;  // envelope sender address
  std::string helo;
  std::string mailer = kDefaultMailer;
  std::vector<std::string> sent;  // accepted files of this run
  plat::ByteFile message;         // the message being sent
};

// Results of send_message.
constexpr int kAccepted = 0;
constexpr int kRefused = 1;     // this message not sent; the run goes on
constexpr int kStopRun = -1;    // this message not sent; the run stops

// Sends the message in `path`: RSET, MAIL, RCPT, DATA, the text and ".".
int send_message(SmtpState& s, const std::string& path);

// The error exit: closes the open file, then the error display.
[[noreturn]] void smtp_fail(SmtpState& s, ClientError e);

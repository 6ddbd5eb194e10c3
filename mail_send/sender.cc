#include "platform/text.h"
#include "mail_send/sender.h"

#include "mail_send/address.h"
#include "platform/names.h"
#include "spool/line_reader.h"

namespace {

void send(SmtpState& s, const std::string& line) {
  if (!send_line(line)) smtp_fail(s, ClientError::kDataLink);
}

std::string receive(SmtpState& s) {
  std::string line;
  if (!read_line(&line)) smtp_fail(s, ClientError::kDataLink);
  return line;
}

}  // namespace

void smtp_fail(SmtpState& s, ClientError e) {
  s.message.close();
  show("");
  error_display(e);
}

int send_message(SmtpState& s, const std::string& path) {
  send(s, "RSET");
  std::string reply;
  do reply = receive(s);
  while (reply_code(reply) == 220);
  if (reply_code(reply) != 250) {
    show(reply);
    return kStopRun;
  }

  if (s.message.open(path, plat::FileMode::kRead) != 0) smtp_fail(s, ClientError::kProgram);
  std::string mail_from = "MAIL FROM:<" + s.sender + ">";
  std::string rcpt_to;
  long mailer_at = -1;
  std::vector<std::string> header;
  std::string line;
  bool lf = false;
  bool ended_at_empty = false;
  for (;;) {
    if (file_read_whole_line(s.message, &line, &lf) == 0) break;  // the end
    size_t colon = line.find(':');
    std::string field = colon == std::string::npos ? "" : plat::upper(line.substr(0, colon + 1));
    std::string value = colon == std::string::npos ? "" : plat::trim(line.substr(colon + 1));
    if (field == "X-MAILER:") mailer_at = static_cast<long>(header.size());
    if (field == "TO:") rcpt_to = "RCPT TO:<" + envelope_address(value) + ">";
    if (field == "FROM:" && s.sender_from_header)
      mail_from = "MAIL FROM:<" + envelope_address(value) + ">";
    if (!(field == "DATE:" && !s.keep_date_lines)) header.push_back(line);
    if (line.empty()) {
      ended_at_empty = true;
      break;
    }
    if (header.size() >= kMaxHeaderLines || s.message.at_end()) break;
  }
  if (!ended_at_empty || s.message.at_end() || rcpt_to.empty()) {
    s.message.close();
    return kStopRun;
  }
  if (mailer_at < 0) {
    header.back() = "X-Mailer: " + s.mailer;
    header.push_back("");
  } else {
    header[static_cast<size_t>(mailer_at)] += " via " + s.mailer;
  }

  show(mail_from);
  send(s, mail_from);
  reply = receive(s);
  if (reply_code(reply) != 250) {
    show(reply);
    s.message.close();
    return kStopRun;
  }
  send(s, rcpt_to);
  show(rcpt_to);
  reply = receive(s);
  if (reply_code(reply) != 250) {
    show(reply);
    s.message.close();
    return kRefused;
  }
  send(s, "DATA");
  reply = receive(s);
  if (reply_code(reply) != 354) {
    s.message.close();
    show(reply);
    return kStopRun;
  }

  show_text("       ... now sending " + path);
  RunningCount count;
  for (const std::string& h : header) {
    if (plat::upper(h.substr(0, 5)) != "FROM ") send(s, h);  // no mailbox separator
    count.add(static_cast<long>(h.size()));
  }
  // The body, every line whole, a last line without line feed included.
  while (size_t used = file_read_whole_line(s.message, &line, &lf)) {
    send(s, line.compare(0, 1, ".") == 0 ? "." + line : line);
    count.add(static_cast<long>(used));
  }
  count.show_now();
  s.message.close();
  show("");
  send(s, "");
  send(s, ".");
  reply = receive(s);
  show(reply);
  return reply_code(reply) == 250 ? kAccepted : kRefused;
}

#include "mail_send/sender.h"

#include "link/link.h"
#include "link/sys.h"
#include "mail_send/address.h"
#include "platform/names.h"
#include "platform/text.h"
#include "spool/config.h"
#include "spool/line_reader.h"

namespace {

// Sends `command` and reads the reply into `*reply`, passing over 220 lines
// when `skip_greetings` is set.
bool ask(SmtpState& s, const std::string& command, std::string* reply,
         bool skip_greetings = false) {
  if (!s.net.send(command)) return false;
  do {
    if (!s.net.read_line(reply)) return false;
  } while (skip_greetings && reply_code(*reply) == 220);
  return true;
}

ClientError greet(SmtpState& s) {
  std::string line;
  if (!s.net.read_line(&line)) return ClientError::kDataLink;
  show(line);
  if (s.helo.empty()) return ClientError::kNone;
  if (!s.net.send("HELO " + s.helo)) return ClientError::kDataLink;
  do {
    if (!s.net.read_line(&line)) return ClientError::kDataLink;
    show(line);
  } while (reply_code(line) == 220);
  return reply_code(line) == 250 ? ClientError::kNone : ClientError::kHelo;
}

// Whether `field` ("TO:" in capitals) names recipients.
bool recipient_field(const std::string& field) {
  return field == "TO:" || field == "CC:" || field == "BCC:";
}

// The header lines of the message up to its empty line, with the envelope
// taken from them: every address of To:, Cc: and Bcc: (folded lines
// included) once; the Bcc: lines are left out of what is sent. False when
// the message cannot be sent (no recipient, no empty line within
// kMaxHeaderLines lines, no body).
bool read_header(SmtpState& s, std::vector<std::string>* header, std::string* mail_from,
                 std::vector<std::string>* recipients) {
  long mailer_at = -1;
  std::string line;
  bool lf = false;
  bool ended_at_empty = false;
  std::string field;             // of the last line that was not a continuation
  std::vector<std::string> lists;  // recipient values, unfolded
  size_t lines = 0;
  for (;;) {
    if (file_read_whole_line(s.message, &line, &lf) == 0) break;  // the end
    ++lines;
    bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (continuation) {
      if (recipient_field(field)) lists.back() += " " + plat::trim(line, " \t");
    } else {
      size_t colon = line.find(':');
      field = colon == std::string::npos ? "" : plat::upper(line.substr(0, colon + 1));
      std::string value = colon == std::string::npos ? "" : plat::trim(line.substr(colon + 1));
      if (field == "X-MAILER:") mailer_at = static_cast<long>(header->size());
      if (recipient_field(field)) lists.push_back(value);
      if (field == "FROM:" && s.sender_from_header)
        *mail_from = "MAIL FROM:<" + envelope_address(value) + ">";
    }
    bool left_out = (field == "DATE:" && !s.keep_date_lines) || field == "BCC:";
    if (line.empty()) field.clear();
    if (!left_out) header->push_back(line);
    if (line.empty()) {
      ended_at_empty = true;
      break;
    }
    if (lines >= kMaxHeaderLines || s.message.at_end()) break;
  }
  for (const std::string& v : lists)
    for (const std::string& a : address_list(v)) {
      bool known = false;
      for (const std::string& r : *recipients) known = known || plat::upper(r) == plat::upper(a);
      if (!known) recipients->push_back(a);
    }
  if (!ended_at_empty || s.message.at_end() || recipients->empty()) return false;
  if (mailer_at < 0) {
    header->back() = "X-Mailer: " + s.mailer;
    header->push_back("");
  } else {
    (*header)[static_cast<size_t>(mailer_at)] += " via " + s.mailer;
  }
  return true;
}

// The header (without the mailbox separator line), the body dot-stuffed,
// an empty line and the end line.
bool send_text(SmtpState& s, const std::vector<std::string>& header) {
  Progress count;
  for (const std::string& h : header) {
    if (plat::upper(h.substr(0, 5)) != "FROM " && !s.net.send(h)) return false;
    count.add(static_cast<long>(h.size()));
  }
  // The body, every line whole, a last line without line feed included.
  std::string line;
  bool lf;
  while (size_t used = file_read_whole_line(s.message, &line, &lf)) {
    if (!s.net.send_stuffed(line)) return false;
    count.add(static_cast<long>(used));
  }
  count.show_now();
  s.message.close();
  show("");
  return s.net.send("") && s.net.send(".");
}

}  // namespace

ClientError read_settings(SmtpState& s) {
  std::string timeout, keep, user, pop_server, from, date, mailer;
  if (!cfg_get(s.config_file, "timeout:", &timeout)) return local_failure("Cannot read " + s.config_file);
  std::string warning;
  if (unsigned t = cfg_timeout_ticks("timeout:", timeout, &warning)) link_set_timeout(static_cast<uint16_t>(t));
  if (!warning.empty()) show(warning);
  if (!cfg_get(s.config_file, "keepBuf:", &keep) || !cfg_get(s.config_file, "user:", &user) ||
      !cfg_get(s.config_file, "pop_server:", &pop_server) ||
      !cfg_get(s.config_file, "$msg_from:", &from) ||
      !cfg_get(s.config_file, "$msg_date:", &date) ||
      !cfg_get(s.config_file, "HELO:", &s.helo) ||
      !cfg_get(s.config_file, "x-mailer:", &mailer))
    return local_failure("Cannot read " + s.config_file);
  s.keep_files = cfg_number(keep) != 0;
  s.sender_from_header = cfg_number(from) != 0;
  s.keep_date_lines = cfg_number(date) != 0;
  s.sender = sender_address(user, pop_server);
  if (!mailer.empty()) s.mailer = mailer;
  return ClientError::kNone;
}

ClientError smtp_session(SmtpState& s) {
  ClientError e = greet(s);
  if (e != ClientError::kNone) return e;
  Sent sent = Sent::kAccepted;
  FindRecord rec;
  rec.pattern = "spool/m????.out";
  for (int32_t size = sys_find_first(rec, kFindNormalFiles); size > 0 && sent != Sent::kStopRun;
       size = sys_find_next(rec)) {
    show("Sending: " + rec.name);
    e = send_message(s, "spool/" + rec.name, &sent);
    if (e != ClientError::kNone) return e;
    if (sent == Sent::kAccepted) {
      s.sent.push_back(rec.name);
      // Deleted at once: a cut later in the run must not send it again.
      if (!s.keep_files) {
        std::string label = "Deleting:";
        label.resize(14, ' ');
        show(label + rec.name);
        if (int err = plat::remove_file("spool/" + rec.name))
          return local_failure(file_cause("Cannot delete", "spool/" + rec.name, err));
      }
    } else {
      s.status.note(kExitUndone);
      show("\a!! MAIL NOT SENT !! Edit or delete spool\\" + rec.name);
    }
  }
  if (sent == Sent::kStopRun) return ClientError::kUnexpectedReply;
  s.net.quit("Quit...  \n");
  return ClientError::kNone;
}

ClientError send_message(SmtpState& s, const std::string& path, Sent* sent) {
  *sent = Sent::kStopRun;
  std::string reply;
  if (!ask(s, "RSET", &reply, true)) return ClientError::kDataLink;
  if (reply_code(reply) != 250) {
    show(reply);
    return ClientError::kNone;
  }
  if (int err = s.message.open(path, plat::FileMode::kRead))
    return local_failure(file_cause("Cannot read", path, err));
  std::string mail_from = "MAIL FROM:<" + s.sender + ">";
  std::vector<std::string> recipients;
  std::vector<std::string> header;
  bool sendable = read_header(s, &header, &mail_from, &recipients);
  if (!sendable) {
    s.message.close();
    return ClientError::kNone;
  }
  show(mail_from);
  if (!ask(s, mail_from, &reply)) return ClientError::kDataLink;
  if (reply_code(reply) != 250) {
    show(reply);
    s.message.close();
    return ClientError::kNone;
  }
  for (const std::string& to : recipients) {
    std::string rcpt_to = "RCPT TO:<" + to + ">";
    if (!s.net.send(rcpt_to)) return ClientError::kDataLink;
    show(rcpt_to);
    if (!s.net.read_line(&reply)) return ClientError::kDataLink;
    if (reply_code(reply) / 100 != 2) {
      // The file stays whole for the next run; no recipient gets it now.
      show(reply);
      s.message.close();
      if (!ask(s, "RSET", &reply, true)) return ClientError::kDataLink;
      *sent = Sent::kRefused;
      return ClientError::kNone;
    }
  }
  if (!ask(s, "DATA", &reply)) return ClientError::kDataLink;
  if (reply_code(reply) != 354) {
    s.message.close();
    show(reply);
    return ClientError::kNone;
  }
  show_text("       ... now sending " + path);
  if (!send_text(s, header) || !s.net.read_line(&reply)) return ClientError::kDataLink;
  show(reply);
  // Any positive completion is acceptance, with or without text after it.
  *sent = reply_code(reply) / 100 == 2 ? Sent::kAccepted : Sent::kRefused;
  return ClientError::kNone;
}

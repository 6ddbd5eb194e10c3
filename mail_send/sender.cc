#include "mail_send/sender.h"

#include "client/sasl_login.h"
#include "client/secret_command.h"
#include "link/link.h"
#include "platform/sys.h"
#include "mail_send/address.h"
#include "platform/names.h"
#include "platform/netfd.h"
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
  } while (skip_greetings && plat::reply_code(*reply) == 220);
  return true;
}

// EHLO and its reply lines (shown), the keywords of the 250 lines in
// capitals into `*offers`. False on a link failure; `*code` the reply code.
bool ehlo(SmtpState& s, std::vector<std::string>* offers, int* code) {
  offers->clear();
  if (!s.net.send("EHLO " + (s.helo.empty() ? std::string("localhost") : s.helo))) return false;
  std::string line;
  do {
    if (!s.net.read_line(&line)) return false;
    show(line);
    *code = plat::reply_code(line);
    if (*code == 250 && line.size() > 4) offers->push_back(plat::upper(plat::trim(line.substr(4))));
  } while (*code == 220 || (line.size() > 3 && line[3] == '-'));
  return true;
}

bool offered(const std::vector<std::string>& offers, const std::string& keyword) {
  for (const std::string& o : offers)
    if (o == keyword || o.compare(0, keyword.size() + 1, keyword + " ") == 0) return true;
  return false;
}

// The end of a session refused before any mail: the line that says why,
// exit code 2.
ClientError refuse(SmtpState& s, const std::string& why) {
  show(why);
  s.status.note(kExitRefused);
  return ClientError::kNone;
}

// The AUTH keywords of the EHLO reply ("AUTH PLAIN LOGIN" gives PLAIN and LOGIN).
std::vector<std::string> auth_offers(const std::vector<std::string>& offers) {
  std::vector<std::string> mechs;
  for (const std::string& o : offers) {
    if (o.compare(0, 5, "AUTH ") != 0 && o.compare(0, 5, "AUTH=") != 0) continue;
    size_t at = 5;
    while ((at = o.find_first_not_of(' ', at)) != std::string::npos) {
      size_t end = o.find(' ', at);
      mechs.push_back(o.substr(at, end == std::string::npos ? end : end - at));
      at = end;
    }
  }
  return mechs;
}

// AUTH by the mechanism the settings name, or the strongest the server
// offers ("auto"). The session ends here (refused, exit code 2) when no
// mechanism fits, a secret would go in plain text, or the server refuses.
ClientError authenticate(SmtpState& s, const std::vector<std::string>& offers, bool* go_on) {
  *go_on = false;
  SaslMech mech;
  std::string line;
  if (!sasl_pick(s.auth, auth_offers(offers), s.login, s.tls.on || s.auth_without_tls, "smtp_auth_plaintext:",
                 &mech, &line))
    return refuse(s, line);
  static const SaslFraming kSmtp{"334", "235", 12288};
  std::string reply;
  SaslOutcome o = sasl_login(s.net, kSmtp, mech, s.login, sasl_nonce(), &reply);
  if (o == SaslOutcome::kLinkFailed) return ClientError::kDataLink;
  if (o != SaslOutcome::kAborted) show(reply);
  if (o != SaslOutcome::kAccepted) return refuse(s, sasl_failure_line(o, mech, s.login.login, reply));
  *go_on = true;
  return ClientError::kNone;
}

// EHLO, STARTTLS and AUTH as the settings ask. `*go_on` false when the
// session ends here (refused, or TLS failed: the line has been shown and
// nothing more goes out; `*quit` tells whether QUIT may still be sent).
ClientError extended_greeting(SmtpState& s, bool* go_on, bool* quit) {
  *go_on = false;
  *quit = false;
  std::vector<std::string> offers;
  int code = 0;
  if (!ehlo(s, &offers, &code)) return ClientError::kDataLink;
  if (code != 250) return ClientError::kHelo;
  if (s.tls.mode == TlsMode::kStartTls) {
    if (!offered(offers, "STARTTLS"))
      return refuse(s, "TLS: the server does not offer STARTTLS; nothing more is sent");
    std::string reply;
    if (!ask(s, "STARTTLS", &reply)) return ClientError::kDataLink;
    if (plat::reply_code(reply) != 220) return refuse(s, reply);
    if (!start_tls(s.net.link(), &s.tls)) {
      s.status.note(kExitLink);
      return ClientError::kNone;
    }
    if (!ehlo(s, &offers, &code)) return ClientError::kDataLink;
    if (code != 250) return ClientError::kHelo;
  }
  *quit = true;
  if (!s.auth.empty()) return authenticate(s, offers, go_on);
  *go_on = true;
  return ClientError::kNone;
}

ClientError greet(SmtpState& s, bool* go_on, bool* quit) {
  *go_on = true;
  *quit = true;
  if (s.tls.mode == TlsMode::kImplicit && !start_tls(s.net.link(), &s.tls)) {
    s.status.note(kExitLink);
    *go_on = *quit = false;
    return ClientError::kNone;
  }
  std::string line;
  if (!s.net.read_line(&line)) return ClientError::kDataLink;
  show(line);
  if (s.check || s.tls.mode == TlsMode::kStartTls || !s.auth.empty()) return extended_greeting(s, go_on, quit);
  if (s.helo.empty()) return ClientError::kNone;
  if (!s.net.send("HELO " + s.helo)) return ClientError::kDataLink;
  do {
    if (!s.net.read_line(&line)) return ClientError::kDataLink;
    show(line);
  } while (plat::reply_code(line) == 220);
  return plat::reply_code(line) == 250 ? ClientError::kNone : ClientError::kHelo;
}

// Whether `field` ("BCC:" in capitals) names recipients that the text does
// not show.
bool blind_field(const std::string& field) { return field == "BCC:" || field == "RESENT-BCC:"; }

// Whether `field` ("TO:" in capitals) names recipients.
bool recipient_field(const std::string& field) {
  return field == "TO:" || field == "CC:" || blind_field(field);
}

// The header lines of the message up to its empty line, with the envelope
// taken from them: every address of To:, Cc:, Bcc: and Resent-Bcc: (folded
// lines included) once; the Bcc: and Resent-Bcc: lines are left out of what
// is sent. False when the message cannot be sent (no recipient, no empty
// line within kMaxHeaderLines lines, no body).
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
    bool left_out = (field == "DATE:" && !s.keep_date_lines) || blind_field(field);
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
// an empty line and the end line. A file that cannot be read to its end is
// a local failure without the end line: the server, left in the text,
// drops it when the connection closes, so no torn mail goes out.
ClientError send_text(SmtpState& s, const std::string& path, const std::vector<std::string>& header) {
  Progress count;
  for (const std::string& h : header) {
    if (plat::upper(h.substr(0, 5)) != "FROM " && !s.net.send(h)) return ClientError::kDataLink;
    count.add(static_cast<long>(h.size()));
  }
  // The body, every line whole, a last line without line feed included.
  std::string line;
  bool lf;
  while (size_t used = file_read_whole_line(s.message, &line, &lf)) {
    if (!s.net.send_stuffed(line)) return ClientError::kDataLink;
    count.add(static_cast<long>(used));
  }
  count.show_now();
  show("");
  if (int e = s.message.read_error()) return local_failure(file_cause("Cannot read", path, e));
  s.message.close();
  return s.net.send("") && s.net.send(".") ? ClientError::kNone : ClientError::kDataLink;
}

}  // namespace

ClientError read_settings(SmtpState& s) {
  std::string timeout, keep, user, pop_server, from, date, mailer;
  const std::string unread =
      "Cannot read " + s.config_file + " in " + plat::directory_looked_in(s.config_file);
  if (!cfg_get(s.config_file, "timeout:", &timeout)) return local_failure(unread);
  std::string warning;
  if (unsigned t = cfg_timeout_ticks("timeout:", timeout, &warning)) link_set_timeout(s.net.link(), static_cast<uint16_t>(t));
  if (!warning.empty()) show(warning);
  std::string line_max;
  cfg_get(s.config_file, "maxLine:", &line_max);
  s.net.set_line_max("maxLine:", line_max, s.config_file);
  if (!cfg_get(s.config_file, "keepBuf:", &keep) || !cfg_get(s.config_file, "user:", &user) ||
      !cfg_get(s.config_file, "pop_server:", &pop_server) ||
      !cfg_get(s.config_file, "$msg_from:", &from) ||
      !cfg_get(s.config_file, "$msg_date:", &date) ||
      !cfg_get(s.config_file, "HELO:", &s.helo) ||
      !cfg_get(s.config_file, "x-mailer:", &mailer))
    return local_failure(unread);
  s.keep_files = cfg_number(keep) != 0;
  s.sender_from_header = cfg_number(from) != 0;
  s.sender_is_user = !s.sender_from_header;
  s.keep_date_lines = cfg_number(date) != 0;
  s.sender = sender_address(user, pop_server);
  if (!mailer.empty()) s.mailer = mailer;
  std::string error, plaintext;
  auto get = [&s](const std::string& key, std::string* v) { cfg_get(s.config_file, key, v); };
  if (!read_tls_settings(get, "", &s.tls, &error)) return local_failure(error);
  get("smtp_auth:", &s.auth);
  s.auth = plat::upper(s.auth);
  SaslMech mech;
  if (!s.auth.empty() && s.auth != "AUTO" && !sasl_from_name(s.auth, &mech))
    return local_failure("Unknown value of smtp_auth: " + s.auth +
                         " (auto, SCRAM-SHA-256, PLAIN, LOGIN, XOAUTH2 or OAUTHBEARER)");
  get("smtp_login:", &s.login.login);
  if (s.login.login.empty()) s.login.login = user;
  s.login.host = s.tls.options.host;
  s.login.port = plat::inherited_link_peer_port();
  get("smtp_auth_plaintext:", &plaintext);
  s.auth_without_tls = plaintext == "allow-INSECURE";
  if (!plaintext.empty() && !s.auth_without_tls)
    return local_failure("Unknown value of smtp_auth_plaintext: " + plaintext + " (only allow-INSECURE)");
  // Before any command runs: the settings themselves must make sense.
  if (s.sender_is_user && (s.sender.empty() || s.sender[0] == '@' || s.sender.back() == '@'))
    return local_failure("user: " + user + " gives no sender address (" + s.sender + "): write user: " +
                         (user.empty() ? std::string("NAME@DOMAIN") : user + "@DOMAIN") +
                         ", or pop_server: DOMAIN, in " + s.config_file);
  if (!s.auth.empty()) {
    auto secret = [&s](const std::string& key, std::string* v) { cfg_get_secret(s.config_file, key, v); };
    SaslCredentials& c = s.login;
    if (!read_secret(get, secret, "smtp_password:", "smtp_password_command:", &c.password, &error) ||
        (c.password.empty() && !read_secret(get, secret, "pass:", "pass_command:", &c.password, &error)) ||
        !read_secret(get, secret, "", "oauth_token_command:", &c.token, &error))
      return local_failure(error);
    bool oauth = s.auth == "XOAUTH2" || s.auth == "OAUTHBEARER";
    if (oauth && c.token.empty())
      return local_failure("smtp_auth: " + s.auth + " needs oauth_token_command: in " + s.config_file);
    if (!oauth && s.auth != "AUTO" && c.password.empty())
      return local_failure("smtp_auth: is set, but no smtp_password: (or pass:) in " + s.config_file);
    if (c.password.empty() && c.token.empty())
      return local_failure("smtp_auth: auto needs smtp_password:, pass: or oauth_token_command: in " +
                           s.config_file);
  }
  if (std::string privacy = cfg_privacy_warning(s.config_file); !s.auth.empty() && !privacy.empty()) show(privacy);
  return ClientError::kNone;
}

ClientError smtp_session(SmtpState& s) {
  bool go_on, quit;
  ClientError e = greet(s, &go_on, &quit);
  if (e != ClientError::kNone) return e;
  if (!go_on) {
    if (quit) s.net.quit("Quit...  \n");
    return ClientError::kNone;
  }
  if (s.check) {
    show(std::string("Check: the server took EHLO") + (s.tls.on ? " over TLS" : "") +
         (s.auth.empty() ? "" : " and the login " + s.login.login) + "; the sender is " + s.sender +
         "; nothing sent");
    s.net.quit("Quit...  \n");
    return ClientError::kNone;
  }
  Sent sent = Sent::kAccepted;
  FindRecord rec;
  rec.pattern = "spool/m????.out";
  for (int32_t size = sys_find_first(rec, kFindNormalFiles); size > 0 && sent != Sent::kStopRun;
       size = sys_find_next(rec)) {
    show("Sending: " + rec.name);
    e = send_message(s, "spool/" + rec.name, &sent);
    if (e != ClientError::kNone) return e;
    if (sent == Sent::kSenderRefused) {
      show("The server refused the sender " + s.sender + " (user: in " + s.config_file +
           "); the mails not sent stay in spool");
      s.status.note(kExitRefused);
      break;
    }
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
  if (plat::reply_code(reply) != 250) {
    show(reply);
    return ClientError::kNone;
  }
  if (int err = s.message.open(path, plat::FileMode::kRead))
    return local_failure(file_cause("Cannot read", path, err));
  std::string mail_from = "MAIL FROM:<" + s.sender + ">";
  std::vector<std::string> recipients;
  std::vector<std::string> header;
  bool sendable = read_header(s, &header, &mail_from, &recipients);
  if (int e = s.message.read_error()) return local_failure(file_cause("Cannot read", path, e));
  if (!sendable) {
    s.message.close();
    return ClientError::kNone;
  }
  show(mail_from);
  if (!ask(s, mail_from, &reply)) return ClientError::kDataLink;
  if (plat::reply_code(reply) != 250) {
    show(reply);
    s.message.close();
    // The address of "user:" is every mail's sender: the fault is not this mail's.
    if (mail_from == "MAIL FROM:<" + s.sender + ">" && !s.sender_from_header) *sent = Sent::kSenderRefused;
    return ClientError::kNone;
  }
  for (const std::string& to : recipients) {
    std::string rcpt_to = "RCPT TO:<" + to + ">";
    if (!s.net.send(rcpt_to)) return ClientError::kDataLink;
    show(rcpt_to);
    if (!s.net.read_line(&reply)) return ClientError::kDataLink;
    if (plat::reply_code(reply) / 100 != 2) {
      // The file stays whole for the next run; no recipient gets it now.
      show(reply);
      s.message.close();
      if (!ask(s, "RSET", &reply, true)) return ClientError::kDataLink;
      *sent = Sent::kRefused;
      return ClientError::kNone;
    }
  }
  if (!ask(s, "DATA", &reply)) return ClientError::kDataLink;
  if (plat::reply_code(reply) != 354) {
    s.message.close();
    show(reply);
    return ClientError::kNone;
  }
  show_text("       ... now sending " + path);
  if (ClientError e = send_text(s, path, header); e != ClientError::kNone) return e;
  if (!s.net.read_line(&reply)) return ClientError::kDataLink;
  show(reply);
  // Any positive completion is acceptance, with or without text after it.
  *sent = plat::reply_code(reply) / 100 == 2 ? Sent::kAccepted : Sent::kRefused;
  return ClientError::kNone;
}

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

// Reads one reply whole into `*last` (its last line, which carries the
// reply's code), passing over 220 replies when `skip_greetings` is set.
bool reply(SmtpState& s, std::string* last, bool skip_greetings = false) {
  do {
    if (!s.net.read_reply(last)) return false;
  } while (skip_greetings && plat::reply_code(*last) == 220);
  return true;
}

// Sends `command` and reads its reply.
bool ask(SmtpState& s, const std::string& command, std::string* last,
         bool skip_greetings = false) {
  return s.net.send(command) && reply(s, last, skip_greetings);
}

// Shows a refusal whole: every line of it.
void show_reply(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) show(l);
}

// EHLO and its reply (every line shown), the keywords of the 250 lines in
// capitals into `*offers`. False on a link failure; `*code` the reply code.
bool ehlo(SmtpState& s, std::vector<std::string>* offers, int* code) {
  offers->clear();
  if (!s.net.send("EHLO " + (s.helo.empty() ? std::string("localhost") : s.helo))) return false;
  std::string last;
  std::vector<std::string> lines;
  do {
    if (!s.net.read_reply(&last, &lines)) return false;
    show_reply(lines);
    *code = plat::reply_code(last);
  } while (*code == 220);
  if (*code == 250)
    for (size_t i = 1; i < lines.size(); ++i)  // the first line names the server
      if (lines[i].size() > 4) offers->push_back(plat::upper(plat::trim(lines[i].substr(4))));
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

// HELO as the DOS sender gave it: no HELO without a name; the reply must be 250.
ClientError helo(SmtpState& s) {
  if (s.helo.empty()) return ClientError::kNone;
  if (!s.net.send("HELO " + s.helo)) return ClientError::kDataLink;
  std::string last;
  std::vector<std::string> lines;
  do {
    if (!s.net.read_reply(&last, &lines)) return ClientError::kDataLink;
    show_reply(lines);
  } while (plat::reply_code(last) == 220);
  return plat::reply_code(last) == 250 ? ClientError::kNone : ClientError::kHelo;
}

// EHLO, STARTTLS and AUTH as the settings ask; PIPELINING taken when
// offered. An EHLO the server refuses falls back to HELO when neither TLS
// nor AUTH needs the extensions. `*go_on` false when the session ends here
// (refused, or TLS failed: the line has been shown and nothing more goes
// out; `*quit` tells whether QUIT may still be sent).
ClientError extended_greeting(SmtpState& s, bool* go_on, bool* quit) {
  *go_on = false;
  *quit = false;
  std::vector<std::string> offers;
  int code = 0;
  const bool needed = s.tls.mode == TlsMode::kStartTls || !s.auth.empty();
  if (!ehlo(s, &offers, &code)) return ClientError::kDataLink;
  if (code != 250) {
    if (needed) return ClientError::kHelo;
    *go_on = *quit = true;
    return helo(s);
  }
  if (s.tls.mode == TlsMode::kStartTls) {
    if (!offered(offers, "STARTTLS"))
      return refuse(s, "TLS: the server does not offer STARTTLS; nothing more is sent");
    std::string last;
    if (!ask(s, "STARTTLS", &last)) return ClientError::kDataLink;
    if (plat::reply_code(last) != 220) return refuse(s, last);
    if (!start_tls(s.net.link(), &s.tls)) {
      s.status.note(kExitLink);
      return ClientError::kNone;
    }
    if (!ehlo(s, &offers, &code)) return ClientError::kDataLink;
    if (code != 250) return ClientError::kHelo;
  }
  *quit = true;
  s.pipelining = offered(offers, "PIPELINING");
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
  std::string last;
  std::vector<std::string> lines;
  if (!s.net.read_reply(&last, &lines)) return ClientError::kDataLink;
  show_reply(lines);
  if (s.ehlo || s.check || s.tls.mode == TlsMode::kStartTls || !s.auth.empty())
    return extended_greeting(s, go_on, quit);
  return helo(s);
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
// an empty line and the end line, gathered into large writes; the end line
// goes out with the next write (the next message's commands, or the next
// read). A file that cannot be read to its end is a local failure without
// the end line: the server, left in the text, drops it when the connection
// closes, so no torn mail goes out.
ClientError send_text(SmtpState& s, const std::string& path, const std::vector<std::string>& header) {
  Progress count;
  for (const std::string& h : header) {
    if (plat::upper(h.substr(0, 5)) != "FROM " && !s.net.queue_stuffed(h)) return ClientError::kDataLink;
    count.add(static_cast<long>(h.size()));
  }
  // The body, every line whole, a last line without line feed included.
  std::string line;
  bool lf;
  while (size_t used = file_read_whole_line(s.message, &line, &lf)) {
    if (!s.net.queue_stuffed(line)) return ClientError::kDataLink;
    count.add(static_cast<long>(used));
  }
  count.show_now();
  show("");
  if (int e = s.message.read_error()) return local_failure(file_cause("Cannot read", path, e));
  s.message.close();
  return s.net.queue_stuffed("") && s.net.queue(".") ? ClientError::kNone : ClientError::kDataLink;
}

// What the run does with a message the server has answered: an accepted
// file is deleted at once (a cut later in the run must not send it again).
ClientError account(SmtpState& s, const std::string& name, Sent sent) {
  if (sent == Sent::kAccepted) {
    s.sent.push_back(name);
    if (!s.keep_files) {
      std::string label = "Deleting:";
      label.resize(14, ' ');
      show(label + name);
      if (int err = plat::remove_file("spool/" + name))
        return local_failure(file_cause("Cannot delete", "spool/" + name, err));
    }
  } else if (sent == Sent::kRefused) {
    s.status.note(kExitUndone);
    show("\a!! MAIL NOT SENT !! Edit or delete spool\\" + name);
  }
  return ClientError::kNone;
}

// The reply to the end of data of the message sent last, when it is still
// to be read: shown, and the message accounted for.
ClientError settle(SmtpState& s) {
  if (s.awaiting.empty()) return ClientError::kNone;
  std::string name = s.awaiting, last;
  s.awaiting.clear();
  if (!reply(s, &last)) return ClientError::kDataLink;
  show(last);
  // Any positive completion is acceptance, with or without text after it.
  return account(s, name, plat::reply_code(last) / 100 == 2 ? Sent::kAccepted : Sent::kRefused);
}

// Reads the reply to RSET (220 lines passed over); false on a link failure.
// `*ok` whether it was 250; a refusal is shown.
bool rset_reply(SmtpState& s, bool* ok) {
  std::string last;
  if (!reply(s, &last, true)) return false;
  *ok = plat::reply_code(last) == 250;
  if (!*ok) show(last);
  return true;
}

// Reads one reply of the transaction; `*ok` whether its class is 2xx (or
// its code `want`); a refusal is shown whole.
bool step_reply(SmtpState& s, int want, bool* ok) {
  std::string last;
  std::vector<std::string> lines;
  if (!s.net.read_reply(&last, &lines)) return false;
  int code = plat::reply_code(last);
  *ok = want ? code == want : code / 100 == 2;
  if (!*ok) show_reply(lines);
  return true;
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
  std::string ehlo;
  get("smtp_ehlo:", &ehlo);
  ehlo = plat::lower(plat::trim(ehlo));
  if (ehlo == "off" || ehlo == "0") s.ehlo = false;
  else if (!ehlo.empty() && ehlo != "on" && ehlo != "1")
    return local_failure("Unknown value of smtp_ehlo: " + ehlo + " (on or off)");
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
  Next next = Next::kGoOn;
  FindRecord rec;
  rec.pattern = "spool/m????.out";
  for (int32_t size = sys_find_first(rec, kFindNormalFiles); size > 0 && next == Next::kGoOn;
       size = sys_find_next(rec)) {
    e = send_message(s, rec.name, &next);
    if (e != ClientError::kNone) return e;
    if (next == Next::kStopRun) {
      s.status.note(kExitUndone);
      show("\a!! MAIL NOT SENT !! Edit or delete spool\\" + rec.name);
    } else if (next == Next::kSenderRefused) {
      show("The server refused the sender " + s.sender + " (user: in " + s.config_file +
           "); the mails not sent stay in spool");
      s.status.note(kExitRefused);
    }
  }
  const bool stop = next == Next::kStopRun;
  // The last message's end of data is answered before the run ends; with
  // pipelining QUIT goes out with it.
  const bool quit_with_end = s.pipelining && !stop && !s.awaiting.empty();
  if (quit_with_end && !s.net.queue("QUIT")) return ClientError::kDataLink;
  e = settle(s);
  if (e != ClientError::kNone) return e;
  if (stop) return ClientError::kUnexpectedReply;
  s.net.quit("Quit...  \n", quit_with_end);
  return ClientError::kNone;
}

ClientError send_message(SmtpState& s, const std::string& name, Next* next) {
  *next = Next::kStopRun;
  const std::string path = "spool/" + name;
  const bool pipelined = s.pipelining;
  bool ok;
  if (!pipelined) {
    show("Sending: " + name);
    if (!s.net.send("RSET") || !rset_reply(s, &ok)) return ClientError::kDataLink;
    if (!ok) return ClientError::kNone;
  }
  if (int err = s.message.open(path, plat::FileMode::kRead)) {
    if (ClientError e = settle(s); e != ClientError::kNone) return e;
    return local_failure(file_cause("Cannot read", path, err));
  }
  std::string mail_from = "MAIL FROM:<" + s.sender + ">";
  std::vector<std::string> recipients;
  std::vector<std::string> header;
  bool sendable = read_header(s, &header, &mail_from, &recipients);
  if (int err = s.message.read_error()) {
    if (ClientError e = settle(s); e != ClientError::kNone) return e;
    return local_failure(file_cause("Cannot read", path, err));
  }
  // With pipelining the commands go out in one write, behind the end of
  // data of the message before: RSET, MAIL, every RCPT, and DATA when the
  // message has one recipient. With several, DATA waits for the RCPT
  // replies: a server that took some recipients and refused one would take
  // DATA, and the text, which must not reach only a part of them, could not
  // be called back.
  const bool data_in_flight = pipelined && sendable && recipients.size() == 1;
  auto rcpt = [](const std::string& to) { return "RCPT TO:<" + to + ">"; };
  if (pipelined) {
    bool queued = s.net.queue("RSET");
    if (sendable) {
      queued = queued && s.net.queue(mail_from);
      for (const std::string& to : recipients) queued = queued && s.net.queue(rcpt(to));
      if (data_in_flight) queued = queued && s.net.queue("DATA");
    }
    if (!queued || !s.net.flush()) {
      // The reply to the end of data may have come before the link failed:
      // a mail the server took is not sent again.
      (void)settle(s);
      return ClientError::kDataLink;
    }
    if (ClientError e = settle(s); e != ClientError::kNone) return e;
    show("Sending: " + name);
    if (!rset_reply(s, &ok)) return ClientError::kDataLink;
    if (!ok) return ClientError::kNone;
  }
  if (!sendable) {
    s.message.close();
    return ClientError::kNone;
  }
  show(mail_from);
  if ((!pipelined && !s.net.send(mail_from)) || !step_reply(s, 250, &ok)) return ClientError::kDataLink;
  const bool sender_taken = ok;
  bool all_taken = true;
  // A refused sender stops the run; the replies to what was sent with it
  // are still read, so that nothing goes out unseen.
  for (const std::string& to : recipients) {
    if (!sender_taken && !pipelined) break;
    if (!pipelined && !s.net.send(rcpt(to))) return ClientError::kDataLink;
    show(rcpt(to));
    if (!step_reply(s, 0, &ok)) return ClientError::kDataLink;
    all_taken = all_taken && ok;
    if (!ok && !pipelined) break;
  }
  std::string last;
  if (data_in_flight && !reply(s, &last)) return ClientError::kDataLink;
  if (!sender_taken || !all_taken) {
    s.message.close();
    if (data_in_flight && plat::reply_code(last) == 354) {
      // The server took DATA for no recipient: no end of data may follow,
      // so the run ends here and the connection closes mid-text.
      show(last);
      return ClientError::kNone;
    }
    // The address of "user:" is every mail's sender: the fault is not this mail's.
    if (!sender_taken && mail_from == "MAIL FROM:<" + s.sender + ">" && !s.sender_from_header)
      *next = Next::kSenderRefused;
    if (!sender_taken) return ClientError::kNone;
    // The file stays whole for the next run; no recipient gets it now.
    if (!pipelined && !ask(s, "RSET", &last, true)) return ClientError::kDataLink;
    *next = Next::kGoOn;
    return account(s, name, Sent::kRefused);
  }
  if (!data_in_flight && !ask(s, "DATA", &last)) return ClientError::kDataLink;
  if (plat::reply_code(last) != 354) {
    s.message.close();
    show(last);
    return ClientError::kNone;
  }
  show_text("       ... now sending " + path);
  if (ClientError e = send_text(s, path, header); e != ClientError::kNone) return e;
  s.awaiting = name;
  *next = Next::kGoOn;
  // Without pipelining the reply is awaited now; with it, after the next
  // message's commands have gone out.
  return pipelined ? ClientError::kNone : settle(s);
}

#include "mail_fetch/fetcher.h"

#include "link/link.h"
#include "platform/file.h"
#include "platform/names.h"
#include "spool/config.h"
#include "spool/spool_names.h"

namespace {

ClientError write(Pop3State& s, const std::string& text) {
  return s.file.write(text) == 0 ? ClientError::kNone : ClientError::kProgram;
}

// Sends `command` and reads the reply into `*reply`.
bool ask(Pop3State& s, const std::string& command, std::string* reply) {
  return s.net.send(command) && s.net.read_line(reply);
}

ClientError listing(Pop3State& s, const std::string& remainder) {
  if (s.file.open(s.list_file, plat::FileMode::kWrite) != 0) return ClientError::kProgram;
  ClientError e = write(s, remainder + "\r\n");
  for (long n = 1; n <= s.count && e == ClientError::kNone; ++n) {
    std::string reply;
    if (!ask(s, "LIST " + std::to_string(n), &reply)) return ClientError::kDataLink;
    if (!positive(reply)) break;
    if ((e = write(s, reply + "\r\n")) != ClientError::kNone) break;
    // RFC 1939 servers require the line count; 0 asks for the header only.
    if (!ask(s, "TOP " + std::to_string(n) + " 0", &reply)) return ClientError::kDataLink;
    if (!positive(reply)) break;
    std::string line;
    TextLine t = s.net.read_text_line(&line);
    if (t == TextLine::kFailed) return ClientError::kDataLink;
    if ((e = write(s, line + "\r\n")) != ClientError::kNone) break;
    while (t == TextLine::kLine) t = s.net.read_text_line(&line);
    if (t == TextLine::kFailed) return ClientError::kDataLink;
  }
  if (s.file.close() != 0 && e == ClientError::kNone) e = ClientError::kProgram;
  return e;
}

// Fetches message `n` into a new spool file; `*go_on` is false when the
// fetch stops here (a refusal).
ClientError fetch_one(Pop3State& s, long n, bool* go_on) {
  *go_on = false;
  std::string reply;
  if (!ask(s, "RETR " + std::to_string(n), &reply)) return ClientError::kDataLink;
  if (!positive(reply)) {
    show("RETR:" + reply);
    return ClientError::kNone;
  }
  show(reply);
  std::string line;
  TextLine t = s.net.read_text_line(&line);
  if (t == TextLine::kFailed) return ClientError::kDataLink;
  show(line);
  std::string name;
  if (spool_next_name(s.pattern, &name) != SpoolName::kOk) return ClientError::kProgram;
  if (s.file.open(spool_path(name), plat::FileMode::kWrite) != 0) return ClientError::kProgram;
  ClientError e = ClientError::kNone;
  if (plat::upper(line.substr(0, 5)) != "FROM ") e = write(s, "From unknown sender\n");
  Progress chars;
  while (t == TextLine::kLine && e == ClientError::kNone) {
    if ((e = write(s, line + "\n")) != ClientError::kNone) break;
    chars.add_and_show(static_cast<long>(line.size()));
    t = s.net.read_text_line(&line);
  }
  if (t == TextLine::kFailed && e == ClientError::kNone) return ClientError::kDataLink;
  // The message is complete on the disk before the server may delete it. A
  // file the disk could not take whole is removed: the message stays on the
  // server, and the next run fetches it again.
  if (e == ClientError::kNone && (s.file.sync() != 0 || s.file.close() != 0))
    e = ClientError::kProgram;
  if (e != ClientError::kNone) {
    s.file.close();
    plat::remove_file(spool_path(name));
    return e;
  }
  if (s.keep_mail) {
    show("");
  } else {
    if (!ask(s, "DELE " + std::to_string(n), &reply)) return ClientError::kDataLink;
    show(" " + reply);
    if (!positive(reply)) return ClientError::kNone;
  }
  *go_on = true;
  return ClientError::kNone;
}

ClientError fetch(Pop3State& s) {
  bool go_on = true;
  ClientError e = ClientError::kNone;
  for (long n = 1; n <= s.count && go_on && e == ClientError::kNone; ++n) e = fetch_one(s, n, &go_on);
  return e;
}

ClientError mailbox_dialogue(Pop3State& s) {
  std::string reply;
  if (!ask(s, "USER " + s.login, &reply)) return ClientError::kDataLink;
  if (!positive(reply)) {
    show("User:" + s.login);
    show(reply);
    return ClientError::kNone;
  }
  if (!ask(s, "PASS " + s.password, &reply)) return ClientError::kDataLink;
  if (!positive(reply)) {
    show("Pass:");
    show(reply);
    return ClientError::kNone;
  }
  show(reply);
  if (!ask(s, "RSET", &reply)) return ClientError::kDataLink;
  show(reply);
  if (!ask(s, "STAT", &reply)) return ClientError::kDataLink;
  if (!positive(reply)) {
    show("STAT:" + reply);
    return ClientError::kNone;
  }
  // Status word, message count, and the rest (the mailbox size); the reply
  // must hold a blank after its second word.
  size_t b1 = reply.find_first_not_of(' ');
  size_t e1 = reply.find(' ', b1);
  size_t b2 = e1 == std::string::npos ? e1 : reply.find_first_not_of(' ', e1);
  size_t e2 = b2 == std::string::npos ? b2 : reply.find(' ', b2);
  if (e2 == std::string::npos) return ClientError::kProgram;
  s.count = cfg_number(reply.substr(b2, e2 - b2));
  std::string rest = reply.substr(e2 + 1);
  return s.list_file.empty() ? fetch(s) : listing(s, rest);
}

bool setting(Pop3State& s, const char* key, std::string* value) {
  return cfg_get(s.config_file, key, value);
}

}  // namespace

bool positive(const std::string& reply) { return plat::upper(reply.substr(0, 3)) == "+OK"; }

ClientError read_settings(Pop3State& s) {
  std::string timeout, user, pattern, keep;
  if (!setting(s, "timeout:", &timeout)) return ClientError::kProgram;
  if (long t = cfg_number(timeout)) link_set_timeout(static_cast<uint16_t>(seconds_to_ticks(t)));
  if (!setting(s, "user:", &user) || !setting(s, "pass:", &s.password) ||
      !setting(s, "infile:", &pattern) || !setting(s, "keepMail:", &keep) ||
      !setting(s, "ListOnly:", &s.list_file))
    return ClientError::kProgram;
  s.login = user.substr(0, user.find('@'));
  if (!pattern.empty()) s.pattern = pattern;
  s.keep_mail = cfg_number(keep) != 0;
  if (!s.password.empty() && plat::readable_by_others(s.config_file))
    show("Warning: " + s.config_file + " holds your password and can be read by other users"
         " (chmod 600 " + s.config_file + ")");
  return ClientError::kNone;
}

ClientError pop3_session(Pop3State& s) {
  std::string greeting;
  if (!s.net.read_line(&greeting)) return ClientError::kDataLink;
  show(greeting);
  if (greeting.compare(0, 3, "+OK") == 0 && !s.login.empty() && !s.password.empty()) {
    ClientError e = mailbox_dialogue(s);
    if (e != ClientError::kNone) return e;
  }
  s.net.quit("\nQUIT... ");
  return ClientError::kNone;
}

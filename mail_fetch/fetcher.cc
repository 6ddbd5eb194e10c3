#include "mail_fetch/fetcher.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "client/sasl_login.h"
#include "client/secret_command.h"
#include "client/tls_start.h"
#include "link/link.h"
#include "platform/text.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/netfd.h"
#include "spool/config.h"
#include "spool/spool_names.h"

namespace {

ClientError write(Pop3State& s, const std::string& text) {
  int e = s.file.write(text);
  return e == 0 ? ClientError::kNone : local_failure(file_cause("Cannot write", s.file.path(), e));
}

// Why no spool name could be had for a mail.
ClientError no_name(Pop3State& s, SpoolName r) {
  if (r == SpoolName::kNoSpool) return local_failure("Cannot store mail: the directory spool is missing");
  if (s.pattern.find('?') == std::string::npos)
    return local_failure("infile: " + s.pattern + " holds no \"?\" for the number of a mail");
  return local_failure("Cannot store mail: no free number for " + s.pattern + " in spool");
}

// Sends `command` and reads the reply into `*reply`.
bool ask(Pop3State& s, const std::string& command, std::string* reply) {
  return s.net.send(command) && s.net.read_line(reply);
}

ClientError listing(Pop3State& s, const std::string& remainder) {
  if (int err = s.file.open(s.list_file, plat::FileMode::kWrite))
    return local_failure(file_cause("Cannot write", s.list_file, err));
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
  int closed = s.file.close();
  if (closed != 0 && e == ClientError::kNone) e = local_failure(file_cause("Cannot write", s.list_file, closed));
  return e;
}

// The record of the mails stored from this mailbox, one identifier a line:
// the server's unique id ("uid X") or, where the server has none, the
// Message-ID ("mid <...>").
// A last line "part SIZE" says that the temporary file of that size is a
// whole mail whose rename into the spool had not happened yet.
std::vector<std::string> read_record(int64_t* part_size) {
  std::vector<std::string> ids;
  *part_size = -1;
  if (std::FILE* f = plat::open_text(kStoredRecord)) {
    std::string line;
    while (plat::read_text_line(f, &line)) {
      if (line.compare(0, 5, "part ") == 0)
        *part_size = cfg_number(line.substr(5));
      else if (!line.empty())
        ids.push_back(line);
    }
    std::fclose(f);
  }
  return ids;
}

bool recorded(const Pop3State& s, const std::string& id) {
  return std::find(s.stored_ids.begin(), s.stored_ids.end(), id) != s.stored_ids.end();
}

// Adds `id` to the record (with the size of the finished temporary file
// that is about to be renamed, when given), on the disk before the mail gets
// its name and before the server may delete it.
ClientError record(Pop3State& s, const std::string& id, int64_t part_size = -1) {
  if (!id.empty()) s.stored_ids.push_back(id);
  // Unique ids leave the record when the server no longer holds their mail
  // (unique_ids), so they are all kept: a mailbox left on the server is
  // never fetched again, however large. Message-IDs (servers without UIDL)
  // cannot learn which mails are gone: the newest of them are kept.
  constexpr size_t kMostMessageIds = 2000;
  size_t mids = 0;
  for (const std::string& i : s.stored_ids) mids += i.compare(0, 4, "uid ") != 0;
  for (auto it = s.stored_ids.begin(); mids > kMostMessageIds && it != s.stored_ids.end();) {
    if (it->compare(0, 4, "uid ") != 0) {
      it = s.stored_ids.erase(it);
      --mids;
    } else {
      ++it;
    }
  }
  std::string content;
  for (const std::string& i : s.stored_ids) content += i + "\r\n";
  if (part_size >= 0) content += "part " + std::to_string(part_size) + "\r\n";
  int e = plat::replace_file(kStoredRecord, content);
  return e == 0 ? ClientError::kNone : local_failure(file_cause("Cannot write", kStoredRecord, e));
}

// The unique ids of the mailbox (UIDL), by message number; empty when the
// server has none. False on a link failure.
bool unique_ids(Pop3State& s) {
  std::string reply;
  if (!ask(s, "UIDL", &reply)) return false;
  if (!positive(reply)) return true;
  std::string line;
  TextLine t;
  while ((t = s.net.read_text_line(&line)) == TextLine::kLine) {
    size_t b = line.find(' ');
    if (b == std::string::npos) continue;
    long n = cfg_number(line.substr(0, b));
    std::string uid = plat::trim(line.substr(b + 1), " \t");
    if (n >= 1 && n <= s.count && !uid.empty()) s.uids[n] = "uid " + uid;
  }
  if (t == TextLine::kFailed) return false;
  // Mails of the record the server no longer holds are gone for good.
  if (!s.uids.empty()) {
    std::set<std::string> on_server;
    for (const auto& kv : s.uids) on_server.insert(kv.second);
    std::vector<std::string> still;
    for (const std::string& id : s.stored_ids)
      if (id.compare(0, 4, "uid ") != 0 || on_server.count(id)) still.push_back(id);
    s.stored_ids.swap(still);
  }
  return true;
}

ClientError delete_on_server(Pop3State& s, long n, bool* go_on) {
  std::string reply;
  if (!ask(s, "DELE " + std::to_string(n), &reply)) return ClientError::kDataLink;
  show(" " + reply);
  *go_on = positive(reply);
  if (*go_on) s.deleted_any = true;
  return ClientError::kNone;
}

// Fetches message `n` into a new spool file; `*go_on` is false when the
// fetch stops here (a refusal). The text goes to a temporary file that gets
// its m????.msg name only once it is complete on the disk, so a cut, a full
// disk or a kill never leaves a torn mail where the converter takes mails.
ClientError fetch_one(Pop3State& s, long n, bool* go_on) {
  *go_on = false;
  std::string reply;
  auto uid = s.uids.find(n);
  if (s.keep_mail && uid != s.uids.end() && recorded(s, uid->second)) {
    // Left on the server by an earlier run that stored it.
    show("Message " + std::to_string(n) + " was fetched before");
    *go_on = true;
    return ClientError::kNone;
  }
  if (!s.keep_mail && uid != s.uids.end() && recorded(s, uid->second)) {
    // Stored by an earlier run that could not end its session.
    show("Message" + std::string(" ") + std::to_string(n) + " was stored before:");
    return delete_on_server(s, n, go_on);
  }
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
  if (SpoolName r = spool_next_name(s.pattern, &name); r != SpoolName::kOk) return no_name(s, r);
  if (int err = s.file.open(kPartialMail, plat::FileMode::kWrite))
    return local_failure(file_cause("Cannot write", kPartialMail, err));
  ClientError e = ClientError::kNone;
  if (plat::upper(line.substr(0, 5)) != "FROM ") e = write(s, "From unknown sender\n");
  Progress chars;
  bool in_header = true;
  std::string message_id;
  while (t == TextLine::kLine && e == ClientError::kNone) {
    if (in_header) {
      if (line.empty()) in_header = false;
      else if (message_id.empty() && plat::upper(line.substr(0, 11)) == "MESSAGE-ID:")
        message_id = "mid " + plat::trim(line.substr(11), " \t");
    }
    if ((e = write(s, line + "\n")) != ClientError::kNone) break;
    chars.add_and_show(static_cast<long>(line.size()));
    t = s.net.read_text_line(&line);
  }
  if (t == TextLine::kFailed && e == ClientError::kNone) e = ClientError::kDataLink;
  // The message is complete on the disk before the server may delete it. A
  // file the disk could not take whole, or whose text was cut short, is
  // removed: the message stays on the server, and the next run fetches it
  // again.
  if (e == ClientError::kNone) {
    int err = s.file.sync();
    if (err == 0) err = s.file.close();
    if (err != 0) e = local_failure(file_cause("Cannot write", kPartialMail, err));
  }
  if (e != ClientError::kNone) {
    s.file.close();
    plat::remove_file(kPartialMail);
    return e;
  }
  std::string id = uid != s.uids.end() ? uid->second : message_id;
  if (!s.keep_mail && uid == s.uids.end() && !id.empty() && recorded(s, id)) {
    // No unique ids: the Message-ID tells a mail an earlier run stored.
    plat::remove_file(kPartialMail);
    show("Message" + std::string(" ") + std::to_string(n) + " was stored before:");
    return delete_on_server(s, n, go_on);
  }
  // Mail left on the server is recorded by its unique id only: without one
  // it is fetched again by the next run.
  bool to_record = !s.keep_mail || uid != s.uids.end();
  if (to_record && (e = record(s, id, plat::file_size(kPartialMail))) != ClientError::kNone) {
    plat::remove_file(kPartialMail);
    return e;
  }
  if (int err = plat::rename_file(kPartialMail, spool_path(name))) {
    plat::remove_file(kPartialMail);
    return local_failure(file_cause("Cannot write", spool_path(name), err));
  }
  ++s.stored;
  if (s.keep_mail) {
    show("");
    *go_on = true;
    return ClientError::kNone;
  }
  return delete_on_server(s, n, go_on);
}

// What a run killed while storing a mail left: a whole mail whose rename
// had not happened gets its name; a torn one is removed.
void recover_partial_mail(Pop3State& s, int64_t part_size) {
  int64_t size = plat::file_size(kPartialMail);
  if (size < 0) return;
  std::string name;
  if (size == part_size && spool_next_name(s.pattern, &name) == SpoolName::kOk &&
      plat::rename_file(kPartialMail, spool_path(name)) == 0)
    return;
  plat::remove_file(kPartialMail);
}

ClientError fetch(Pop3State& s) {
  int64_t part_size = -1;
  s.stored_ids = read_record(&part_size);
  recover_partial_mail(s, part_size);
  if (!unique_ids(s)) return ClientError::kDataLink;
  bool go_on = true;
  ClientError e = ClientError::kNone;
  long n = 1;
  for (; n <= s.count && go_on && e == ClientError::kNone; ++n) e = fetch_one(s, n, &go_on);
  if (e == ClientError::kNone && (!go_on || n <= s.count)) s.status.note(kExitUndone);
  return e;
}

// USER and PASS. `*in` tells whether the server took them.
ClientError user_pass(Pop3State& s, bool* in) {
  *in = false;
  std::string reply;
  if (!ask(s, "USER " + s.login, &reply)) return ClientError::kDataLink;
  if (!positive(reply)) {
    show("User:" + s.login);
    show(reply);
    s.status.note(kExitRefused);
    return ClientError::kNone;
  }
  if (!ask(s, "PASS " + s.password, &reply)) return ClientError::kDataLink;
  if (!positive(reply)) {
    show("Pass:");
    show(reply);
    s.status.note(kExitRefused);
    return ClientError::kNone;
  }
  show(reply);
  *in = true;
  return ClientError::kNone;
}

// The SASL mechanisms of the server's CAPA reply ("SASL PLAIN SCRAM-SHA-256"),
// and whether it has USER; `*capa` false when the server knows no CAPA.
bool capabilities(Pop3State& s, std::vector<std::string>* mechs, bool* user, bool* capa) {
  std::string reply;
  if (!ask(s, "CAPA", &reply)) return false;
  *capa = positive(reply);
  *user = false;
  if (!*capa) return true;
  std::string line;
  TextLine t;
  while ((t = s.net.read_text_line(&line)) == TextLine::kLine) {
    std::string l = plat::upper(plat::trim(line, " \t"));
    if (l == "USER") *user = true;
    if (l.compare(0, 5, "SASL ") != 0) continue;
    size_t at = 5;
    while ((at = l.find_first_not_of(' ', at)) != std::string::npos) {
      size_t end = l.find(' ', at);
      mechs->push_back(l.substr(at, end == std::string::npos ? end : end - at));
      at = end;
    }
  }
  return t != TextLine::kFailed;
}

ClientError refused(Pop3State& s, const std::string& why) {
  show(why);
  s.status.note(kExitRefused);
  return ClientError::kNone;
}

// The login "pop_auth:" asks for: AUTH by the mechanism it names, or by the
// strongest the server offers ("auto"; USER and PASS when it offers none
// that fits and the password may go). `*in` tells whether the server took it.
ClientError login(Pop3State& s, bool* in) {
  *in = false;
  if (s.auth.empty()) return user_pass(s, in);
  bool secret_may_go = s.tls.on || s.auth_without_tls;
  SaslCredentials c;
  c.login = s.login;
  c.password = s.password;
  c.token = s.token;
  c.host = s.tls.options.host;
  c.port = plat::inherited_link_peer_port();
  std::vector<std::string> mechs;
  if (s.auth == "AUTO") {
    bool user = false, capa = false;
    if (!capabilities(s, &mechs, &user, &capa)) return ClientError::kDataLink;
    // USER and PASS are the last resort: a password, and no SASL mechanism that fits.
    SaslMech strongest;
    bool password_fits = !s.password.empty() && (user || !capa);
    if (password_fits && !sasl_choose(mechs, c, secret_may_go, &strongest)) {
      if (secret_may_go) return user_pass(s, in);
      if (!sasl_choose(mechs, c, true, &strongest)) mechs.push_back("PLAIN");  // refused as plain text below
    }
  }
  SaslMech mech;
  std::string line;
  if (!sasl_pick(s.auth, mechs, c, secret_may_go, "pop_auth_plaintext:", &mech, &line)) return refused(s, line);
  // RFC 5034: an AUTH line with its initial response stays within 255 octets.
  static const SaslFraming kPop3{"+", "+OK", 255};
  std::string reply;
  SaslOutcome o = sasl_login(s.net, kPop3, mech, c, sasl_nonce(), &reply);
  if (o == SaslOutcome::kLinkFailed) return ClientError::kDataLink;
  if (o != SaslOutcome::kAborted) show(reply);
  if (o != SaslOutcome::kAccepted) return refused(s, sasl_failure_line(o, mech, s.login, reply));
  *in = true;
  return ClientError::kNone;
}

ClientError mailbox_dialogue(Pop3State& s) {
  std::string reply;
  bool in = false;
  ClientError e = login(s, &in);
  if (e != ClientError::kNone || !in) return e;
  if (!ask(s, "RSET", &reply)) return ClientError::kDataLink;
  show(reply);
  if (!ask(s, "STAT", &reply)) return ClientError::kDataLink;
  if (!positive(reply)) {
    show("STAT:" + reply);
    s.status.note(kExitRefused);
    return ClientError::kNone;
  }
  // Status word, message count, and the rest (the mailbox size); the reply
  // must hold a blank after its second word.
  size_t b1 = reply.find_first_not_of(' ');
  size_t e1 = reply.find(' ', b1);
  size_t b2 = e1 == std::string::npos ? e1 : reply.find_first_not_of(' ', e1);
  size_t e2 = b2 == std::string::npos ? b2 : reply.find(' ', b2);
  if (e2 == std::string::npos) return local_failure("STAT reply without message count and size: " + reply);
  s.count = cfg_number(reply.substr(b2, e2 - b2));
  std::string rest = reply.substr(e2 + 1);
  if (s.check) {
    show("Check: logged in as " + s.login + (s.tls.on ? " over TLS" : "") + "; " + std::to_string(s.count) +
         (s.count == 1 ? " message (" : " messages (") + plat::trim(rest) + " bytes) wait on the server; nothing fetched");
    return ClientError::kNone;
  }
  return s.list_file.empty() ? fetch(s) : listing(s, rest);
}

bool setting(Pop3State& s, const char* key, std::string* value) {
  return cfg_get(s.config_file, key, value);
}

}  // namespace

bool positive(const std::string& reply) { return plat::upper(reply.substr(0, 3)) == "+OK"; }

ClientError read_settings(Pop3State& s) {
  std::string timeout, user, pattern, keep;
  const std::string unread =
      "Cannot read " + s.config_file + " in " + plat::directory_looked_in(s.config_file);
  if (!setting(s, "timeout:", &timeout)) return local_failure(unread);
  std::string warning;
  if (unsigned t = cfg_timeout_ticks("timeout:", timeout, &warning)) link_set_timeout(s.net.link(), static_cast<uint16_t>(t));
  if (!warning.empty()) show(warning);
  if (!setting(s, "user:", &user) || !cfg_get_secret(s.config_file, "pass:", &s.password) ||
      !setting(s, "infile:", &pattern) || !setting(s, "keepMail:", &keep) ||
      !setting(s, "ListOnly:", &s.list_file))
    return local_failure(unread);
  s.login = user.substr(0, user.find('@'));
  if (!pattern.empty()) s.pattern = pattern;
  s.keep_mail = cfg_number(keep) != 0;
  std::string error;
  auto get = [&s](const std::string& key, std::string* v) { setting(s, key.c_str(), v); };
  if (!read_tls_settings(get, "", &s.tls, &error)) return local_failure(error);
  auto secret = [&s](const std::string& key, std::string* v) { cfg_get_secret(s.config_file, key, v); };
  if (!read_secret(get, secret, "pass:", "pass_command:", &s.password, &error)) return local_failure(error);
  std::string plaintext;
  get("pop_auth:", &s.auth);
  get("pop_auth_plaintext:", &plaintext);
  s.auth = plat::upper(s.auth);
  s.auth_without_tls = plaintext == "allow-INSECURE";
  if (!plaintext.empty() && !s.auth_without_tls)
    return local_failure("Unknown value of pop_auth_plaintext: " + plaintext + " (only allow-INSECURE)");
  SaslMech mech;
  if (!s.auth.empty() && s.auth != "AUTO" && !sasl_from_name(s.auth, &mech))
    return local_failure("Unknown value of pop_auth: " + s.auth +
                         " (auto, SCRAM-SHA-256, PLAIN, LOGIN, XOAUTH2 or OAUTHBEARER)");
  bool oauth = s.auth == "XOAUTH2" || s.auth == "OAUTHBEARER";
  if ((s.auth == "AUTO" || oauth) && !read_secret(get, secret, "", "oauth_token_command:", &s.token, &error))
    return local_failure(error);
  if (oauth && s.token.empty())
    return local_failure("pop_auth: " + s.auth + " needs oauth_token_command: in " + s.config_file);
  if (std::string privacy = cfg_privacy_warning(s.config_file); !privacy.empty()) show(privacy);
  return ClientError::kNone;
}

namespace {

// STLS after the greeting. False when the session ends here: the link
// failed (`*e` says so), the server does not offer TLS (nothing more is
// sent), or the handshake failed (the link carries nothing more); the line
// that says so has been shown.
bool start_session_tls(Pop3State& s, ClientError* e) {
  std::string reply;
  if (!ask(s, "STLS", &reply)) {
    *e = ClientError::kDataLink;
    return false;
  }
  if (!positive(reply)) {
    show(reply);
    show("TLS: the server does not offer STLS; nothing more is sent");
    s.status.note(kExitRefused);
    return false;
  }
  if (!start_tls(s.net.link(), &s.tls)) {
    s.status.note(kExitLink);
    return false;
  }
  return true;
}

}  // namespace

ClientError pop3_session(Pop3State& s) {
  if (s.tls.mode == TlsMode::kImplicit && !start_tls(s.net.link(), &s.tls)) {
    s.status.note(kExitLink);
    return ClientError::kNone;
  }
  std::string greeting;
  if (!s.net.read_line(&greeting)) return ClientError::kDataLink;
  show(greeting);
  if (greeting.compare(0, 3, "+OK") != 0) s.status.note(kExitRefused);
  ClientError tls_error = ClientError::kNone;
  if (greeting.compare(0, 3, "+OK") == 0 && s.tls.mode == TlsMode::kStartTls &&
      !start_session_tls(s, &tls_error))
    return tls_error;
  if (s.check && greeting.compare(0, 3, "+OK") == 0) {
    if (!show_offers(s.net, "CAPA", "+OK")) return ClientError::kDataLink;
    if (s.login.empty() || (s.password.empty() && s.token.empty())) {
      show("Check: no login: user: and pass: in " + s.config_file + " are needed");
      s.status.note(kExitLocal);
    }
  }
  if (greeting.compare(0, 3, "+OK") == 0 && !s.login.empty() && (!s.password.empty() || !s.token.empty())) {
    ClientError e = mailbox_dialogue(s);
    if (e != ClientError::kNone) {
      // The server deletes what DELE marked only when the session ends with
      // QUIT: it is sent whenever the connection may still take it, and
      // what the server still sends is dropped unseen.
      s.file.close();
      if (s.deleted_any && !link_peer_closed(s.net.link())) s.net.quit_quietly();
      return e;
    }
  }
  s.net.quit("\nQUIT... ");
  return ClientError::kNone;
}

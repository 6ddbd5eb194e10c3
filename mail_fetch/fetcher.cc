#include "mail_fetch/fetcher.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "client/sasl_login.h"
#include "client/secret_command.h"
#include "client/tls_start.h"
#include "platform/link_env.h"
#include "link/link.h"
#include "mail_fetch/mail_digest.h"
#include "platform/clock.h"
#include "platform/dirsearch.h"
#include "platform/dos_error.h"
#include "platform/netfd.h"
#include "platform/text.h"
#include "platform/file.h"
#include "platform/names.h"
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

// ----- The record of stored mails (zm_inbox.ids)

// Mails whole in their temporary files are counted in groups: the disk is
// asked to hold them once a group, not once a mail.
constexpr size_t kGroupMails = 32;
constexpr int64_t kGroupBytes = 4 << 20;
constexpr int64_t kGroupMs = 2000;
// Requests sent ahead of their replies when the server takes them, and the
// mail text they may ask for at once.
constexpr size_t kMostInFlight = 32;
constexpr long kInFlightBytes = 256 * 1024;
// Digests cannot learn that their mail is gone from the server: the newest
// are kept.
constexpr size_t kMostDigests = 2000;

ClientError write_record(Pop3State& s) {
  StoredRecord kept = s.record;
  size_t digests = 0;
  for (const StoredMail& m : kept.mails) digests += m.kind == "sha";
  for (auto it = kept.mails.begin(); digests > kMostDigests && it != kept.mails.end();) {
    if (it->kind == "sha") {
      it = kept.mails.erase(it);
      --digests;
    } else {
      ++it;
    }
  }
  int e = plat::replace_file(kStoredRecord, format_record(kept));
  return e == 0 ? ClientError::kNone : local_failure(file_cause("Cannot write", kStoredRecord, e));
}

// Reads the record and puts in order what a killed run left in spool: a
// whole, recorded mail whose rename had not happened gets its name; any
// other temporary file is removed. The record is written again when it
// held such notes (or lines of an earlier version).
ClientError recover(Pop3State& s) {
  std::string text;
  if (plat::file_size(kStoredRecord) >= 0) {
    plat::ByteFile f;
    int err = f.open(kStoredRecord, plat::FileMode::kRead);
    char buf[65536];
    long n = 0;
    while (err == 0 && (n = f.read(buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    if (err == 0 && n < 0) err = f.read_error();
    if (err != 0) return local_failure(file_cause("Cannot read", kStoredRecord, err));
  }
  s.record = parse_record(text);
  for (const PartMail& p : s.record.parts) {
    // A recorded mail whose rename had not happened: its file is the one
    // of that size and digest, and nothing else.
    std::string temp = spool_path(p.temp), digest;
    if (plat::file_size(temp) != p.size) continue;
    if (!file_digest(temp, &digest))
      return local_failure(file_cause("Cannot read", temp, plat::kDosReadFault));
    if (digest != p.digest) continue;
    std::string name = p.name;
    if (plat::file_size(spool_path(name)) >= 0 && spool_next_name(s.pattern, &name) != SpoolName::kOk)
      return local_failure("Cannot store mail: no free number for " + s.pattern + " in spool");
    if (int err = plat::rename_file(temp, spool_path(name)))
      return local_failure(file_cause("Cannot write", spool_path(name), err));
  }
  std::vector<plat::FoundFile> left = plat::find_files(spool_path(s.pattern + kPartialSuffix));
  left.push_back({"inbox.$$$", 0});  // of earlier versions
  for (const plat::FoundFile& f : left)
    if (plat::file_size(spool_path(f.name)) >= 0) plat::remove_file(spool_path(f.name));
  if (s.record.parts.empty() && s.record.unkeyed == 0) return ClientError::kNone;
  s.record.parts.clear();
  s.record.unkeyed = 0;
  return write_record(s);
}

// ----- The mailbox

struct Message {
  long size = -1;   // LIST
  std::string uid;  // UIDL; empty when none, or when another mail has it too
};

enum class Ask { kRetr, kDele };

struct Request {
  Ask what;
  long n;
  std::string label;  // shown before the reply to a DELE
};

// A DELE to send: the message, and what its reply is shown after (the
// mail's character count, as the count line of a mail is followed by it).
struct Deletion {
  long n;
  std::string label;
};

// A mail whole in its temporary file, not yet counted as stored.
struct Whole {
  long n;
  long chars;  // the characters received, as shown
  PartMail part;
  StoredMail mail;
  bool to_record;
};

struct Run {
  explicit Run(Pop3State& state) : s(state), names(state.pattern) {}
  Pop3State& s;
  std::map<long, Message> box;
  // The records of this mailbox from earlier runs, by what they recognise
  // (record_key); each recognises one mail of this run at most.
  std::unordered_multimap<std::string, size_t> earlier;
  std::vector<bool> earlier_used;   // by index into s.record.mails
  SpoolNextNames names;
  std::deque<Request> inflight;     // oldest first
  long inflight_bytes = 0;          // mail text asked for and not yet read
  std::deque<Deletion> to_delete;   // stored, DELE not yet sent
  std::vector<Whole> group;         // whole, not yet counted
  int64_t group_bytes = 0;
  int64_t group_since = 0;
  long next = 1;                    // the next message to ask about
  bool stop = false;                // no more mails are asked for
  ClientError failed = ClientError::kNone;  // a local failure that ends the run
};

std::string record_key(const StoredMail& m) { return m.kind + " " + std::to_string(m.size) + " " + m.id; }

// The earlier record that recognises `mail`, or -1.
long recognised(Run& r, const StoredMail& mail) {
  auto range = r.earlier.equal_range(record_key(mail));
  for (auto it = range.first; it != range.second; ++it)
    if (!r.earlier_used[it->second] && same_mail(r.s.record.mails[it->second], mail))
      return static_cast<long>(it->second);
  return -1;
}

bool ask_capabilities(Pop3State& s) {
  if (!s.capa_known) {
    s.capa_known = true;
    std::string reply;
    if (!ask(s, "CAPA", &reply)) return false;
    s.capa_offered = positive(reply);
    if (s.capa_offered) {
      std::string line;
      TextLine t;
      while ((t = s.net.read_text_line(&line)) == TextLine::kLine) s.capabilities.push_back(line);
      if (t == TextLine::kFailed) return false;
    }
  }
  for (const std::string& c : s.capabilities)
    if (plat::upper(c.substr(0, c.find(' '))) == "PIPELINING") s.pipelining = true;
  return true;
}

// Reads a multi-line reply of "NUMBER TEXT" lines; `take` gets each line
// whose number is a message of the mailbox. False on a link failure.
bool read_numbered(Run& r, const std::function<void(long, const std::string&)>& take) {
  std::string reply;
  if (!r.s.net.read_line(&reply)) return false;
  if (!positive(reply)) return true;
  std::string line;
  TextLine t;
  while ((t = r.s.net.read_text_line(&line)) == TextLine::kLine) {
    size_t b = line.find(' ');
    if (b == std::string::npos) continue;
    long n = cfg_number(line.substr(0, b));
    std::string rest = plat::trim(line.substr(b + 1), " \t");
    if (n >= 1 && n <= r.s.count && !rest.empty()) take(n, rest);
  }
  return t != TextLine::kFailed;
}

// LIST and UIDL: the size and the unique id of every message. An id that
// two messages share names neither. The record forgets the mails of this
// mailbox the server no longer holds.
bool read_mailbox(Run& r, bool sent) {
  Pop3State& s = r.s;
  if (!sent && !s.net.send("LIST")) return false;
  if (!sent && s.pipelining && !s.net.send("UIDL")) return false;
  if (!read_numbered(r, [&](long n, const std::string& rest) {
        if (std::isdigit(static_cast<unsigned char>(rest[0]))) r.box[n].size = cfg_number(rest);
      }))
    return false;
  if (!sent && !s.pipelining && !s.net.send("UIDL")) return false;
  std::map<std::string, int> holders;
  bool any = false;
  if (!read_numbered(r, [&](long n, const std::string& uid) {
        any = true;
        if (!r.box[n].uid.empty()) --holders[r.box[n].uid];
        r.box[n].uid = uid;
        ++holders[uid];
      }))
    return false;
  for (auto& kv : r.box)
    if (!kv.second.uid.empty() && holders[kv.second.uid] > 1) kv.second.uid.clear();
  if (any) {
    std::vector<StoredMail> still;
    for (const StoredMail& m : s.record.mails)
      if (m.kind != "uid" || m.account != s.account || holders.count(m.id)) still.push_back(m);
    s.record.mails.swap(still);
  }
  r.earlier_used.assign(s.record.mails.size(), false);
  for (size_t i = 0; i < s.record.mails.size(); ++i)
    if (s.record.mails[i].account == s.account) r.earlier.emplace(record_key(s.record.mails[i]), i);
  return true;
}

// Counts the group of whole mails as stored: their text on the disk, their
// records (and the names each is to get) in zm_inbox.ids, then each under
// its name in spool and on the disk again; only then may their DELEs go.
ClientError count_group(Run& r) {
  Pop3State& s = r.s;
  if (r.group.empty()) return ClientError::kNone;
  std::vector<Whole> group;
  group.swap(r.group);
  r.group_bytes = 0;
  auto drop = [&](size_t from) {
    for (size_t i = from; i < group.size(); ++i) plat::remove_file(spool_path(group[i].part.temp));
  };
  if (int err = plat::sync_disk()) {
    drop(0);
    return local_failure(file_cause("Cannot write", spool_path(group[0].part.temp), err));
  }
  size_t before = s.record.mails.size();
  s.record.parts.clear();
  for (const Whole& w : group) {
    if (!w.to_record) continue;
    s.record.mails.push_back(w.mail);
    s.record.parts.push_back(w.part);
  }
  if (!s.record.parts.empty()) {
    ClientError e = write_record(s);
    s.record.parts.clear();
    if (e != ClientError::kNone) {
      s.record.mails.resize(std::min(before, s.record.mails.size()));
      drop(0);
      return e;
    }
  }
  size_t named = 0;
  ClientError e = ClientError::kNone;
  for (; named < group.size(); ++named) {
    const Whole& w = group[named];
    if (int err = plat::rename_file(spool_path(w.part.temp), spool_path(w.part.name))) {
      // A recorded mail keeps its temporary file: the next run names it.
      e = local_failure(file_cause("Cannot write", spool_path(w.part.name), err));
      for (size_t i = named; i < group.size(); ++i)
        if (!group[i].to_record) plat::remove_file(spool_path(group[i].part.temp));
      break;
    }
    ++s.stored;
  }
  if (int err = plat::sync_disk()) return local_failure(file_cause("Cannot write", kSpoolDir, err));
  if (!s.keep_mail)
    for (size_t i = 0; i < named; ++i)
      r.to_delete.push_back({group[i].n, std::to_string(group[i].chars)});
  return e;
}

bool group_due(const Run& r) {
  if (r.group.empty()) return false;
  bool asking = false;
  for (const Request& q : r.inflight) asking = asking || q.what == Ask::kRetr;
  return r.group.size() >= kGroupMails || r.group_bytes >= kGroupBytes ||
         plat::monotonic_ms() - r.group_since >= kGroupMs || (!asking && r.next > r.s.count) ||
         r.stop;
}

// Sends what can go now: DELEs of stored mails first, then the next
// messages' requests, as many ahead as the server takes. False when the
// link failed.
bool send_more(Run& r) {
  Pop3State& s = r.s;
  const size_t window = s.pipelining ? kMostInFlight : 1;
  while (r.inflight.size() < window) {
    if (!r.to_delete.empty()) {
      Deletion d = r.to_delete.front();
      r.to_delete.pop_front();
      r.inflight.push_back({Ask::kDele, d.n, d.label});
      s.deleted_any = true;
      if (!s.net.send("DELE " + std::to_string(d.n))) return false;
      continue;
    }
    if (r.stop || r.next > s.count) break;
    if (!r.inflight.empty() && r.inflight_bytes >= kInFlightBytes) break;
    long n = r.next++;
    const Message& m = r.box[n];
    if (!m.uid.empty()) {
      long i = recognised(r, {"uid", s.account, m.size, m.uid});
      if (i >= 0) {
        r.earlier_used[static_cast<size_t>(i)] = true;
        if (s.keep_mail) {
          // Left on the server by an earlier run that stored it.
          show("Message " + std::to_string(n) + " was fetched before");
          continue;
        }
        // Stored by an earlier run that could not end its session.
        r.inflight.push_back({Ask::kDele, n, "Message " + std::to_string(n) + " was stored before:"});
        s.deleted_any = true;
        if (!s.net.send("DELE " + std::to_string(n))) return false;
        continue;
      }
    }
    r.inflight.push_back({Ask::kRetr, n, ""});
    r.inflight_bytes += std::max(m.size, 0L);
    if (!s.net.send("RETR " + std::to_string(n))) return false;
  }
  return true;
}

// Stores the text of message `n` (its RETR reply read) in a temporary file
// that joins the group of whole mails. A text that the disk could not take
// is read to its end all the same and its file removed. kDataLink when the
// link failed in the text (its file removed).
ClientError store(Run& r, long n) {
  Pop3State& s = r.s;
  std::string name;
  SpoolName got = r.names.next(&name);
  std::string temp = name + kPartialSuffix;
  ClientError e = ClientError::kNone;
  if (got != SpoolName::kOk) {
    e = no_name(s, got);
  } else if (int err = s.file.open(spool_path(temp), plat::FileMode::kWrite)) {
    e = local_failure(file_cause("Cannot write", spool_path(temp), err));
  }
  MailDigest digest;
  int64_t size = 0;
  auto out = [&](const char* bytes, size_t k) {
    if (e != ClientError::kNone || k == 0) return;
    if (int err = s.file.write(bytes, k)) {
      e = local_failure(file_cause("Cannot write", s.file.path(), err));
      return;
    }
    digest.add(bytes, k);
    size += static_cast<int64_t>(k);
  };
  // The first line decides the separator line, and is shown; then the
  // count of the characters received, at column 1 of the line below it.
  std::string head;
  bool headed = false;
  Progress chars;
  auto start = [&]() {
    headed = true;
    show(head.substr(0, head.find('\n')));
    if (plat::upper(head.substr(0, 5)) != "FROM ") {
      static const char kUnknown[] = "From unknown sender\n";
      out(kUnknown, sizeof kUnknown - 1);
    }
    out(head.data(), head.size());
    chars.add(static_cast<long>(head.size()));
  };
  TextEnd end = s.net.read_text([&](const char* bytes, size_t k) {
    if (headed) {
      out(bytes, k);
      chars.add(static_cast<long>(k));
      return;
    }
    head.append(bytes, k);
    if (head.find('\n') != std::string::npos || head.size() >= 1024) start();
  });
  if (!headed && end == TextEnd::kEnded) start();
  chars.show_now();
  show("");
  if (got != SpoolName::kOk) return e;
  if (end == TextEnd::kCutShort && e == ClientError::kNone) e = ClientError::kDataLink;
  if (int err = s.file.close(); err != 0 && e == ClientError::kNone)
    e = local_failure(file_cause("Cannot write", spool_path(temp), err));
  if (e != ClientError::kNone) {
    plat::remove_file(spool_path(temp));
    return e;
  }
  const Message& m = r.box[n];
  const std::string hex = digest.hex();
  StoredMail mail = m.uid.empty() ? StoredMail{"sha", s.account, m.size, hex}
                                  : StoredMail{"uid", s.account, m.size, m.uid};
  if (mail.kind == "sha" && !s.keep_mail) {
    long i = recognised(r, mail);
    if (i >= 0) {
      // No unique ids: the text tells a mail an earlier run stored.
      r.earlier_used[static_cast<size_t>(i)] = true;
      plat::remove_file(spool_path(temp));
      r.to_delete.push_back({n, "Message " + std::to_string(n) + " was stored before:"});
      return ClientError::kNone;
    }
  }
  r.names.taken();
  if (r.group.empty()) r.group_since = plat::monotonic_ms();
  // Mail left on the server is recorded by its unique id only: without one
  // it is fetched again by the next run.
  r.group.push_back({n, chars.total(), {temp, name, size, hex}, mail, !s.keep_mail || mail.kind == "uid"});
  r.group_bytes += size;
  return ClientError::kNone;
}

// Reads the reply to the oldest request in flight. False on a link failure.
bool take_reply(Run& r) {
  Pop3State& s = r.s;
  Request q = r.inflight.front();
  r.inflight.pop_front();
  std::string reply;
  if (q.what == Ask::kRetr) r.inflight_bytes -= std::max(r.box[q.n].size, 0L);
  if (!s.net.read_line(&reply)) return false;
  if (q.what != Ask::kRetr) {
    show(q.label + " " + reply);
    if (!positive(reply)) r.stop = true;
    return true;
  }
  if (r.stop || r.failed != ClientError::kNone) {
    // Asked for before the fetch stopped: read and dropped, left on the server.
    if (!positive(reply)) return true;
    return s.net.read_text([](const char*, size_t) {}) == TextEnd::kEnded;
  }
  if (!positive(reply)) {
    show("RETR:" + reply);
    r.stop = true;
    return true;
  }
  show(reply);
  ClientError e = store(r, q.n);
  if (e == ClientError::kDataLink) return false;
  if (e != ClientError::kNone) {
    r.failed = e;
    r.stop = true;
  }
  return true;
}

// The fetch after STAT; `listing_sent`: LIST and UIDL went with it.
ClientError fetch(Pop3State& s, bool listing_sent) {
  if (s.account.empty()) {
    const char* host = std::getenv(kLinkHostVariable);
    s.account = account_key(s.login, host ? host : "", plat::inherited_link_peer_port());
  }
  if (ClientError e = recover(s); e != ClientError::kNone) return e;
  Run r(s);
  if (!read_mailbox(r, listing_sent)) return ClientError::kDataLink;
  for (;;) {
    if (!send_more(r)) break;
    if (group_due(r)) {
      ClientError e = count_group(r);
      if (e != ClientError::kNone && r.failed == ClientError::kNone) r.failed = e;
      if (e != ClientError::kNone) r.stop = true;
      continue;
    }
    if (r.inflight.empty()) {
      if (r.to_delete.empty()) break;
      continue;
    }
    if (!take_reply(r)) {
      // What arrived whole is kept; nothing more is deleted.
      r.to_delete.clear();
      count_group(r);
      return ClientError::kDataLink;
    }
    if (r.failed != ClientError::kNone) r.stop = true;
  }
  if (!r.inflight.empty()) {
    // The link failed while requests went out.
    count_group(r);
    return ClientError::kDataLink;
  }
  if (r.failed != ClientError::kNone) return r.failed;
  if (r.stop || r.next <= s.count) s.status.note(kExitUndone);
  return ClientError::kNone;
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
  if (!ask_capabilities(s)) return false;
  *capa = s.capa_offered;
  *user = false;
  for (const std::string& line : s.capabilities) {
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
  return true;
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
  // A server that takes commands ahead gets RSET, STAT and the listing of
  // the fetch in one flight.
  const bool ahead = s.pipelining && s.list_file.empty();
  if (ahead && !(s.net.send("RSET") && s.net.send("STAT") && s.net.send("LIST") && s.net.send("UIDL")))
    return ClientError::kDataLink;
  if (!(ahead ? s.net.read_line(&reply) : ask(s, "RSET", &reply))) return ClientError::kDataLink;
  show(reply);
  if (!(ahead ? s.net.read_line(&reply) : ask(s, "STAT", &reply))) return ClientError::kDataLink;
  if (!positive(reply)) {
    show("STAT:" + reply);
    s.status.note(kExitRefused);
    // The listing sent with it is read and dropped.
    for (int i = 0; ahead && i < 2; ++i) {
      std::string line;
      if (!s.net.read_line(&line)) return ClientError::kDataLink;
      if (positive(line) && s.net.read_text([](const char*, size_t) {}) != TextEnd::kEnded)
        return ClientError::kDataLink;
    }
    return ClientError::kNone;
  }
  // Status word, message count, and the rest (the mailbox size); the reply
  // must hold a blank after its second word, and the count be a number.
  size_t b1 = reply.find_first_not_of(' ');
  size_t e1 = reply.find(' ', b1);
  size_t b2 = e1 == std::string::npos ? e1 : reply.find_first_not_of(' ', e1);
  size_t e2 = b2 == std::string::npos ? b2 : reply.find(' ', b2);
  std::string count = e2 == std::string::npos ? "" : reply.substr(b2, e2 - b2);
  if (count.empty() || count.size() > 9 ||
      count.find_first_not_of("0123456789") != std::string::npos) {
    s.status.note(kExitRefused);
    return local_failure("STAT reply without message count and size: " + reply);
  }
  s.count = cfg_number(count);
  std::string rest = reply.substr(e2 + 1);
  if (s.check) {
    show("Check: logged in as " + s.login + (s.tls.on ? " over TLS" : "") + "; " + std::to_string(s.count) +
         (s.count == 1 ? " message (" : " messages (") + plat::trim(rest) + " bytes) wait on the server; nothing fetched");
    return ClientError::kNone;
  }
  return s.list_file.empty() ? fetch(s, ahead) : listing(s, rest);
}

bool setting(Pop3State& s, const char* key, std::string* value) {
  return cfg_get(s.config_file, key, value);
}

}  // namespace

bool positive(const std::string& reply) { return plat::upper(reply.substr(0, 3)) == "+OK"; }

ClientError read_settings(Pop3State& s) {
  std::string timeout, user, pop_login, pattern, keep;
  const std::string unread =
      "Cannot read " + s.config_file + " in " + plat::directory_looked_in(s.config_file);
  if (!setting(s, "timeout:", &timeout)) return local_failure(unread);
  std::string warning;
  if (unsigned t = cfg_timeout_ticks("timeout:", timeout, &warning)) link_set_timeout(s.net.link(), static_cast<uint16_t>(t));
  if (!warning.empty()) show(warning);
  if (!setting(s, "user:", &user) || !cfg_get_secret(s.config_file, "pass:", &s.password) ||
      !setting(s, "infile:", &pattern) || !setting(s, "keepMail:", &keep) ||
      !setting(s, "ListOnly:", &s.list_file) || !setting(s, "pop_login:", &pop_login))
    return local_failure(unread);
  // A provider that wants the whole address as the login names it here.
  s.login = pop_login.empty() ? user.substr(0, user.find('@')) : pop_login;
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
  // Without both nothing can be fetched: a setting to write, said before
  // anything goes to the server (the check says so after the offers).
  if (!s.check && s.login.empty())
    return local_failure(s.config_file + " names no login: write user: NAME@DOMAIN (or pop_login: NAME)");
  if (!s.check && s.password.empty() && s.token.empty())
    return local_failure(s.config_file + " holds no password: write pass: SECRET");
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
    ClientError e = ask_capabilities(s) ? mailbox_dialogue(s) : ClientError::kDataLink;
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

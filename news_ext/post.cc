#include "news_ext/post.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/error_display.h"
#include "news_ext/exchange.h"
#include "news_ext/log.h"
#include "news_ext/state.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/text.h"

namespace nx {

void post_outgoing(State& s) {
  for (const plat::FoundFile& found : plat::find_files("spool/n????.out")) {
    std::string path = "spool/" + found.name;
    log_line(s, "Posting '%s'\n", path.c_str());
    post_batch(s, path);
  }
}

namespace {

// The lines of an outgoing batch, read from the file piece by piece: each
// line whole however long, its CR and LF kept, none held past the next.
class BatchLines {
 public:
  bool open(const std::string& path) { return f_.open(path, plat::FileMode::kRead) == 0; }
  // The next line (a last line without LF too); false at the end of the
  // file or when a read failed.
  bool next(std::string* raw) {
    raw->clear();
    for (;;) {
      if (at_ == have_) {
        if (end_) return !raw->empty();
        long got = f_.read(buf_, sizeof buf_);
        if (got < 0) return false;
        // A short read is not taken as the end: only a read that finds
        // nothing is, so a read failing behind it is seen.
        end_ = got == 0;
        have_ = static_cast<size_t>(got);
        at_ = 0;
        continue;
      }
      const char* lf = static_cast<const char*>(std::memchr(buf_ + at_, '\n', have_ - at_));
      size_t n = lf ? static_cast<size_t>(lf - (buf_ + at_)) + 1 : have_ - at_;
      raw->append(buf_ + at_, n);
      at_ += n;
      pos_ += static_cast<int64_t>(n);
      if (lf) return true;
    }
  }
  // Where the next line starts.
  int64_t pos() const { return pos_; }
  void seek(int64_t pos) {
    f_.seek(pos);
    pos_ = pos;
    have_ = at_ = 0;
    end_ = false;
  }
  // The DOS error code of a read that failed; 0 when none did.
  int read_error() const { return f_.read_error(); }

 private:
  plat::ByteFile f_;
  char buf_[65536];
  size_t have_ = 0, at_ = 0;
  int64_t pos_ = 0;
  bool end_ = false;
};

// Replaces `path` by its bytes from `from` on: 0 or the DOS error code (a
// failed read keeps the file as it was).
int keep_rest(BatchLines& in, int64_t from, const std::string& path) {
  plat::AtomicFile out(path);
  if (int e = out.open()) return e;
  in.seek(from);
  std::string raw;
  while (in.next(&raw))
    if (int e = out.write(raw)) return e;
  if (int e = in.read_error()) return e;
  return out.commit();
}

}  // namespace

int post_batch(State& s, const std::string& path) {
  BatchLines in;
  if (!in.open(path)) return 200;
  static const char* const kPassed[] = {"SUBJECT", "FROM", "NEWSGROUPS", "REFERENCES"};
  int last = 200;
  int64_t entry_start = 0;  // the first entry not posted
  size_t posted = 0;
  bool bad = false;
  bool whole = false;  // every entry posted
  std::string raw;
  // An entry is read to its end before it is posted, and again as it is
  // sent: a read that fails on the way leaves it in the file, never posted
  // torn.
  auto unreadable = [&] {
    log_line(s, "!Error: %s: kept\n", file_cause("Cannot read", path, in.read_error()).c_str());
  };
  for (;;) {
    entry_start = in.pos();
    if (!in.next(&raw)) {
      if (in.read_error()) unreadable();
      else whole = true;
      break;
    }
    std::string head = raw;
    while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
    if (head.compare(0, 2, "#!") != 0) {
      bad = true;
      break;
    }
    long count = head.size() > 9 ? plat::leading_number(head.substr(9)) : 0;
    // The entry's lines: as many as its count covers.
    int64_t body = in.pos();
    long taken = 0;
    while (taken < count && in.next(&raw)) taken += static_cast<long>(raw.size());
    if (in.read_error()) {
      unreadable();
      break;
    }
    if (taken != count) {
      bad = true;
      break;
    }
    int64_t end = in.pos();
    send_cmd(s, "POST");
    std::string reply;
    get_cmd(s, &reply);
    if (reply.empty() || reply[0] != '3') {
      log_line(s, "%s\n", reply.c_str());
      last = plat::reply_code(reply);
      break;
    }
    in.seek(body);
    bool in_header = true;
    long sent = 0;
    std::string last_name;
    while (in.pos() < end && in.next(&raw)) {
      sent += static_cast<long>(raw.size());
      if (in_header) {
        std::string text = raw;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        log_line(s, "Sent: %ld/%ld\r", sent, count);
        bool folded = !text.empty() && (text[0] == ' ' || text[0] == '\t');
        std::string t = plat::trim(text);
        size_t colon = t.find(':');
        if (folded && !t.empty()) continue;  // a continuation: not passed on
        if (colon != std::string::npos) {
          std::string name = t.substr(0, colon);
          bool pass = false;
          for (const char* p : kPassed)
            if (!name.empty() && name.size() <= std::strlen(p) && plat::begins_nocase(p, name)) pass = true;
          if (pass) send_cmd(s, t);
          continue;
        }
        if (!t.empty() && t[0] == '<') continue;
        in_header = false;
        send_cmd(s, t);
        continue;
      }
      log_line(s, "Sent: %ld/%ld ...\r", sent, count);
      if (!raw.empty() && raw.back() == '\n') raw.pop_back();
      if (!raw.empty() && raw[0] == '.') raw.insert(0, 1, '.');
      if (send_cmd(s, raw) < 0) break;  // the link has gone: the entry stays
    }
    if (in.pos() != end && in.read_error()) {
      // Part of the entry is out: without its end line the server drops it.
      unreadable();
      s.link.end(file_cause("Cannot read", path, in.read_error()));
      break;
    }
    send_cmd(s, ".");
    get_cmd(s, &reply);
    log_line(s, "%s\n", reply.c_str());
    last = plat::reply_code(reply);
    if (reply.empty() || reply[0] != '2') break;
    ++posted;
  }
  if (bad) log_line(s, "!Error: '%s' is not a batch of whole entries: kept\n", path.c_str());
  if (posted > 0 && s.settings.keepbuf == 0) {
    if (whole) {
      log_line(s, "Deleting: %s\n", path.c_str());
      plat::remove_file(path);
    } else if (keep_rest(in, entry_start, path) != 0) {
      // The entries posted are not posted again: the file keeps the rest.
      log_line(s, "!Error creating '%s'\n", path.c_str());
    }
  }
  return last;
}

}  // namespace nx

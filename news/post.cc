#include "news/post.h"

#include "news/menu.h"

#include <cstdio>
#include <vector>

#include "client/screen.h"
#include "platform/sys.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/text.h"
#include "spool/line_reader.h"

namespace {

// The present local date and time as the group file keeps it.
std::string now_value() {
  plat::LocalTime t = plat::local_time();
  return plat::two_digits(t.year) + plat::two_digits(t.month) + plat::two_digits(t.day) + " " +
         plat::two_digits(t.hour) + plat::two_digits(t.minute) + plat::two_digits(t.second);
}

void tab_stop() {
  int col = plat::con_col();
  show_column((col / 14 + 1) * 14 + 1);
}

// The header lines, each as the posting sends it (or not at all); the line
// that ended the header is left in `*line`, `*used` its bytes.
bool send_header(NewsState& s, plat::ByteFile& f, Progress& progress, std::string* line,
                 size_t* used) {
  bool lf;
  bool mailer_sent = false;
  for (*used = file_read_whole_line(f, line, &lf); *used > 0;
       *used = file_read_whole_line(f, line, &lf)) {
    progress.add(static_cast<long>(*used));
    size_t colon = line->find(':');
    bool continuation = !line->empty() && ((*line)[0] == '\t' || (*line)[0] == ' ');
    if (colon == std::string::npos && !continuation) break;  // the end of the header
    std::string name = colon == std::string::npos ? "" : plat::upper(line->substr(0, colon + 1));
    bool ok = true;
    if (continuation) {
      ok = s.net.send(*line);
    } else if (name == "MESSAGE-ID:") {
      if (s.msg_id) ok = s.net.send(*line);
    } else if (name == "DATE:") {
      if (s.msg_date) ok = s.net.send(*line);
    } else if (name == "X-MAILER:") {
      ok = s.net.send("X-Mailer: " + plat::trim(line->substr(colon + 1)) + " via " + s.mailer);
      mailer_sent = true;
    } else {
      ok = s.net.send(*line);
    }
    if (!ok) return false;
  }
  return mailer_sent || s.net.send("X-Mailer: " + s.mailer);
}

}  // namespace

ClientError post_article(NewsState& s, const std::string& path, bool* posted) {
  *posted = false;
  plat::ByteFile f;
  if (f.open(path, plat::FileMode::kRead) != 0) return ClientError::kNone;
  std::string reply;
  if (!s.net.send("POST") || !s.net.read_line(&reply)) return ClientError::kDataLink;
  if (reply.empty() || reply[0] != '3') return ClientError::kNone;
  Progress progress(15, "Sending: ", "/" + std::to_string(f.length()));
  std::string line;
  size_t used;
  if (!send_header(s, f, progress, &line, &used)) return ClientError::kDataLink;
  // The body, every line whole (also beyond 255 characters, and a last line
  // without line feed), dot-stuffed.
  bool lf;
  while (used > 0) {
    if (!s.net.send_stuffed(line)) return ClientError::kDataLink;
    used = file_read_whole_line(f, &line, &lf);
    if (used > 0) {
      progress.add(static_cast<long>(used));
      show_text(" ... ");
    }
  }
  if (int e = f.read_error()) {
    show("");
    return local_failure(file_cause("Cannot read", path, e));
  }
  f.close();
  if (!s.net.send(".") || !s.net.read_line(&reply)) return ClientError::kDataLink;
  show("");
  show(reply);
  *posted = !reply.empty() && reply[0] == '2';
  return ClientError::kNone;
}

ClientError post_all(NewsState& s) {
  FindRecord rec;
  rec.pattern = "spool/n????.out";
  for (int32_t r = sys_find_first(rec, kFindNormalFiles); r != kNothingThere; r = sys_find_next(rec)) {
    show_text(rec.name);
    tab_stop();
    bool ok;
    if (ClientError e = post_article(s, "spool/" + rec.name, &ok); e != ClientError::kNone) return e;
    if (!ok) s.status.note(kExitUndone);
    // Deleted as soon as the server took it: a cut later in the run must
    // not post it again.
    if (ok && !s.keep_buf) {
      show_text("Deleting:");
      tab_stop();
      show(rec.name);
      if (plat::remove_file("spool/" + rec.name) != 0) s.status.note(kExitLocal);
    }
  }
  return ClientError::kNone;
}

namespace {

// The group file rewritten with a new date and the new groups appended, in
// a temporary file that replaces the old one only when the list is
// complete: a failure leaves the old one whole.
class GroupFileRewrite {
 public:
  GroupFileRewrite(const std::string& name, const std::string& now)
      : name_(name), now_(now), file_(name) {}
  void add(const std::string& group) {
    if (failed_) return;
    if (!file_.is_open() && !start()) return;
    if (file_.write(group + "\r\n") != 0) failed_ = true;
    ++added_;
  }
  // Puts the new file in place; false (said) when it could not be written.
  void finish() {
    if (added_ == 0 && !failed_) return;
    if (!failed_ && file_.commit() == 0) return;
    failed_ = true;
    file_.abandon();
    show("Cannot write " + name_ + "!");
  }

 private:
  bool start() {
    if (file_.open() != 0) return fail();
    std::FILE* in = plat::open_text(name_);
    std::string line;
    bool first = true;
    while (in && plat::read_text_line(in, &line)) {
      if (first) {
        size_t colon = line.find(':');
        line = (colon == std::string::npos ? line : line.substr(0, colon + 1)) + now_;
        first = false;
      }
      if (file_.write(line + "\r\n") != 0) {
        std::fclose(in);
        return fail();
      }
    }
    if (in) std::fclose(in);
    return true;
  }
  bool fail() {
    failed_ = true;
    return false;
  }
  std::string name_, now_;
  plat::AtomicFile file_;
  bool failed_ = false;
  long added_ = 0;
};

}  // namespace

bool ask_new_groups(NewsState& s) {
  std::string now = now_value();
  show("Getting Newgroups since " + s.since);
  std::string reply;
  if (!s.net.send("newgroups " + s.since) || !s.net.read_line(&reply)) return false;
  show(reply);
  if (plat::leading_number(reply) != 231) return true;
  // What a list may add to the group file is bounded: groups beyond
  // kMostNewGroups (far more than the largest servers carry), or a line
  // longer than a group line can be, are read and passed over (and said).
  // The groups go to the file as they arrive. The screen names the first
  // kGroupsNamed of them; a longer list (a first run gets every group of the
  // server) is counted, and the count ends the list.
  constexpr long kMostNewGroups = 1000000;
  constexpr long kGroupsNamed = 20;
  constexpr size_t kLongestGroupLine = 4096;
  GroupFileRewrite file(s.group_file, now);
  std::string line;
  TextLine t;
  long added = 0, passed_over = 0;
  bool too_long;
  Progress counted(1, "More new groups: ", "");
  while ((t = s.net.read_text_line(&line, kLongestGroupLine, &too_long)) == TextLine::kLine) {
    if (listing_out_of_time(s)) return true;  // the groups so far are not kept
    if (too_long || added >= kMostNewGroups) {
      ++passed_over;
      continue;
    }
    file.add(line);
    ++added;
    if (added <= kGroupsNamed) show(line);
    else counted.add(1);
  }
  if (t == TextLine::kFailed) return false;
  if (added > kGroupsNamed) {
    counted.show_now();
    show("");
    show(std::to_string(added) + " new groups in all, written to " + s.group_file);
  }
  if (passed_over > 0)
    show("Passed over" + num(passed_over) + "new groups (too many, or lines too long)");
  file.finish();
  return true;
}

bool run_command_line(NewsState& s, const std::string& text) {
  std::string command = text, file;
  size_t gt = text.find('>');
  if (gt != std::string::npos) {
    file = plat::trim(text.substr(gt + 1));
    command = text.substr(0, gt);
    command.erase(command.find_last_not_of(' ') + 1);
  }
  if (file.empty()) file = "zm_nntp.rsp";
  show("Executing Command: '" + command + "'");
  std::string reply;
  if (!s.net.send(command) || !s.net.read_line(&reply)) return false;
  show(reply);
  long code = plat::leading_number(reply);
  if (code != 100 && code != 215 && code != 220 && code != 221 && code != 222 && code != 230 &&
      code != 231)
    return true;
  show_column(15);
  show_text("Written to: '" + file + "'");
  plat::ByteFile out;
  bool opened = out.open(file, plat::FileMode::kWrite) == 0;
  if (!opened) show_text(" (cannot be written)");
  bool written = opened;
  Progress count;
  s.net.read_text(
      [&](const char* p, size_t n) {
        if (written && out.write(p, n) != 0) written = false;
      },
      &count);
  if (opened && (out.close() != 0 || !written)) show_text(" (cannot be written)");
  show("");
  return true;
}

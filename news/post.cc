#include "platform/text.h"
#include "news/post.h"

#include <cstdio>
#include <vector>

#include "link/line_client.h"
#include "link/link.h"
#include "link/sys.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/names.h"
#include "spool/line_reader.h"

namespace {

// The present local date and time as the group file keeps it.
std::string now_value() {
  plat::LocalTime t = plat::local_time();
  return plat::two_digits(t.year) + plat::two_digits(t.month) + plat::two_digits(t.day) + " " + plat::two_digits(t.hour) + plat::two_digits(t.minute) +
         plat::two_digits(t.second);
}

void tab_stop() {
  int col = plat::con_col();
  at_column((col / 14 + 1) * 14 + 1);
}

// "Sending: count/length" at column 15, at most once a tick.
struct Progress {
  long total = 0;
  int64_t length = 0;
  uint32_t shown = 0;
  void add(long n, bool force = false) {
    total += n;
    if (!force && sys_ticks() == shown) return;
    shown = sys_ticks();
    at_column(15);
    print("Sending: " + std::to_string(total) + "/" + std::to_string(length));
  }
};

}  // namespace

bool post_article(NewsState& s, const std::string& path) {
  plat::ByteFile& f = s.work;
  if (f.open(path, plat::FileMode::kRead) != 0) return false;
  send_command(s, "POST");
  std::string reply = read_reply(s);
  if (reply.empty() || reply[0] != '3') {
    f.close();
    return false;
  }
  Progress progress;
  progress.length = f.length();
  std::string line;
  bool lf;
  size_t used = file_read_whole_line(f, &line, &lf);
  bool mailer_sent = false;
  while (used > 0) {
    progress.add(static_cast<long>(used));
    size_t colon = line.find(':');
    bool continuation = !line.empty() && (line[0] == '\t' || line[0] == ' ');
    if (colon == std::string::npos && !continuation) break;  // the end of the header
    std::string name = colon == std::string::npos ? "" : plat::upper(line.substr(0, colon + 1));
    if (continuation) {
      send_command(s, line);
    } else if (name == "MESSAGE-ID:") {
      if (s.msg_id) send_command(s, line);
    } else if (name == "DATE:") {
      if (s.msg_date) send_command(s, line);
    } else if (name == "X-MAILER:") {
      send_command(s, "X-Mailer: " + plat::trim(line.substr(colon + 1)) + " via " + s.mailer);
      mailer_sent = true;
    } else {
      send_command(s, line);
    }
    used = file_read_whole_line(f, &line, &lf);
  }
  if (!mailer_sent) send_command(s, "X-Mailer: " + s.mailer);
  // The body, every line whole (also beyond 255 characters, and a last line
  // without line feed), dot-stuffed.
  while (used > 0) {
    send_command(s, line.compare(0, 1, ".") == 0 ? "." + line : line);
    used = file_read_whole_line(f, &line, &lf);
    if (used > 0) {
      progress.add(static_cast<long>(used));
      print(" ... ");
    }
  }
  f.close();
  send_command(s, ".");
  reply = read_reply(s);
  print_line("");
  print_line(reply);
  return !reply.empty() && reply[0] == '2';
}

void post_all(NewsState& s) {
  FindRecord rec;
  rec.pattern = "spool/n????.out";
  std::vector<std::string> posted;
  for (int32_t r = sys_find_first(rec, kFindNormalFiles); r != kNothingThere; r = sys_find_next(rec)) {
    print(rec.name);
    tab_stop();
    if (post_article(s, "spool/" + rec.name)) posted.push_back(rec.name);
  }
  if (s.keep_buf) return;
  for (const std::string& name : posted) {
    print("Deleting:");
    tab_stop();
    print_line(name);
    plat::remove_file("spool/" + name);
  }
}

void ask_new_groups(NewsState& s) {
  std::string now = now_value();
  print_line("Getting Newgroups since " + s.since);
  send_command(s, "newgroups " + s.since);
  std::string reply = read_reply(s);
  print_line(reply);
  if (leading_number(reply) != 231) return;
  std::vector<std::string> groups;
  for (std::string line = read_reply(s); line != "."; line = read_reply(s)) {
    if (line.compare(0, 2, "..") == 0) line.erase(0, 1);
    groups.push_back(line);
    print_line(line);
  }
  if (groups.empty()) return;
  // Rewritten through a temporary file, so a failure leaves the old one whole.
  std::string content;
  std::FILE* in = plat::open_text(s.group_file);
  std::string line;
  bool first = true;
  while (in && plat::read_text_line(in, &line)) {
    if (first) {
      size_t colon = line.find(':');
      line = (colon == std::string::npos ? line : line.substr(0, colon + 1)) + now;
      first = false;
    }
    content += line + "\r\n";
  }
  if (in) std::fclose(in);
  for (const std::string& g : groups) content += g + "\r\n";
  int e = plat::replace_file(s.group_file, content);
  if (e != 0) print_line("Cannot write " + s.group_file + "!");
}

void run_command_line(NewsState& s, const std::string& text) {
  std::string command = text, file;
  size_t gt = text.find('>');
  if (gt != std::string::npos) {
    file = plat::trim(text.substr(gt + 1));
    command = text.substr(0, gt);
    command.erase(command.find_last_not_of(' ') + 1);
  }
  if (file.empty()) file = "zm_nntp.rsp";
  print_line("Executing Command: '" + command + "'");
  send_command(s, command);
  std::string reply = read_reply(s);
  print_line(reply);
  long code = leading_number(reply);
  if (code != 100 && code != 215 && code != 220 && code != 221 && code != 222 && code != 230 &&
      code != 231)
    return;
  at_column(15);
  print("Written to: '" + file + "'");
  plat::ByteFile& out = s.work;
  bool writable = out.open(file, plat::FileMode::kWrite) == 0;
  if (!writable) print(" (cannot be written)");
  static char buf[1024];
  RunningCount count;
  std::string held;  // the end line "." may straddle two pieces
  for (;;) {
    int r = link_read_text(buf, sizeof buf);
    if (r < kLinkTextFailureBelow) break;
    held.append(buf, static_cast<size_t>(r < 0 ? -r : r));
    count.add(r < 0 ? -r : r);
    if (r <= 0) {
      held.resize(held.size() >= 2 ? held.size() - 2 : 0);
      if (writable) out.write(held);
      held.clear();
      break;
    }
    if (held.size() > 2) {
      if (writable) out.write(held.data(), held.size() - 2);
      held.erase(0, held.size() - 2);
    }
  }
  if (writable) out.write(held);
  out.close();
  print_line("");
}

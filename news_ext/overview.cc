/*
 * Runs the "%" lines of the newsrc and reads group overviews from the server. percent_command
 * picks a branch by keyword: the kill keywords only change the rules held in State, while
 * "overview" and "newgroups" talk to the server. Those two rewrite the line with a new starting
 * point only after the text was fetched, so a failure leaves the old one for another try.
 * get_overview leaves the group's numbers in State, where percent_command picks up the last
 * article number.
 */
#include "news_ext/overview.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "news_ext/exchange.h"
#include "news_ext/log.h"
#include "news_ext/state.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/text.h"

namespace nx {

void group_numbers(const std::string& reply, long* n, long* f, long* l) {
  *n = *f = *l = 0;
  // Word 0 is the reply code, so the fields start at word 1: "211 12 5 16" gives n=12, f=5, l=16.
  std::vector<std::string> w = words(reply);
  long* fields[] = {n, f, l};
  for (size_t i = 0; i < 3 && i + 1 < w.size(); ++i)
    if (plat::parse_number(w[i + 1], 0, kMaxArticle, fields[i]) != plat::NumberText::kNumber) break;
}

bool get_overview(State& s, const std::string& path, const std::string& group, long pointer,
                  Mode mode, BatchWriter* batch) {
  if (group.empty()) {
    log_line(s, "!Error: no group for overview\n");
    return false;
  }
  int r = send_cmd(s, "GROUP " + group);
  if (r < 0) {
    log_line(s, "!Error send_cmd in get_overview: GROUP st=%d\n", r);
    return false;
  }
  std::string reply;
  r = get_cmd(s, &reply);
  log_line(s, "%s\n", reply.c_str());
  if (r < 0) {
    log_line(s, "!Error get_cmd in get_overview: GROUP st=%d\n", r);
    return false;
  }
  if (plat::reply_code(reply) != 211) return false;
  group_numbers(reply, &s.group_n, &s.group_f, &s.group_l);
  long p = pointer;
  // With last article 500, a pointer of -20 becomes 480. A pointer below the first article, 0
  // included, is raised to it, so the range starts at an article number the server still reports.
  if (p < 0) p += s.group_l;
  if (p < s.group_f) p = s.group_f;
  if (p > s.group_l) {
    log_line(s, "!Warning: no new overview data\n");
    return false;
  }
  s.start_article = p;
  char cmd[64];
  std::snprintf(cmd, sizeof cmd, "XOVER %ld-%ld", p, s.group_l);
  send_cmd(s, cmd);
  get_cmd(s, &reply);
  log_line(s, "%s\n", reply.c_str());
  if (plat::reply_code(reply) != 224) return false;
  // Only this mode builds an article head; its closing blank line separates the head from the
  // overview lines. The id is made from the current time in seconds.
  if (mode == Mode::kOverview) {
    char h[64];
    std::snprintf(h, sizeof h, "<xover-%ld>", static_cast<long>(epoch_of(plat::local_time())));
    s.overview_header = "Newsgroups: " + group + "\nFrom: NNTP\nSubject: " + group +
                       " - overview\nDate: " + s.start_text + "\nMessage-ID: " + h + "\n\n";
  }
  return get_article(s, path, 0, mode, batch);
}

void percent_command(State& s, std::string* line) {
  // The line must hold at least its "%": substr(1) throws on an empty string.
  std::vector<std::string> w = words(line->substr(1));
  std::string kw = w.empty() ? std::string() : w[0];
  if (line->size() > 1 && (*line)[1] == '#') return;
  // Only kw is lowered; w[0] keeps the user's spelling for the rewritten line.
  for (char& c : kw) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (kw == "killfile") {
    std::string name = w.size() > 1 ? w[1] : std::string();
    std::string text;
    if (name.empty() || !plat::read_file(name, &text)) {
      log_line(s, "!Error could not open killfile '%s'\n", name.c_str());
      return;
    }
    // The new list replaces the old one. An unreadable file returns earlier and leaves the
    // previous entries in force.
    s.rules.entries = kill_entries(text);
  } else if (kw == "nokill") {
    s.rules.entries.clear();
  } else if (kw == "killignorecase") {
    s.rules.ignore_case = true;
  } else if (kw == "nokillignorecase") {
    s.rules.ignore_case = false;
  } else if (kw == "killbytesover") {
    // A missing, zero or negative number gives 0, the same value "nokillbytesover" sets.
    long n = w.size() > 1 ? plat::leading_number(w[1]) : 0;
    s.rules.bytes_over = n > 0 ? n : 0;
  } else if (kw == "nokillbytesover") {
    s.rules.bytes_over = 0;
  } else if (kw == "killlinesover") {
    long n = w.size() > 1 ? plat::leading_number(w[1]) : 0;
    s.rules.lines_over = n > 0 ? n : 0;
  } else if (kw == "nokilllinesover") {
    s.rules.lines_over = 0;
  } else if (kw == "overview") {
    std::string group = w.size() > 1 ? w[1] : std::string();
    long pointer = 0;
    std::string file;
    if (w.size() > 2) {
      pointer = plat::leading_number(w[2]);
      // With exactly three words the third may be a file: "%overview some.group ov.txt" sets file
      // to "ov.txt" and reads from pointer 0.
      if (pointer == 0 && !std::isdigit(static_cast<unsigned char>(w[2][0])) && w.size() == 3)
        file = w[2];
    }
    if (w.size() > 3) file = w[3];
    // Without a file the overview goes into the last batch as an article; a named file gets the
    // raw lines.
    std::string out = file.empty() ? s.last_batch : file;
    if (out.empty()) {
      log_line(s, "!Error in get_article opening '%s'\n", out.c_str());
      return;
    }
    s.status.clear();
    if (!get_overview(s, out, group, pointer, file.empty() ? Mode::kOverview : Mode::kRaw)) return;
    // "%overview some.group 120" with last article 500 becomes "%overview some.group 500 "; a file
    // name follows as the fourth word, where the next parse expects it.
    char b[64];
    std::snprintf(b, sizeof b, " %ld ", s.group_l);
    *line = "%" + w[0] + " " + group + b + file;
  } else if (kw == "newgroups") {
    // Without a stored date and time the request reaches back one day from the start of the run.
    int64_t since = s.start_epoch - 86400;
    std::string file = s.settings.newgroupsfile;
    if (w.size() > 2 && std::isdigit(static_cast<unsigned char>(w[1][0])) &&
        std::isdigit(static_cast<unsigned char>(w[2][0]))) {
      // "950412 083000" splits into 1995, 4, 12 and 8:30:00. Two-digit years below 80 move up a
      // century: 24 gives 1924, then 2024.
      long d = plat::leading_number(w[1]), t = plat::leading_number(w[2]);
      plat::LocalTime lt{};
      lt.year = static_cast<int>(1900 + d / 10000);
      if (lt.year < 1980) lt.year += 100;
      lt.month = static_cast<int>(d / 100 % 100);
      lt.day = static_cast<int>(d % 100);
      lt.hour = static_cast<int>(t / 10000);
      lt.minute = static_cast<int>(t / 100 % 100);
      lt.second = static_cast<int>(t % 100);
      // Starting 900 seconds before the stored time makes successive requests overlap by 15
      // minutes.
      since = epoch_of(lt) - 900;
      if (w.size() > 3) file = w[3];
    }
    plat::LocalTime from = local_of(since);
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "NEWGROUPS %02d%02d%02d %02d%02d%02d", from.year % 100, from.month,
                  from.day, from.hour, from.minute, from.second);
    send_cmd(s, cmd);
    std::string reply;
    get_cmd(s, &reply);
    log_line(s, "%s\n", reply.c_str());
    if (plat::reply_code(reply) != 231) return;
    s.status.clear();
    if (!get_article(s, file, 0, Mode::kRaw)) return;
    // The run's start is stored, not the time of the reply, so groups created while the run is
    // under way fall into the next request.
    plat::LocalTime st = local_of(s.start_epoch);
    char b[64];
    std::snprintf(b, sizeof b, " %02d%02d%02d %02d%02d%02d ", st.year % 100, st.month, st.day,
                  st.hour, st.minute, st.second);
    *line = "%" + w[0] + b + file;
  } else {
    log_line(s, "!Error: unknown command '%s'\n", line->c_str());
  }
}

}  // namespace nx

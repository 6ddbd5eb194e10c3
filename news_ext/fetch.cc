/*
 * Fetches one group's new articles into a batch, with several ARTICLE requests in flight. After
 * get_overview the wanted articles stand in s.fetch_list; fetch_group fills the window up to
 * cmd_stack, then sends one more request for each reply and pairs replies with entries through the
 * queue `asked`. Limits, keys or a failed store can end the loop early, and the replies still due
 * are then read and dropped unless the link is gone. The batch, the group's new pointer and the
 * history are committed together at the end.
 */
#include "news_ext/fetch.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "news_ext/exchange.h"
#include "news_ext/log.h"
#include "news_ext/overview.h"
#include "news_ext/store.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "news_ext/step.h"
#include "spool/batch.h"
#include "spool/group_file.h"

namespace nx {

// Only the last waiting key counts, so Esc followed by another key goes unnoticed. ENTER leaves
// the state at kNone; a changed `*next` is then the only sign that the user chose another place.
KeyState check_keys(State& s, size_t* next) {
  int last = -1;
  while (plat::key_peek() >= 0) last = plat::key_take();
  if (last != plat::kKeyEsc) return KeyState::kNone;
  s.keys = KeyState::kNone;
  plat::con_puts("Press: Q(uit news), S(kip group), or ENTER ");
  int k = plat::key_wait(-1);
  if (k >= plat::kKeyExtended) k -= plat::kKeyExtended;
  plat::con_puts("\n");
  if (k == 's' || k == 'S') s.keys = KeyState::kSkip;
  // A key wait that fails (below 0) counts as Q.
  if (k == 'q' || k == 'Q' || k == plat::kKeyEsc || k < 0) s.keys = KeyState::kQuit;
  if (k == plat::kKeyEnter) {
    plat::con_puts("Article number (+ve) or count (-ve): ");
    std::string typed;
    for (;;) {
      int c = plat::key_wait(-1);
      if (c < 0 || c == plat::kKeyEnter) break;
      if (c == 8 && !typed.empty()) {
        typed.pop_back();
        plat::con_puts("\b \b");
      } else if (c < 256 && (std::isdigit(c) || c == '-' || c == '+')) {
        typed += static_cast<char>(c);
        plat::con_putc(c);
      }
    }
    plat::con_puts("\n");
    long n = plat::leading_number(typed);
    // A count runs back from the group's last article: -50 with last article 1200 gives 1150.
    if (n < 0) n += s.group_l;
    if (n != 0) {
      // Stops at the first entry not below n; when all are below, `*next` is the list's size and
      // nothing more is requested.
      size_t i = 0;
      while (i < s.fetch_list.size() && s.fetch_list[i].number < n) ++i;
      *next = i;
    }
  }
  return s.keys;
}

void fetch_group(State& s, std::string* line) {
  std::vector<std::string> w = words(*line);
  if (w.empty()) return;
  std::string group = w[0];
  long pointer = w.size() > 1 ? plat::leading_number(w[1]) : 0;
  // A line with no pointer, or with 0, asks for a count instead: new_max 100 passes -100 to
  // get_overview.
  if (pointer == 0) pointer = -s.settings.new_max;
  std::string path;
  if (!next_file(s, &path)) return;
  std::string abbr = abbreviation(group);
  s.status = abbr;
  BatchWriter batch(kBatchInProgress, HeaderForm::kTenDigits);
  if (!get_overview(s, path, group, pointer, Mode::kOverview, &batch)) {
    s.status.clear();
    return;
  }
  int stored = 1;  // the overview article
  std::vector<std::string> ids;  // of the articles stored, for the history
  pointer = s.start_article;
  bool cut = false;
  if (s.fetch_list.empty()) {
    log_line(s, "!Warning: no articles will be fetched\n");
    pointer = s.group_l;
  } else {
    size_t next = 0;            // the next entry to request
    std::deque<size_t> asked;   // the entries whose replies are due, in order
    long last_stored = -1;
    long drain_from = 0;  // a failed store: the pointer stays at that article
    auto request = [&]() {
      char c[48];
      std::snprintf(c, sizeof c, "ARTICLE %ld", s.fetch_list[next].number);
      send_cmd(s, c);
      pointer = s.fetch_list[next].number;
      asked.push_back(next);
      ++next;
    };
    while (next < s.fetch_list.size() && static_cast<long>(asked.size()) < s.settings.cmd_stack) request();
    bool limit = false;
    for (;;) {
      std::string reply;
      int r = get_cmd(s, &reply);
      log_line(s, "%s\n", reply.c_str());
      // Replies come in the order of the requests, so this one belongs to the oldest entry asked.
      const Wanted want = s.fetch_list[asked.front()];
      asked.pop_front();
      if (r < 0) {
        cut = true;
        // request() has already moved the pointer to the newest request: with 101 to 104 in flight
        // it stands at 104, and a failure on 101 must bring it back to 101.
        pointer = want.number;
        break;
      }
      if (plat::reply_code(reply) == 220) {
        // The id of the reply, else the one the overview gave.
        std::string id;
        size_t lt = reply.find('<');
        size_t gt = lt == std::string::npos ? lt : reply.find('>', lt);
        if (gt != std::string::npos && gt - lt < kMaxMessageId) id = reply.substr(lt, gt - lt + 1);
        if (id.empty()) id = want.id;
        char st[128];
        std::snprintf(st, sizeof st, "(%s:%ld/%ld)", abbr.c_str(), want.number, s.group_l);
        s.status = st;
        if (!get_article(s, path, want.bytes, Mode::kEntry, &batch)) {
          // Not stored: fetched again next run, and everything behind it.
          pointer = want.number;
          cut = s.link_failed;
          if (cut) break;
          // Besides setting the pointer after the drain, this keeps it from jumping to group_l
          // when nothing is left in flight.
          drain_from = want.number;
          break;
        }
        ++stored;
        last_stored = want.number;
        if (!id.empty()) ids.push_back(id);
      } else {
        log_line(s, "!Error Bad response from ARTICLE\n");
      }
      if (s.articles > s.settings.msg_max) {
        log_line(s, "!Warning: more than msg_max (%ld) articles\n", s.settings.msg_max);
        limit = true;
      } else if (seconds_running(s) > s.settings.t_max) {
        log_line(s, "!Warning: time exceeds time_max (%ld)\n", s.settings.t_max);
        limit = true;
      }
      if (limit) break;
      if (next < s.fetch_list.size()) {
        request();
      } else if (asked.empty()) {
        break;
      }
      if (check_keys(s, &next) != KeyState::kNone) break;
      if (asked.empty() && next < s.fetch_list.size()) request();
      if (asked.empty()) break;
    }
    size_t out = asked.size();
    if (!cut && out > 0) {
      log_line(s, "Discarding %d articles...\n", static_cast<int>(out));
      for (; out > 0; --out) {
        std::string l;
        long got = 0;
        // A refusal is its reply line alone; an article runs to its ".".
        if (s.link.read_line(&l) < 0) break;
        if (plat::reply_code(l) != 220) continue;
        for (;;) {
          int r = s.link.read_line(&l);
          if (r < 0) {
            // The loop's own --out then makes it 0, which ends the outer loop as well.
            out = 1;
            break;
          }
          if (l == ".") break;
          got += r;
          show_running(got);
        }
      }
      // What was drained is fetched next run.
      if (limit) pointer = last_stored > 0 ? last_stored : s.start_article;
      if (drain_from > 0) pointer = drain_from;
    } else if (!cut && out == 0 && drain_from == 0) {
      pointer = s.group_l;
    }
  }
  // The lower bound comes last and wins when the range is empty: first 10 and last 9 give 10.
  if (pointer > s.group_l) pointer = s.group_l;
  if (pointer < s.group_f) pointer = s.group_f;
  char b[32];
  std::snprintf(b, sizeof b, " %ld", pointer);
  // Kept because the step needs the file's content with the new pointer before it is known whether
  // the commit succeeds.
  std::string old_line = *line;
  *line = group + b;
  s.status.clear();
  // The batch, its active line, the group's new pointer and the history, as
  // one step.
  Step step;
  // Cuts six characters, the length of "spool/", so the path must have at least that many.
  step.batch = path.substr(6);
  step.active = active_line(step.batch, group);
  if (s.walk) {
    step.file = s.walk->name();
    step.content = s.walk->content_with(*line);
  }
  if (s.history.is_open()) {
    step.history = s.history.name();
    step.ids = ids;
  }
  if (!commit_batch(s, &batch, step)) {
    *line = old_line;
    s.keys = KeyState::kQuit;
    return;
  }
  // Remembered only after the commit, so that articles of a batch that failed are not taken for
  // stored ones.
  for (const std::string& id : ids) s.history.remember(id);
  s.last_batch = path;
  log_line(s, "*** Done: %s *** %d articles written to: '%s' ***\n", group.c_str(), stored,
           path.c_str());
}

}  // namespace nx

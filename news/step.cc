// The step way: STAT finds the first new article, then ARTICLE and NEXT
// pairs walk the group, sent ahead of their replies.
#include <deque>

#include "client/screen.h"
#include "news/fetch.h"
#include "news/group.h"
#include "news/menu.h"
#include "platform/console.h"
#include "platform/text.h"

namespace {

enum class Search { kFound, kNotFound, kEnded, kLinkFailed };

// STAT from g->s + 1 up to the last article; kEnded when the keys or the
// limits ended the group.
Search find_first(NewsState& s, Group* g) {
  show_text("Lookup: ");
  int col = plat::con_col() + 1;
  for (long t = g->s + 1; t <= g->l; ++t) {
    show_count(col, num(t));
    std::string reply;
    if (!s.net.send("STAT " + std::to_string(t)) || !s.net.read_line(&reply))
      return Search::kLinkFailed;
    if (plat::leading_number(reply) == 223) {
      g->s = t;
      return Search::kFound;
    }
    long before = g->s;
    check_keys_and_limits(s, &g->s, g->f, g->l);
    if (s.control == FetchControl::kQuit || s.control == FetchControl::kSkip) return Search::kEnded;
    if (s.control == FetchControl::kNewPointer && g->s != before) t = g->s;
  }
  return Search::kNotFound;
}

}  // namespace

bool fetch_by_step(NewsState& s, std::string* line) {
  Group g;
  bool taken;
  if (!start_group(s, *line, &g, &taken)) return false;
  if (!taken) return true;
  Search found = find_first(s, &g);
  if (found == Search::kLinkFailed) return false;
  if (found == Search::kEnded) return true;
  show("");
  if (found == Search::kNotFound || g.s > g.l) return true;
  long l = g.l;
  s.remaining = l - g.s + 1;
  if (s.max_article > 0 && s.remaining > s.max_article) {
    show("Warning: Too many articles! Loading" + num(s.max_article) + " articles\a");
    l = g.s + s.max_article;
    s.remaining = s.max_article;
  }
  // Every command in flight is remembered, so that whatever ends the loop
  // (the end of the group, a 421 to NEXT, a key) the replies still due are
  // read in order and the stream stays in step.
  std::deque<char> inflight;
  auto request = [&](const char* command) {
    inflight.push_back(command[0]);
    return s.net.send(command);
  };
  auto reply_of_oldest = [&](std::string* reply) {
    inflight.pop_front();
    return s.net.read_line(reply);
  };
  auto fail = [&]() {
    finish_group(s, g, line);
    return false;
  };
  // The step way keeps the number of pairs the run has reached (it does
  // not measure the line itself).
  const long stack = s.current_stack();
  long pairs = 0;
  for (long t = g.s; t < l && pairs < stack; ++t) {
    if (!request("ARTICLE") || !request("NEXT")) return fail();
    ++pairs;
  }
  bool due = true;
  long code = 0;
  long current = g.s;  // the article the next ARTICLE reply brings
  do {
    if (due && !request("ARTICLE")) return fail();
    due = false;
    std::string reply;
    if (!reply_of_oldest(&reply)) return fail();
    code = plat::leading_number(reply);
    // A reply without a number, or with one below the article asked for or
    // past the group's last, is the article asked for.
    long n = plat::leading_number(word(reply, 1));
    if (n < current || n > g.l) n = current;
    current = n;
    if (code == 220) {
      g.s = n;
      show_article_reply(reply);
      Stored r = store_article(s, &g, n);
      show("");
      if (r == Stored::kLinkFailed) return fail();
    } else if (code == 423 || code == 430) {
      // Cancelled since NEXT found it: passed over.
      g.s = n;
      show(reply);
      pointer_to(&g, n);
    } else {
      server_confused(s, reply);
      s.control = FetchControl::kQuit;
      // Nothing more is read for this group.
      finish_group(s, g, line);
      return true;
    }
    --pairs;
    if (l - g.s > stack) {
      if (!request("NEXT")) return fail();
      ++pairs;
      due = true;
    }
    if (pairs >= 0) {
      if (!reply_of_oldest(&reply)) return fail();
      code = plat::leading_number(reply);
      long m = plat::leading_number(word(reply, 1));
      if (code == 223) {
        long next = m > 0 ? m : current + 1;
        if (next <= current || next > g.l) {
          // A NEXT that does not move on would bring the same article until
          // the run limit: the group ends here.
          server_confused(s, reply);
          code = 0;
        } else {
          current = next;
        }
      }
    }
    check_keys_and_limits(s, &g.s, g.f, l);
    if (s.control == FetchControl::kNewPointer) pointer_to(&g, g.s);
  } while (pairs >= 0 && code == 223 && s.control == FetchControl::kNone);
  // The rest is read and dropped: after a 421 the next ARTICLE brings the
  // current article once more.
  Drain drain(s);
  while (!inflight.empty()) {
    char what = inflight.front();
    std::string reply;
    if (!reply_of_oldest(&reply)) {
      drain.finish();
      return fail();
    }
    if (what == 'A' && plat::leading_number(reply) == 220) {
      drain.article();
      bool whole = drain.text();
      drain.article_end();
      if (!whole) {
        drain.finish();
        return fail();
      }
    }
  }
  drain.finish();
  finish_group(s, g, line);
  return true;
}

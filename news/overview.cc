// The overview way: XOVER lists the new articles with their sizes, too
// large ones are passed over, and the listed ones are fetched with ARTICLE
// requests that travel ahead of their replies.
#include <algorithm>
#include <deque>
#include <vector>

#include "client/screen.h"
#include "news/fetch.h"
#include "news/group.h"
#include "news/menu.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/text.h"

namespace {

constexpr size_t kMaxListed = 5001;

enum class Listing { kDone, kEscaped, kRefused, kLinkFailed };

// An article of the listing; `done` once it is stored whole or passed over
// on purpose.
struct Listed {
  long number;
  bool done;
};

// The tab-separated fields of an overview line.
std::vector<std::string> fields_of(const std::string& ov) {
  std::vector<std::string> fields;
  size_t p = 0;
  for (;;) {
    size_t t = ov.find('\t', p);
    fields.push_back(ov.substr(p, t == std::string::npos ? std::string::npos : t - p));
    if (t == std::string::npos) return fields;
    p = t + 1;
  }
}

// Reads the rest of a listing without showing it. False on a link failure.
bool drop_listing(NewsState& s) {
  std::string ov;
  TextLine t;
  while ((t = s.net.read_text_line(&ov)) == TextLine::kLine) {
  }
  return t == TextLine::kEnd;
}

// The listing's screen line: "XOVER", the first number, "- ", the number
// of each overview line read over ten blanks and "-" with the last article.
// A terminal redraws the number; plain output writes the line once the
// number stops moving (a warning or the end of the listing).
class ListingLine {
 public:
  ListingLine(long from, long last) : live_(plat::con_is_terminal()) {
    start(from);
    tail_ = "          -" + num(last);
    if (live_) show_text(tail_);
  }
  void start(long from) {
    show_text("XOVER" + num(from) + "- ");
    col_ = plat::con_col() + 1;
    shown_.clear();
  }
  void number(long n) {
    shown_ = num(n);
    if (live_) show_count(col_, shown_);
  }
  // Plain output: the line as the terminal shows it, over the tail when it
  // is still there.
  void settle(bool with_tail) {
    if (live_ || (shown_.empty() && !with_tail)) return;
    std::string rest = with_tail ? tail_ : "";
    if (rest.size() < shown_.size()) rest.resize(shown_.size(), ' ');
    show_text(rest.replace(0, shown_.size(), shown_));
    shown_.clear();
  }

 private:
  bool live_;
  int col_ = 1;
  std::string tail_, shown_;
};

// XOVER from g->s + 1 to the last article, into `*list`.
Listing list_articles(NewsState& s, Group* g, std::vector<Listed>* list) {
  long from = g->s + 1;
  show("");
  ListingLine screen(from, g->l);
  bool first_line = true;  // the tail stands only on the first listing line
  std::string reply;
  if (!s.net.send("XOVER " + std::to_string(from) + "-" + std::to_string(g->l)) ||
      !s.net.read_line(&reply))
    return Listing::kLinkFailed;
  if (plat::leading_number(reply) != 224) {
    show("");
    show("XOVER not supprted");
    return Listing::kRefused;
  }
  for (;;) {
    if (plat::key_take() == plat::kKeyEsc) {
      screen.settle(first_line);
      return drop_listing(s) ? Listing::kEscaped : Listing::kLinkFailed;
    }
    if (listing_out_of_time(s)) {
      screen.settle(first_line);
      return Listing::kEscaped;
    }
    std::string ov;
    TextLine t = s.net.read_text_line(&ov);
    if (t == TextLine::kFailed) return Listing::kLinkFailed;
    if (t == TextLine::kEnd) {
      screen.settle(first_line);
      return Listing::kDone;
    }
    std::vector<std::string> fields = fields_of(ov);
    long n = plat::leading_number(fields[0]);
    long size = fields.size() > 6 ? plat::leading_number(fields[6]) : 0;
    screen.number(n);
    // A number out of order or outside the group's range (a damaged line)
    // is never asked for: it could become the pointer.
    if (n <= g->s || n > g->l || (!list->empty() && n <= list->back().number)) continue;
    if (list->size() >= kMaxListed) continue;
    if (s.max_len > 0 && size > s.max_len) {
      screen.settle(false);
      show("  Warning: Article too long! (" + num(size) + "bytes)");
      screen.start(n);
      first_line = false;
      list->push_back({n, true});  // passed over on purpose
    } else {
      list->push_back({n, false});
    }
  }
}

// The pointer after the group: the last of the articles, from the first
// on, that are all stored or passed over.
void settle_pointer(Group* g, const std::vector<Listed>& list) {
  for (const Listed& a : list) {
    if (!a.done) return;
    pointer_to(g, a.number);
  }
}

// A wait this long for a reply says the line idled.
constexpr int64_t kLineWaitMs = 40;

// Half as many requests in flight again (one at least), up to the ceiling.
void widen_stack(NewsState& s) {
  int now = s.current_stack();
  s.stack = std::min(s.stack_ceiling(), now + std::max(1, now / 2));
}

// Whether a reply to ARTICLE says the server no longer has the article.
bool gone_from_server(long code) { return code == 423 || code == 430; }

}  // namespace

bool fetch_by_overview(NewsState& s, std::string* line) {
  Group g;
  bool taken;
  if (!start_group(s, *line, &g, &taken)) return false;
  if (!taken) return true;
  std::vector<Listed> list;
  Listing listed = list_articles(s, &g, &list);
  if (listed == Listing::kLinkFailed) return false;
  if (listed == Listing::kRefused) {
    s.control = FetchControl::kNoOverview;
    return true;
  }
  show("");
  if (listed == Listing::kEscaped) {
    s.control = FetchControl::kQuit;
    return true;
  }
  // The articles to fetch, in order.
  std::vector<size_t> wanted;
  for (size_t i = 0; i < list.size(); ++i)
    if (!list[i].done) wanted.push_back(i);
  if (s.max_article > 0 && static_cast<long>(wanted.size()) > s.max_article) {
    show("Warning: Too many articles! Loading" + num(s.max_article) + " articles\a");
    wanted.resize(static_cast<size_t>(s.max_article));
  }
  s.remaining = static_cast<long>(wanted.size());
  size_t next = 0;
  std::deque<size_t> inflight;  // into `list`, oldest first
  // The requests go out together, in one write, when the next reply is
  // awaited.
  auto request_more = [&]() {
    while (inflight.size() < static_cast<size_t>(s.current_stack()) && next < wanted.size()) {
      size_t i = wanted[next++];
      inflight.push_back(i);
      if (!s.net.queue("ARTICLE " + std::to_string(list[i].number))) return false;
    }
    return true;
  };
  bool first = true;
  auto fail = [&]() {
    settle_pointer(&g, list);
    finish_group(s, g, line);
    return false;
  };
  if (!request_more()) return fail();
  bool link_ok = true;
  while (!inflight.empty() && s.control == FetchControl::kNone) {
    std::string reply;
    // A reply the line made us wait for means too few requests were in
    // flight to cover the round trip: more go out from now on (the first
    // reply of a group always waits a round trip).
    const bool ready = (link_status(s.net.link()) & kStatusDataReady) != 0;
    const int64_t asked = plat::monotonic_ms();
    if (!s.net.read_line(&reply)) return fail();
    if (!ready && !first && plat::monotonic_ms() - asked >= kLineWaitMs) widen_stack(s);
    first = false;
    size_t i = inflight.front();
    inflight.pop_front();
    long code = plat::leading_number(reply);
    if (code == 220) {
      show_article_reply(reply);
      Stored r = store_article(s, &g, list[i].number);
      show("");
      if (r == Stored::kLinkFailed) return fail();
      if (r == Stored::kWhole) list[i].done = true;
    } else if (gone_from_server(code)) {
      // Expired or cancelled since the listing: passed over.
      show(reply);
      list[i].done = true;
    } else {
      server_confused(s, reply);
      s.control = FetchControl::kQuit;
      break;
    }
    long chosen = g.s;
    check_keys_and_limits(s, &g.s, g.f, g.l);
    if (s.control == FetchControl::kNewPointer) {
      // A pointer typed in the menu ends the group and is its pointer.
      pointer_to(&g, g.s);
      break;
    }
    g.s = chosen;
    if (s.control == FetchControl::kNone && !request_more()) return fail();
  }
  // What is still on its way is read and dropped.
  Drain drain(s);
  while (link_ok && !inflight.empty()) {
    inflight.pop_front();
    drain.article();
    std::string reply;
    link_ok = s.net.read_line(&reply) && (plat::leading_number(reply) != 220 || drain.text());
    drain.article_end();
  }
  drain.finish();
  if (s.control != FetchControl::kNewPointer) settle_pointer(&g, list);
  finish_group(s, g, line);
  return link_ok;
}

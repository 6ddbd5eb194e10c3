// The overview way: XOVER lists the new articles with their sizes, too
// large ones are passed over, and the listed ones are fetched with ARTICLE
// requests that travel ahead of their replies.
#include <vector>

#include "client/screen.h"
#include "news/fetch.h"
#include "news/group.h"
#include "news/menu.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/text.h"

namespace {

constexpr size_t kMaxListed = 5001;

enum class Listing { kDone, kEscaped, kRefused, kLinkFailed };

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

// XOVER from g->s + 1 to the last article, into `*list`.
Listing list_articles(NewsState& s, Group* g, std::vector<long>* list) {
  g->s += 1;
  show("");
  show_text("XOVER" + num(g->s) + "- ");
  int col = plat::con_col() + 1;
  show_text("          -" + num(g->l));
  std::string reply;
  if (!s.net.send("XOVER " + std::to_string(g->s) + "-" + std::to_string(g->l)) ||
      !s.net.read_line(&reply))
    return Listing::kLinkFailed;
  if (plat::leading_number(reply) != 224) {
    show("");
    show("XOVER not supprted");
    return Listing::kRefused;
  }
  for (;;) {
    if (plat::key_take() == plat::kKeyEsc) return Listing::kEscaped;
    std::string ov;
    TextLine t = s.net.read_text_line(&ov);
    if (t == TextLine::kFailed) return Listing::kLinkFailed;
    if (t == TextLine::kEnd) return Listing::kDone;
    std::vector<std::string> fields = fields_of(ov);
    g->s = plat::leading_number(fields[0]);
    long size = fields.size() > 6 ? plat::leading_number(fields[6]) : 0;
    show_column(col);
    show_text(num(g->s));
    if (s.max_len > 0 && size > s.max_len) {
      show("  Warning: Article too long! (" + num(size) + "bytes)");
      show_text("XOVER" + num(g->s) + "- ");
      col = plat::con_col() + 1;
    } else if (list->size() < kMaxListed) {
      list->push_back(g->s);
    }
  }
}

}  // namespace

bool fetch_by_overview(NewsState& s, std::string* line) {
  Group g;
  bool taken;
  if (!start_group(s, *line, &g, &taken)) return false;
  if (!taken) return true;
  std::vector<long> list;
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
  if (list.empty()) return true;
  if (s.max_article > 0 && static_cast<long>(list.size()) > s.max_article) {
    show("Warning: Too many articles! Loading" + num(s.max_article) + " articles\a");
    list.resize(static_cast<size_t>(s.max_article));
  }
  s.remaining = static_cast<long>(list.size());
  // At least one request travels ahead, or the first reply would never come.
  const int stack = s.cmd_stack > 0 ? s.cmd_stack : 1;
  size_t next = 0;
  long out = 0;
  auto request = [&](long article) {
    ++out;
    return s.net.send("ARTICLE " + std::to_string(article));
  };
  auto reply_of_oldest = [&](std::string* reply) {
    --out;
    return s.net.read_line(reply);
  };
  while (out < stack && next < list.size())
    if (!request(list[next++])) return false;
  long code;
  do {
    std::string reply;
    if (!reply_of_oldest(&reply)) return false;
    code = plat::leading_number(reply);
    if (code != 220) {
      if (!request(list[next - 1]) || !reply_of_oldest(&reply)) return false;
      code = plat::leading_number(reply);
    }
    if (code == 220) {
      g.s = plat::leading_number(word(reply, 1));
      show_article_reply(reply);
      store_article(s, &g);
      show("");
    } else {
      bell();
      show("Mist, der Server spinnt!");
    }
    check_keys_and_limits(s, &g.s, g.f, g.l);
    if (code == 220 && s.control == FetchControl::kNone && out < s.remaining &&
        next < list.size() && !request(list[next++]))
      return false;
  } while (out > 0 && code == 220 && s.control == FetchControl::kNone);
  for (long i = 1, due = out; i <= due; ++i) {
    show_text("          Discarding Articles..." + num(i));
    std::string reply;
    if (!s.net.read_line(&reply)) return false;
    if (plat::leading_number(reply) == 220) discard_text(s);
    show("");
  }
  finish_group(s, g, line);
  return true;
}

/*
 * Fetches the new articles of one group into a spool batch, by overview or step by step. Both ways
 * begin with start_group, which turns the configuration line's pointer into the last article
 * already taken, then keep several commands in flight and pass each text to store_article. Between
 * articles check_keys_and_limits reports through s.control whether to go on. When a key or limit
 * ends a loop, the replies still due are read and dropped, and finish_group rewrites the line with
 * the new pointer. A return before that leaves the line as it was.
 */
#include "news/fetch.h"

#include <cstring>
#include <deque>
#include <vector>

#include "link/line_client.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/netfd.h"
#include "spool/spool_names.h"

namespace {

constexpr size_t kMaxListed = 5001;
constexpr int kBatchHeaderBytes = 32;
constexpr int kTextPiece = 1024;

// One group during its fetch. `s` starts as the pointer, the last article already taken, and later
// follows the article in hand; `f` and `l` are the first and last numbers from the server's 211
// reply.
struct Group {
  std::string name;
  std::string batch;
  long s = 0, f = 0, l = 0;
};

void bell() { print("\a"); }

// GROUP and the pointer rules shared by both ways; false when the group is
// left out.
bool start_group(NewsState& s, const std::string& line, Group* g) {
  g->batch = next_batch_name(s);
  if (line.empty()) return false;
  g->name = word(line, 0);
  long ptr = leading_number(word(line, 1));
  // A pointer of 0 becomes a count from the end: with new_max 100 it is -100, which a last article
  // of 500 turns into 400 below, so the fetch starts at 401.
  g->s = ptr == 0 ? -s.new_max : ptr;
  send_command(s, "GROUP " + g->name);
  std::string reply = read_reply(s);
  if (leading_number(reply) != 211) {
    bell();
    print_line(reply);
    return false;
  }
  g->f = leading_number(word(reply, 2));
  g->l = leading_number(word(reply, 3));
  if (g->s < 0) g->s = g->l + g->s;
  // The pointer is kept between f - 1 and l: with articles 300 to 500 on the server, a pointer of
  // 120 becomes 299 and one of 700 becomes 500.
  if (g->s < g->f) g->s = g->f - 1;
  if (g->s > g->l) g->s = g->l;
  return true;
}

// The article line at column 15: the reply behind its code, cut to 60
// characters and ended after its first ">".
void show_article_reply(const std::string& reply) {
  size_t b = reply.find(' ');
  std::string text = b == std::string::npos ? "" : reply.substr(b + 1);
  text = text.substr(0, 60);
  size_t gt = text.find('>');
  if (gt != std::string::npos) text.resize(gt + 1);
  at_column(15);
  print(text);
}

// Reads a text up to its end line without storing it, showing the count.
void discard_text() {
  static char buf[kTextPiece];
  RunningCount count;
  for (;;) {
    int r = link_read_text(buf, kTextPiece);
    // Failure codes lie below the negated byte counts, so they are tested first; any other
    // negative result is the last piece, with its length negated.
    if (r < kLinkTextFailureBelow) break;
    count.add(r < 0 ? -r : r);
    if (r <= 0) break;
  }
}

void finish_group(const Group& g, std::string* line) {
  plat::ByteFile active;
  if (active.open("spool/active", plat::FileMode::kAppend) == 0) {
    active.write(g.batch.substr(0, g.batch.find('.')) + "\t" + g.name + "\tun\n");
    active.close();
  }
  std::string ptr = g.s < 0 ? std::to_string(g.s) : " " + std::to_string(g.s);
  *line = g.name + " " + ptr;
  print_line("FIN: " + *line + "  Written to: " + g.batch + " ***");
}

void status_line(NewsState& s) {
  long seconds = static_cast<long>((plat::monotonic_ms() - s.start_ms) / 1000);
  if (seconds <= 0) return;
  std::string text = "Art.:" + num(s.articles) + "/" + num(s.remaining) + " Bytes:" +
                     num(s.bytes) + " Time:" + num(seconds) + " (" + num(s.bytes / seconds) +
                     "/sec)";
  if (plat::con_is_terminal()) {
    int col = plat::con_col(), row = plat::con_row();
    plat::con_goto(14, plat::con_rows() - 1);
    print(text);
    plat::con_clear_eol();
    plat::con_goto(col, row);
  } else {
    print_line("");
    print(text);
  }
}

// Waits for one key; -1 when no key can come any more.
int wait_key() {
  for (;;) {
    int k = plat::key_take();
    if (k >= 0) return k;
    if (plat::key_fd() < 0 && plat::key_pending_ms() < 0) return -1;
    plat::wait_input(-1, 200);
  }
}

long read_number_from_keys() {
  std::string typed;
  for (;;) {
    int k = wait_key();
    if (k < 0 || k == plat::kKeyEnter) break;
    if (k == 8 && !typed.empty()) {
      typed.pop_back();
      print("\b \b");
    } else if ((k >= '0' && k <= '9') || (k == '-' && typed.empty())) {
      typed += static_cast<char>(k);
      plat::con_putc(k);
    }
    plat::con_flush();
  }
  return leading_number(typed);
}

}  // namespace

std::string next_batch_name(NewsState& s) {
  std::string name;
  SpoolName r = spool_next_name("n????.msg", &name);
  if (r != SpoolName::kOk) {
    // No batch can be written: end the fetch, keep the pointers.
    print_line(r == SpoolName::kNoSpool ? "No spool directory!" : "No free batch number in spool!");
    s.control = FetchControl::kQuit;
    return "n9999.msg";
  }
  return name;
}

void store_article(NewsState& s, const std::string& batch) {
  static char buf[kTextPiece];
  // The text is gathered first and the entry written at once, header and
  // all, so an entry's header always matches the bytes behind it.
  std::string text;
  RunningCount count;
  for (;;) {
    int partial = 0;
    int r = link_read_text(buf, kTextPiece, &partial);
    if (r < kLinkTextFailureBelow) {
      // Cut short (a timeout, Ctrl-C, a closed link): the entry keeps every
      // byte that arrived, the last piece's too.
      text.append(buf, static_cast<size_t>(partial));
      break;
    }
    size_t n = static_cast<size_t>(r < 0 ? -r : r);
    // The end line "." and its line feed are not part of the article.
    bool ended = r <= 0;
    text.append(buf, n);
    count.add(static_cast<long>(n));
    if (ended) {
      text.resize(text.size() >= 2 ? text.size() - 2 : 0);
      break;
    }
  }
  // For 1234 bytes this is "#! rnews 1234", padded with blanks to 31 characters, then the line
  // feed.
  std::string header = "#! rnews " + std::to_string(text.size());
  header.resize(kBatchHeaderBytes - 1, ' ');
  header += '\n';
  plat::ByteFile& f = s.work;
  int e = f.open(spool_path(batch), plat::FileMode::kCreateUpdate);
  int64_t entry = e == 0 ? f.length() : 0;
  if (e == 0) e = f.seek(entry);
  // Blanks hold the header's place until the text is written, so the real header goes in last.
  // Each step runs only if the one before succeeded.
  if (e == 0) e = f.write(std::string(kBatchHeaderBytes, ' '));
  if (e == 0) e = f.write(text);
  if (e == 0) e = f.seek(entry);
  if (e == 0) e = f.write(header);
  if (e == 0) e = f.close();
  if (e != 0) {
    // A full disk or an unwritable spool: drop the half entry, stop fetching.
    if (f.is_open()) f.set_length(entry);
    f.close();
    print_line("");
    print_line("Cannot write spool/" + batch + "!");
    s.control = FetchControl::kQuit;
    return;
  }
  s.bytes += static_cast<long>(text.size());
  s.remaining -= 1;
  s.articles += 1;
  s.last_article_ms = plat::monotonic_ms();
  status_line(s);
}

// Runs between articles and during the lookup. The result is in s.control, and `*ptr` changes only
// together with kNewPointer. An earlier kQuit stays, while any other value is cleared when no Esc
// was typed.
void check_keys_and_limits(NewsState& s, long* ptr, long first, long last) {
  if (s.control == FetchControl::kQuit) return;  // a failure already ended the fetch
  if (s.articles > s.msg_max) {
    print_line("\a");
    print_line("ARTICLELIMIT EXCEEDED!");
    s.control = FetchControl::kQuit;
    return;
  }
  // Time is counted from the start to the last stored article, not to the present moment, and
  // compared in whole seconds.
  if ((s.last_article_ms - s.start_ms) / 1000 > s.t_max) {
    print_line("\a");
    print_line("TIMELIMIT EXCEEDED!");
    s.control = FetchControl::kQuit;
    return;
  }
  int k = plat::key_take();
  if (k != plat::kKeyEsc) {
    s.control = FetchControl::kNone;
    return;
  }
  print_line("");
  print("Press Q(uit news),S(kip group),F(irst),L(ast) or ENTER...");
  plat::con_flush();
  k = wait_key();
  print_line("");
  switch (k) {
    case 's': case 'S': s.control = FetchControl::kSkip; break;
    case 'q': case 'Q': case plat::kKeyEsc: s.control = FetchControl::kQuit; break;
    // The pointer names the last article taken, so first - 1 makes the next fetch begin at the
    // first article.
    case 'f': case 'F': *ptr = first - 1; s.control = FetchControl::kNewPointer; break;
    case 'l': case 'L': *ptr = last; s.control = FetchControl::kNewPointer; break;
    case plat::kKeyEnter: {
      print("Articlenumber (positiv) or Articlecount (negative)");
      plat::con_flush();
      long n = read_number_from_keys();
      print_line("");
      // A positive number becomes the pointer itself, so 480 continues with 481. A negative one
      // counts back from the last article: -20 with a last article of 500 also gives 480. Zero
      // changes nothing.
      if (n > 0) {
        *ptr = n;
        s.control = FetchControl::kNewPointer;
      } else if (n < 0) {
        *ptr = last + n;
        s.control = FetchControl::kNewPointer;
      } else {
        s.control = FetchControl::kNone;
      }
      break;
    }
    default:
      bell();
      s.control = FetchControl::kNone;
  }
}

void fetch_by_overview(NewsState& s, std::string* line) {
  Group g;
  if (!start_group(s, *line, &g)) return;
  g.s += 1;
  print_line("");
  print("XOVER" + num(g.s) + "- ");
  int col = plat::con_col() + 1;
  print("          -" + num(g.l));
  send_command(s, "XOVER " + std::to_string(g.s) + "-" + std::to_string(g.l));
  std::string reply = read_reply(s);
  if (leading_number(reply) != 224) {
    print_line("");
    print_line("XOVER not supprted");
    s.control = FetchControl::kNoOverview;
    return;
  }
  std::vector<long> list;
  bool escaped = false;
  for (;;) {
    int k = plat::key_take();
    if (k == plat::kKeyEsc) {
      escaped = true;
      break;
    }
    std::string ov = read_reply(s);
    if (ov == ".") break;
    // The server doubles a leading dot in a text line; the lone "." that ends the list is tested
    // before.
    if (ov.compare(0, 2, "..") == 0) ov.erase(0, 1);
    std::vector<std::string> fields;
    size_t p = 0;
    for (;;) {
      size_t t = ov.find('\t', p);
      fields.push_back(ov.substr(p, t == std::string::npos ? std::string::npos : t - p));
      if (t == std::string::npos) break;
      p = t + 1;
    }
    g.s = leading_number(fields[0]);
    // In the overview format field 6, counted from 0, is the article's size in bytes. A line with
    // fewer fields counts as size 0 and so passes the length check.
    long size = fields.size() > 6 ? leading_number(fields[6]) : 0;
    at_column(col);
    print(num(g.s));
    if (s.max_len > 0 && size > s.max_len) {
      print_line("  Warning: Article too long! (" + num(size) + "bytes)");
      print("XOVER" + num(g.s) + "- ");
      col = plat::con_col() + 1;
    } else if (list.size() < kMaxListed) {
      list.push_back(g.s);
    }
  }
  print_line("");
  if (escaped) {
    s.control = FetchControl::kQuit;
    return;
  }
  if (list.empty()) return;
  if (s.max_article > 0 && static_cast<long>(list.size()) > s.max_article) {
    print_line("Warning: Too many articles! Loading" + num(s.max_article) + " articles\a");
    // The front of the list is kept: of 350 articles with a limit of 200, the last 150 are left
    // for a later run, as the pointer follows the articles stored.
    list.resize(static_cast<size_t>(s.max_article));
  }
  s.remaining = static_cast<long>(list.size());
  // At least one request travels ahead, or the first reply would never come.
  const int stack = s.cmd_stack > 0 ? s.cmd_stack : 1;
  size_t next = 0;
  long out = 0;
  while (out < stack && next < list.size()) {
    send_command(s, "ARTICLE " + std::to_string(list[next++]));
    ++out;
  }
  long code;
  do {
    reply = read_reply(s);
    --out;
    code = leading_number(reply);
    if (code != 220) {
      send_command(s, "ARTICLE " + std::to_string(list[next - 1]));
      ++out;
      reply = read_reply(s);
      --out;
      code = leading_number(reply);
    }
    if (code == 220) {
      g.s = leading_number(word(reply, 1));
      show_article_reply(reply);
      store_article(s, g.batch);
      print_line("");
    } else {
      bell();
      print_line("Mist, der Server spinnt!");
    }
    check_keys_and_limits(s, &g.s, g.f, g.l);
    // One new request follows a stored article while some are left. With 3 listed and a stack of
    // 2, two go out first; after the first article one is in flight and 2 remain, so the third is
    // sent; after the second nothing is left to send.
    if (code == 220 && s.control == FetchControl::kNone && out < s.remaining &&
        next < list.size()) {
      send_command(s, "ARTICLE " + std::to_string(list[next++]));
      ++out;
    }
  } while (out > 0 && code == 220 && s.control == FetchControl::kNone);
  // Each request in flight still has a reply coming, and a 220 has a text behind it. Both must be
  // read, or the next group's command would get them as its answer.
  for (long i = 1; i <= out; ++i) {
    print("          Discarding Articles..." + num(i));
    if (leading_number(read_reply(s)) == 220) discard_text();
    print_line("");
  }
  finish_group(g, line);
}

void fetch_by_step(NewsState& s, std::string* line) {
  Group g;
  if (!start_group(s, *line, &g)) return;
  print("Lookup: ");
  int col = plat::con_col() + 1;
  bool found = false;
  // A successful STAT makes that article the server's current one, which the ARTICLE and NEXT
  // without numbers below rely on. Missing numbers are passed over one at a time.
  for (long t = g.s + 1; t <= g.l; ++t) {
    at_column(col);
    print(num(t));
    send_command(s, "STAT " + std::to_string(t));
    std::string reply = read_reply(s);
    if (leading_number(reply) == 223) {
      g.s = t;
      found = true;
      break;
    }
    long before = g.s;
    check_keys_and_limits(s, &g.s, g.f, g.l);
    if (s.control == FetchControl::kQuit || s.control == FetchControl::kSkip) return;
    if (s.control == FetchControl::kNewPointer && g.s != before) t = g.s;
  }
  print_line("");
  if (!found || g.s > g.l) return;
  long l = g.l;
  s.remaining = l - g.s + 1;
  if (s.max_article > 0 && s.remaining > s.max_article) {
    print_line("Warning: Too many articles! Loading" + num(s.max_article) + " articles\a");
    l = g.s + s.max_article;
    s.remaining = s.max_article;
  }
  // Every command in flight is remembered, so that whatever ends the loop
  // (the end of the group, a 421 to NEXT, a key) the replies still due are
  // read in order and the stream stays in step.
  std::deque<char> inflight;
  // The first letter, 'A' or 'N', is enough to tell later whether a text may follow the reply.
  auto request = [&](const char* command) {
    send_command(s, command);
    inflight.push_back(command[0]);
  };
  // Replies come in the order of the commands; at least one must be in flight here.
  auto reply_of_oldest = [&]() {
    inflight.pop_front();
    return read_reply(s);
  };
  long pairs = 0;
  // `pairs` counts the ARTICLE/NEXT pairs sent ahead. With current article 10, last 12 and
  // cmd_stack 1, one pair goes out, then the loop's own ARTICLE. Article 10 takes pairs to 0 and,
  // as 2 > 1, a further NEXT brings it back to 1; article 11 sends none; article 12 takes it to
  // -1, which ends the loop.
  for (long t = g.s; t < l && pairs < s.cmd_stack; ++t) {
    request("ARTICLE");
    request("NEXT");
    ++pairs;
  }
  bool due = true;
  bool refused = false;
  long code = 0;
  do {
    // The ARTICLE that belongs to the newest NEXT is sent only here, so it is never requested when
    // a key or a 421 has ended the loop.
    if (due) request("ARTICLE");
    due = false;
    std::string reply = reply_of_oldest();
    code = leading_number(reply);
    if (code != 220) {
      print_line(reply);
      bell();
      print_line("Mist, der Server spinnt!");
      s.control = FetchControl::kQuit;
      refused = true;  // nothing more is read for this group
      break;
    }
    g.s = leading_number(word(reply, 1));
    show_article_reply(reply);
    store_article(s, g.batch);
    print_line("");
    --pairs;
    if (l - g.s > s.cmd_stack) {
      request("NEXT");
      ++pairs;
      due = true;
    }
    // At -1 no NEXT is outstanding, and waiting for a reply would have nothing to wait for.
    if (pairs >= 0) code = leading_number(reply_of_oldest());
    check_keys_and_limits(s, &g.s, g.f, l);
  } while (pairs >= 0 && code == 223 && s.control == FetchControl::kNone);
  // The rest is read and dropped: after a 421 the next ARTICLE brings the
  // current article once more.
  for (long i = 1; !refused && !inflight.empty();) {
    char what = inflight.front();
    std::string reply = reply_of_oldest();
    if (what == 'A' && leading_number(reply) == 220) {
      print("          Discarding Articles..." + num(i++));
      discard_text();
      print_line("");
    }
  }
  finish_group(g, line);
}

#include "news/group.h"

#include "client/screen.h"
#include "news/status_line.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/text.h"
#include "spool/batch.h"
#include "spool/spool_names.h"

bool next_batch_name(NewsState& s, std::string* name) {
  SpoolName r = spool_next_name("n????.msg", name);
  if (r == SpoolName::kOk) return true;
  // No batch can be written: end the fetch, keep the pointers.
  show(r == SpoolName::kNoSpool ? "No spool directory!" : "No free batch number in spool!");
  s.control = FetchControl::kQuit;
  return false;
}

bool start_group(NewsState& s, const std::string& line, Group* g, bool* taken) {
  *taken = false;
  if (!next_batch_name(s, &g->batch) || line.empty()) return true;
  g->name = word(line, 0);
  long ptr = plat::leading_number(word(line, 1));
  g->s = ptr == 0 ? -s.new_max : ptr;
  std::string reply;
  if (!s.net.send("GROUP " + g->name) || !s.net.read_line(&reply)) return false;
  if (plat::leading_number(reply) != 211) {
    bell();
    show(reply);
    return true;
  }
  g->f = plat::leading_number(word(reply, 2));
  g->l = plat::leading_number(word(reply, 3));
  if (g->s < 0) g->s = g->l + g->s;
  if (g->s < g->f) g->s = g->f - 1;
  if (g->s > g->l) g->s = g->l;
  *taken = true;
  return true;
}

void show_article_reply(const std::string& reply) {
  size_t b = reply.find(' ');
  std::string text = b == std::string::npos ? "" : reply.substr(b + 1);
  text = text.substr(0, 60);
  size_t gt = text.find('>');
  if (gt != std::string::npos) text.resize(gt + 1);
  show_column(15);
  show_text(text);
}

void store_article(NewsState& s, Group* g) {
  std::string text;
  Progress count;
  s.net.read_text([&](const char* p, size_t n) { text.append(p, n); }, &count);
  if (batch_append(spool_path(g->batch), text) != 0) {
    // A full disk or an unwritable spool: the batch stays as it was.
    show("");
    show("Cannot write spool/" + g->batch + "!");
    g->write_failed = true;
    s.control = FetchControl::kQuit;
    return;
  }
  g->stored_any = true;
  g->last_stored = g->s;
  s.bytes += static_cast<long>(text.size());
  s.remaining -= 1;
  s.articles += 1;
  s.last_article_ms = plat::monotonic_ms();
  status_line(s);
}

void discard_text(NewsState& s) {
  Progress count;
  s.net.read_text([](const char*, size_t) {}, &count);
}

void finish_group(NewsState& s, Group& g, std::string* line) {
  if (active_append(active_line(g.batch, g.name)) != 0) {
    if (g.stored_any) plat::remove_file(spool_path(g.batch));
    show("Cannot write " + std::string(kActiveFile) + "! " + g.name +
         " keeps its pointer for the next run.");
    s.control = FetchControl::kQuit;
    return;
  }
  long ptr = g.s;
  if (g.write_failed) {
    if (!g.stored_any) return;
    ptr = g.last_stored;
  }
  *line = g.name + " " + (ptr < 0 ? std::to_string(ptr) : " " + std::to_string(ptr));
  show("FIN: " + *line + "  Written to: " + g.batch + " ***");
}

#include "news/group.h"

#include <cstdio>

#include "client/screen.h"
#include "news/status_line.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/text.h"
#include "spool/spool_names.h"

namespace {

// The highest batch number spool/active names (0 when none).
long highest_listed_batch() {
  long highest = 0;
  std::FILE* f = plat::open_text(kActiveFile);
  if (!f) return 0;
  std::string line;
  while (plat::read_text_line(f, &line)) {
    if (line.size() < 5 || (line[0] != 'n' && line[0] != 'N')) continue;
    long n = plat::leading_number(line.substr(1, 4));
    if (n > highest) highest = n;
  }
  std::fclose(f);
  return highest;
}

}  // namespace

bool next_batch_name(NewsState& s, std::string* name) {
  SpoolName r = spool_next_name("n????.msg", name);
  if (r == SpoolName::kOk) {
    long listed = highest_listed_batch();
    long number = plat::leading_number(name->substr(1, 4));
    if (listed >= number) {
      if (listed >= 9999) {
        r = SpoolName::kExhausted;
      } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "n%04ld.msg", listed + 1);
        *name = buf;
      }
    }
  }
  if (r == SpoolName::kOk) return true;
  // No batch can be written: end the fetch, keep the pointers.
  show(r == SpoolName::kNoSpool ? "No spool directory!" : "No free batch number in spool!");
  s.control = FetchControl::kQuit;
  s.status.note(kExitLocal);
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
    s.status.note(kExitUndone);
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

void pointer_to(Group* g, long article) {
  g->saved = article;
  g->moved = true;
}

Stored store_article(NewsState& s, Group* g, long article) {
  Progress count;
  int e = g->writer.begin_entry();
  TextEnd end = s.net.read_text(
      [&](const char* p, size_t n) {
        if (e == 0) e = g->writer.add(p, n);
      },
      &count);
  if (end == TextEnd::kCutShort) {
    g->writer.drop_entry();
    return Stored::kLinkFailed;
  }
  int64_t bytes = g->writer.entry_bytes();
  if (e == 0) e = g->writer.end_entry();
  if (e != 0) {
    // A full disk or an unwritable spool: the batch keeps its whole entries.
    g->writer.drop_entry();
    show("");
    show("Cannot write spool/" + g->batch + "!");
    g->write_failed = true;
    s.control = FetchControl::kQuit;
    s.status.note(kExitLocal);
    return Stored::kWriteFailed;
  }
  pointer_to(g, article);
  g->whole += 1;
  s.bytes += static_cast<long>(bytes);
  s.remaining -= 1;
  s.articles += 1;
  s.last_article_ms = plat::monotonic_ms();
  status_line(s);
  return Stored::kWhole;
}

bool discard_text(NewsState& s) {
  Progress count;
  return s.net.read_text([](const char*, size_t) {}, &count) == TextEnd::kEnded;
}

void finish_group(NewsState& s, Group& g, std::string* line) {
  bool stored = g.writer.entries() > 0;
  if (stored) {
    // The number is taken again now: the spool may have changed meanwhile.
    std::string batch;
    if (!next_batch_name(s, &batch)) {
      g.writer.discard();
      return;
    }
    g.batch = batch;
    int64_t listed = plat::file_size(kActiveFile);
    if (active_append(active_line(g.batch, g.name)) != 0) {
      g.writer.discard();
      show("Cannot write " + std::string(kActiveFile) + "! " + g.name +
           " keeps its pointer for the next run.");
      s.control = FetchControl::kQuit;
      s.status.note(kExitLocal);
      return;
    }
    if (g.writer.commit(spool_path(g.batch)) != 0) {
      // The line just written names no batch: it goes again.
      plat::ByteFile active;
      if (listed <= 0) {
        plat::remove_file(kActiveFile);
      } else if (active.open(kActiveFile, plat::FileMode::kUpdate) == 0) {
        active.set_length(listed);
        active.close();
      }
      g.writer.discard();
      show("Cannot write spool/" + g.batch + "! " + g.name + " keeps its pointer for the next run.");
      s.control = FetchControl::kQuit;
      s.status.note(kExitLocal);
      return;
    }
  }
  // A batch the disk lost altogether takes the pointer with it.
  if (!g.moved || (g.whole > 0 && !stored)) return;
  long ptr = g.saved;
  *line = g.name + " " + (ptr < 0 ? std::to_string(ptr) : " " + std::to_string(ptr));
  if (stored) show("FIN: " + *line + "  Written to: " + g.batch + " ***");
}

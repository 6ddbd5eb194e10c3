#include "news/group.h"

#include <cstdio>

#include "client/screen.h"
#include "news/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "spool/group_file.h"
#include "spool/spool_names.h"

namespace {

// The largest article number there is (31 bits).
constexpr long kLastArticleNumber = 2147483647;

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
  if (g->f < 0 || g->l > kLastArticleNumber || g->f > kLastArticleNumber) {
    // No article number is that large: the range would let any number from
    // the server become the pointer.
    server_confused(s, reply);
    return true;
  }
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

void server_confused(NewsState& s, const std::string& reply) {
  show(reply);
  bell();
  show("Mist, der Server spinnt!");
  s.status.note(kExitRefused);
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
    show("Cannot write spool/" + g->batch + "! (" + plat::dos_error_text(e) + ")");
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

void Drain::article() {
  ++articles_;
  if (plat::con_is_terminal()) show_text("          Discarding Articles..." + num(articles_));
}

bool Drain::text() {
  Progress count;
  long bytes = 0;
  bool whole = s_.net.read_text([&](const char*, size_t n) { bytes += static_cast<long>(n); },
                                plat::con_is_terminal() ? &count : nullptr) == TextEnd::kEnded;
  bytes_ += bytes;
  return whole;
}

void Drain::article_end() {
  if (plat::con_is_terminal()) show("");
}

void Drain::finish() {
  if (plat::con_is_terminal() || articles_ == 0) return;
  show("          Discarding Articles..." + num(articles_) + "(" + std::to_string(bytes_) + " bytes)");
}

namespace {

// The steps of a group's end after its record was written; each may have
// been done already by a run that was killed. 0 or the DOS error code.
// `*what` gets the file a failed step could not write.
int end_steps(const std::string& rc_file, const std::string& active, const std::string& batch,
              const std::string& rc_content, std::string* what) {
  if (plat::file_exists(kBatchInProgress)) {
    *what = kActiveFile;
    if (!active_lists(active))
      if (int e = active_append(active)) return e;
    *what = spool_path(batch);
    if (int e = plat::rename_file(kBatchInProgress, spool_path(batch))) return e;
  }
  *what = rc_file;
  if (int e = plat::replace_file(rc_file, rc_content)) return e;
  *what = kGroupEnd;
  return plat::remove_file(kGroupEnd);
}

}  // namespace

bool complete_unfinished_group(NewsState& s) {
  if (plat::file_exists(kGroupEnd)) {
    std::string record;
    plat::ByteFile f;
    int e = f.open(kGroupEnd, plat::FileMode::kRead);
    char buf[4096];
    for (long n; e == 0 && (n = f.read(buf, sizeof buf)) > 0;) record.append(buf, static_cast<size_t>(n));
    f.close();
    size_t a = record.find('\n'), b = a == std::string::npos ? a : record.find('\n', a + 1);
    if (e == 0 && b != std::string::npos) {
      std::string active = record.substr(a + 1, b - a);
      std::string batch = active.substr(0, active.find('\t')) + ".msg";
      std::string what;
      e = end_steps(record.substr(0, a), active, batch, record.substr(b + 1), &what);
    } else if (e == 0) {
      e = plat::remove_file(kGroupEnd);  // a record cut short: the group was not ended
    }
    if (e != 0) {
      show("Cannot complete the last run's " + std::string(kGroupEnd) + "!");
      s.status.note(kExitLocal);
      return false;
    }
  }
  drop_unfinished_batch();
  return true;
}

void finish_group(NewsState& s, Group& g, std::string* line) {
  bool stored = g.writer.entries() > 0;
  std::string old_line = *line;
  // A batch the disk lost altogether takes the pointer with it.
  if (g.moved && (g.whole == 0 || stored))
    *line = g.name + " " + (g.saved < 0 ? std::to_string(g.saved) : " " + std::to_string(g.saved));
  if (!stored) return;
  // The number is taken again now: the spool may have changed meanwhile.
  std::string batch;
  if (!next_batch_name(s, &batch)) {
    g.writer.discard();
    *line = old_line;
    return;
  }
  g.batch = batch;
  std::string active = active_line(g.batch, g.name);
  std::string rc_file = s.walk ? s.walk->name() : s.rc_file;
  std::string rc_content = s.walk ? s.walk->content_with(*line) : "";
  int64_t listed_length = plat::file_size(kActiveFile);
  // The batch is on the disk before the record that names it.
  std::string what = spool_path(g.batch);
  int e = g.writer.finish();
  if (e == 0) {
    what = kGroupEnd;
    e = plat::replace_file(kGroupEnd, rc_file + "\n" + active + rc_content);
  }
  if (e == 0) e = end_steps(rc_file, active, g.batch, rc_content, &what);
  if (e != 0) {
    // Undone as far as it went; the group goes again next run.
    if (plat::file_exists(spool_path(g.batch)))
      plat::rename_file(spool_path(g.batch), kBatchInProgress);
    active_cut_back(listed_length);
    if (plat::file_exists(kGroupEnd)) plat::remove_file(kGroupEnd);
    g.writer.discard();
    show("Cannot write " + what + "! (" + plat::dos_error_text(e) + ") " + g.name +
         " keeps its pointer for the next run.");
    *line = old_line;
    s.control = FetchControl::kQuit;
    s.status.note(kExitLocal);
    return;
  }
  show("FIN: " + *line + "  Written to: " + g.batch + " ***");
}

#include "news_ext/store.h"

#include <cstdio>
#include <cstdlib>

#include "news_ext/log.h"
#include "news_ext/state.h"
#include "news_ext/step.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/text.h"
#include "spool/batch.h"
#include "spool/spool_names.h"

namespace nx {

void drop_cut_entries(State& s) {
  for (const plat::FoundFile& found : plat::find_files("spool/n????.msg")) {
    std::string path = "spool/" + found.name;
    plat::ByteFile f;
    if (f.open(path, plat::FileMode::kUpdate) != 0) continue;
    int64_t len = f.length(), at = 0;
    while (at + 20 <= len) {
      char head[64];
      f.seek(at);
      long got = f.read(head, sizeof head);
      if (got < 20) break;
      std::string h(head, static_cast<size_t>(got));
      if (h.compare(0, 20, std::string(20, ' ')) == 0) {
        // The header of an entry is written once its text is whole: a run
        // that ended before left the blanks, and the entry is not one.
        f.set_length(at);
        log_line(s, "!Warning: cut entry removed from '%s'\n", path.c_str());
        break;
      }
      size_t nl = h.find('\n');
      if (h.compare(0, 9, "#! rnews ") != 0 || nl == std::string::npos) break;
      at += static_cast<int64_t>(nl) + 1 + plat::leading_number(h.substr(9, nl - 9));
    }
    f.close();
  }
}

bool commit_batch(State& s, BatchWriter* batch, Step step) {
  if (batch->entries() == 0) {
    batch->discard();
    step.batch.clear();
    step.active.clear();
  } else if (int e = batch->finish()) {
    log_line(s, "!Error: %d problem writing data to '%s'\n", e, kBatchInProgress);
    batch->discard();
    log_line(s, "!Error: nothing of it counts; it is fetched again next run\n");
    return false;
  }
  std::string what;
  if (take_step(step, &what) == 0) return true;
  batch->discard();
  log_line(s, "!Error: cannot write '%s': nothing of it counts; it is fetched again next run\n",
           what.c_str());
  return false;
}

bool next_file(State& s, std::string* path) {
  path->clear();
  std::string name;
  if (spool_next_name("n????.msg", &name) != SpoolName::kOk) {
    log_line(s, "!Error: no batch file name left in spool\n");
    return false;
  }
  int found = static_cast<int>(plat::leading_number(name.substr(1), 99999));
  // A number spool/active names is never used again, even when its file is gone.
  int listed = static_cast<int>(highest_listed_batch()) + 1;
  if (listed > found) found = listed;
  int n = found > s.batch_number + 1 ? found : s.batch_number + 1;
  if (n > 9999) {
    log_line(s, "!Error: no batch file name left in spool\n");
    return false;
  }
  s.batch_number = n;
  char b[32];
  std::snprintf(b, sizeof b, "spool/n%04d.msg", n);
  *path = b;
  return true;
}

bool get_article(State& s, const std::string& path, long expected, Mode mode, BatchWriter* batch) {
  if (expected > 0) {
    char b[64];
    std::snprintf(b, sizeof b, "          Expected: %ld\r", expected);
    plat::con_puts(b);
  }
  const bool entry = mode != Mode::kRaw;
  plat::ByteFile f;
  int64_t start = 0;
  int e = 0;
  if (batch) {
    e = batch->begin_entry();
  } else if ((e = f.open(path, plat::FileMode::kCreateUpdate)) != 0) {
    log_line(s, "!Error in get_article opening '%s'\n", path.c_str());
  } else {
    start = f.length();
    if (start < 0) start = 0;
    e = f.seek(start);
    // A header of blanks until the text is whole: a run that ends before
    // leaves an entry the next run cuts off.
    if (e == 0 && entry) e = f.write(std::string(kTenDigitHeaderBytes, ' '));
  }
  auto put = [&](const std::string& t) { return batch ? batch->add(t.data(), t.size()) : f.write(t); };
  int64_t began = plat::monotonic_ms();
  long written = 0;
  if (mode == Mode::kOverview) {
    if (e == 0) e = put(s.overview_header);
    written += static_cast<long>(s.overview_header.size());
    s.fetch_list.clear();
  }
  // The text is read to its end whatever the disk does, so that the
  // exchange stays in step.
  std::string line;
  s.link_failed = false;
  for (;;) {
    int r = s.link.read_line(&line);
    if (r < 0) {
      log_line(s, "!Error: timeout in get_article: 0x%s\n", hex4(r).c_str());
      s.link_failed = true;
      break;
    }
    if (line == ".") break;
    if (e != 0) continue;
    std::string out;
    if (mode == Mode::kOverview) {
      OverviewVerdict v = judge_overview_line(line, s.rules);
      if (v.number <= 0) {
        log_line(s, "!Error can't get article number from XOVER list\n");
      } else if (v.number < s.start_article || v.number > s.group_l) {
        // A number the group's range does not hold is never asked for, and
        // never becomes the pointer.
        log_line(s, "!Error: article %ld is outside the group's range %ld-%ld\n", v.number,
                 s.start_article, s.group_l);
      } else {
        if (v.keep && s.history.is_open() && !v.message_id.empty() && s.history.has(v.message_id)) {
          log_line(s, "News duplicate: %s\n", v.message_id.c_str());
          v.keep = false;
        }
        if (v.keep) s.fetch_list.push_back({v.number, v.bytes, v.message_id});
      }
      out = overview_entry(line);
    } else {
      plat::undo_dot_stuffing(&line);
      out = line + "\n";
    }
    e = put(out);
    written += static_cast<long>(out.size());
    show_running(written);
  }
  bool ok = !s.link_failed;
  if (e != 0) {
    log_line(s, "!Error in get_article writing to '%s'\n", path.c_str());
    log_line(s, "!Error: %d problem writing data to '%s'\n", e, path.c_str());
    ok = false;
  }
  if (ok) {
    // The entry counts once its header is written back and it is on the disk.
    if (batch) {
      if (entry) e = batch->end_entry();
    } else {
      if (entry) {
        e = f.seek(start);
        if (e == 0) e = f.write(batch_header(static_cast<size_t>(written), HeaderForm::kTenDigits));
      }
      if (e == 0) e = f.flush();
    }
    if (e != 0) {
      log_line(s, "!Error: %d problem writing data to '%s'\n", e, path.c_str());
      ok = false;
    }
  }
  if (!ok) {
    // The entry is there whole or not at all.
    if (batch) {
      batch->drop_entry();
    } else if (f.is_open()) {
      // Through a fresh handle: the failed one may still hold bytes it
      // could not write.
      f.close();
      if (start == 0) {
        plat::remove_file(path);
      } else {
        plat::ByteFile again;
        if (again.open(path, plat::FileMode::kUpdate) == 0) {
          again.set_length(start);
          again.close();
        }
      }
    }
    return false;
  }
  if (!batch && f.close() != 0) return false;
  s.bytes += written;
  ++s.articles;
  int64_t secs = seconds_running(s);
  if (secs > 0) {
    int64_t took = (plat::monotonic_ms() - began) / 1000;
    if (took < 1) took = 1;
    log_line(s, "Art.:%d %s Bytes:%ld (%ld/sec) Total:%ld Time:%d:%02d\n", s.articles, s.status.c_str(),
             written, static_cast<long>(written / took), s.bytes, static_cast<int>(secs / 60),
             static_cast<int>(secs % 60));
  }
  return true;
}

}  // namespace nx

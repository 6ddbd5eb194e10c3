#include "news_ext/step.h"

#include <unordered_set>

#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "spool/batch.h"
#include "spool/config.h"
#include "spool/spool_names.h"

namespace nx {

namespace {

// The ids of `ids` that the history file `path` does not hold yet, appended
// to it whole or not at all.
int history_append(const std::string& path, const std::vector<std::string>& ids) {
  if (path.empty() || ids.empty()) return 0;
  std::string text;
  plat::read_file(path, &text);
  std::unordered_set<std::string> have;
  for (const std::string& l : plat::text_lines(text)) have.insert(l);
  std::string add;
  // A history whose last line has no end gets one first.
  if (!text.empty() && text.back() != '\n') add += '\n';
  for (const std::string& id : ids)
    if (have.insert(id).second) add += id + "\n";
  if (add.empty() || add == "\n") return 0;
  return active_append(add, path);
}

// The steps after the record; each may have been done by a killed run.
int steps(Step step, std::string* what) {
  if (!step.batch.empty() && plat::file_exists(kBatchInProgress)) {
    if (plat::file_exists(spool_path(step.batch))) {
      // The batch is still in progress, so the file of its name is another
      // run's (the other news client's, between a kill and this run): the
      // batch takes the next free name.
      std::string name;
      *what = spool_path(step.batch);
      if (spool_next_name("n????.msg", &name) != SpoolName::kOk) return plat::kDosAccessDenied;
      step.active = active_line(name, step.active.substr(step.active.find('\t') + 1,
                                                        step.active.rfind('\t') - step.active.find('\t') - 1));
      step.batch = name;
    }
    *what = kActiveFile;
    if (!active_lists(step.active))
      if (int e = active_append(step.active)) return e;
    *what = spool_path(step.batch);
    if (int e = plat::rename_file(kBatchInProgress, spool_path(step.batch))) return e;
  }
  // The pointer of a group stands at its last article, which the next
  // overview lists again: only the history keeps it from coming twice.
  *what = step.history;
  if (int e = history_append(step.history, step.ids)) return e;
  *what = step.file;
  if (!step.file.empty())
    if (int e = plat::replace_file(step.file, step.content)) return e;
  return 0;
}

}  // namespace

std::string step_record(const Step& step) {
  std::string r = step.file + "\n" + step.batch + "\n" + step.active;
  if (step.active.empty()) r += "\n";
  r += step.history + "\n" + std::to_string(step.ids.size()) + "\n";
  for (const std::string& id : step.ids) r += id + "\n";
  return r + step.content;
}

bool parse_step_record(const std::string& text, Step* step) {
  size_t at = 0;
  auto line = [&](std::string* out) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) return false;
    *out = text.substr(at, lf - at);
    at = lf + 1;
    return true;
  };
  std::string count;
  if (!line(&step->file) || !line(&step->batch) || !line(&step->active) || !line(&step->history) ||
      !line(&count))
    return false;
  if (!step->active.empty()) step->active += "\n";
  long n = 0;
  if (plat::parse_number(count, 0, 1000000, &n) != plat::NumberText::kNumber) return false;
  step->ids.clear();
  for (long i = 0; i < n; ++i) {
    std::string id;
    if (!line(&id)) return false;
    step->ids.push_back(id);
  }
  step->content = text.substr(at);
  return true;
}

int take_step(const Step& step, std::string* what) {
  int64_t listed_length = plat::file_size(kActiveFile);
  int64_t history_length = step.history.empty() ? 0 : plat::file_size(step.history);
  *what = kStepRecord;
  // A copy of a password (zm_nntp.rc may hold one) is its owner's alone.
  int e = plat::replace_file(kStepRecord, step_record(step), std::string(),
                             cfg_holds_secret(step.content) ? plat::NewFile::kPrivate : plat::NewFile::kUsual);
  if (e == 0) e = steps(step, what);
  if (e != 0) {
    // Undone as far as it went: the batch is in progress again.
    if (!step.batch.empty() && plat::file_exists(spool_path(step.batch)))
      plat::rename_file(spool_path(step.batch), kBatchInProgress);
    if (!step.batch.empty()) active_cut_back(listed_length);
    if (!step.history.empty() && !step.ids.empty()) active_cut_back(history_length, step.history);
    if (plat::file_exists(kStepRecord)) plat::remove_file(kStepRecord);
    return e;
  }
  return plat::remove_file(kStepRecord);
}

bool complete_unfinished_step(std::string* what) {
  if (plat::file_exists(kStepRecord)) {
    std::string text;
    Step step;
    int e = plat::read_file(kStepRecord, &text) ? 0 : plat::kDosReadFault;
    if (e == 0 && parse_step_record(text, &step)) e = steps(step, what);
    *what = e != 0 ? *what : std::string(kStepRecord);
    if (e == 0) e = plat::remove_file(kStepRecord);
    if (e != 0) return false;
  }
  if (plat::file_exists(kBatchInProgress)) plat::remove_file(kBatchInProgress);
  return true;
}

}  // namespace nx

// How it works: the journal lists the steps, each as fields ended by NUL
// (no name holds a NUL): "R", temporary name, name for a rename; "D", name,
// and "1" or "0" (undo when it fails) for a removal; "E" ends the list.
// Carrying out a journal is repeatable: a rename whose temporary file is
// gone and a removal of a file that is gone were done before.
#include "converter/commit.h"

#include "converter/messages.h"
#include "converter/reply_zip.h"
#include "platform/dirsearch.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "spool/spool_names.h"

const char* const kJournal = "spool/zm_conv.jnl";

namespace {

// A rename done, and what it replaced.
struct Done {
  size_t step;
  bool replaced_empty;
};

// An outgoing file whose name has been taken since the change was made (by
// hand: the converter finishes a change before it chooses names) gets the
// next free name instead; false when there is none.
bool free_for(const std::string& tmp, std::string* to) {
  const std::string base = to->substr(to->rfind('/') + 1);
  if (plat::file_size(*to) <= 0 || tmp != *to + ".$$$" || *to != spool_path(base) ||
      base.size() != 9 || (base[0] != 'n' && base[0] != 'm'))
    return true;
  SpoolCounters counters;
  std::string name;
  if (spool_free_name(counters, base[0], &name) != SpoolName::kOk) return false;
  *to = spool_path(name);
  return true;
}

}  // namespace

int read_whole(const std::string& name, std::string* out) {
  plat::ByteFile f;
  if (int e = f.open(name, plat::FileMode::kRead)) return e;
  out->clear();
  char buf[65536];
  long n;
  while ((n = f.read(buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  return n == 0 ? 0 : plat::kDosReadFault;
}

int write_synced(const std::string& tmp, const std::string& content) {
  plat::ByteFile f;
  int e = f.open(tmp, plat::FileMode::kWrite);
  if (e == 0) e = f.write(content);
  if (e == 0) e = f.sync();
  if (e == 0) e = f.close();
  if (e != 0) plat::remove_file(tmp);
  return e;
}

void FileChange::rename(const std::string& tmp, const std::string& name, const std::string& what) {
  steps_.push_back({true, tmp, name, true, what});
}

void FileChange::rename_last(const std::string& tmp, const std::string& name, const std::string& what) {
  steps_.push_back({true, tmp, name, true, what, true});
}

void FileChange::remove(const std::string& path, bool undo_if_it_fails, const std::string& what) {
  steps_.push_back({false, "", path, undo_if_it_fails, what});
}

void FileChange::forget_under(const std::string& dir) {
  const std::string prefix = dir + "/";
  std::vector<Step> rest;
  for (const Step& s : steps_)
    if (s.path.compare(0, prefix.size(), prefix) != 0) rest.push_back(s);
  steps_ = rest;
}

void FileChange::discard() {
  for (const Step& s : steps_)
    if (s.is_rename) plat::remove_file(s.from);
  steps_.clear();
}

bool FileChange::commit() {
  // The steps that can be taken back come first, then those that must
  // succeed, so that a refusal leaves the files as before wherever it can:
  // new names, removals that must succeed, renames over a file that has
  // content, the renames that come last, removals that may fail.
  auto rank = [](const Step& s) {
    if (s.is_rename && s.last) return 3;
    if (s.is_rename) return plat::file_size(s.path) > 0 ? 2 : 0;
    return s.undo_if_it_fails ? 1 : 4;
  };
  std::vector<int> ranks;
  for (const Step& s : steps_) ranks.push_back(rank(s));
  std::vector<Step> ordered;
  for (int r = 0; r < 5; ++r)
    for (size_t i = 0; i < steps_.size(); ++i)
      if (ranks[i] == r) ordered.push_back(steps_[i]);
  steps_ = ordered;
  std::string journal;
  for (const Step& s : steps_) {
    if (s.is_rename) {
      journal += std::string("R") + '\0' + s.from + '\0' + s.path + '\0';
    } else {
      journal += std::string("D") + '\0' + s.path + '\0' + (s.undo_if_it_fails ? "1" : "0") + '\0';
    }
  }
  journal += std::string("E") + '\0';
  // Every new file of the change is on the disk before the journal makes
  // the change count: one wait for them all.
  int synced = plat::sync_disk();
  if (synced == 0) synced = plat::replace_file(kJournal, journal);
  if (int e = synced) {
    say_failed(std::string("Cannot write ") + kJournal + ": " + describe_error(e));
    discard();
    return false;
  }
  // From here on the change counts as made.
  std::vector<Done> done;
  bool can_undo = true;
  for (size_t i = 0; i < steps_.size(); ++i) {
    const Step& s = steps_[i];
    int e;
    if (s.is_rename) {
      int64_t old_size = plat::file_size(s.path);
      e = plat::rename_file(s.from, s.path);
      if (e == 0) {
        if (old_size > 0) can_undo = false;  // its old content is gone
        done.push_back({i, old_size == 0});
        continue;
      }
    } else {
      e = plat::file_exists(s.path) ? plat::remove_file(s.path) : 0;
      if (e == 0) {
        can_undo = false;
        continue;
      }
      if (!s.undo_if_it_fails) {
        say_failed(s.what + ": " + describe_error(e));
        continue;
      }
    }
    if (!can_undo) {
      say_failed(s.what + ": " + describe_error(e) + "; the next run of zm_conv finishes the change");
      return false;
    }
    // Back as before: the renames done are taken back, then the journal.
    for (auto d = done.rbegin(); d != done.rend(); ++d) {
      const Step& r = steps_[d->step];
      plat::rename_file(r.path, r.from);
      if (d->replaced_empty) write_synced(r.path, "");
    }
    plat::remove_file(kJournal);
    say_failed(s.what + ": " + describe_error(e));
    discard();
    return false;
  }
  plat::remove_file(kJournal);
  steps_.clear();
  return true;
}

bool finish_interrupted_change() {
  std::string journal;
  plat::ByteFile f;
  if (plat::file_exists(kJournal) && f.open(kJournal, plat::FileMode::kRead) == 0) {
    char buf[65536];
    long n;
    while ((n = f.read(buf, sizeof buf)) > 0) journal.append(buf, static_cast<size_t>(n));
    f.close();
    std::vector<std::string> fields;
    for (size_t at = 0; at < journal.size();) {
      size_t end = journal.find('\0', at);
      if (end == std::string::npos) break;
      fields.push_back(journal.substr(at, end - at));
      at = end + 1;
    }
    bool whole = !fields.empty() && fields.back() == "E";
    if (!whole) {
      say_failed(std::string(kJournal) + " is damaged; it is kept and nothing is converted");
      return false;
    }
    say(std::string(kJournal) + ": finishing the change an interrupted run had begun");
    bool ok = true;
    for (size_t i = 0; i + 1 < fields.size();) {
      if (fields[i] == "R" && i + 2 < fields.size()) {
        if (plat::file_exists(fields[i + 1])) {
          std::string to = fields[i + 2];
          if (!free_for(fields[i + 1], &to)) {
            say_failed("Cannot rename " + fields[i + 1] + ": no free outgoing name left in spool");
            ok = false;
          } else if (int e = plat::rename_file(fields[i + 1], to)) {
            say_failed("Cannot rename " + fields[i + 1] + " to " + to + ": " + describe_error(e));
            ok = false;
          }
        }
        i += 3;
      } else if (fields[i] == "D" && i + 2 < fields.size()) {
        if (plat::file_exists(fields[i + 1])) {
          if (int e = plat::remove_file(fields[i + 1])) {
            say_failed("Cannot delete " + fields[i + 1] + ": " + describe_error(e));
            if (fields[i + 2] == "1") ok = false;
          }
        }
        i += 3;
      } else {
        break;
      }
    }
    if (!ok) return false;  // the journal stays for the next run
    plat::remove_file(kJournal);
  }
  // Temporary files of a change that never took effect, and a reply packet
  // a run had begun to unpack.
  if (plat::dir_exists(kUnpackDir)) remove_tree(kUnpackDir);
  for (const char* pattern : {"?????.out.$$$", "inmail.msg.$$$", "areas.$$$", "zm_conv.jnl.$$$"})
    for (const plat::FoundFile& t : plat::find_files(spool_path(pattern)))
      plat::remove_file(spool_path(t.name));
  return true;
}

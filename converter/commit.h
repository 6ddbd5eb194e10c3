// Changes of several files that take effect whole or not at all, also when
// the program is killed half-way.
//
// The new files are written under temporary names first and put on the
// disk all at once (one wait for the disk, not one a file). Then a
// journal, spool/zm_conv.jnl, is put in place by a rename: from that moment
// the change counts as made. It is then carried out (every temporary file
// renamed to its name, then the files to go removed) and the journal
// removed. A run that finds a journal carries it out before it does
// anything else; temporary outgoing files without a journal are the rest of
// a change that never took effect, and are removed.
#pragma once

#include <string>
#include <vector>

class FileChange {
 public:
  FileChange() = default;
  FileChange(const FileChange&) = delete;
  FileChange& operator=(const FileChange&) = delete;

  // The file written under `tmp` becomes `name`; `what` starts the message
  // when that fails ("Cannot write spool/m0001.out").
  void rename(const std::string& tmp, const std::string& name, const std::string& what);
  // The same, after every other rename of the change: a file that announces
  // the others (the packet's areas) appears only once they are in place.
  void rename_last(const std::string& tmp, const std::string& name, const std::string& what);
  // `path` is removed. When `undo_if_it_fails`, a refusal undoes the whole
  // change; otherwise it is reported with `what` and the change stands.
  void remove(const std::string& path, bool undo_if_it_fails, const std::string& what);
  bool empty() const { return steps_.empty(); }
  // Takes the steps on files below the directory `dir` out of the change,
  // leaving the files as they are (a scratch directory that goes anyway).
  void forget_under(const std::string& dir);

  // Makes the change: first what can be taken back (renames to new names),
  // then removals that must succeed, renames over files that have content,
  // the renames that come last, and last the other removals; each kind in
  // the order given. True when it
  // took effect. On false the failure is shown; the files are
  // as before (every temporary file removed), unless a file had already been
  // replaced or removed: then the journal stays and the next run finishes.
  bool commit();
  // Removes the temporary files; the change is not made.
  void discard();

 private:
  struct Step {
    bool is_rename;
    std::string from;  // the temporary file (renames)
    std::string path;  // the name it takes / the file removed
    bool undo_if_it_fails;
    std::string what;
    bool last = false;
  };
  std::vector<Step> steps_;
};

// The journal's name.
extern const char* const kJournal;

// Carries out a change that an earlier run had made but not finished, and
// removes temporary outgoing files of one that had not taken effect. Called
// at the start of every conversion and of "ms" and "sr". False when the
// change cannot be finished (shown): nothing else may be done then.
bool finish_interrupted_change();

// Writes `content` to the temporary file `tmp` and syncs it; 0 or the DOS
// error code (the file is then removed).
int write_synced(const std::string& tmp, const std::string& content);
// The whole content of a file; 0 or the DOS error code.
int read_whole(const std::string& name, std::string* out);

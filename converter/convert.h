// Splitting a source file into outgoing spool files: rnews batches and plain
// mail files (unix mode), length-prefixed news and mail records (binary
// modes).
#pragma once

#include <string>

#include "converter/commit.h"
#include "spool/spool_names.h"

enum class ConvertMode { kUnix, kBinaryNews, kBinaryMail };

// Outgoing files of a run, by kind.
struct ConvCounts {
  int mails = 0;     // m????.out
  int articles = 0;  // n????.out
};

// The state of one converter run: the outgoing-name counters, shared by every
// file converted in the run, and what it wrote.
struct ConvState {
  SpoolCounters counters;
  ConvCounts pending;  // written under temporary names, not yet in effect
  ConvCounts made;     // in effect

  // The pending files took effect / were taken back.
  void pending_made() {
    made.mails += pending.mails;
    made.articles += pending.articles;
    pending = {};
  }
  void pending_dropped() { pending = {}; }
};

enum class ConvertResult {
  kDone,      // every item written; the source is deleted
  kTailKept,  // a damaged item (reported): the items before it were written,
              // the source now holds the damaged rest
  kFailed,    // a file operation failed (reported); the source is untouched
              // and nothing made from it is left in spool
};

// Converts the file `path` in `mode`. Messages go to the screen.
ConvertResult convert_file(ConvState& state, const std::string& path, ConvertMode mode);

// The same, made ready in `change` without taking effect: the outgoing files
// are written and synced under temporary names, and the removal of the
// source (or its rewrite to the damaged rest) is noted. The caller may add
// steps and commits the change; on kFailed nothing is left to commit (the
// whole change is discarded). Messages name the source `shown` ("": `path`).
ConvertResult prepare_conversion(ConvState& state, const std::string& path, ConvertMode mode,
                                 FileChange* change, const std::string& shown = "");

// "1 outgoing mail and 2 outgoing news files", "no outgoing file".
std::string describe_counts(const ConvCounts& c);
// "1 file", "2 files": `n` and the singular or plural word.
std::string count_of(int n, const std::string& one, const std::string& many);

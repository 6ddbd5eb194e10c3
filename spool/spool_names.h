// Numbered names of spool files ("n0001.msg", "m0000.out", ...).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/file.h"

constexpr const char* kSpoolDir = "spool";

enum class SpoolName {
  kOk,
  kNoSpool,         // the spool directory does not exist
  kExhausted,       // no free number is left (or the pattern has no "?")
  kCannotCreate,    // the outgoing file could not be created
};

// Name for a new incoming file: one more than the highest number in use among
// the spool files matching `pattern` (its run of "?" takes the number, with
// leading zeros), whatever their size; gaps are never filled. `*name` is the
// file name without the directory, in the pattern's capitalisation.
SpoolName spool_next_name(const std::string& pattern, std::string* name);

// The same rule for a run that stores many files under one pattern: spool
// is listed once, at the first name asked for, and the numbers the run
// takes are counted on from there, so that each name costs no search of the
// directory. Nothing else may add files of the pattern to spool meanwhile
// (the directory lock keeps other sessions out).
class SpoolNextNames {
 public:
  explicit SpoolNextNames(std::string pattern) : pattern_(std::move(pattern)) {}
  // The name spool_next_name would give now. Asking again without taken()
  // gives the same name.
  SpoolName next(std::string* name);
  // The name next() gave is now in use.
  void taken() { ++highest_; }

 private:
  std::string pattern_;
  bool listed_ = false;
  long highest_ = 0;
};

// The counters of outgoing names, one per kind, 0 at the start of a run.
// One run owns them: the outgoing files in spool are listed once, at the
// first name chosen, and a name that was not listed then is taken as free
// (the names the run itself hands out lie below the counters, so they are
// never asked about again); a listed name is looked at afresh.
struct SpoolCounters {
  int news = 0;
  int mail = 0;
  // Internal: the lower-cased names of the regular files named like
  // outgoing files when spool was listed.
  bool listed = false;
  std::set<std::string> listed_names;
};

// Name for a new outgoing file of kind `prefix` ('n' or 'm'): counting up from
// the kind's counter, the first name (prefix, four digits, ".out") that is not
// in use in spool or is an empty file there. Fills gaps.
SpoolName spool_free_name(SpoolCounters& counters, char prefix, std::string* name);

// Creates the next outgoing file of kind `prefix` under the name that
// spool_free_name chooses and opens it for writing in `*out`; `*name` is its
// name. On kCannotCreate `*error` holds the DOS error code (`*name` is the
// name that failed).
SpoolName spool_create_free(SpoolCounters& counters, char prefix, std::string* name,
                            plat::ByteFile* out, int* error);

// "spool/" + name.
std::string spool_path(const std::string& name);

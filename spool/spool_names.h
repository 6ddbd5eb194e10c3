// Numbered names of spool files ("n0001.msg", "m0000.out", ...).
#pragma once

#include <string>

constexpr const char* kSpoolDir = "spool";

enum class SpoolName {
  kOk,
  kNoSpool,         // the spool directory does not exist
  kExhausted,       // no free number is left (or the pattern has no "?")
};

// Name for a new incoming file: one more than the highest number in use among
// the spool files matching `pattern` (its run of "?" takes the number, with
// leading zeros), whatever their size; gaps are never filled. `*name` is the
// file name without the directory, in the pattern's capitalisation.
SpoolName spool_next_name(const std::string& pattern, std::string* name);

// The counters of outgoing names, one per kind, 0 at the start of a run.
struct SpoolCounters {
  int news = 0;
  int mail = 0;
};

// Name for a new outgoing file of kind `prefix` ('n' or 'm'): counting up from
// the kind's counter, the first name (prefix, four digits, ".out") that is not
// in use in spool or is an empty file there. Fills gaps.
SpoolName spool_free_name(SpoolCounters& counters, char prefix, std::string* name);

// "spool/" + name.
std::string spool_path(const std::string& name);

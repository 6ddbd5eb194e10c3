#include "spool/spool_names.h"

#include <cctype>

#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/text.h"

std::string spool_path(const std::string& name) { return std::string(kSpoolDir) + "/" + name; }

SpoolName spool_next_name(const std::string& pattern, std::string* name) {
  return SpoolNextNames(pattern).next(name);
}

SpoolName SpoolNextNames::next(std::string* name) {
  size_t p = pattern_.find('?');
  if (p == std::string::npos) return SpoolName::kExhausted;
  size_t last = pattern_.rfind('?');
  size_t w = last + 1 - p;
  if (!listed_) {
    if (!plat::dir_exists(kSpoolDir)) return SpoolName::kNoSpool;
    for (const plat::FoundFile& f : plat::find_files(spool_path(pattern_))) {
      // The leading digits at the number's place; a sign or blank there is no number.
      if (p >= f.name.size() || !std::isdigit(static_cast<unsigned char>(f.name[p]))) continue;
      long n = plat::leading_number(f.name.substr(p));
      if (n > highest_) highest_ = n;
    }
    listed_ = true;
  }
  std::string digits = std::to_string(highest_ + 1);
  if (digits.size() > w) return SpoolName::kExhausted;
  digits.insert(0, w - digits.size(), '0');
  *name = pattern_.substr(0, p) + digits + pattern_.substr(last + 1);
  return SpoolName::kOk;
}

namespace {

// The next name that no non-empty regular file holds; a directory of that
// name is the caller's to check.
SpoolName next_candidate(SpoolCounters& counters, char prefix, std::string* name) {
  if (!counters.listed) {
    if (!plat::dir_exists(kSpoolDir)) return SpoolName::kNoSpool;
    for (const plat::FoundFile& f : plat::find_files(spool_path("?????.out")))
      counters.listed_names.insert(plat::lower(f.name));
    counters.listed = true;
  }
  int& counter = prefix == 'n' ? counters.news : counters.mail;
  while (counter < 10000) {
    std::string digits = std::to_string(10000 + counter).substr(1);
    std::string candidate = std::string(1, prefix) + digits + ".out";
    ++counter;
    if (counters.listed_names.count(candidate) == 0 ||
        plat::file_size(spool_path(candidate)) <= 0) {
      *name = candidate;
      return SpoolName::kOk;
    }
  }
  return SpoolName::kExhausted;
}

}  // namespace

SpoolName spool_free_name(SpoolCounters& counters, char prefix, std::string* name) {
  for (;;) {
    SpoolName r = next_candidate(counters, prefix, name);
    if (r != SpoolName::kOk || !plat::dir_exists(spool_path(*name))) return r;
  }
}

SpoolName spool_create_free(SpoolCounters& counters, char prefix, std::string* name,
                            plat::ByteFile* out, int* error) {
  for (;;) {
    SpoolName r = next_candidate(counters, prefix, name);
    if (r != SpoolName::kOk) return r;
    // A directory of that name is found when it refuses to be opened, so
    // that the usual case asks the file system nothing more.
    *error = out->open(spool_path(*name), plat::FileMode::kWrite);
    if (*error == 0) return SpoolName::kOk;
    if (!plat::dir_exists(spool_path(*name))) return SpoolName::kCannotCreate;
  }
}

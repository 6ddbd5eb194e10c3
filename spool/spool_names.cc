#include "spool/spool_names.h"

#include <cctype>

#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/text.h"

std::string spool_path(const std::string& name) { return std::string(kSpoolDir) + "/" + name; }

SpoolName spool_next_name(const std::string& pattern, std::string* name) {
  size_t p = pattern.find('?');
  if (p == std::string::npos) return SpoolName::kExhausted;
  size_t last = pattern.rfind('?');
  size_t w = last + 1 - p;
  if (!plat::dir_exists(kSpoolDir)) return SpoolName::kNoSpool;

  long highest = 0;
  for (const plat::FoundFile& f : plat::find_files(spool_path(pattern))) {
    // The leading digits at the number's place; a sign or blank there is no number.
    if (p >= f.name.size() || !std::isdigit(static_cast<unsigned char>(f.name[p]))) continue;
    long n = plat::leading_number(f.name.substr(p));
    if (n > highest) highest = n;
  }
  std::string digits = std::to_string(highest + 1);
  if (digits.size() > w) return SpoolName::kExhausted;
  digits.insert(0, w - digits.size(), '0');
  *name = pattern.substr(0, p) + digits + pattern.substr(last + 1);
  return SpoolName::kOk;
}

SpoolName spool_free_name(SpoolCounters& counters, char prefix, std::string* name) {
  if (!plat::dir_exists(kSpoolDir)) return SpoolName::kNoSpool;
  int& counter = prefix == 'n' ? counters.news : counters.mail;
  while (counter < 10000) {
    std::string digits = std::to_string(10000 + counter).substr(1);
    std::string candidate = std::string(1, prefix) + digits + ".out";
    ++counter;
    if (plat::file_size(spool_path(candidate)) <= 0 &&
        !plat::dir_exists(spool_path(candidate))) {
      *name = candidate;
      return SpoolName::kOk;
    }
  }
  return SpoolName::kExhausted;
}

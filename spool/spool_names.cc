#include "spool/spool_names.h"

#include <cctype>

#include "link/sys.h"
#include "platform/file.h"

std::string spool_path(const std::string& name) { return std::string(kSpoolDir) + "/" + name; }

SpoolName spool_next_name(const std::string& pattern, std::string* name) {
  size_t p = pattern.find('?');
  if (p == std::string::npos) return SpoolName::kExhausted;
  size_t last = pattern.rfind('?');
  size_t w = last + 1 - p;
  if (!plat::dir_exists(kSpoolDir)) return SpoolName::kNoSpool;

  long highest = 0;
  FindRecord rec;
  rec.pattern = spool_path(pattern);
  for (int32_t r = sys_find_first(rec, kFindNormalFiles); r != kNothingThere;
       r = sys_find_next(rec)) {
    long n = 0;
    for (size_t i = p; i < rec.name.size() && std::isdigit(static_cast<unsigned char>(rec.name[i]));
         ++i)
      n = n * 10 + (rec.name[i] - '0');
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

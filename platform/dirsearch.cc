/*
 * Finds files by DOS-style wildcards and answers questions about the current directory, the
 * running program and free disk space. A search splits its normalized pattern into a directory and
 * a base, tests the directory's entries against the base and returns the matches sorted. No state
 * is kept here between calls, but change_dir moves the whole process, so later relative paths
 * start from the new directory.
 */
#include "platform/dirsearch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "platform/dos_error.h"
#include "platform/names.h"

namespace plat {

namespace {

bool match_from(const char* p, const char* n) {
  for (;;) {
    if (*p == '\0') return *n == '\0';
    if (*p == '*') {
      while (*p == '*') ++p;
      // A pattern still left here needs at least one more character, so the loop below can stop at
      // the end of the name. "a*b" on "axbb" fails at the first b, where text remains, and matches
      // at the second.
      if (*p == '\0') return true;
      for (; *n; ++n)
        if (match_from(p, n)) return true;
      return false;
    }
    // Tested before "?", which therefore needs a real character: "a?" does not match "a".
    if (*n == '\0') return false;
    if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) !=
                         std::tolower(static_cast<unsigned char>(*n)))
      return false;
    ++p;
    ++n;
  }
}

}  // namespace

bool wildcard_match(const std::string& pattern, const std::string& name) {
  return match_from(pattern.c_str(), name.c_str());
}

std::vector<FoundFile> find_files(const std::string& pattern) {
  std::vector<FoundFile> out;
  std::string dir, base;
  split_name(normalize_name(pattern), &dir, &base);
  std::string real_dir = dir.empty() ? "." : resolve_existing(dir);
  DIR* d = ::opendir(real_dir.c_str());
  if (!d) return out;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.empty() || n[0] == '.' || !wildcard_match(base, n)) continue;
    struct stat st;
    std::string full = real_dir + "/" + n;
    // stat follows symbolic links, so a link to a regular file is listed and a dangling one
    // skipped.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({n, static_cast<int64_t>(st.st_size)});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const FoundFile& a, const FoundFile& b) {
    std::string la = lower(a.name), lb = lower(b.name);
    // Names differing only in case fall back to byte order, so the result does not depend on
    // readdir's order.
    return la != lb ? la < lb : a.name < b.name;
  });
  return out;
}

std::string current_dir() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return "";
  return buf;
}

int change_dir(const std::string& name) {
  std::string path = resolve_existing(name);
  if (path.empty()) return kDosPathNotFound;
  if (::chdir(path.c_str()) != 0) {
    int e = dos_error_from_errno();
    return e == kDosFileNotFound ? kDosPathNotFound : e;
  }
  return 0;
}

std::string self_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

int64_t disk_free(const std::string& path) {
  struct statvfs v;
  std::string p = path.empty() ? "." : resolve_existing(path);
  if (::statvfs(p.c_str(), &v) != 0) return -1;
  return static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
}

}  // namespace plat

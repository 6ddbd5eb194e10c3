/*
 * Turns a name as typed into a path: it unifies the separators, then walks the parts and replaces
 * one that is missing as written with a directory entry that differs from it only in case. These
 * lookups share one process-wide table of listings, keyed by directory path and reread when the
 * directory's modification time differs. Reporting the program's own creations and removals
 * through note_dir_changed edits a listing in place and spares the next lookup a full read. The
 * table has no lock, so calls must not overlap between threads.
 */
#include "platform/names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <unordered_map>
#include <vector>

namespace plat {

namespace {

// lstat does not follow a symbolic link, so a link counts as existing even when its target is
// gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Directory listings by lower-cased name, kept while the directory is
// unchanged (same modification time), so that proving a name absent does not
// read the whole directory each time; a program that fills spool with
// thousands of files would otherwise spend its time listing it. The
// program's own changes are entered as it makes them.
struct Listing {
  struct timespec mtime;
  std::unordered_map<std::string, std::string> by_lower;  // first in byte order wins
};

std::unordered_map<std::string, Listing>& listings() {
  static std::unordered_map<std::string, Listing> l;
  return l;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The entry of `dir` whose name equals `part` without regard to case, or ""
// when there is none.
std::string find_nocase(const std::string& dir, const std::string& part) {
  std::string d = dir.empty() ? "." : dir;
  struct stat st;
  if (::stat(d.c_str(), &st) != 0) return "";
  Listing& l = listings()[d];
  // A new record has an empty map and is filled here. An empty map is read again even at an equal
  // time, which also covers an opendir that failed after the time was stored.
  if (!same_time(l.mtime, st.st_mtim) || l.by_lower.empty()) {
    l.by_lower.clear();
    l.mtime = st.st_mtim;
    DIR* dd = ::opendir(d.c_str());
    if (!dd) return "";
    while (struct dirent* e = ::readdir(dd)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      auto [it, fresh] = l.by_lower.emplace(lower(n), n);
      // With "Readme" and "README" both present, the key "readme" keeps "README" ('E' sorts before
      // 'e'), whatever order readdir gives them in.
      if (!fresh && n < it->second) it->second = n;
    }
    ::closedir(dd);
  }
  auto it = l.by_lower.find(lower(part));
  return it == l.by_lower.end() ? "" : it->second;
}

std::string join(const std::string& dir, const std::string& part) {
  if (dir.empty()) return part;
  if (dir.back() == '/') return dir + part;
  return dir + "/" + part;
}

}  // namespace

void note_dir_changed(const std::string& path, const std::string& added,
                      const std::string& removed) {
  std::string dir, base;
  split_name(path, &dir, &base);
  std::string d = dir.empty() ? "." : dir;
  auto it = listings().find(d);
  // A directory not listed yet needs no edit; the first lookup in it reads it whole.
  if (it == listings().end()) return;
  struct stat st;
  if (::stat(d.c_str(), &st) != 0) {
    listings().erase(it);
    return;
  }
  Listing& l = it->second;
  if (!removed.empty()) {
    auto r = l.by_lower.find(lower(removed));
    // Only the spelling that was removed is dropped: removing "readme" leaves an entry that stands
    // for "README".
    if (r != l.by_lower.end() && r->second == removed) l.by_lower.erase(r);
  }
  if (!added.empty()) {
    auto [a, fresh] = l.by_lower.emplace(lower(added), added);
    if (!fresh && added < a->second) a->second = added;
  }
  // The change just entered also moved the directory's time; without taking over the new time the
  // next lookup would read everything again.
  l.mtime = st.st_mtim;
}

std::string lower(const std::string& s) {
  std::string r = s;
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be;
  // hence the cast.
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string upper(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool equal_nocase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && begins_nocase(a, b);
}

bool begins_nocase(const std::string& a, const std::string& b) {
  if (a.size() < b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string normalize_name(const std::string& name) {
  std::string r = name;
  // "C:\SPOOL\A.MSG" becomes "/SPOOL/A.MSG", and "C:a.msg" becomes the relative "a.msg".
  if (r.size() >= 2 && r[1] == ':' && std::isalpha(static_cast<unsigned char>(r[0])))
    r.erase(0, 2);
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

void split_name(const std::string& n, std::string* dir, std::string* base) {
  // "a/b" gives "a" and "b", "/b" gives "/" and "b", "b" gives "" and "b", and "a/" gives "a" and
  // an empty last part.
  size_t slash = n.rfind('/');
  if (slash == std::string::npos) {
    dir->clear();
    *base = n;
  } else {
    *dir = slash == 0 ? "/" : n.substr(0, slash);
    *base = n.substr(slash + 1);
  }
}

std::string resolve_existing(const std::string& name) {
  std::string n = normalize_name(name);
  if (n.empty() || exists(n)) return n;
  std::vector<std::string> parts;
  size_t i = 0;
  std::string path = n[0] == '/' ? "/" : "";
  while (i < n.size()) {
    size_t j = n.find('/', i);
    if (j == std::string::npos) j = n.size();
    if (j > i) parts.push_back(n.substr(i, j - i));
    i = j + 1;
  }
  // While every part so far matched exactly, the path is a prefix of `n`,
  // and the last part is known to be missing as written (n does not exist).
  bool exact_so_far = true;
  // For "Spool/AREAS" where only "spool/areas" exists, "Spool" fails the exact test and is found
  // as "spool"; "spool/AREAS" is then tested afresh, since the path no longer follows the name as
  // written, and the listing supplies "areas".
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    std::string exact = join(path, part);
    bool last_known_missing = exact_so_far && k + 1 == parts.size();
    if (part == "." || part == ".." || (!last_known_missing && exists(exact))) {
      path = exact;
      continue;
    }
    exact_so_far = false;
    std::string found = find_nocase(path, part);
    // One part without a match gives up the whole walk, so the caller gets its own spelling back
    // and not a half-resolved path.
    if (found.empty()) return n;
    path = join(path, found);
  }
  return path;
}

std::string name_for_create(const std::string& name) {
  std::string n = normalize_name(name);
  std::string dir, base;
  split_name(n, &dir, &base);
  if (!dir.empty() && dir != "/") dir = resolve_existing(dir);
  std::string exact = join(dir, base);
  // A name ending in "/" has no last part to match or to change, so only its directory is
  // resolved.
  if (base.empty() || exists(exact)) return exact;
  std::string found = find_nocase(dir, base);
  if (!found.empty()) return join(dir, found);
  bool has_lower = false;
  for (char c : base)
    if (std::islower(static_cast<unsigned char>(c))) has_lower = true;
  // When no entry matches, "AREAS.TXT" is created as "areas.txt", while "Areas.TXT" keeps its
  // spelling because of its lower-case letters.
  return join(dir, has_lower ? base : lower(base));
}

std::string directory_looked_in(const std::string& name) {
  std::string n = normalize_name(name);
  size_t slash = n.rfind('/');
  std::string dir = slash == std::string::npos ? "" : n.substr(0, slash == 0 ? 1 : slash);
  if (!dir.empty() && dir[0] == '/') return dir;
  char buf[4096];
  std::string here = ::getcwd(buf, sizeof buf) ? buf : ".";
  if (dir.empty()) return here;
  // In the root directory the prefix is dropped, so that "spool" gives "/spool" and not "//spool".
  return (here == "/" ? "" : here) + "/" + dir;
}

}  // namespace plat

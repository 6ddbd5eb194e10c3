#include "platform/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <vector>

namespace plat {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `part` without regard to case, or ""
// when there is none. The first match in byte order wins, so the choice is
// the same on every run.
std::string find_nocase(const std::string& dir, const std::string& part) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string best;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (equal_nocase(n, part) && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  return best;
}

std::string join(const std::string& dir, const std::string& part) {
  if (dir.empty()) return part;
  if (dir.back() == '/') return dir + part;
  return dir + "/" + part;
}

}  // namespace

std::string lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string upper(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool equal_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string normalize_name(const std::string& name) {
  std::string r = name;
  if (r.size() >= 2 && r[1] == ':' && std::isalpha(static_cast<unsigned char>(r[0])))
    r.erase(0, 2);
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

void split_name(const std::string& n, std::string* dir, std::string* base) {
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
  for (const std::string& part : parts) {
    std::string exact = join(path, part);
    if (part == "." || part == ".." || exists(exact)) {
      path = exact;
      continue;
    }
    std::string found = find_nocase(path, part);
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
  if (base.empty() || exists(exact)) return exact;
  std::string found = find_nocase(dir, base);
  if (!found.empty()) return join(dir, found);
  bool has_lower = false;
  for (char c : base)
    if (std::islower(static_cast<unsigned char>(c))) has_lower = true;
  return join(dir, has_lower ? base : lower(base));
}

}  // namespace plat

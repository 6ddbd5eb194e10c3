// Directory search by DOS wildcard patterns, and the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct FoundFile {
  std::string name;  // as stored in the directory
  int64_t size = 0;
};

// Whether `name` matches `pattern`: "?" matches exactly one character, "*"
// any run of characters; letters match without regard to case.
bool wildcard_match(const std::string& pattern, const std::string& name);

// The regular files (no directories, no names beginning with ".") that match
// the last part of `pattern` in its directory, in ascending order of the
// lower-cased name. A missing directory gives no match.
std::vector<FoundFile> find_files(const std::string& pattern);

// The current directory; "" when it cannot be read.
std::string current_dir();
// Changes the current directory (DOS-style name); 0 or the DOS error code.
int change_dir(const std::string& name);
// Full path of the running program file; "" when unknown.
std::string self_path();
// Free bytes on the file system holding `path`, -1 when unknown.
int64_t disk_free(const std::string& path);

}  // namespace plat

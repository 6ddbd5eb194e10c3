// The file of group lines, the news configuration file (zm_nntp.rc), walked
// line by line, and its rewrite: the lines the walk keeps make the new file,
// which replaces the old one in one step (plat::replace_file, through
// "zm_nntp.rc.$$$") once the walk has reached its end, and on the way each
// time save() is called (the lines kept so far, then the lines not reached,
// as they stand). A walk given up leaves the file as the last save made it. (The news client's other
// file, zm_nntp.grp, holds the new-groups date and the new groups.)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The kinds of lines, by the first character of the trimmed line.
enum class RcLine {
  kComment,  // "#...", and "%..." (a command of the extended client, which
             // shares the file): kept as it is
  kDollar,   // "$...": a setting or a command line (kept when it has a colon)
  kGroup,    // anything else, the empty line too: a group line
};
RcLine rc_line_kind(const std::string& trimmed);

// The key of a "$" line: its text up to and including the first colon, in
// capitals; "" when it has no colon.
std::string rc_key(const std::string& trimmed);

// Whether `key` (as rc_key gives it) is a setting of zm_nntp ("$XOVER:",
// "$AUTHINFO_PASS:", ...) rather than a command for the server. Both news
// clients leave such lines as they stand: a setting, a password above all,
// is never sent to the server.
bool rc_setting_key(const std::string& key);

class RcWalk {
 public:
  RcWalk() = default;
  RcWalk(const RcWalk&) = delete;
  RcWalk& operator=(const RcWalk&) = delete;

  // Opens the file `name` for the walk; false when it cannot be read.
  bool open(const std::string& name);
  // Starts the walk on `text` as the content of the file `name` (which
  // save() and finish() write).
  void start(const std::string& name, const std::string& text);
  // The next line with blanks and tabs removed at both ends; false at the
  // end of the file.
  bool next(std::string* line);
  // Puts `line` into the new file (a CR LF is added).
  void keep(const std::string& line);
  // Puts every line not read yet into the new file as it stands.
  void keep_rest();
  // The file as save() would write it with `line` kept first.
  std::string content_with(const std::string& line) const;
  const std::string& name() const { return name_; }
  // Writes the lines kept so far and the lines not read yet in place of the
  // file. Returns 0, or the DOS error code; the file is then unchanged.
  int save();
  // Writes the new file in place of the old one. Returns 0, or the DOS
  // error code; the old file is then unchanged.
  int finish();
  // The new file as it stands so far.
  const std::string& kept() const { return out_; }

 private:
  std::string name_;
  std::vector<std::string> lines_;  // the file as it was read, raw
  size_t next_ = 0;
  std::string out_;
};

/*
 * Sorts the lines of a group file by kind and rewrites the file while it is walked. start() splits
 * the text, next() hands out one line at a time, and keep() gathers the new content in memory. The
 * disk changes only in save() and finish(), each of which replaces the file whole.
 */
#include "spool/group_file.h"

#include "platform/file.h"
#include "platform/names.h"
#include "platform/text.h"

RcLine rc_line_kind(const std::string& trimmed) {
  if (trimmed.empty()) return RcLine::kGroup;
  if (trimmed[0] == '#' || trimmed[0] == '%') return RcLine::kComment;
  if (trimmed[0] == '$') return RcLine::kDollar;
  return RcLine::kGroup;
}

std::string rc_key(const std::string& trimmed) {
  size_t colon = trimmed.find(':');
  return colon == std::string::npos ? "" : plat::upper(trimmed.substr(0, colon + 1));
}

bool rc_setting_key(const std::string& key) {
  static const char* const kKeys[] = {
      "$XOVER:", "$MAX_LEN:", "$MAX_ARTICLE:", "$T_MAX:", "$NEW_MAX:", "$MSG_MAX:", "$CMD_STACK:",
      "$TIME_OUT:", "$MSG_ID:", "$MSG_DATE:", "$X-MAILER:", "$KEEP_BUF:", "$COMPRESS:", "$TLS:",
      "$TLS_CA:", "$TLS_HOST:", "$TLS_VERIFY:", "$TLS_FINGERPRINT:", "$AUTHINFO_USER:",
      "$AUTHINFO_PASS:", "$AUTHINFO_PASS_COMMAND:", "$AUTHINFO_PLAINTEXT:"};
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}

bool RcWalk::open(const std::string& name) {
  std::string text;
  if (!plat::read_file(name, &text)) {
    name_ = name;
    return false;
  }
  start(name, text);
  return true;
}

void RcWalk::start(const std::string& name, const std::string& text) {
  name_ = name;
  lines_ = plat::text_lines(text);
  next_ = 0;
  out_.clear();
}

bool RcWalk::next(std::string* line) {
  if (next_ >= lines_.size()) return false;
  *line = plat::trim(lines_[next_++], " \t");
  return true;
}

void RcWalk::keep(const std::string& line) { out_ += line + "\r\n"; }

void RcWalk::keep_rest() {
  while (next_ < lines_.size()) keep(lines_[next_++]);
}

std::string RcWalk::content_with(const std::string& line) const {
  std::string content = out_ + line + "\r\n";
  for (size_t i = next_; i < lines_.size(); ++i) content += lines_[i] + "\r\n";
  return content;
}

// The line last returned by next() is in neither part until keep() takes it, so a save() between
// the two would drop it from the file.
int RcWalk::save() {
  std::string content = out_;
  for (size_t i = next_; i < lines_.size(); ++i) content += lines_[i] + "\r\n";
  return plat::replace_file(name_, content);
}

// Lines not yet reached are left out here, unlike in save(): the walk must first have come to its
// end, or keep_rest() been called.
int RcWalk::finish() { return plat::replace_file(name_, out_); }

#include "spool/group_file.h"

#include "platform/file.h"
#include "platform/names.h"
#include "platform/text.h"

RcLine rc_line_kind(const std::string& trimmed) {
  if (trimmed.empty()) return RcLine::kGroup;
  if (trimmed[0] == '#') return RcLine::kComment;
  if (trimmed[0] == '$') return RcLine::kDollar;
  return RcLine::kGroup;
}

std::string rc_key(const std::string& trimmed) {
  size_t colon = trimmed.find(':');
  return colon == std::string::npos ? "" : plat::upper(trimmed.substr(0, colon + 1));
}

RcWalk::~RcWalk() {
  if (in_) std::fclose(in_);
}

bool RcWalk::open(const std::string& name) {
  name_ = name;
  in_ = plat::open_text(name);
  return in_ != nullptr;
}

bool RcWalk::next(std::string* line) {
  if (!in_ || !plat::read_text_line(in_, line)) return false;
  *line = plat::trim(*line, " \t");
  return true;
}

void RcWalk::keep(const std::string& line) { out_ += line + "\r\n"; }

void RcWalk::keep_rest() {
  std::string raw;
  while (in_ && plat::read_text_line(in_, &raw)) keep(raw);
}

int RcWalk::finish() {
  if (in_) std::fclose(in_);
  in_ = nullptr;
  return plat::replace_file(name_, out_);
}

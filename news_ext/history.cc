/*
 * Loads the history file into a set of message-ids once, so the duplicate test of the overview
 * reads no file.
 */
#include "news_ext/history.h"

#include "platform/text.h"

namespace nx {

bool History::open(const std::string& name) {
  if (file_.open(name, plat::FileMode::kCreateUpdate) != 0) return false;
  name_ = name;
  file_.seek(0);
  std::string all;
  char buf[8192];
  long got;
  while ((got = file_.read(buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(got));
  for (const std::string& l : plat::text_lines(all)) {
    size_t close = l.find('>');
    if (!l.empty() && l[0] == '<' && close != std::string::npos) ids_.insert(l.substr(0, close + 1));
  }
  // Leaves the position at the end; a negative length counts as 0.
  file_.seek(file_.length() < 0 ? 0 : file_.length());
  return true;
}

}  // namespace nx

#include "news_ext/newsrc.h"

#include "news_ext/command.h"
#include "news_ext/fetch.h"
#include "news_ext/log.h"
#include "news_ext/overview.h"
#include "news_ext/state.h"
#include "platform/file.h"
#include "platform/names.h"
#include "spool/config.h"
#include "spool/group_file.h"

namespace nx {

void process_newsrc(State& s) {
  RcWalk walk;
  if (!walk.open(s.settings.newsrc)) {
    log_line(s, "!Error opening '%s' in %s\n", s.settings.newsrc.c_str(),
             plat::directory_looked_in(s.settings.newsrc).c_str());
    return;
  }
  // The file as it was stays behind as the backup, byte for byte, before
  // the walk first saves it. A copy of a password is its owner's alone,
  // whatever an older backup's mode was.
  std::string before;
  bool read = plat::read_file(s.settings.newsrc, &before);
  plat::NewFile mode = plat::NewFile::kUsual;
  if (read && cfg_holds_secret(before)) {
    mode = plat::NewFile::kPrivate;
    if (plat::file_exists("ZM_NNTP.BAK")) plat::remove_file("ZM_NNTP.BAK");
  }
  if (!read || plat::replace_file("ZM_NNTP.BAK", before, "", mode) != 0)
    log_line(s, "!Error creating '%s'\n", "ZM_NNTP.BAK");
  s.walk = &walk;
  std::string line;
  while (s.keys != KeyState::kQuit && walk.next(&line)) {
    if (line.empty() || line[0] == '#') {
    } else if (line[0] == '$') {
      if (!other_clients_setting(line)) execute_cmd(s, &line);
    } else if (line[0] == '%') {
      log_line(s, "%s\n", line.c_str());
      percent_command(s, &line);
    } else {
      log_line(s, "Newsgroup: %s\n", line.c_str());
      fetch_group(s, &line);
      if (s.keys == KeyState::kSkip) s.keys = KeyState::kNone;
    }
    walk.keep(line);
    if (walk.save() != 0) log_line(s, "!Error creating '%s'\n", s.settings.newsrc.c_str());
  }
  s.walk = nullptr;
  walk.keep_rest();
  if (walk.finish() != 0) log_line(s, "!Error creating '%s'\n", s.settings.newsrc.c_str());
}

}  // namespace nx

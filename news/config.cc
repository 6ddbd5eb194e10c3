#include "platform/text.h"
#include "news/config.h"

#include <cmath>
#include <cstdlib>

#include "link/link.h"
#include "news/fetch.h"
#include "news/post.h"
#include "platform/file.h"
#include "platform/names.h"
#include "spool/config.h"

namespace {

const char* const kDefaultFile[] = {
    "$xover: 1",     "$max_len: 10000", "$max_article: 200",      "$t_max: 3600",
    "$new_max: 100", "$msg_max: 5000",  "$cmd_stack: 4",          "$time_out: 60",
    "$msg_id: 0",    "$msg_date: 0",    "news.announce.newusers", "news.newusers.questions",
};

const char* const kStartupKeys[] = {"$MSG_ID:",  "$MSG_DATE:", "$X-MAILER:", "$KEEP_BUF:",
                                    "$TIME_OUT:", "$XOVER:",    "$CMD_STACK:", "$T_MAX:"};

// A setting's value as a number: the number at its start, rounded.
long rc_number(const std::string& text) {
  std::string t = plat::trim(text, " \t");
  char* end;
  double d = std::strtod(t.c_str(), &end);
  if (end == t.c_str()) return 0;
  return std::lround(d);
}

std::string startup_value(NewsState& s, const char* key) {
  std::string v;
  cfg_get(s.rc_file, key, &v);
  return v;
}

// Writes `lines` (CR LF each) as the file `name`; false on a failure.
bool write_lines(const std::string& name, const std::string* lines, size_t n) {
  plat::ByteFile f;
  if (f.open(name, plat::FileMode::kWrite) != 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (f.write(lines[i] + "\r\n") != 0) return false;
  return f.close() == 0;
}

bool is_startup_key(const std::string& key) {
  for (const char* k : kStartupKeys)
    if (key == k) return true;
  return false;
}

// A "$" line with a colon: an in-file-order setting takes effect here.
bool apply_setting(NewsState& s, const std::string& key, const std::string& line) {
  struct {
    const char* key;
    const char* label;
    long NewsState::*field;
  } const table[] = {{"$MAX_LEN:", "Max_Len=", &NewsState::max_len},
                     {"$MAX_ARTICLE:", "Max_Article=", &NewsState::max_article},
                     {"$NEW_MAX:", "New_Max=", &NewsState::new_max},
                     {"$MSG_MAX:", "Msg_Max=", &NewsState::msg_max}};
  for (const auto& row : table) {
    if (key != row.key) continue;
    std::string value = line.substr(key.size());
    size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    s.*row.field = rc_number(value);
    print_line(row.label + num(s.*row.field));
    return true;
  }
  return false;
}

bool write_out(NewsState& s, const std::string& line) {
  if (s.rewrite.write(line + "\r\n") == 0) return true;
  print_line("Cannot write " + std::string(kRewriteFile) + "!");
  return false;
}

}  // namespace

std::string group_file_name(const std::string& rc_file) {
  std::string n = plat::normalize_name(rc_file);
  size_t slash = n.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = n.find('.', base);
  if (dot == std::string::npos) return n + ".grp";
  if (plat::lower(n.substr(dot)) == ".grp") return n.substr(0, dot) + ".gr";
  return n.substr(0, dot) + ".grp";
}

void read_settings(NewsState& s) {
  if (plat::file_size(s.rc_file) <= 0) {
    std::string lines[12];
    for (int i = 0; i < 12; ++i) lines[i] = kDefaultFile[i];
    if (!write_lines(s.rc_file, lines, 12)) print_line("Cannot write " + s.rc_file + "!");
  }
  s.group_file = group_file_name(s.rc_file);
  if (plat::file_size(s.group_file) <= 0) {
    std::string first = "new_groups:700101 000000";
    if (!write_lines(s.group_file, &first, 1)) print_line("Cannot write " + s.group_file + "!");
  }
  if (std::FILE* g = plat::open_text(s.group_file)) {
    std::string line;
    if (plat::read_text_line(g, &line)) {
      size_t colon = line.find(':');
      if (colon != std::string::npos) s.since = line.substr(colon + 1);
    }
    std::fclose(g);
  }
  s.msg_id = rc_number(startup_value(s, "$MSG_ID:")) != 0;
  s.msg_date = rc_number(startup_value(s, "$MSG_DATE:")) != 0;
  std::string mailer = startup_value(s, "$X-MAILER:");
  if (!mailer.empty()) s.mailer = mailer;
  s.keep_buf = rc_number(startup_value(s, "$KEEP_BUF:")) != 0;
  s.time_out = static_cast<int>(rc_number(startup_value(s, "$TIME_OUT:")));
  if (s.time_out <= 0) s.time_out = 60;
  s.xover = rc_number(startup_value(s, "$XOVER:")) != 0;
  s.cmd_stack = static_cast<int>(rc_number(startup_value(s, "$CMD_STACK:")));
  if (s.cmd_stack < 0) s.cmd_stack = 0;
  s.t_max = rc_number(startup_value(s, "$T_MAX:"));
  if (s.t_max == 0) s.t_max = 3600;
  s.overview = s.xover;
  link_set_timeout(static_cast<uint16_t>(seconds_to_ticks(s.time_out)));
}

void process_configuration(NewsState& s) {
  if (!s.since.empty()) ask_new_groups(s);
  s.rc_in = plat::open_text(s.rc_file);
  if (!s.rc_in) {
    print_line("Cannot read " + s.rc_file + "!");
    return;
  }
  if (s.rewrite.open(kRewriteFile, plat::FileMode::kWrite) != 0) {
    print_line("Cannot write " + std::string(kRewriteFile) + "!");
    std::fclose(s.rc_in);
    s.rc_in = nullptr;
    return;
  }
  bool ok = true;
  std::string raw;
  while (ok && s.control != FetchControl::kQuit && plat::read_text_line(s.rc_in, &raw)) {
    std::string line = plat::trim(raw, " \t");
    if (!line.empty() && line[0] == '#') {
      ok = write_out(s, line);
    } else if (!line.empty() && line[0] == '$') {
      size_t colon = line.find(':');
      std::string key = colon == std::string::npos ? "" : plat::upper(line.substr(0, colon + 1));
      if (colon != std::string::npos) ok = write_out(s, line);
      if (!apply_setting(s, key, line) && !is_startup_key(key)) run_command_line(s, line.substr(1));
    } else {
      print_line(line);
      s.control = FetchControl::kNone;
      if (s.overview) {
        fetch_by_overview(s, &line);
        if (s.control == FetchControl::kNoOverview) {
          s.overview = false;
          s.control = FetchControl::kNone;
          fetch_by_step(s, &line);
        }
      } else {
        fetch_by_step(s, &line);
      }
      ok = write_out(s, line);
    }
  }
  // After a quit the lines not reached are copied as they stand.
  while (ok && plat::read_text_line(s.rc_in, &raw)) ok = write_out(s, raw);
  std::fclose(s.rc_in);
  s.rc_in = nullptr;
  int e = ok ? s.rewrite.sync() : 1;
  if (s.rewrite.close() != 0) e = 1;
  // The old file is replaced in one step, and only by a complete new one.
  if (e == 0) e = plat::rename_file(kRewriteFile, s.rc_file);
  if (e != 0) print_line("The article pointers could not be saved; " + s.rc_file + " is unchanged.");
}

#include "news/config.h"

#include <cmath>
#include <cstdlib>

#include "client/screen.h"
#include "client/secret_command.h"
#include "link/link.h"
#include "news/fetch.h"
#include "news/post.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/text.h"
#include "news/group.h"
#include "spool/batch.h"
#include "spool/config.h"
#include "spool/group_file.h"

namespace {

const char* const kDefaultFile[] = {
    "$xover: 1",     "$max_len: 10000", "$max_article: 200",      "$t_max: 3600",
    "$new_max: 100", "$msg_max: 5000",  "$cmd_stack: 32",         "$time_out: 60",
    "$msg_id: 0",    "$msg_date: 0",    "news.announce.newusers", "news.newusers.questions",
};

// A setting's value as a number: the number at its start, rounded, kept
// within [lo, hi]. A value outside (1e400, a number of 30 digits) takes the
// nearest bound, with a warning naming the setting.
long rc_number(const std::string& text, const std::string& key = "", long lo = -2147483647L - 1,
               long hi = 2147483647L) {
  std::string t = plat::trim(text, " \t");
  char* end;
  double d = std::strtod(t.c_str(), &end);
  if (end == t.c_str()) return 0;
  if (d >= static_cast<double>(lo) && d <= static_cast<double>(hi)) return std::lround(d);
  long bound = d < static_cast<double>(lo) ? lo : hi;
  if (!key.empty()) show("Warning: " + plat::lower(key) + " " + t + " is out of range; " +
                 std::to_string(bound) + " is taken");
  return bound;
}

std::string startup_value(NewsState& s, const char* key) {
  std::string v;
  cfg_get(s.rc_file, key, &v);
  return v;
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
    s.*row.field = rc_number(value, row.key);
    show(row.label + num(s.*row.field));
    return true;
  }
  return false;
}

// A missing or empty file is written with `lines`.
void write_when_missing(const std::string& name, const char* const* lines, size_t n) {
  if (plat::file_size(name) > 0) return;
  std::string content;
  for (size_t i = 0; i < n; ++i) content += std::string(lines[i]) + "\r\n";
  if (int e = plat::replace_file(name, content)) show("Cannot write " + name + "! (" + plat::dos_error_text(e) + ")");
}

// One group line through the overview or the step way.
bool fetch_group(NewsState& s, std::string* line) {
  s.control = FetchControl::kNone;
  if (!s.overview) return fetch_by_step(s, line);
  if (!fetch_by_overview(s, line)) return false;
  if (s.control != FetchControl::kNoOverview) return true;
  s.overview = false;
  s.control = FetchControl::kNone;
  return fetch_by_step(s, line);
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
  write_when_missing(s.rc_file, kDefaultFile, sizeof kDefaultFile / sizeof kDefaultFile[0]);
  s.group_file = group_file_name(s.rc_file);
  const char* const first_line[] = {"new_groups:700101 000000"};
  write_when_missing(s.group_file, first_line, 1);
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
  s.time_out = static_cast<int>(rc_number(startup_value(s, "$TIME_OUT:"), "$time_out:", -32768, 32767));
  if (s.time_out <= 0) s.time_out = 60;
  s.xover = rc_number(startup_value(s, "$XOVER:")) != 0;
  s.cmd_stack = static_cast<int>(rc_number(startup_value(s, "$CMD_STACK:"), "$cmd_stack:", -32768, 32767));
  if (s.cmd_stack < 0) s.cmd_stack = 0;
  s.t_max = rc_number(startup_value(s, "$T_MAX:"), "$t_max:");
  if (s.t_max == 0) s.t_max = 3600;
  s.compress = rc_number(startup_value(s, "$COMPRESS:")) != 0;
  s.net.set_line_max("$max_line:", startup_value(s, "$MAX_LINE:"), s.rc_file);
  std::string error;
  auto get = [&s](const std::string& key, std::string* v) { cfg_get(s.rc_file, key, v); };
  if (!read_tls_settings(get, "$", &s.tls, &error)) s.settings_error = error;
  s.auth_user = startup_value(s, "$AUTHINFO_USER:");
  auto secret = [&s](const std::string& key, std::string* v) { cfg_get_secret(s.rc_file, key, v); };
  cfg_get_secret(s.rc_file, "$AUTHINFO_PASS:", &s.auth_pass);
  if (!s.auth_user.empty() && s.settings_error.empty() &&
      !read_secret(get, secret, "$AUTHINFO_PASS:", "$authinfo_pass_command:", &s.auth_pass, &error))
    s.settings_error = error;
  std::string plaintext = startup_value(s, "$AUTHINFO_PLAINTEXT:");
  s.auth_without_tls = plaintext == "allow-INSECURE";
  if (!plaintext.empty() && !s.auth_without_tls)
    s.settings_error = "Unknown value of $authinfo_plaintext: " + plaintext + " (only allow-INSECURE)";
  if (std::string warning = cfg_privacy_warning(s.rc_file); !warning.empty()) show(warning);
  s.overview = s.xover;
  link_set_timeout(s.net.link(), static_cast<uint16_t>(seconds_to_ticks(s.time_out)));
}

bool process_configuration(NewsState& s) {
  if (!s.since.empty() && !ask_new_groups(s)) return false;
  // What a run that was killed left: the end of a group is completed; a
  // batch in progress is dropped (its pointer was not saved, so the group
  // is fetched again).
  if (!complete_unfinished_group(s)) return true;
  RcWalk walk;
  s.walk = &walk;
  struct Forget {
    NewsState& s;
    ~Forget() { s.walk = nullptr; }
  } forget{s};
  if (!walk.open(s.rc_file)) {
    show("Cannot read " + s.rc_file + " in " + plat::directory_looked_in(s.rc_file) + "!");
    s.status.note(kExitLocal);
    return true;
  }
  std::string line;
  while (s.control != FetchControl::kQuit && walk.next(&line)) {
    switch (rc_line_kind(line)) {
      case RcLine::kComment:
        walk.keep(line);
        break;
      case RcLine::kDollar: {
        std::string key = rc_key(line);
        if (!key.empty()) walk.keep(line);
        if (!apply_setting(s, key, line) && !rc_setting_key(key) &&
            !run_command_line(s, line.substr(1)))
          return false;
        break;
      }
      case RcLine::kGroup: {
        show(line);
        std::string before = line;
        bool ok = fetch_group(s, &line);
        walk.keep(line);
        // A new pointer is saved after its group, so that whatever ends the
        // run later, the next one fetches exactly the rest.
        if (line != before && walk.save() != 0) {
          show("The article pointers could not be saved; " + s.rc_file + " is unchanged.");
          s.status.note(kExitLocal);
          s.control = FetchControl::kQuit;
        }
        if (!ok) return false;
        break;
      }
    }
  }
  // After a quit the lines not reached are copied as they stand.
  walk.keep_rest();
  // The old file is replaced in one step, and only by a complete new one.
  if (walk.finish() != 0) {
    show("The article pointers could not be saved; " + s.rc_file + " is unchanged.");
    s.status.note(kExitLocal);
  }
  return true;
}

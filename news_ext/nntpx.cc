/*
 * Runs one NNTP session from the greeting to QUIT: batches are posted, articles fetched by
 * message-id, then the lines of the newsrc file worked through in order. Replies come back in the
 * order of the commands, so a reply and any text behind it must be read off before a later reply
 * can be understood. An overview fills the fetch list from which a group's ARTICLE requests are
 * taken, and each article is appended to the batch as an entry that is cut off again if it fails.
 * The group bounds, fetch list, status text and last batch name are session state that one step
 * leaves for the next.
 */
#include "news_ext/nntpx.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <ctime>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/netfd.h"
#include "spool/batch.h"
#include "spool/config.h"
#include "spool/group_file.h"
#include "spool/spool_names.h"

namespace plat {
LocalTime local_time_from_tm(const struct tm& t, int hundredths);
}  // namespace plat

namespace nx {
namespace {

// Strips spaces but not tabs; a text of nothing but spaces gives an empty string.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// An empty `key` matches any text. post_batch calls this the other way round, to ask whether a
// header name is the beginning of a known one. The casts matter because tolower is undefined for
// negative char values.
bool starts_nocase(const std::string& s, const std::string& key) {
  if (s.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(key[i])))
      return false;
  return true;
}

// Runs of blanks and tabs count as one separator, so no empty word is returned. A blank line gives
// an empty vector, which callers must test before they use the first word.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) w.push_back(s.substr(b, i - b));
  }
  return w;
}

// Gives 0 for a reply that does not begin with a number, including the empty one get_cmd leaves
// after a failed read, so such a failure lands in the branch for unexpected codes.
int reply_code(const std::string& r) { return std::atoi(r.c_str()); }

// Treats the local clock fields as if they were UTC. The result is not the true epoch time but a
// count for arithmetic: 1 January 00:05 less 900 seconds comes back from local_of as 31 December
// 23:50.
int64_t epoch_of(const plat::LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return static_cast<int64_t>(timegm(&tm));
}

// The inverse of epoch_of. It has to use gmtime_r, since localtime_r would add the zone offset
// that epoch_of never took off.
plat::LocalTime local_of(int64_t epoch) {
  time_t tt = static_cast<time_t>(epoch);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  return plat::local_time_from_tm(tm, 0);
}

std::string date_text(const plat::LocalTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char b[64];
  // The remainders keep the indexes inside the tables: month 1 gives 0 and month 12 gives 11,
  // while an unset month 0 also gives 11 instead of reading before the table.
  std::snprintf(b, sizeof b, "%s %s %02d %02d:%02d:%02d %04d", kDays[t.weekday % 7],
                kMonths[(t.month + 11) % 12], t.day, t.hour, t.minute, t.second, t.year);
  return b;
}

// Takes the first letter of the group and the letter after each separator; "-" and "_" are kept,
// "." is dropped. "comp.lang.c" gives "clc" and "alt.sci-fi" gives "as-f". The loop stops one
// short of the end, so a separator in last place has no letter read behind it.
std::string abbreviation(const std::string& group) {
  std::string a;
  if (group.empty()) return a;
  a += group[0];
  for (size_t i = 0; i + 1 < group.size(); ++i) {
    char c = group[i];
    if (c != '.' && c != '-' && c != '_') continue;
    if (c != '.') a += c;
    a += group[i + 1];
  }
  return a;
}

// The setting lines of the other news client, left as they stand.
bool other_clients_setting(const std::string& line) {
  static const char* const kKeys[] = {"$XOVER:", "$MAX_LEN:", "$MAX_ARTICLE:", "$T_MAX:",
                                      "$NEW_MAX:", "$MSG_MAX:", "$CMD_STACK:", "$TIME_OUT:",
                                      "$MSG_ID:", "$MSG_DATE:", "$X-MAILER:", "$KEEP_BUF:"};
  std::string key = rc_key(line);
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}

// Status words are negative ints, so they are masked to 16 bits before printing: -32512 is shown
// as "8100", not "ffff8100".
std::string hex4(int status) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", static_cast<unsigned>(status) & 0xffff);
  return b;
}

// A running count at column 1 of the line, the cursor back at column 1 of
// a terminal; plain output keeps only the last one (plat::con_counter).
void show_running(long n) {
  if (plat::con_is_terminal()) plat::con_puts(std::to_string(n) + "\r");
  else plat::con_counter(0, std::to_string(n), true);
}

}  // namespace

// Takes the first line that begins with `key` in upper or lower case. When no line does, `*value`
// is left alone, so a caller's default survives; `*opened` tells a file that cannot be read from a
// key that is not there.
bool setting_lookup(const std::string& file, const std::string& key, std::string* value,
                    bool* opened) {
  std::FILE* f = plat::open_text(file);
  *opened = f != nullptr;
  if (!f) return false;
  std::string line;
  bool found = false;
  while (plat::read_text_line(f, &line)) {
    if (!starts_nocase(line, key)) continue;
    size_t i = key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '=' || line[i] == ':')) ++i;
    std::string v = line.substr(i);
    // A "#" ends the value wherever it stands: "timeout: 90 # slow" gives "90". A key with nothing
    // behind it still counts as found, with an empty value.
    size_t hash = v.find('#');
    if (hash != std::string::npos) v.erase(hash);
    *value = trim(v);
    found = true;
    break;
  }
  std::fclose(f);
  return found;
}

// Converts seconds to ticks of 55 ms, held within 0 to 65535: 60 seconds give 60000 / 55 = 1090
// ticks, the same as the default in Int14. The upper bound is reached at about one hour.
int timeout_ticks(long seconds) {
  long t = seconds * 1000 / 55;
  if (t < 0) return 0;
  return t > 65535 ? 65535 : static_cast<int>(t);
}

bool History::open(const std::string& name) {
  if (file_.open(name, plat::FileMode::kCreateUpdate) != 0) return false;
  file_.seek(0);
  std::string all;
  char buf[8192];
  long got;
  while ((got = file_.read(buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(got));
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    // A last line without a line end is still taken as an id line.
    if (end == std::string::npos) end = all.size();
    std::string l = all.substr(start, end - start);
    start = end + 1;
    // Whatever follows the ">" is dropped, so a line with further text still matches the bare id
    // the overview yields.
    size_t close = l.find('>');
    if (!l.empty() && l[0] == '<' && close != std::string::npos) ids_.insert(l.substr(0, close + 1));
  }
  file_.seek(file_.length() < 0 ? 0 : file_.length());
  return true;
}

// Writes the id to the file first and takes it into the set only when that succeeded, so both
// agree. Returns 0 or the file's error code; with no history open it does nothing and returns 0.
int History::add(const std::string& id) {
  if (!file_.is_open()) return 0;
  int64_t len = file_.length();
  file_.seek(len < 0 ? 0 : len);
  int e = file_.write(id + "\n");
  if (e == 0) e = file_.flush();
  if (e != 0) {
    // Cuts off a half-written line, which the next id would otherwise be joined to.
    file_.set_length(len);
    return e;
  }
  ids_.insert(id);
  return 0;
}

void Session::log_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // A va_list is used up by the call that reads it, so the measuring pass works on a copy and the
  // writing pass on the original. Measuring first means a message has no fixed length limit.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, ap);
  va_end(ap);
  // A text ended by a lone CR is redrawn in place ("Sent: n/m\r").
  bool redrawn = text.size() > 1 && text.back() == '\r' &&
                 text.find_first_of("\r\n") == text.size() - 1;
  if (redrawn && !plat::con_is_terminal())
    plat::con_counter(0, text.substr(0, text.size() - 1), true);
  else
    plat::con_puts(text);
  if (log_.is_open()) {
    log_.write(text);
    log_.flush();
  }
}

// Adds the line end itself, so `text` must come without one. Returns 0 or the negative status word
// of the link; both words Int14 can give, -32512 for a time-out and -32768 for a link that has
// gone, lie below -8192 and are logged.
int Session::send_cmd(const std::string& text) {
  int r = link_.write(text + "\n");
  if (r < -8192) log_line("!Error: timeout in send_cmd: 0x%s\n", hex4(r).c_str());
  return r;
}

// Returns the length of the reply line, which is 0 for an empty line, or a negative status word.
int Session::get_cmd(std::string* reply) {
  reply->clear();
  // Read into a local string because read_line leaves a partial line behind on failure; the caller
  // then sees an empty reply and not half of one.
  std::string line;
  int r = link_.read_line(&line);
  if (r < 0) {
    if (r < -8192) log_line("!Error: timeout in get_cmd: 0x%s\n", hex4(r).c_str());
    return r;
  }
  *reply = line;
  return r;
}

int64_t Session::seconds_running() const { return (plat::monotonic_ms() - start_ms_) / 1000; }

// Called twice by run: with `frame_keys` for the log file name alone, then without it for the
// other keys, by which time an argument may have replaced the settings file. A key that is missing
// leaves the setting as it was.
void Session::read_settings_from(const std::string& file, bool frame_keys) {
  auto text = [&](const char* key, std::string* out) {
    std::string v;
    bool opened = true;
    if (setting_lookup(file, key, &v, &opened)) *out = v;
    if (!opened)
      log_line("!Error opening '%s' in %s\n", file.c_str(), plat::directory_looked_in(file).c_str());
  };
  auto number = [&](const char* key, long* out) {
    std::string v;
    text(key, &v);
    if (!v.empty()) *out = std::atol(v.c_str());
  };
  if (frame_keys) {
    text("logfile", &s_.logfile);
    return;
  }
  text("newsrc", &s_.newsrc);
  text("getfile", &s_.getfile);
  text("newgroupsfile", &s_.newgroupsfile);
  text("historyfile", &s_.historyfile);
  long v;
  // -1 stands for "key not found" in these lines, so a -1 written in the file also leaves the
  // setting unchanged.
  v = -1; number("t_max", &v); if (v != -1) s_.t_max = v;
  v = -1; number("new_max", &v); if (v != -1) s_.new_max = v;
  v = -1; number("msg_max", &v); if (v != -1) s_.msg_max = v;
  v = -1; number("cmd_stack", &v); if (v != -1) s_.cmd_stack = v;
  v = -1; number("keepbuf", &v); if (v != -1) s_.keepbuf = v;
  if (s_.t_max == 0) s_.t_max = 7200;
  if (s_.new_max <= 0) s_.new_max = 100;
  if (s_.msg_max <= 0) s_.msg_max = 5000;
  // At least 1 is needed: fetch_group reads the front of its queue of open requests before it
  // tests whether the queue is empty. The upper bound limits how many replies may have to be
  // drained after an early stop; a setting of 20 becomes 8.
  if (s_.cmd_stack <= 0) s_.cmd_stack = 4;
  if (s_.cmd_stack > 8) s_.cmd_stack = 8;
}

// The order matters: the log opens before the first message, the timeout is set before the first
// read, and the greeting is read before any command goes out. Returns 255 when the greeting is not
// accepted, otherwise 0, even if single groups or files failed.
int Session::run() {
  start_ms_ = plat::monotonic_ms();
  plat::LocalTime now = plat::local_time();
  start_epoch_ = epoch_of(now);
  start_text_ = date_text(now);

  read_settings_from(cfg_, true);
  if (!s_.logfile.empty() && log_.open(s_.logfile, plat::FileMode::kAppend) == 0)
    log_.write(std::string(64, '-') + "\n");
  log_line("*** zm_nntpx  v1.1  April 95 ***\n\n");
  log_line("Started: %s\n", start_text_.c_str());
  {
    std::string v;
    bool opened = true;
    long seconds = 60;
    // Looked up before the arguments are applied, so a settings file named there does not change
    // the timeout.
    if (setting_lookup(cfg_, "timeout", &v, &opened)) seconds = std::atol(v.c_str());
    if (!opened)
      log_line("!Error opening '%s' in %s\n", cfg_.c_str(), plat::directory_looked_in(cfg_).c_str());
    s_.timeout = seconds;
    link_.set_timeout_ticks(timeout_ticks(seconds));
  }
  std::string greeting;
  get_cmd(&greeting);
  log_line("%s\n", greeting.c_str());
  int code = reply_code(greeting);
  // 200 means posting is allowed and 201 that it is not; both let the session go on. An empty
  // greeting after a time-out gives code 0 and is refused here as well.
  if (code != 200 && code != 201) {
    quit();
    return 255;
  }
  for (const std::string& a : args_) {
    // Arguments beginning with -p are passed over; of the others the last one wins.
    if (starts_nocase(a, "-p")) continue;
    cfg_ = a;
  }
  read_settings_from(cfg_, false);
  if (!history_.open(s_.historyfile))
    log_line("!Error could not open history file '%s'\n", s_.historyfile.c_str());
  // Has to come before the first batch name is chosen and anything is appended.
  drop_cut_entries();
  if (code == 200) post_outgoing();
  fetch_getfile();
  process_newsrc();
  quit();
  rules_ = KillRules();
  fetch_list_.clear();
  return 0;
}

void Session::quit() {
  // With the log closed first, the messages from here on reach the screen alone, since log_line
  // tests whether the log is open.
  log_.close();
  history_.close();
  log_line("Quitting NNTP...\n");
  send_cmd("QUIT");
  // Gives the server time to answer QUIT and close. The loop ends at a key press, when the link
  // has gone, or after 5000 rounds; as a round without input waits 1 ms, a silent server holds up
  // the end for about five seconds.
  for (int i = 0; i < 5000; ++i) {
    if (plat::key_peek() >= 0) {
      plat::key_take();
      break;
    }
    int r = link_.peek_read();
    // -1 means that no character waits yet, and lower values that the link has gone. Characters
    // that do arrive are dropped.
    if (r < -1) break;
    if (r == -1) plat::wait_input(link_.wait_fd(), 1);
    show_running(i);
  }
  plat::con_puts("\n");
  plat::con_flush();
}

// Steps through each batch from header to header and cuts the file at an entry whose header is
// still the 20 blanks get_article starts with. Entries before that point stay, and a file that
// does not follow the rnews form is left as it is.
void Session::drop_cut_entries() {
  for (const plat::FoundFile& found : plat::find_files("spool/n????.msg")) {
    std::string path = "spool/" + found.name;
    plat::ByteFile f;
    if (f.open(path, plat::FileMode::kUpdate) != 0) continue;
    int64_t len = f.length(), at = 0;
    while (at + 20 <= len) {
      char head[64];
      f.seek(at);
      long got = f.read(head, sizeof head);
      if (got < 20) break;
      std::string h(head, static_cast<size_t>(got));
      if (h.compare(0, 20, std::string(20, ' ')) == 0) {
        // The header of an entry is written once its text is whole: a run
        // that ended before left the blanks, and the entry is not one.
        f.set_length(at);
        log_line("!Warning: cut entry removed from '%s'\n", path.c_str());
        break;
      }
      size_t nl = h.find('\n');
      if (h.compare(0, 9, "#! rnews ") != 0 || nl == std::string::npos) break;
      // The next header lies behind this header line and the bytes it counts: at 0, a 20-byte
      // header with a count of 500 leads to 520. Searching for the line end lets headers of other
      // widths be followed too.
      at += static_cast<int64_t>(nl) + 1 + std::atol(h.c_str() + 9);
    }
    f.close();
  }
}

// Hands out the next batch path of the session, or false with an empty `*path` when the four
// digits are used up.
bool Session::next_file(std::string* path) {
  path->clear();
  std::string name;
  if (spool_next_name("n????.msg", &name) != SpoolName::kOk) {
    log_line("!Error: no batch file name left in spool\n");
    return false;
  }
  int found = std::atoi(name.c_str() + 1);
  // Never goes back below a number already given out in this session, even if its file was not
  // created or was removed again: with 7 given out last and 5 free in the spool, the result is 8.
  int n = found > batch_number_ + 1 ? found : batch_number_ + 1;
  if (n > 9999) {
    log_line("!Error: no batch file name left in spool\n");
    return false;
  }
  batch_number_ = n;
  char b[32];
  std::snprintf(b, sizeof b, "spool/n%04d.msg", n);
  *path = b;
  return true;
}

// Appends the text behind a reply, up to its "." line, to `path`; the caller must have read the
// reply line already. Entry modes start with 20 blanks and put the header over them when the
// length is known, so an entry cut short can be recognised. On failure the file goes back to its
// former length and false is returned. `link_failed_` then tells a broken link from a failed
// store, after which the text has been read to its end and the link can still be used.
bool Session::get_article(const std::string& path, long expected, Mode mode) {
  plat::ByteFile f;
  if (f.open(path, plat::FileMode::kCreateUpdate) != 0) {
    log_line("!Error in get_article opening '%s'\n", path.c_str());
    return false;
  }
  if (expected > 0) {
    char b[64];
    std::snprintf(b, sizeof b, "          Expected: %ld\r", expected);
    plat::con_puts(b);
  }
  int64_t start = f.length();
  if (start < 0) start = 0;
  f.seek(start);
  bool entry = mode != Mode::kRaw;
  int e = 0;
  if (entry) e = f.write(std::string(20, ' '));
  int64_t began = plat::monotonic_ms();
  long written = 0;
  bool ok = true;
  if (mode == Mode::kOverview) {
    // get_overview must have prepared this header; it belongs to the entry and counts towards its
    // length.
    if (e == 0) e = f.write(overview_header_);
    written += static_cast<long>(overview_header_.size());
    fetch_list_.clear();
  }
  std::string line;
  link_failed_ = false;
  while (ok) {
    int r = link_.read_line(&line);
    if (r < 0) {
      log_line("!Error: timeout in get_article: 0x%s\n", hex4(r).c_str());
      link_failed_ = true;
      ok = false;
      break;
    }
    if (line == ".") break;
    if (e != 0) continue;  // a failed write: the rest of the text is read, not stored
    if (mode == Mode::kOverview) {
      OverviewVerdict v = judge_overview_line(line, rules_);
      if (v.number <= 0) {
        log_line("!Error can't get article number from XOVER list\n");
      } else {
        // The history is asked after the kill rules, so an article that is killed anyway is not
        // reported as a duplicate.
        if (v.keep && history_.is_open() && !v.message_id.empty() && history_.has(v.message_id)) {
          log_line("News duplicate: %s\n", v.message_id.c_str());
          v.keep = false;
        }
        if (v.keep) fetch_list_.push_back({v.number, v.bytes, v.message_id});
      }
      // Killed and duplicate lines are written too: the overview article shows what the server
      // offered, and the fetch list alone holds what will be requested.
      std::string out = overview_entry(line);
      e = f.write(out);
      written += static_cast<long>(out.size());
    } else {
      // Undoes the doubled dot of NNTP text, so "..sig" is stored as ".sig". It has to follow the
      // test for ".", or a text line sent as ".." would end the article.
      if (line.compare(0, 2, "..") == 0) line.erase(0, 1);
      line += '\n';
      e = f.write(line);
      written += static_cast<long>(line.size());
    }
    show_running(written);
  }
  if (e != 0) {
    log_line("!Error in get_article writing to '%s'\n", path.c_str());
    log_line("!Error: %d problem writing data to '%s'\n", e, path.c_str());
    ok = false;
  }
  if (ok && entry) {
    char h[32];
    // Exactly as long as the blanks it replaces: 9 characters, 10 digits and the line end make 20.
    // The count leaves the header out, so an entry of 1254 bytes in the file gets 0000001234.
    std::snprintf(h, sizeof h, "#! rnews %010ld\n", static_cast<long>(f.length() - start - 20));
    e = f.seek(start);
    if (e == 0) e = f.write(h, 20);
    if (e == 0) e = f.flush();
    if (e != 0) {
      log_line("!Error: %d problem writing data to '%s'\n", e, path.c_str());
      ok = false;
    }
  } else if (ok) {
    e = f.flush();
    if (e != 0) ok = false;
  }
  if (!ok) {
    // The entry is there whole or not at all.
    f.set_length(start);
    f.close();
    // Nothing stood in the file before this entry, so it is removed and no empty batch is left
    // behind.
    if (start == 0) plat::remove_file(path);
    return false;
  }
  f.close();
  bytes_ += written;
  // Overviews and raw lists count here as well, and so they use up part of the msg_max limit of
  // fetch_group.
  ++articles_;
  int64_t secs = seconds_running();
  if (secs > 0) {
    int64_t took = (plat::monotonic_ms() - began) / 1000;
    // Guards the division below when an article takes less than a second.
    if (took < 1) took = 1;
    log_line("Art.:%d %s Bytes:%ld (%ld/sec) Total:%ld Time:%d:%02d\n", articles_, status_.c_str(),
             written, static_cast<long>(written / took), bytes_, static_cast<int>(secs / 60),
             static_cast<int>(secs % 60));
  }
  return true;
}

// Selects the group, then asks for the overview from `pointer` to the group's last article. A
// negative pointer counts back from the last article. It leaves the group bounds and
// start_article_ set for the callers, who work out the new pointer from them.
bool Session::get_overview(const std::string& path, const std::string& group, long pointer,
                           Mode mode) {
  if (group.empty()) {
    log_line("!Error: no group for overview\n");
    return false;
  }
  int r = send_cmd("GROUP " + group);
  if (r < 0) {
    log_line("!Error send_cmd in get_overview: GROUP st=%d\n", r);
    return false;
  }
  std::string reply;
  r = get_cmd(&reply);
  log_line("%s\n", reply.c_str());
  if (r < 0) {
    log_line("!Error get_cmd in get_overview: GROUP st=%d\n", r);
    return false;
  }
  if (reply_code(reply) != 211) return false;
  // Cleared first, so a number missing from the reply reads as 0 and not as a bound of the group
  // before.
  group_n_ = group_f_ = group_l_ = 0;
  std::sscanf(reply.c_str(), "211 %ld %ld %ld", &group_n_, &group_f_, &group_l_);
  long p = pointer;
  // With articles 4950 to 5000, a pointer of -100 becomes 4900 and is raised to 4950, while 5001
  // ends with the warning. The article at the pointer itself is asked for again, and the history
  // test recognises it if it was recorded.
  if (p < 0) p += group_l_;
  if (p < group_f_) p = group_f_;
  if (p > group_l_) {
    log_line("!Warning: no new overview data\n");
    return false;
  }
  start_article_ = p;
  char cmd[64];
  std::snprintf(cmd, sizeof cmd, "XOVER %ld-%ld", p, group_l_);
  send_cmd(cmd);
  get_cmd(&reply);
  log_line("%s\n", reply.c_str());
  // A refusal has no text behind it, so nothing is left unread on the link.
  if (reply_code(reply) != 224) return false;
  if (mode == Mode::kOverview) {
    char h[64];
    std::snprintf(h, sizeof h, "<xover-%ld>", static_cast<long>(epoch_of(plat::local_time())));
    overview_header_ = "Newsgroups: " + group + "\nFrom: NNTP\nSubject: " + group +
                       " - overview\nDate: " + start_text_ + "\nMessage-ID: " + h + "\n\n";
  }
  return get_article(path, 0, mode);
}

// Reads all waiting keys and looks at the last one; unless that is Escape, no menu appears and
// keys_ is left alone. Enter keeps the result at kNone, so the caller goes on fetching, possibly
// from another entry.
KeyState Session::check_keys(size_t* next) {
  int last = -1;
  while (plat::key_peek() >= 0) last = plat::key_take();
  if (last != plat::kKeyEsc) return KeyState::kNone;
  keys_ = KeyState::kNone;
  plat::con_puts("Press: Q(uit news), S(kip group), or ENTER ");
  int k = plat::key_wait(-1);
  if (k >= plat::kKeyExtended) k -= plat::kKeyExtended;
  plat::con_puts("\n");
  if (k == 's' || k == 'S') keys_ = KeyState::kSkip;
  // A negative result of the wait counts as quit, so the menu cannot go round without a keyboard.
  if (k == 'q' || k == 'Q' || k == plat::kKeyEsc || k < 0) keys_ = KeyState::kQuit;
  if (k == plat::kKeyEnter) {
    plat::con_puts("Article number (+ve) or count (-ve): ");
    std::string typed;
    for (;;) {
      int c = plat::key_wait(-1);
      if (c < 0 || c == plat::kKeyEnter) break;
      if (c == 8 && !typed.empty()) {
        typed.pop_back();
        plat::con_puts("\b \b");
      } else if (c < 256 && (std::isdigit(c) || c == '-' || c == '+')) {
        typed += static_cast<char>(c);
        plat::con_putc(c);
      }
    }
    plat::con_puts("\n");
    long n = std::atol(typed.c_str());
    // A negative entry counts back from the last article: -50 in a group ending at 5000 gives
    // 4950. Empty input or 0 moves nothing.
    if (n < 0) n += group_l_;
    if (n != 0) {
      // Finds the first entry at or above the number, which relies on the list being in ascending
      // order. A number beyond the last entry gives the list's size, so nothing more is requested.
      // Requests already sent are not taken back.
      size_t i = 0;
      while (i < fetch_list_.size() && fetch_list_[i].number < n) ++i;
      *next = i;
    }
  }
  return keys_;
}

// Stores the overview, then fetches the listed articles with up to cmd_stack requests open.
// Replies carry no link to their request other than their order, so `asked` pairs each one with
// its entry. `pointer` becomes the group's new starting point; after a failed store or a broken
// link it is the article concerned, which is then asked for again. `*line` changes only once the
// overview has been stored, so a group that could not be opened keeps its line.
void Session::fetch_group(std::string* line) {
  std::vector<std::string> w = words(*line);
  if (w.empty()) return;
  std::string group = w[0];
  long pointer = w.size() > 1 ? std::atol(w[1].c_str()) : 0;
  // A new group, or one with pointer 0, starts new_max numbers before its last article.
  if (pointer == 0) pointer = -s_.new_max;
  std::string path;
  if (!next_file(&path)) return;
  std::string abbr = abbreviation(group);
  status_ = abbr;
  if (!get_overview(path, group, pointer, Mode::kOverview)) {
    status_.clear();
    return;
  }
  last_batch_ = path;
  int stored = 1;  // the overview article
  // Drops "spool/" in front and ".msg" behind: "spool/n0012.msg" becomes "n0012".
  std::string batch_name = path.substr(6, path.size() - 6 - 4);
  // Listed as soon as the overview is stored, so the reader finds the batch even if the link
  // breaks among the articles.
  if (active_append(active_line(batch_name, group)) != 0)
    log_line("!Error writing '%s'\n", kActiveFile);
  pointer = start_article_;
  bool cut = false;
  if (fetch_list_.empty()) {
    log_line("!Warning: no articles will be fetched\n");
    // The whole range was judged and nothing in it is wanted, so the next run starts at its end.
    pointer = group_l_;
  } else {
    size_t next = 0;            // the next entry to request
    std::deque<size_t> asked;   // the entries whose replies are due, in order
    long last_stored = -1;
    long drain_from = 0;  // a failed store: the pointer stays at that article
    // Moves `pointer` along with the requests, not with the replies; the code after the loop
    // corrects it for requests that were not fulfilled.
    auto request = [&]() {
      char c[48];
      std::snprintf(c, sizeof c, "ARTICLE %ld", fetch_list_[next].number);
      send_cmd(c);
      pointer = fetch_list_[next].number;
      asked.push_back(next);
      ++next;
    };
    while (next < fetch_list_.size() && static_cast<long>(asked.size()) < s_.cmd_stack) request();
    bool limit = false;
    for (;;) {
      std::string reply;
      int r = get_cmd(&reply);
      log_line("%s\n", reply.c_str());
      // The queue must not be empty here. The first requests see to that before the loop, and the
      // tests at its end before each further round.
      const Wanted want = fetch_list_[asked.front()];
      asked.pop_front();
      if (r < 0) {
        cut = true;
        pointer = want.number;
        break;
      }
      if (reply_code(reply) == 220) {
        std::string id;
        size_t lt = reply.find('<');
        size_t gt = lt == std::string::npos ? lt : reply.find('>', lt);
        // An id of more than 100 characters is not taken; the article is stored but not recorded
        // in the history.
        if (gt != std::string::npos && gt - lt < 100) id = reply.substr(lt, gt - lt + 1);
        char st[128];
        std::snprintf(st, sizeof st, "(%s:%ld/%ld)", abbr.c_str(), want.number, group_l_);
        status_ = st;
        if (!get_article(path, want.bytes, Mode::kEntry)) {
          // Not stored: fetched again next run, and everything behind it.
          pointer = want.number;
          // A broken link brings no more replies, so nothing is drained. After a mere write error
          // the replies still due must be read.
          cut = link_failed_;
          if (cut) break;
          drain_from = want.number;
          break;
        }
        ++stored;
        last_stored = want.number;
        if (history_.is_open() && !id.empty() && history_.add(id) != 0)
          log_line("!Error writing history file '%s'\n", s_.historyfile.c_str());
      } else {
        // An article that is gone from the server is passed over; its refusal is a single line, so
        // the next reply follows directly.
        log_line("!Error Bad response from ARTICLE\n");
      }
      // Both limits cover the whole session, not this group, and are tested after a reply has been
      // dealt with, so an article is never broken off for them.
      if (articles_ > s_.msg_max) {
        log_line("!Warning: more than msg_max (%ld) articles\n", s_.msg_max);
        limit = true;
      } else if (seconds_running() > s_.t_max) {
        log_line("!Warning: time exceeds time_max (%ld)\n", s_.t_max);
        limit = true;
      }
      if (limit) break;
      if (next < fetch_list_.size()) {
        // One new request for each reply taken keeps the number of open requests level until the
        // list runs out.
        request();
      } else if (asked.empty()) {
        break;
      }
      if (check_keys(&next) != KeyState::kNone) break;
      if (asked.empty() && next < fetch_list_.size()) request();
      if (asked.empty()) break;
    }
    size_t out = asked.size();
    // Articles already requested still arrive, and their text would be taken for the reply to the
    // next command if it were not read off here.
    if (!cut && out > 0) {
      log_line("Discarding %d articles...\n", static_cast<int>(out));
      for (; out > 0; --out) {
        std::string l;
        long got = 0;
        // A refusal is its reply line alone; an article runs to its ".".
        if (link_.read_line(&l) < 0) break;
        if (reply_code(l) != 220) continue;
        for (;;) {
          int r = link_.read_line(&l);
          if (r < 0) {
            // The loop's own decrement brings this to 0 and ends the draining, as nothing more can
            // be read.
            out = 1;
            break;
          }
          if (l == ".") break;
          got += r;
          show_running(got);
        }
      }
      // What was drained is fetched next run.
      if (limit) pointer = last_stored > 0 ? last_stored : start_article_;
      if (drain_from > 0) pointer = drain_from;
    } else if (!cut && out == 0 && drain_from == 0) {
      // No reply is due and no store failed, so the pointer moves past the killed and duplicate
      // articles behind the last request: from 4990 to 5000, say, in a group ending there.
      pointer = group_l_;
    }
  }
  if (pointer > group_l_) pointer = group_l_;
  char b[32];
  std::snprintf(b, sizeof b, " %ld", pointer);
  *line = group + b;
  status_.clear();
  log_line("*** Done: %s *** %d articles written to: '%s' ***\n", group.c_str(), stored,
           path.c_str());
}

// Runs one "%" line. Kill settings stay in force for the group lines that follow, so their place
// in the file matters. "overview" and "newgroups" rewrite `*line` with their new starting point,
// and only after success, so a failed one is repeated from the same point next run.
void Session::percent_command(std::string* line) {
  std::vector<std::string> w = words(line->substr(1));
  std::string kw = w.empty() ? std::string() : w[0];
  if (line->size() > 1 && (*line)[1] == '#') return;
  for (char& c : kw) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (kw == "killfile") {
    std::string name = w.size() > 1 ? w[1] : std::string();
    std::FILE* f = name.empty() ? nullptr : plat::open_text(name);
    if (!f) {
      // The entries of the kill file before stay in force in this case.
      log_line("!Error could not open killfile '%s'\n", name.c_str());
      return;
    }
    std::string text, l;
    while (plat::read_text_line(f, &l)) text += l + "\n";
    std::fclose(f);
    rules_.entries = kill_entries(text);
  } else if (kw == "nokill") {
    rules_.entries.clear();
  } else if (kw == "killignorecase") {
    rules_.ignore_case = true;
  } else if (kw == "nokillignorecase") {
    rules_.ignore_case = false;
  } else if (kw == "killbytesover") {
    long n = w.size() > 1 ? std::atol(w[1].c_str()) : 0;
    // A missing, zero or negative count switches the limit off.
    rules_.bytes_over = n > 0 ? n : 0;
  } else if (kw == "nokillbytesover") {
    rules_.bytes_over = 0;
  } else if (kw == "killlinesover") {
    long n = w.size() > 1 ? std::atol(w[1].c_str()) : 0;
    rules_.lines_over = n > 0 ? n : 0;
  } else if (kw == "nokilllinesover") {
    rules_.lines_over = 0;
  } else if (kw == "overview") {
    std::string group = w.size() > 1 ? w[1] : std::string();
    long pointer = 0;
    std::string file;
    if (w.size() > 2) {
      // The third word may be a pointer or, if it is the last, a file name: "-50" and "0" are
      // pointers, "list.txt" is a file. With four words the third is taken as the pointer.
      pointer = std::atol(w[2].c_str());
      if (pointer == 0 && !std::isdigit(static_cast<unsigned char>(w[2][0])) && w.size() == 3)
        file = w[2];
    }
    if (w.size() > 3) file = w[3];
    // Without a file the overview becomes a further entry of the last batch of this session; with
    // one, the lines are appended to that file without a header.
    std::string out = file.empty() ? last_batch_ : file;
    if (out.empty()) {
      log_line("!Error in get_article opening '%s'\n", out.c_str());
      return;
    }
    status_.clear();
    if (!get_overview(out, group, pointer, file.empty() ? Mode::kOverview : Mode::kRaw)) return;
    char b[64];
    std::snprintf(b, sizeof b, " %ld ", group_l_);
    *line = "%" + w[0] + " " + group + b + file;
  } else if (kw == "newgroups") {
    // Without a date on the line, the question covers the day before the session started.
    int64_t since = start_epoch_ - 86400;
    std::string file = s_.newgroupsfile;
    if (w.size() > 2 && std::isdigit(static_cast<unsigned char>(w[1][0])) &&
        std::isdigit(static_cast<unsigned char>(w[2][0]))) {
      long d = std::atol(w[1].c_str()), t = std::atol(w[2].c_str());
      plat::LocalTime lt{};
      // The date is YYMMDD with the years 1980 to 2079 in mind: 991231 gives 1999, while 261225
      // first gives 1926 and then 2026.
      lt.year = static_cast<int>(1900 + d / 10000);
      if (lt.year < 1980) lt.year += 100;
      lt.month = static_cast<int>(d / 100 % 100);
      lt.day = static_cast<int>(d % 100);
      lt.hour = static_cast<int>(t / 10000);
      lt.minute = static_cast<int>(t / 100 % 100);
      lt.second = static_cast<int>(t % 100);
      // Goes back 15 minutes behind the time noted, so groups created around then are listed twice
      // rather than missed.
      since = epoch_of(lt) - 900;
      if (w.size() > 3) file = w[3];
    }
    plat::LocalTime s = local_of(since);
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "NEWGROUPS %02d%02d%02d %02d%02d%02d", s.year % 100, s.month,
                  s.day, s.hour, s.minute, s.second);
    send_cmd(cmd);
    std::string reply;
    get_cmd(&reply);
    log_line("%s\n", reply.c_str());
    if (reply_code(reply) != 231) return;
    status_.clear();
    if (!get_article(file, 0, Mode::kRaw)) return;
    // Notes the start of the session and not the present time, so groups created while it runs
    // fall into the next question.
    plat::LocalTime st = local_of(start_epoch_);
    char b[64];
    std::snprintf(b, sizeof b, " %02d%02d%02d %02d%02d%02d ", st.year % 100, st.month, st.day,
                  st.hour, st.minute, st.second);
    *line = "%" + w[0] + b + file;
  } else {
    log_line("!Error: unknown command '%s'\n", line->c_str());
  }
}

// Sends the text behind the "$" as a command and writes any text reply to a file. Afterwards
// `*line` gets a "#" in front, even when the server refused, so process_newsrc saves it as a
// comment and the command runs once.
void Session::execute_cmd(std::string* line) {
  std::string body = line->substr(1);
  std::string reply_file = "zm_nntp.rsp";
  size_t gt = body.find('>');
  std::string command = body;
  // A ">" names the reply file only with a blank before it: "LIST ACTIVE > groups.txt" is split,
  // while "ARTICLE <1@x>" goes out whole.
  if (gt != std::string::npos && gt > 0 && body[gt - 1] == ' ') {
    std::vector<std::string> after = words(body.substr(gt + 1));
    if (!after.empty()) reply_file = after[0];
    command = body.substr(0, gt);
  }
  command = trim(command);
  log_line("Executing command: '%s'\n", command.c_str());
  send_cmd(command);
  std::string reply;
  get_cmd(&reply);
  log_line("%s\n", reply.c_str());
  int code = reply_code(reply);
  // These codes have a text behind them that must be read to its "."; for other codes nothing is
  // read, since waiting for a text would run into the timeout.
  if (code == 100 || code == 215 || code == 220 || code == 221 || code == 222 || code == 230 ||
      code == 231) {
    log_line("Writing to: '%s'\n", reply_file.c_str());
    plat::ByteFile f;
    if (f.open(reply_file, plat::FileMode::kWrite) != 0) {
      log_line("!Error creating '%s'\n", reply_file.c_str());
      return;
    }
    long total = 0;
    std::string l;
    for (;;) {
      int r = link_.read_line(&l);
      if (r < 0) {
        log_line("!Error: timeout in execute_cmd: 0x%s\n", hex4(r).c_str());
        break;
      }
      if (l == ".") break;
      if (l.compare(0, 2, "..") == 0) l.erase(0, 1);
      l += "\r\n";
      f.write(l);
      total += static_cast<long>(l.size());
      show_running(total);
    }
    f.close();
  }
  *line = "#" + *line;
}

// Each line taken from the walk is handed back with keep, changed or not, or it would be missing
// from the saved file. Saving after every line means that a run broken off later keeps the
// pointers of the groups already done.
void Session::process_newsrc() {
  RcWalk walk;
  if (!walk.open(s_.newsrc)) {
    log_line("!Error opening '%s' in %s\n", s_.newsrc.c_str(),
             plat::directory_looked_in(s_.newsrc).c_str());
    return;
  }
  {
    // The file as it was stays behind as the backup.
    std::FILE* old = plat::open_text(s_.newsrc);
    std::string text, l;
    while (old && plat::read_text_line(old, &l)) text += l + "\r\n";
    if (old) std::fclose(old);
    // A copy of a password is its owner's alone, whatever an older backup's mode was.
    plat::NewFile mode = plat::NewFile::kUsual;
    if (cfg_holds_secret(text)) {
      mode = plat::NewFile::kPrivate;
      if (plat::file_exists("ZM_NNTP.BAK")) plat::remove_file("ZM_NNTP.BAK");
    }
    if (plat::replace_file("ZM_NNTP.BAK", text, mode) != 0) log_line("!Error creating '%s'\n", "ZM_NNTP.BAK");
  }
  std::string line;
  while (keys_ != KeyState::kQuit && walk.next(&line)) {
    if (line.empty() || line[0] == '#') {
    } else if (line[0] == '$') {
      if (!other_clients_setting(line)) execute_cmd(&line);
    } else if (line[0] == '%') {
      log_line("%s\n", line.c_str());
      percent_command(&line);
    } else {
      log_line("Newsgroup: %s\n", line.c_str());
      fetch_group(&line);
      // Skip applies to one group and is cleared here; quit stays set and ends the loop.
      if (keys_ == KeyState::kSkip) keys_ = KeyState::kNone;
    }
    walk.keep(line);
    if (walk.save() != 0) log_line("!Error creating '%s'\n", s_.newsrc.c_str());
  }
  // After a quit the lines not reached are carried over as they are.
  walk.keep_rest();
  if (walk.finish() != 0) log_line("!Error creating '%s'\n", s_.newsrc.c_str());
}

void Session::post_outgoing() {
  for (const plat::FoundFile& found : plat::find_files("spool/n????.out")) {
    std::string path = "spool/" + found.name;
    log_line("Posting '%s'\n", path.c_str());
    // The result is not looked at, so a batch the server refuses does not hold up the ones after
    // it.
    post_batch(path);
  }
}

// Posts the entries of one rnews batch in turn. `i` marks the first line not yet posted: success
// moves it behind the entry and failure puts it back on the entry's header, so what is kept begins
// with a whole entry. Returns the code of the last reply, or 200 when the file cannot be opened.
int Session::post_batch(const std::string& path) {
  std::FILE* f = plat::open_text(path);
  if (!f) return 200;
  std::vector<std::string> lines;
  std::string l;
  // Whole lines, carriage returns kept (read_text_line drops them: put back).
  {
    std::string all;
    char buf[8192];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, got);
    std::fclose(f);
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      // A last line without a line end is taken up to the end of the file, and `start` then
      // reaches the size and ends the loop.
      if (end == std::string::npos) end = all.size() - 1;
      lines.push_back(all.substr(start, end - start + 1));
      start = end + 1;
    }
  }
  static const char* const kPassed[] = {"SUBJECT", "FROM", "NEWSGROUPS", "REFERENCES"};
  int last = 200;
  size_t i = 0;
  size_t posted = 0;
  bool bad = false;
  while (i < lines.size()) {
    std::string head = lines[i];
    while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
    if (head.compare(0, 2, "#!") != 0) {
      bad = true;
      break;
    }
    size_t entry_start = i;
    ++i;
    // The count begins after the 9 characters of "#! rnews "; a shorter header line gives 0.
    long count = head.size() > 9 ? std::atol(head.c_str() + 9) : 0;
    // The entry's lines: as many as its count covers.
    size_t end = i;
    long taken = 0;
    while (end < lines.size() && taken < count) taken += static_cast<long>(lines[end++].size());
    // The count has to end exactly at a line end: lines of 20 and 15 bytes under a count of 30 add
    // up to 35 and are refused, as is a file that ends early. Tested before POST, so no part of
    // such an entry is sent.
    if (taken != count) {
      bad = true;
      i = entry_start;
      break;
    }
    send_cmd("POST");
    std::string reply;
    get_cmd(&reply);
    if (reply.empty() || reply[0] != '3') {
      log_line("%s\n", reply.c_str());
      last = reply_code(reply);
      i = entry_start;
      break;
    }
    bool in_header = true;
    long sent = 0;
    std::string last_name;
    for (size_t k = i; k < end; ++k) {
      std::string raw = lines[k];
      sent += static_cast<long>(raw.size());
      std::string text = raw;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (in_header) {
        log_line("Sent: %ld/%ld\r", sent, count);
        bool folded = !text.empty() && (text[0] == ' ' || text[0] == '\t');
        std::string t = trim(text);
        size_t colon = t.find(':');
        if (folded && !t.empty()) continue;  // a continuation: not passed on
        if (colon != std::string::npos) {
          std::string name = t.substr(0, colon);
          bool pass = false;
          // A header line is passed on when its name is one of these or the beginning of one, in
          // either case; others, such as Message-ID, are left out.
          for (const char* p : kPassed)
            if (!name.empty() && name.size() <= std::strlen(p) && starts_nocase(p, name)) pass = true;
          if (pass) send_cmd(t);
          continue;
        }
        if (!t.empty() && t[0] == '<') continue;
        // The first line without a colon, normally the empty one, ends the header. It is sent on
        // as well, because the server needs it between header and body.
        in_header = false;
        send_cmd(t);
        continue;
      }
      log_line("Sent: %ld/%ld ...\r", sent, count);
      std::string body = raw;
      // Takes off the line feed, which send_cmd adds again; a carriage return before it is kept.
      if (!body.empty() && body.back() == '\n') body.pop_back();
      // Doubles a leading dot, so ".sig" goes out as "..sig"; a line of "." alone would otherwise
      // end the article early.
      if (!body.empty() && body[0] == '.') body = "." + body;
      send_cmd(body);
    }
    send_cmd(".");
    get_cmd(&reply);
    log_line("%s\n", reply.c_str());
    last = reply_code(reply);
    if (reply.empty() || reply[0] != '2') {
      i = entry_start;
      break;
    }
    ++posted;
    i = end;
  }
  if (bad) log_line("!Error: '%s' is not a batch of whole entries: kept\n", path.c_str());
  // The file is changed only when something was posted and keepbuf is 0. If the third of three
  // entries was refused, the file is rewritten with that entry alone.
  if (posted > 0 && s_.keepbuf == 0) {
    if (i >= lines.size() && !bad) {
      log_line("Deleting: %s\n", path.c_str());
      plat::remove_file(path);
    } else {
      // The entries posted are not posted again: the file keeps the rest.
      std::string rest;
      for (size_t k = i; k < lines.size(); ++k) rest += lines[k];
      if (plat::replace_file(path, rest) != 0) log_line("!Error creating '%s'\n", path.c_str());
    }
  }
  return last;
}

// Fetches the ids of the getfile one after another into one batch, then writes the ids back, with
// "#Got: " before those stored.
void Session::fetch_getfile() {
  std::FILE* f = plat::open_text(s_.getfile);
  if (!f) {
    log_line("Skipping: no getfile '%s'\n", s_.getfile.c_str());
    return;
  }
  std::string path;
  bool have_path = false;
  bool any = false;
  bool skipping = false;
  std::string out;
  int stored = 0;
  std::string l;
  while (plat::read_text_line(f, &l)) {
    std::string t = trim(l);
    if (!(t.compare(0, 1, "<") == 0 || starts_nocase(t, "Message-ID:"))) continue;
    size_t lt = t.find('<');
    size_t gt = lt == std::string::npos ? lt : t.find('>', lt);
    if (gt == std::string::npos) continue;
    std::string id = t.substr(lt, gt - lt + 1);
    if (!have_path) {
      if (!next_file(&path)) break;
      have_path = true;
    }
    any = true;
    // Looks for a key before taking it, so the loop does not stop to wait. Once Escape is seen,
    // the remaining ids are written back without being requested.
    if (!skipping && plat::key_peek() >= 0 && plat::key_take() == plat::kKeyEsc) skipping = true;
    if (skipping) {
      log_line("Skipping: %s\n", id.c_str());
    } else {
      send_cmd("ARTICLE " + id);
      std::string reply;
      get_cmd(&reply);
      log_line("%s\n", reply.c_str());
      if (reply_code(reply) == 220) {
        status_.clear();
        if (get_article(path, 0, Mode::kEntry)) {
          out += "#Got: ";
          ++stored;
        }
      }
    }
    // An id that was not stored stays bare and is asked for again next run, while a "#Got: " line
    // is passed over by the test at the top.
    out += id + "\r\n";
  }
  std::fclose(f);
  if (!any) {
    log_line("!Warning: No articles to fetch in getfile '%s'\n", s_.getfile.c_str());
    return;
  }
  // The reader finds the fetched articles through spool/active.
  if (stored > 0) {
    std::string name = path.substr(6, path.size() - 6 - 4);
    if (active_append(active_line(name, "getfile")) != 0)
      log_line("!Error writing '%s'\n", kActiveFile);
    last_batch_ = path;
  }
  // Read again in full because `out` holds ids alone; the other lines of the getfile live on in
  // the backup, which is written before the getfile is replaced.
  std::FILE* old = plat::open_text(s_.getfile);
  std::string text;
  while (old && plat::read_text_line(old, &l)) text += l + "\r\n";
  if (old) std::fclose(old);
  plat::replace_file("GET.BAK", text);
  if (plat::replace_file(s_.getfile, out) != 0) log_line("!Error creating '%s'\n", "GET.$$$");
}

}  // namespace nx

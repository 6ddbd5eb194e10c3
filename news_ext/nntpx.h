// The extended news client: one session over its own serial-port layer,
// with a log file, settings in zm_tcp.cfg, a kill file, a message-id
// history and an overview article at the head of every group's batch.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "news_ext/int14.h"
#include "news_ext/kill.h"
#include "platform/file.h"

namespace nx {

// Looks `key` up in the settings file `file`: the first line that begins
// with it (any case, over the key's length); blanks, "=" and ":" after it
// skipped; the rest up to "#", blanks removed at both ends. False when no
// line begins with it; `*opened` false when the file cannot be read.
bool setting_lookup(const std::string& file, const std::string& key, std::string* value,
                    bool* opened);

struct Settings {
  std::string logfile = "debug.log";
  long timeout = 60;
  std::string newsrc = "zm_nntp.rc";
  std::string getfile = "get";
  std::string newgroupsfile = "newgrps";
  std::string historyfile = "history";
  long t_max = 7200;
  long new_max = 100;
  long msg_max = 5000;
  long cmd_stack = 4;
  long keepbuf = 0;
};

// The timeout in ticks for `seconds` (x 1000 / 55, within 0 and 65535).
int timeout_ticks(long seconds);

// The message-id history: one id a line, appended after every stored
// article; the ids are held in memory for the duplicate test.
class History {
 public:
  // Opens (creates) the file and reads its ids; false when it cannot.
  bool open(const std::string& name);
  bool is_open() const { return file_.is_open(); }
  bool has(const std::string& id) const { return ids_.count(id) != 0; }
  // Appends `id` and hands it to the disk; 0 or the DOS error code.
  int add(const std::string& id);
  void close() { file_.close(); }

 private:
  plat::ByteFile file_;
  std::unordered_set<std::string> ids_;
};

enum class KeyState { kNone, kSkip, kQuit };

class Session {
 public:
  Session(plat::Channel& channel, std::vector<std::string> args)
      : link_(channel), args_(std::move(args)) {}

  // The whole run; the exit code (0, or 255 after a refusing greeting).
  int run();

  // ---- the parts of the run, public for tests
  void log_line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int send_cmd(const std::string& text);
  int get_cmd(std::string* reply);
  void read_settings_from(const std::string& file, bool frame_keys);
  void post_outgoing();
  int post_batch(const std::string& path);
  void fetch_getfile();
  void process_newsrc();
  void fetch_group(std::string* line);
  void percent_command(std::string* line);
  void execute_cmd(std::string* line);
  bool next_file(std::string* path);
  // Cuts off the entry a run left half written at the end of a batch.
  void drop_cut_entries();
  void quit();

  const Settings& settings() const { return s_; }
  Int14& link() { return link_; }
  int articles() const { return articles_; }
  const KillRules& rules() const { return rules_; }

 private:
  // Reads the text of a reply into the batch `path` as one entry (mode
  // batch) or appends it raw; the overview mode lists and judges lines.
  enum class Mode { kRaw, kEntry, kOverview };
  bool get_article(const std::string& path, long expected, Mode mode);
  bool get_overview(const std::string& path, const std::string& group, long pointer, Mode mode);
  // The keyboard menu after an article; Enter may move `*next`, the entry
  // requested next.
  KeyState check_keys(size_t* next);
  int64_t seconds_running() const;

  Int14 link_;
  std::vector<std::string> args_;
  std::string cfg_ = "zm_tcp.cfg";
  Settings s_;
  plat::ByteFile log_;
  History history_;
  int64_t start_ms_ = 0;
  int64_t start_epoch_ = 0;
  std::string start_text_;
  KeyState keys_ = KeyState::kNone;
  int articles_ = 0;
  long bytes_ = 0;
  int batch_number_ = 0;
  std::string last_batch_;
  std::string status_;
  std::string overview_header_;
  KillRules rules_;
  struct Wanted {
    long number;
    long bytes;
    std::string id;
  };
  std::vector<Wanted> fetch_list_;
  long group_n_ = 0, group_f_ = 0, group_l_ = 0;
  long start_article_ = 0;
  bool link_failed_ = false;  // the last get_article lost the link
};

}  // namespace nx

// The settings of the extended news client in zm_tcp.cfg (or the file the
// command line names): the keys, their defaults and bounds, and the lookup
// of one key. The lookup works on the file's text; reading the file is a
// thin layer on top.
#pragma once

#include <string>

namespace nx {

struct Settings {
  std::string logfile = "debug.log";
  long timeout = 60;  // seconds, per character
  std::string newsrc = "zm_nntp.rc";
  std::string getfile = "get";
  std::string newgroupsfile = "newgrps";
  std::string historyfile = "history";
  long t_max = 7200;  // seconds since the start
  long new_max = 100;
  long msg_max = 5000;
  long cmd_stack = 4;
  long keepbuf = 0;
};

// Looks `key` up in the settings text `text`: the first line that begins
// with it (any case, over the key's length); blanks, "=" and ":" after it
// skipped; the rest up to "#", blanks removed at both ends. False when no
// line begins with it.
bool setting_in_text(const std::string& text, const std::string& key, std::string* value);

// The text of the settings file `file`; false when it cannot be read.
bool settings_text(const std::string& file, std::string* text);

// The lookup on the file `file`; `*opened` false when it cannot be read.
bool setting_lookup(const std::string& file, const std::string& key, std::string* value,
                    bool* opened);

// The numeric keys of the settings text `text` over `*s`, with their
// defaults for 0 and their bounds: t_max, new_max, msg_max, cmd_stack (at
// most 8), keepbuf. A number is the decimal number at the start of the value.
void numbers_from_text(const std::string& text, Settings* s);

// The timeout in ticks for `seconds` (x 1000 / 55, within 0 and 65535).
int timeout_ticks(long seconds);

}  // namespace nx

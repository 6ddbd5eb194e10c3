/*
 * Finds a key's line in the settings text and cleans its value; the lookup by file and the numeric
 * pass both go through that one search. The numeric pass writes over the caller's settings first
 * and applies defaults and bounds afterwards, so they also hold for values no line has set.
 */
#include "news_ext/settings.h"


#include "platform/file.h"
#include "platform/names.h"
#include "platform/text.h"

namespace nx {

bool settings_text(const std::string& file, std::string* text) { return plat::read_file(file, text); }

bool setting_in_text(const std::string& text, const std::string& key, std::string* value) {
  for (const std::string& line : plat::text_lines(text)) {
    if (!plat::begins_nocase(line, key)) continue;
    size_t i = key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '=' || line[i] == ':')) ++i;
    std::string v = line.substr(i);
    size_t hash = v.find('#');
    if (hash != std::string::npos) v.erase(hash);
    *value = plat::trim(v);
    // The first match ends the search even when its value is empty, so a later line with the same
    // key has no effect.
    return true;
  }
  return false;
}

bool setting_lookup(const std::string& file, const std::string& key, std::string* value,
                    bool* opened) {
  std::string text;
  *opened = settings_text(file, &text);
  return *opened && setting_in_text(text, key, value);
}

int timeout_ticks(long seconds) {
  // 60 seconds give 60000 / 55 = 1090 ticks; from 3605 seconds on the cap applies.
  long t = seconds * 1000 / 55;
  if (t < 0) return 0;
  return t > 65535 ? 65535 : static_cast<int>(t);
}

void numbers_from_text(const std::string& text, Settings* s) {
  static const struct {
    const char* key;
    long Settings::*field;
  } kNumbers[] = {{"t_max", &Settings::t_max},         {"new_max", &Settings::new_max},
                  {"msg_max", &Settings::msg_max},     {"cmd_stack", &Settings::cmd_stack},
                  {"keepbuf", &Settings::keepbuf}};
  for (const auto& k : kNumbers) {
    std::string v;
    if (!setting_in_text(text, k.key, &v) || v.empty()) continue;
    long n = plat::leading_number(v);
    if (n != -1) s->*k.field = n;
  }
  // Only 0 brings the default here: a negative t_max stays, unlike the three limits below.
  if (s->t_max == 0) s->t_max = 7200;
  if (s->new_max <= 0) s->new_max = 100;
  if (s->msg_max <= 0) s->msg_max = 5000;
  if (s->cmd_stack <= 0) s->cmd_stack = 4;
  if (s->cmd_stack > 8) s->cmd_stack = 8;
}

}  // namespace nx

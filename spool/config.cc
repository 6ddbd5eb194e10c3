/*
 * Looks up single settings in configuration text and turns time settings into 16-bit tick counts.
 * cfg_get and cfg_get_secret read the file on every call and pass its text to cfg_value and
 * cfg_secret_value, which share one line search and differ only in where they end the value.
 * Nothing is cached, so a changed file takes effect at the next lookup. A separate scan finds
 * password lines, for the warning about files that others can read.
 */
#include "platform/text.h"
#include "spool/config.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/file.h"
#include "platform/names.h"

namespace {

// The rest of the deciding line of `key` after the key, without blanks at
// either end; empty when the key is not at the start of that line.
std::string cfg_raw(const std::string& text, const std::string& key) {
  std::string want = plat::lower(key);
  for (const std::string& line : plat::text_lines(text)) {
    // The first line that mentions the key ends the search, even where it sets nothing: with "#
    // timeout: old" above "timeout: 30", the key is found at offset 2 and the value is empty.
    size_t at = plat::lower(line).find(want);
    if (at == std::string::npos) continue;
    return at == 0 ? plat::trim(line.substr(key.size())) : std::string();
  }
  return std::string();
}

std::string without_comment(const std::string& v) {
  size_t hash = v.find('#');
  return hash == std::string::npos ? v : plat::trim(v.substr(0, hash));
}

}  // namespace

std::string cfg_value(const std::string& text, const std::string& key) {
  return without_comment(cfg_raw(text, key));
}

std::string cfg_secret_value(const std::string& text, const std::string& key) {
  std::string v = cfg_raw(text, key);
  // A quoted value ends at the next quote, so "a#b" # x gives a#b; without a closing quote the
  // value is cut at its "#" like a plain one.
  size_t close = v.size() > 1 && v[0] == '"' ? v.find('"', 1) : std::string::npos;
  return close != std::string::npos ? v.substr(1, close - 1) : without_comment(v);
}

bool cfg_get(const std::string& file, const std::string& key, std::string* value) {
  std::string text;
  bool opened = plat::read_file(file, &text);
  *value = opened ? cfg_value(text, key) : std::string();
  return opened;
}

bool cfg_get_secret(const std::string& file, const std::string& key, std::string* value) {
  std::string text;
  bool opened = plat::read_file(file, &text);
  *value = opened ? cfg_secret_value(text, key) : std::string();
  return opened;
}

bool cfg_holds_secret(const std::string& text) {
  static const char* const kSecretKeys[] = {"pass:", "smtp_password:", "$authinfo_pass:",
                                               "authinfo_pass:"};
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = plat::lower(plat::trim(text.substr(at, end == std::string::npos ? end : end - at)));
    for (const char* key : kSecretKeys)
      if (line.compare(0, std::string(key).size(), key) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

std::string cfg_privacy_warning(const std::string& file) {
  if (!plat::readable_by_others(file)) return "";
  std::FILE* f = plat::open_text(file);
  if (!f) return "";
  std::string text, line;
  while (plat::read_text_line(f, &line)) text += line + "\n";
  std::fclose(f);
  if (!cfg_holds_secret(text)) return "";
  return "Warning: " + file + " holds your password and can be read by other users (chmod 600 " + file + ")";
}

std::string config_file_from_args(int argc, char** argv) {
  if (argc < 2) return kDefaultConfigFile;
  std::string name = argv[1];
  // The arguments are rejoined with one blank between them, so a file name with single blanks
  // needs no quoting.
  for (int i = 2; i < argc; ++i) name += std::string(" ") + argv[i];
  return name;
}

long cfg_number(const std::string& text) { return plat::leading_number(text, 999999999L); }

unsigned seconds_to_ticks(long seconds) {
  double t = std::round(static_cast<double>(seconds) * 18.2);
  if (t < 0) return 0;
  if (t > 65535) return 65535;
  return static_cast<unsigned>(t);
}

unsigned cfg_timeout_ticks(const std::string& key, const std::string& value, std::string* warning) {
  constexpr long kMostSeconds = 3600;  // 65520 ticks
  warning->clear();
  long seconds = cfg_number(value);
  // The bound is applied in seconds, before the conversion: 30 gives 546 ticks and 3600 gives
  // 65520, while 3601 would come to 65538 and no longer fit 16 bits.
  long bound = seconds < 0 ? 0 : seconds > kMostSeconds ? kMostSeconds : seconds;
  if (bound != seconds)
    *warning = "Warning: " + key + " " + plat::trim(value) + " is out of range; " +
               std::to_string(bound) + " is taken";
  return seconds_to_ticks(bound);
}

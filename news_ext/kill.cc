#include "news_ext/kill.h"

#include <cctype>
#include <cstdlib>

#include "platform/text.h"

namespace nx {
namespace {

int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// One pattern element that is not a star against the text character `x`:
// whether it matches, and in `*next` where the pattern goes on.
bool element_matches(const std::string& p, size_t pi, char x, bool ic, size_t* next) {
  char c = p[pi];
  if (c == '?') {
    *next = pi + 1;
    return true;
  }
  if (c == '[') {
    size_t j = pi + 1;
    bool negate = j < p.size() && p[j] == '^';
    if (negate) ++j;
    bool in = false;
    while (j < p.size() && p[j] != ']') {
      if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
        if (p[j] <= x && x <= p[j + 2]) in = true;
        j += 3;
      } else {
        if (p[j] == x) in = true;
        ++j;
      }
    }
    *next = j < p.size() ? j + 1 : j;
    return in != negate;
  }
  if (c == '\\' && pi + 1 < p.size()) c = p[++pi];
  *next = pi + 1;
  return ic ? lower(c) == lower(x) : c == x;
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return f;
    start = tab + 1;
  }
}

}  // namespace

// Between stars the pattern is followed without choice. At a star the rest
// is tried from each text position in turn; only the latest star is ever
// moved on, since whatever an earlier star could take instead the latest one
// takes as well. No recursion, and at most (pattern x text) steps.
bool wild_match(const std::string& pattern, const std::string& text, bool ignore_case) {
  const size_t none = std::string::npos;
  size_t pi = 0, ti = 0;
  size_t star = none, star_ti = 0;  // the latest star and where its rest was tried
  for (;;) {
    if (pi < pattern.size() && pattern[pi] == '*') {
      if (pi + 1 == pattern.size()) return true;  // the rest of the text
      // The rest is tried up to, not including, the end of the text.
      if (ti == text.size()) return false;
      star = pi;
      star_ti = ti;
      ++pi;
      continue;
    }
    size_t next = 0;
    if (pi == pattern.size()) {
      if (ti == text.size() || text[ti] == '/') return true;
    } else if (ti < text.size() && element_matches(pattern, pi, text[ti], ignore_case, &next)) {
      pi = next;
      ++ti;
      continue;
    }
    // A mismatch: the latest star takes one character more.
    if (star == none || star_ti + 1 >= text.size()) return false;
    pi = star + 1;
    ti = ++star_ti;
  }
}

OverviewVerdict judge_overview_line(const std::string& line, const KillRules& rules) {
  OverviewVerdict v;
  v.number = plat::leading_number(line);
  std::vector<std::string> f = split_tabs(line);
  if (f.size() > 6) v.bytes = plat::leading_number(f[6]);
  if (f.size() > 7) v.lines = plat::leading_number(f[7]);
  for (size_t i = 1; i < f.size(); ++i) {
    if (f[i].empty() || f[i][0] != '<') continue;
    size_t close = f[i].find('>');
    if (close != std::string::npos && close < kMaxMessageId) v.message_id = f[i].substr(0, close + 1);
    break;
  }
  if (v.number <= 0) return v;
  bool too_many_bytes = rules.bytes_over > 0 && v.bytes > rules.bytes_over;
  bool too_many_lines = rules.lines_over > 0 && v.lines > rules.lines_over;
  bool keep = !too_many_bytes && !too_many_lines;
  for (const std::string& entry : rules.entries) {
    size_t at = 0;
    bool neg = !entry.empty() && entry[0] == '!';
    if (neg) at = 1;
    if (at < entry.size() && entry[at] == '%') {
      ++at;
      if (at < entry.size() && (entry[at] == 'L' || entry[at] == 'B')) {
        long n = plat::leading_number(entry.substr(at + 1));
        long count = entry[at] == 'L' ? v.lines : v.bytes;
        if (count > n) keep = neg;
      }
    }
    if (keep != neg && wild_match(entry.substr(at), line, rules.ignore_case)) keep = neg;
  }
  v.keep = keep;
  return v;
}

std::vector<std::string> kill_entries(const std::string& file_text) {
  std::vector<std::string> out;
  for (std::string l : plat::text_lines(file_text)) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\r' || l.back() == '\t')) l.pop_back();
    if (l.empty() || l[0] == '#') continue;
    out.push_back(l);
  }
  return out;
}

std::string overview_entry(const std::string& line) {
  std::string s = line;
  int tabs = 0;
  for (char& c : s) {
    if (c != '\t') continue;
    ++tabs;
    if (tabs == 2 || tabs == 4) c = '\n';
  }
  return s + "\n\n";
}

}  // namespace nx

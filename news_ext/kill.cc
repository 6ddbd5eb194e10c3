#include "news_ext/kill.h"

#include <cctype>
#include <cstdlib>

#include "platform/text.h"

namespace nx {
namespace {

int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// The matcher proper. Between stars the pattern is followed without choice;
// at a star every text position is tried, and a star that failed from a
// position on fails from every later one too, so no position is tried twice
// for the same star.
class Matcher {
 public:
  Matcher(const std::string& p, const std::string& t, bool ic)
      : p_(p), t_(t), ic_(ic), failed_from_(p.size(), t.size() + 1) {}

  bool run(size_t pi, size_t ti) {
    for (;;) {
      if (pi == p_.size()) return ti == t_.size() || t_[ti] == '/';
      char c = p_[pi];
      if (c == '*') {
        if (pi + 1 == p_.size()) return true;
        size_t stop = failed_from_[pi] < t_.size() ? failed_from_[pi] : t_.size();
        for (size_t k = ti; k < stop; ++k)
          if (run(pi + 1, k)) return true;
        if (ti < failed_from_[pi]) failed_from_[pi] = ti;
        return false;
      }
      if (ti == t_.size()) return false;
      char x = t_[ti];
      if (c == '?') {
        ++pi;
      } else if (c == '[') {
        size_t j = pi + 1;
        bool negate = j < p_.size() && p_[j] == '^';
        if (negate) ++j;
        bool in = false;
        while (j < p_.size() && p_[j] != ']') {
          if (j + 2 < p_.size() && p_[j + 1] == '-' && p_[j + 2] != ']') {
            if (p_[j] <= x && x <= p_[j + 2]) in = true;
            j += 3;
          } else {
            if (p_[j] == x) in = true;
            ++j;
          }
        }
        if (in == negate) return false;
        pi = j < p_.size() ? j + 1 : j;
      } else {
        if (c == '\\' && pi + 1 < p_.size()) c = p_[++pi];
        if (ic_ ? lower(c) != lower(x) : c != x) return false;
        ++pi;
      }
      ++ti;
    }
  }

 private:
  const std::string& p_;
  const std::string& t_;
  bool ic_;
  std::vector<size_t> failed_from_;
};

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

bool wild_match(const std::string& pattern, const std::string& text, bool ignore_case) {
  return Matcher(pattern, text, ignore_case).run(0, 0);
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
    if (close != std::string::npos && close < 100) v.message_id = f[i].substr(0, close + 1);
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
  size_t start = 0;
  while (start < file_text.size()) {
    size_t end = file_text.find('\n', start);
    if (end == std::string::npos) end = file_text.size();
    std::string l = file_text.substr(start, end - start);
    start = end + 1;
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

#include "news/state.h"

#include "client/screen.h"

std::string word(const std::string& line, int n) {
  size_t i = 0;
  for (int k = 0;; ++k) {
    i = line.find_first_not_of(' ', i);
    if (i == std::string::npos) return "";
    // The first blank ends a word; a tab only where there is no blank.
    size_t end = line.find(' ', i);
    if (end == std::string::npos) end = line.find('\t', i);
    if (k == n) return line.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (end == std::string::npos) return "";
    i = end;
  }
}

std::string num(long n) { return (n < 0 ? "-" : " ") + std::to_string(n < 0 ? -n : n) + " "; }

void bell() { show_text("\a"); }

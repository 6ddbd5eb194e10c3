#include "news/state.h"

#include "platform/text.h"

#include <cctype>

#include "link/line_client.h"
#include "platform/console.h"

void send_command(NewsState& s, const std::string& command) {
  if (!send_line(command, "\n")) link_failure(s);
}

std::string read_reply(NewsState& s) {
  std::string line;
  if (!read_line(&line)) link_failure(s);
  return line;
}

long leading_number(const std::string& line) { return plat::leading_number(line); }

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

void print(const std::string& text) { plat::con_puts(text); }

void print_line(const std::string& text) {
  plat::con_puts(text);
  plat::con_puts("\n");
}

void at_column(int col) { plat::con_goto(col - 1, plat::con_row()); }

void link_failure(NewsState& s) {
  if (s.rc_in) std::fclose(s.rc_in);
  s.rc_in = nullptr;
  s.rewrite.close();
  s.work.close();
  print_line("");
  error_display(ClientError::kDataLink);
}

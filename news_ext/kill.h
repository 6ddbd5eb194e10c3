// The kill rules of the extended news client: the wildcard matcher, the kill
// settings and the verdict on one overview line. Pure functions.
#pragma once

#include <string>
#include <vector>

namespace nx {

// Whether `text` matches `pattern`: "*" any run (a trailing "*" the rest),
// "?" one character, "[set]" and "[^set]" with ranges a-z (always exact
// case), "\c" the character c, any other character itself (in lower case
// on both sides with `ignore_case`). The text matches when the pattern is
// used up and so is the text, or the rest of the text begins with "/".
// The time taken stays within (pattern length x text length) steps, and the
// stack is the same for any pattern.
bool wild_match(const std::string& pattern, const std::string& text, bool ignore_case);

// The longest message-id taken, "<" and ">" included (RFC 5536 allows 250).
constexpr size_t kMaxMessageId = 250;

struct KillRules {
  std::vector<std::string> entries;  // the kill file's entries, in order
  bool ignore_case = false;
  long bytes_over = 0;  // 0: off
  long lines_over = 0;  // 0: off
};

struct OverviewVerdict {
  long number = 0;  // 0 or less: no article number (the line is not listed)
  long bytes = 0;
  long lines = 0;
  bool keep = false;
  std::string message_id;  // "<...>", at most kMaxMessageId characters; "" when none
};

// The verdict of the size limits and the kill entries on one overview line
// (number, subject, from, date, message-id, references, bytes, lines,
// separated by tabs). The last entry that applies wins; a "!" entry keeps.
OverviewVerdict judge_overview_line(const std::string& line, const KillRules& rules);

// The kill entries of a kill file's text: lines that are neither empty nor
// begin with "#", trailing blanks removed.
std::vector<std::string> kill_entries(const std::string& file_text);

// The overview line as the overview article lists it: its second and
// fourth tab made line ends, two line ends behind it; a long line is
// listed whole.
std::string overview_entry(const std::string& line);

}  // namespace nx

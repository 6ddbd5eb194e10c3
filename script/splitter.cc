// Script lines: the 160-byte window of the line reader, and the splitter.
#include "script/splitter.h"

#include <cstring>

#include "platform/names.h"
#include "platform/text.h"
#include "script/eval.h"
#include "script/frame.h"
#include "script/values.h"

namespace {

// A code list "{65,66}" from position `*i` (on the "{"); appends the codes.
SplitError code_list(const std::string& line, size_t* i, std::string* out) {
  // The search for "}" runs over the rest of the line and knows nothing of quotes, so inside a
  // quoted word it can go past the closing quote. On failure `*i` still points at the "{".
  size_t close = line.find('}', *i);
  if (close == std::string::npos) return SplitError::kCodeListOpen;
  std::string list = line.substr(*i + 1, close - *i - 1);
  size_t p = 0;
  for (;;) {
    size_t comma = list.find(',', p);
    std::string item = list.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
    // The item goes through the script's own number reading: "65" and "&h41" both give the byte
    // "A", and an empty item counts as 0, so "{}" appends one NUL byte.
    long code = whole_number(item);
    if (code < 0 || code > 255) return SplitError::kCodeRange;
    out->push_back(static_cast<char>(code));
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  *i = close + 1;
  return SplitError::kNone;
}

// A quoted word from `*i` (on the opening quote) into `*w`.
SplitError quoted_word(const std::string& line, const SplitterRules& rules, size_t* i,
                       std::string* w) {
  ++*i;
  while (*i < line.size() && line[*i] != '"') {
    size_t k = *i;
    // With `brace_quotes_any`, "{" takes the next character as it stands unless that could begin a
    // number: `{"` puts a quote into the word, while "{6" opens a code list. Otherwise only "{{"
    // is special and gives one "{".
    bool quoting = line[k] == '{' && k + 1 < line.size() &&
                   (rules.brace_quotes_any ? !std::strchr("&h0123456789ABCDEFabcdef", line[k + 1])
                                           : line[k + 1] == '{');
    if (line[k] == '{' && !quoting && k + 1 < line.size()) {
      SplitError e = code_list(line, i, w);
      if (e != SplitError::kNone) return e;
      // The code list may have swallowed the closing quote, as in `"{65" }`. Stopping here reports
      // the open quote before any fault in a later code list.
      if (line.find('"', *i) == std::string::npos) return SplitError::kQuoteOpen;
    } else if (quoting) {
      *w += line[k + 1];
      *i += 2;
    } else {
      *w += line[(*i)++];
    }
  }
  if (*i >= line.size()) return SplitError::kQuoteOpen;
  ++*i;  // the closing quote
  return SplitError::kNone;
}

}  // namespace

bool cut_line(const char* window, size_t n, std::string* line, size_t* used) {
  if (plat::line_in_window(window, n, line, used)) return true;
  *used = n;  // no line end: the window is passed over
  return false;
}

std::string split_error_text(SplitError e) {
  switch (e) {
    case SplitError::kCodeListOpen: return "a code list \"{\" has no closing \"}\"";
    case SplitError::kCodeRange: return "a code in \"{...}\" is not a number from 0 to 255";
    case SplitError::kQuoteOpen: return "a quoted text has no closing quote";
    case SplitError::kNone: break;
  }
  return "";
}

bool read_script_line(plat::ByteFile& f, std::string* line, bool* too_long) {
  if (too_long) *too_long = false;
  line->clear();
  int64_t start = f.tell();
  char buf[kLineWindow];
  long got = f.read(buf, sizeof buf);
  if (got <= 0) return false;
  size_t used = 0;
  if (cut_line(buf, static_cast<size_t>(got), line, &used)) {
    // The window usually reaches into the following lines, so the position goes back to just
    // behind this line's feed: a 9-byte line starting at 100 leaves the file at 109.
    f.seek(start + static_cast<int64_t>(used));
    return true;
  }
  // No line end within the window: the line is too long to run. It is
  // passed over whole, as an empty line, so that no tail of it (a comment's
  // rest, say) ever runs as a statement of its own.
  if (f.at_end()) return false;
  if (too_long) *too_long = true;
  for (;;) {
    got = f.read(buf, sizeof buf);
    if (got <= 0) return true;
    const void* lf = std::memchr(buf, '\n', static_cast<size_t>(got));
    if (lf) {
      // `tell` is at the end of the chunk, so less `got` it gives the chunk's start. With a chunk
      // from 160 to 320 and the feed at offset 10, reading goes on at 171.
      f.seek(f.tell() - got + (static_cast<const char*>(lf) - buf) + 1);
      return true;
    }
  }
}

SplitError split_text(const std::string& text, const SplitterRules& rules, size_t max_words,
                      const IsVariable& is_variable, std::vector<Word>* words, size_t* count) {
  // Entries past `*count` stay empty words, so a caller may look at any index below `max_words`.
  words->assign(max_words, Word{});
  *count = 0;
  std::string line = plat::trim(text);
  size_t n = 0, i = 0;
  // `n` counts every word while `*count` stops at the room: five words with room for three leave
  // `*count` at 3. Dropped words are still parsed, so a bad quote in one fails the line.
  auto add = [&](const std::string& w, bool literal) {
    if (n < words->size()) (*words)[n] = Word{w, literal};
    ++n;  // words beyond the list's room are dropped
    *count = n < words->size() ? n : words->size();
  };
  while (i < line.size()) {
    char c = line[i];
    if (c == '#') break;
    // `strchr` also matches the terminating NUL, so a NUL byte in the line counts as a separator
    // and is skipped.
    if (std::strchr(rules.separators, c)) {
      ++i;
      continue;
    }
    if (std::strchr(rules.operator_start, c)) {
      std::string w(1, c);
      ++i;
      while (i < line.size() && std::strchr("<>=", line[i])) w += line[i++];
      add(w, false);
      continue;
    }
    if (c == '"') {
      std::string w;
      SplitError e = quoted_word(line, rules, &i, &w);
      if (e != SplitError::kNone) return e;
      add(w, true);
      continue;
    }
    std::string w;
    // Each character in `plain_word_end` must be one that the branches above consume; otherwise
    // the word stays empty, `i` stands still and the outer loop does not end.
    while (i < line.size() && !std::strchr(rules.plain_word_end, line[i])) {
      if (line[i] == '{') {
        // The decoded bytes are not scanned again: "A{32}B" is one word with a blank inside.
        SplitError e = code_list(line, &i, &w);
        if (e != SplitError::kNone) return e;
      } else {
        w += line[i++];
      }
    }
    // "A(1)" is an element whether or not a variable of that name exists. The lookup uses upper
    // case, but the word keeps its spelling.
    bool element = w.find('(') != std::string::npos && !w.empty() && w.back() == ')';
    add(w, !(element || is_variable(plat::upper(w))));
  }
  return SplitError::kNone;
}

bool split_line(Session& s, const std::string& text) {
  SplitError e = split_text(
      text, s.dialect->splitter, s.dialect->max_words,
      [&s](const std::string& upper) { return find_variable(s, upper) >= 0; }, &s.words,
      &s.word_count);
  if (e == SplitError::kNone) return true;
  show_message(s, "Line" + number_text(s.current_line) + ": " + split_error_text(e) + ": " +
                      plat::trim(text));
  fatal(s, static_cast<int>(e));
  return false;
}

bool split_next_line(Session& s, Level& level) {
  s.words.assign(s.dialect->max_words, Word{});
  s.word_count = 0;
  std::string raw;
  bool too_long = false;
  // The end of the file leaves `s.broken` unset, which is how `next_line` tells it from a line
  // that could not be split.
  if (!read_script_line(level.file, &raw, &too_long)) return false;
  if (too_long)
    show_message(s, "Line" + number_text(level.line) + " is longer than " + std::to_string(kLineWindow - 1) +
                        " bytes: passed over, not run");
  // An overlong line arrives here empty and gives true with no words, so it still counts as one
  // line.
  return split_line(s, raw);
}

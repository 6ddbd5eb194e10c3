// Script lines: the line reader's 160-byte window, and the splitting of a
// line into words.
//
// Both cores take text and touch no file: `cut_line` works on the bytes of
// one window, `split_text` on one line. The wrappers below them read the
// running level's file and report failures through the Break path.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "script/dialect.h"
#include "script/session.h"

// The reader looks at most this many bytes ahead for a line end, so a line
// holds at most 159 bytes before its line feed, a CR included.
constexpr size_t kLineWindow = 160;

// The line at the start of `window` (`n` bytes, at most kLineWindow): true
// with the bytes before the first LF (less a CR right before it) in `*line`
// and the bytes to pass over, LF included, in `*used`. False when the
// window holds no LF: the window is passed over whole as an empty line.
bool cut_line(const char* window, size_t n, std::string* line, size_t* used);

// Reads one line of `f` through the window; false at the end of the file.
// A line too long for the window gives an empty line and is passed over
// whole, up to and including its line feed (`*too_long` then true).
bool read_script_line(plat::ByteFile& f, std::string* line, bool* too_long = nullptr);

// Why a line could not be split. The values are the Break path's
// diagnostic numbers.
enum class SplitError {
  kNone = 0,
  kCodeListOpen = 11,    // "{" without a "}" after it
  kCodeRange = 12,       // a code outside 0 to 255
  kQuoteOpen = 13,       // a quoted word without its closing quote
};

// What is wrong, for the message before the Break line.
std::string split_error_text(SplitError e);

// Whether a plain word names a variable (`upper` in upper case).
using IsVariable = std::function<bool(const std::string& upper)>;

// Splits `line` (blanks at both ends already removed or not) into words by
// `rules`. `words` gets `max_words` entries, of which the first `*count`
// are the line's words; words past the room are dropped. A plain word is
// literal unless it names a variable or is an element A(...).
SplitError split_text(const std::string& line, const SplitterRules& rules, size_t max_words,
                      const IsVariable& is_variable, std::vector<Word>* words, size_t* count);

// Splits `text` into the session's word list by the dialect's rules (a
// plain word names a variable when the table holds it). False after taking
// the Break path for a line that cannot be split.
bool split_line(Session& s, const std::string& text);
// Reads the next line of `level` and splits it; false at the end of the
// file, and after the Break path.
bool split_next_line(Session& s, Level& level);

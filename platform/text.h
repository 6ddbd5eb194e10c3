// Small text helpers shared by every program.
#pragma once

#include <string>
#include <vector>

namespace plat {

// `s` without the characters of `chars` at either end.
std::string trim(const std::string& s, const char* chars = " ");
// `n` (0 to 99 kept) as two digits with a leading zero.
std::string two_digits(long n);

// "HH:MM:SS" for a time of day given as its parts (each kept to two digits).
std::string clock_text(long hours, long minutes, long seconds);

// The line at the start of `data` (`n` bytes are there): true with the
// bytes before the first LF (a CR right before it dropped) in `*line` and
// the bytes the line takes, its LF included, in `*used`; false (an empty
// line, *used 0) when no LF lies within the `n` bytes. The script reader's
// and the spool reader's windows are this rule on their window sizes.
bool line_in_window(const char* data, size_t n, std::string* line, size_t* used);

// The decimal number at the start of `text`: blanks skipped, then an optional
// sign and digits; 0 when no digit follows. Digits past the point where the
// value would exceed `cap` are read but no longer counted, so a huge number
// stays at its first digits instead of overflowing (the readers of the kit
// differ only in this cap).
constexpr long kNumberCap = 999999999999L;
long leading_number(const std::string& text, long cap = kNumberCap);

// The longest line from the other side that a program takes in memory (a
// reply, an overview line, a greeting, an id, a line WAIT or $INPUT looks
// at) unless a setting names another; lines of stored items stream to their
// file and have no limit. The bounds of such a setting.
constexpr long kDefaultLineMax = 1L << 20;
constexpr long kLeastLineMax = 1024;
constexpr long kMostLineMax = 1L << 30;
// A line-length setting's value: its number in bytes, 0 (or no number) the
// default, a value outside the bounds the nearest bound with `*warning`
// saying so ("Warning: maxLine: 5 is out of range; 1024 is taken"); empty
// otherwise.
long line_max_setting(const std::string& key, const std::string& value, std::string* warning);
// The message of a line from `whom` that went past `line_max` bytes, naming
// the setting `setting` that sets the bound.
std::string line_too_long(const std::string& whom, long line_max, const std::string& setting);

// The lines of `text` as a text file's reader gives them: split at each LF,
// a CR at the end of each line dropped; a last line without LF is a line
// too.
std::vector<std::string> text_lines(const std::string& text);

// What parse_number found.
enum class NumberText { kNumber, kNotANumber, kOutOfRange };
// The whole of `text` as a whole number in `base` (10 or 16): an optional
// sign, in base 16 an optional "0x", and at least one digit, nothing else
// (no blanks). kNumber with the
// value in `*out` when it lies within `min` and `max`; kNotANumber or
// kOutOfRange (however many digits) with `*out` untouched otherwise.
NumberText parse_number(const std::string& text, long min, long max, long* out, int base = 10);

// A line of a text that ends with a line holding a single full stop (NNTP,
// POP3), as the text reader gives it: a doubled leading full stop undone
// ("..x" gives ".x"). The end line itself is ".", never stored.
void undo_dot_stuffing(std::string* line);

// The reply code of a server line: blanks at its start dropped, the numeric
// value of the text up to its first blank or its end ("250" alone is 250).
int reply_code(const std::string& line);

}  // namespace plat

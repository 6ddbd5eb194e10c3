// The $-words: dates, times, text pieces, keys, file searches and entries.
//
// Each takes the session and the index of its own word (see DollarWord); a
// runner gathers the ones it has into its Dialect.
#pragma once

#include <cstddef>
#include <string>

#include "script/session.h"

// $DATE, $TODAY [+|- n]: the date n days off as YYMMDD / DDMONYY.
std::string dollar_date(Session& s, size_t* i);
std::string dollar_today(Session& s, size_t* i);
// $TIME [+|- seconds]: the time of day HH:MM:SS.
std::string dollar_time(Session& s, size_t* i);
// $TIME [HH:MM]: the time of day moved by a clock offset and rounded down
// to it (see time_after_clock_offset); without one, as $TIME.
std::string dollar_time_clock_offset(Session& s, size_t* i);
std::string dollar_errorlevel(Session& s, size_t* i);
// $INSTRING text part, $LEFT text n, $RIGHT text n.
std::string dollar_instring(Session& s, size_t* i);
std::string dollar_left(Session& s, size_t* i);
std::string dollar_right(Session& s, size_t* i);
// $INKEY prompt: a line typed at the keyboard.
std::string dollar_inkey(Session& s, size_t* i);
// $ENTRY file key: the text behind key in the first line that holds it.
std::string dollar_entry(Session& s, size_t* i);
// $FILE pattern var, $NEXTFILE var: size of the first / next match.
std::string dollar_file(Session& s, size_t* i);
std::string dollar_nextfile(Session& s, size_t* i);

// A line typed at the keyboard, echoed; "" when MAXWAIT seconds pass
// without a key (nothing more is echoed then), "\x1b" after ESC (the
// AUTOQUIT reaction has run, or the Break path where the dialect says so).
std::string read_key_line(Session& s);
// The text behind `key` in the first line of `file` that holds it (not in
// a comment, unless the dialect looks there too), blanks and a comment
// removed; "" when none does.
std::string read_entry(Session& s, const std::string& file, const std::string& key);

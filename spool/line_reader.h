// The line reader of outgoing files: one line through a 256-byte window.
#pragma once

#include <string>

#include "platform/file.h"

constexpr size_t kLineWindow = 256;

// Reads the next line of `f` (opened for byte access). Returns the number of
// bytes the line took from the file, its LF included (a CR before the LF is
// dropped from `*line`), and leaves the position behind the LF. Returns 0 with
// an empty line when no LF lies within the next 256 bytes (a longer line, or a
// last line without LF); the position is then behind the bytes read, and the
// file at its end when they were the last.
size_t file_get_line(plat::ByteFile& f, std::string* line);

// The same rule on bytes already read: the line at the start of `data`, of
// which `n` bytes are there (only the first 256 are looked at). Returns the
// bytes the line takes, its LF included, with `*line` as above; 0 with an
// empty line when no LF lies within them.
size_t window_line(const char* data, size_t n, std::string* line);

// Reads the next line of `f` whatever its length. Returns the bytes it took
// (its LF included; a last line without LF counts as a line, `*had_lf` then
// false), 0 at the end of the file. A CR before the LF is dropped from
// `*line`. For the senders, which must pass on every byte of a message.
size_t file_read_whole_line(plat::ByteFile& f, std::string* line, bool* had_lf);

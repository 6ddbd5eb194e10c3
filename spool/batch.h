// The rnews batches in spool and their list spool/active, as the news client
// writes them.
//
// A batch file is a run of entries: a 32-byte header ("#! rnews", a blank,
// the entry's byte count, blanks up to byte 31, a line feed) and exactly that
// many bytes of article. spool/active holds one line a batch: its name
// without extension, a tab, the group, a tab, "un" and a line feed.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kBatchHeaderBytes = 32;
constexpr const char* kActiveFile = "spool/active";

// The header of an entry of `count` bytes.
std::string batch_header(size_t count);

// Appends one entry (its header and `text`) at the end of the batch file
// `path`, which is created when missing. Returns 0, or the DOS error code;
// the file then holds what it held before (a file that was missing or empty
// is removed): an entry is there whole or not at all.
int batch_append(const std::string& path, const std::string& text);

// The active line of the batch `batch_name` ("n0007.msg" or "n0007") for
// `group`.
std::string active_line(const std::string& batch_name, const std::string& group);

// Appends `line` to `path` (spool/active), created when missing. Returns 0,
// or the DOS error code; the file then holds what it held before.
int active_append(const std::string& line, const std::string& path = kActiveFile);

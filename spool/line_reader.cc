/*
 * Reads lines from a byte file in blocks of up to 256 bytes. A block may run past the line, so
 * once an LF is found the position is set back to just behind it. file_get_line gives up after one
 * block, while file_read_whole_line goes on.
 */
#include "spool/line_reader.h"

#include "platform/text.h"

#include <cstring>

size_t window_line(const char* data, size_t n, std::string* line) {
  size_t used;
  plat::line_in_window(data, n > kLineWindow ? kLineWindow : n, line, &used);
  return used;
}

size_t file_get_line(plat::ByteFile& f, std::string* line) {
  line->clear();
  int64_t start = f.tell();
  char buf[kLineWindow];
  long got = f.read(buf, sizeof buf);
  if (got <= 0) return 0;
  size_t k = window_line(buf, static_cast<size_t>(got), line);
  if (k > 0) f.seek(start + static_cast<int64_t>(k));
  return k;
}

size_t file_read_whole_line(plat::ByteFile& f, std::string* line, bool* had_lf) {
  line->clear();
  *had_lf = false;
  int64_t start = f.tell();
  char buf[kLineWindow];
  size_t taken = 0;
  for (;;) {
    long got = f.read(buf, sizeof buf);
    if (got <= 0) break;
    const void* lf = std::memchr(buf, '\n', static_cast<size_t>(got));
    if (!lf) {
      line->append(buf, static_cast<size_t>(got));
      taken += static_cast<size_t>(got);
      continue;
    }
    size_t k = static_cast<size_t>(static_cast<const char*>(lf) - buf);
    line->append(buf, k);
    taken += k + 1;
    *had_lf = true;
    f.seek(start + static_cast<int64_t>(taken));
    break;
  }
  // The CR is dropped only now because it may end one block and its LF begin the next; the
  // returned count still includes both.
  if (*had_lf && !line->empty() && line->back() == '\r') line->pop_back();
  return taken;
}

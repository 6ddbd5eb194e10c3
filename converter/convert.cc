// How it works: the source is walked item by item (a batch entry, a whole
// mail file, or a binary record); each item is copied into a new outgoing
// file. The source is deleted only when every one of its bytes went into an
// outgoing file. A damaged item (its count runs past the end of the file)
// ends the walk: the items before it stay converted and the source is
// rewritten, through a temporary file and a rename, to hold the damaged rest,
// so nothing is lost and nothing is converted twice. When a file operation
// fails, the outgoing files already made from this source are removed again
// and the source stays as it was.
#include "converter/convert.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "spool/line_reader.h"

namespace {

// The source is read in blocks of this size; an item that fits is written
// from the window in one piece.
constexpr size_t kWindow = size_t{1} << 20;

// The count of a batch header: its number from the ninth character on
// (blanks skipped, then digits); 0 when no digit stands there.
long header_count(const std::string& line) {
  size_t i = line.find_first_not_of(' ', 8);
  if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
  return plat::leading_number(line.substr(i), 0x7FFFFFFFL);
}

// A window on the source file: the bytes from `base` on, read in large
// blocks. The file's own position is kept behind the bytes read.
class Window {
 public:
  Window(plat::ByteFile& f, int64_t length) : f_(f), length_(length) {
    // One window at a time: the buffer is made once and kept.
    static char* const buf = new char[kWindow];
    buf_ = buf;
  }

  // Makes the `n` bytes from `pos` on (n at most kWindow, and within the
  // file) available at data(pos); 0 or the DOS error code.
  int need(int64_t pos, size_t n) {
    if (pos >= base_ && pos + static_cast<int64_t>(n) <= base_ + static_cast<int64_t>(size_))
      return 0;
    if (pos >= base_ && pos <= base_ + static_cast<int64_t>(size_)) {
      size_t skip = static_cast<size_t>(pos - base_);
      std::memmove(buf_, buf_ + skip, size_ - skip);
      size_ -= skip;
    } else {
      if (int e = f_.seek(pos)) return e;
      size_ = 0;
    }
    base_ = pos;
    while (size_ < n) {
      int64_t left = length_ - (base_ + static_cast<int64_t>(size_));
      size_t want = kWindow - size_;
      if (left < static_cast<int64_t>(want)) want = static_cast<size_t>(left);
      long got = want > 0 ? f_.read(buf_ + size_, want) : 0;
      if (got <= 0) return plat::kDosReadFault;
      size_ += static_cast<size_t>(got);
    }
    return 0;
  }
  const char* data(int64_t pos) const { return buf_ + (pos - base_); }

  // Copies the `count` bytes from `pos` on into `dst`; 0 or the DOS error code.
  int copy(int64_t pos, int64_t count, plat::ByteFile& dst) {
    while (count > 0) {
      size_t piece = count > static_cast<int64_t>(kWindow) ? kWindow : static_cast<size_t>(count);
      if (int e = need(pos, piece)) return e;
      if (int e = dst.write(data(pos), piece)) return e;
      pos += static_cast<int64_t>(piece);
      count -= static_cast<int64_t>(piece);
    }
    return 0;
  }

 private:
  plat::ByteFile& f_;
  const int64_t length_;
  char* buf_;
  int64_t base_ = 0;
  size_t size_ = 0;
};

struct Walk {
  ConvState& state;
  const std::string& path;
  Window& src;
  std::vector<std::string> made;  // outgoing files made from this source

  void undo() {
    for (const std::string& name : made) plat::remove_file(spool_path(name));
  }

  // Writes the `count` bytes from `pos` on into a new outgoing file.
  bool write_item(int64_t pos, char prefix, int64_t count) {
    std::string name;
    plat::ByteFile out;
    int e = 0;
    SpoolName r = spool_create_free(state.counters, prefix, &name, &out, &e);
    std::string out_path = spool_path(name);
    if (r != SpoolName::kOk) {
      say(r == SpoolName::kCannotCreate ? "Cannot create " + out_path + ": " + describe_error(e)
          : r == SpoolName::kNoSpool    ? "Cannot write outgoing files: the directory spool is missing"
                                        : "Cannot write outgoing files: no free number left in spool");
      return false;
    }
    made.push_back(name);
    e = src.copy(pos, count, out);
    if (e == 0) e = out.close();
    if (e != 0) {
      say("Cannot write " + out_path + ": " + describe_error(e));
      return false;
    }
    return true;
  }

  // Rewrites the source to hold its bytes from `from` on.
  bool keep_tail(plat::ByteFile& file, int64_t from, int64_t length) {
    std::string tmp = path + ".$$$";
    plat::ByteFile out;
    int e = out.open(tmp, plat::FileMode::kWrite);
    if (e == 0) e = src.copy(from, length - from, out);
    if (e == 0) e = out.sync();
    if (e == 0) e = out.close();
    file.close();
    if (e == 0) e = plat::rename_file(tmp, path);
    if (e != 0) {
      plat::remove_file(tmp);
      say("Cannot keep the rest of " + path + ": " + describe_error(e));
      return false;
    }
    return true;
  }
};

}  // namespace

void say(const std::string& line) {
  plat::con_puts(line);
  plat::con_puts("\n");
  plat::con_flush();
}

std::string describe_error(int e) {
  switch (e) {
    case plat::kDosFileNotFound: return "file not found";
    case plat::kDosPathNotFound: return "path not found";
    case plat::kDosAccessDenied: return "access denied";
    case plat::kDosDiskFull: return "disk full";
    case plat::kDosReadFault: return "read error";
    case plat::kDosWriteFault: return "write error";
    default: return "DOS error " + std::to_string(e);
  }
}

ConvertResult convert_file(ConvState& state, const std::string& path, ConvertMode mode) {
  plat::ByteFile file;
  if (int e = file.open(path, plat::FileMode::kRead)) {
    say("Cannot open " + path + ": " + describe_error(e));
    return ConvertResult::kFailed;
  }
  const int64_t length = file.length();
  if (length < 0) {
    say("Cannot read " + path + ": " + describe_error(plat::kDosReadFault));
    return ConvertResult::kFailed;
  }
  Window src(file, length);
  Walk walk{state, path, src, {}};
  int64_t pos = 0;  // where the next item begins
  while (pos < length) {
    int64_t item_start = pos;
    int64_t left = length - pos;
    char prefix;
    int64_t count;
    if (mode == ConvertMode::kUnix) {
      // The first line, if its line end lies within the line window.
      size_t look = left < static_cast<int64_t>(kLineWindow) ? static_cast<size_t>(left) : kLineWindow;
      if (int e = src.need(pos, look)) {
        say("Cannot read " + path + ": " + describe_error(e));
        walk.undo();
        return ConvertResult::kFailed;
      }
      std::string line;
      size_t used = window_line(src.data(pos), look, &line);
      if (used > 0 && line.compare(0, 2, "#!") == 0) {
        prefix = 'n';
        count = header_count(line);
        pos += static_cast<int64_t>(used);
      } else {
        // Not a batch header (also a last line without a line end): the whole
        // file, from its first byte, is one mail message.
        prefix = 'm';
        count = length;
        item_start = pos = 0;
      }
    } else {
      if (left < 4) {
        // A broken length: kept as a damaged item.
        prefix = 'x';
        count = 4;
        pos = length;
      } else {
        if (int e = src.need(pos, 4)) {
          say("Cannot read " + path + ": " + describe_error(e));
          walk.undo();
          return ConvertResult::kFailed;
        }
        const unsigned char* len = reinterpret_cast<const unsigned char*>(src.data(pos));
        count = (int64_t{len[0]} << 24) | (len[1] << 16) | (len[2] << 8) | len[3];
        prefix = mode == ConvertMode::kBinaryNews ? 'n' : 'm';
        pos += 4;
      }
    }
    if (prefix == 'x' || pos + count > length) {
      say(path + ": the item at byte " + std::to_string(item_start) + " needs " +
          std::to_string(count) + " bytes, only " + std::to_string(length - pos) +
          " are left; " + std::to_string(length - item_start) + " bytes kept in " + path);
      if (!walk.keep_tail(file, item_start, length)) {
        walk.undo();
        return ConvertResult::kFailed;
      }
      return ConvertResult::kTailKept;
    }
    if (!walk.write_item(pos, prefix, count)) {
      walk.undo();
      return ConvertResult::kFailed;
    }
    pos += count;
  }
  file.close();
  if (int e = plat::remove_file(path)) {
    say("Cannot delete " + path + ": " + describe_error(e));
    walk.undo();
    return ConvertResult::kFailed;
  }
  return ConvertResult::kDone;
}

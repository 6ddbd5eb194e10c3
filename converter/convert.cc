// How it works: the source is walked item by item (a batch entry, a whole
// mail file, or a binary record); each item is copied into a new outgoing
// file under a temporary name, on the disk before the change counts. The
// source is deleted only when every one of its bytes went into an outgoing
// file. A damaged item (its count runs past the end of the file; in a batch, a header
// without a count or a count that does not end where the next header
// begins) ends the walk: the items before it are converted and the source is
// rewritten to hold the damaged rest, so nothing is lost and nothing is
// converted twice. The outgoing files, the removal or rewrite of the source
// (and, for a reply, the rewritten list) take effect together through one
// FileChange, so a kill at any moment repeats nothing. When a file
// operation fails, the temporary files are removed and the source stays.
#include "converter/convert.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "converter/messages.h"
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
  const std::string& shown;  // the source as messages show it
  Window& src;
  FileChange& change;

  // Writes the `count` bytes from `pos` on into a new outgoing file, under
  // a temporary name until the change is made.
  bool write_item(int64_t pos, char prefix, int64_t count) {
    std::string name;
    SpoolName r = spool_free_name(state.counters, prefix, &name);
    if (r != SpoolName::kOk) {
      say_failed(r == SpoolName::kNoSpool ? "Cannot write outgoing files: the directory spool is missing"
                                   : "Cannot write outgoing files: no free number left in spool");
      return false;
    }
    const std::string out_path = spool_path(name);
    const std::string tmp = out_path + ".$$$";
    plat::ByteFile out;
    if (int e = out.open(tmp, plat::FileMode::kWrite)) {
      say_failed("Cannot create " + out_path + ": " + describe_error(e));
      return false;
    }
    change.rename(tmp, out_path, "Cannot write " + out_path);
    ++(prefix == 'm' ? state.pending.mails : state.pending.articles);
    int e = src.copy(pos, count, out);
    if (e == 0) e = out.close();
    if (e != 0) {
      say_failed("Cannot write " + out_path + ": " + describe_error(e));
      return false;
    }
    return true;
  }

  // Writes the source's bytes from `from` on, to replace the source.
  bool keep_tail(int64_t from, int64_t length) {
    const std::string tmp = path + ".$$$";
    plat::ByteFile out;
    int e = out.open(tmp, plat::FileMode::kWrite);
    if (e == 0) e = src.copy(from, length - from, out);
    if (e == 0) e = out.close();
    if (e != 0) {
      out.close();
      plat::remove_file(tmp);
      say_failed("Cannot keep the rest of " + shown + ": " + describe_error(e));
      return false;
    }
    change.rename(tmp, path, "Cannot keep the rest of " + shown);
    return true;
  }
};

// Whether the `n` bytes at `p` begin a batch header ("#!").
bool starts_header(const char* p, int64_t n) { return n >= 2 && p[0] == '#' && p[1] == '!'; }

// The count of a batch header line: "#! rnews", blanks, digits. False when
// the line holds no count there.
bool batch_count(const std::string& line, int64_t* count) {
  if (line.compare(0, 8, "#! rnews") != 0) return false;
  size_t i = line.find_first_not_of(' ', 8);
  if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  *count = header_count(line);
  return true;
}

}  // namespace

std::string count_of(int n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string describe_counts(const ConvCounts& c) {
  if (c.mails == 0 && c.articles == 0) return "no outgoing file";
  std::string r;
  if (c.mails > 0) r = count_of(c.mails, "outgoing mail", "outgoing mails");
  if (c.mails > 0 && c.articles > 0) r += " and ";
  if (c.articles > 0) r += count_of(c.articles, "outgoing news file", "outgoing news files");
  return r;
}

ConvertResult prepare_conversion(ConvState& state, const std::string& path, ConvertMode mode,
                                 FileChange* change, const std::string& shown) {
  const std::string& name = shown.empty() ? path : shown;
  plat::ByteFile file;
  if (int e = file.open(path, plat::FileMode::kRead)) {
    say_failed("Cannot open " + name + ": " + describe_error(e));
    return ConvertResult::kFailed;
  }
  const int64_t length = file.length();
  if (length < 0) {
    say_failed("Cannot read " + name + ": " + describe_error(plat::kDosReadFault));
    return ConvertResult::kFailed;
  }
  Window src(file, length);
  Walk walk{state, path, name, src, *change};
  auto fail = [&] {
    file.close();
    change->discard();
    state.pending_dropped();
    return ConvertResult::kFailed;
  };
  auto read_error = [&](int e) {
    say_failed("Cannot read " + name + ": " + describe_error(e));
    return fail();
  };
  // In unix mode: whether the source is an rnews batch (it begins "#!").
  bool batch = false;
  if (mode == ConvertMode::kUnix && length > 0) {
    if (int e = src.need(0, length < 2 ? 1 : 2)) return read_error(e);
    batch = starts_header(src.data(0), length);
  }
  int64_t pos = 0;  // where the next item begins
  while (pos < length) {
    const int64_t item_start = pos;
    const int64_t left = length - pos;
    char prefix;
    int64_t count;
    std::string damage;  // why the item cannot be converted
    if (mode == ConvertMode::kUnix && !batch) {
      // The whole file is one mail message.
      prefix = 'm';
      count = length;
    } else if (mode == ConvertMode::kUnix) {
      prefix = 'n';
      count = 0;
      size_t look = left < static_cast<int64_t>(kLineWindow) ? static_cast<size_t>(left) : kLineWindow;
      if (int e = src.need(pos, look)) return read_error(e);
      std::string line;
      size_t used = window_line(src.data(pos), look, &line);
      if (used == 0) {
        damage = "the batch header at byte " + std::to_string(item_start) +
                 (left < static_cast<int64_t>(kLineWindow) ? " has no line end"
                                                           : " is longer than 255 characters");
      } else if (!batch_count(line, &count)) {
        damage = "the batch header at byte " + std::to_string(item_start) + " holds no article length";
      } else {
        pos += static_cast<int64_t>(used);
      }
    } else if (left < 4) {
      damage = "the record at byte " + std::to_string(item_start) + " has no whole length";
      prefix = 'x';
      count = 0;
    } else {
      if (int e = src.need(pos, 4)) return read_error(e);
      const unsigned char* len = reinterpret_cast<const unsigned char*>(src.data(pos));
      count = (int64_t{len[0]} << 24) | (len[1] << 16) | (len[2] << 8) | len[3];
      prefix = mode == ConvertMode::kBinaryNews ? 'n' : 'm';
      pos += 4;
    }
    if (damage.empty() && pos + count > length) {
      damage = "the item at byte " + std::to_string(item_start) + " needs " + std::to_string(count) +
               " bytes, only " + std::to_string(length - pos) + " are left";
    }
    const int64_t next = pos + count;
    if (damage.empty() && batch && next < length) {
      // An entry ends where the next header begins: anything else there
      // means its length is wrong (or bytes follow the last entry).
      size_t look = length - next < 2 ? 1 : 2;
      if (int e = src.need(next, look)) return read_error(e);
      if (!starts_header(src.data(next), length - next)) {
        damage = "the batch entry at byte " + std::to_string(item_start) + " (" + std::to_string(count) +
                 " bytes) is not followed by a batch header at byte " + std::to_string(next);
      }
    }
    if (!damage.empty()) {
      say_kept(name + ": " + damage + "; " + std::to_string(length - item_start) + " bytes kept in " + name);
      // Nothing to rewrite when no item came before it.
      if (item_start > 0 && !walk.keep_tail(item_start, length)) return fail();
      file.close();
      return ConvertResult::kTailKept;
    }
    if (count == 0) {
      say(name + ": the " + std::string(batch ? "batch entry" : "record") + " at byte " +
          std::to_string(item_start) + " is empty; no file written");
    } else if (!walk.write_item(pos, prefix, count)) {
      return fail();
    }
    pos = next;
  }
  file.close();
  change->remove(path, true, "Cannot delete " + name);
  return ConvertResult::kDone;
}

ConvertResult convert_file(ConvState& state, const std::string& path, ConvertMode mode) {
  FileChange change;
  ConvertResult r = prepare_conversion(state, path, mode, &change);
  if (r == ConvertResult::kFailed || change.empty()) return r;
  if (!change.commit()) {
    state.pending_dropped();
    return ConvertResult::kFailed;
  }
  state.pending_made();
  return r;
}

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
#include <vector>

#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "spool/line_reader.h"

namespace {

constexpr size_t kCopyPiece = 65536;

long header_count(const std::string& line) {
  size_t i = 8;  // the count starts at the ninth character
  while (i < line.size() && line[i] == ' ') ++i;
  long n = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
    if (n < 0x7FFFFFFFL / 10) n = n * 10 + (line[i] - '0');
    ++i;
  }
  return n;
}

// Copies `count` bytes from `src` into `dst`; 0 or the DOS error code.
int copy_bytes(plat::ByteFile& src, plat::ByteFile& dst, int64_t count) {
  static char buf[kCopyPiece];
  while (count > 0) {
    size_t piece = count > static_cast<int64_t>(kCopyPiece) ? kCopyPiece : static_cast<size_t>(count);
    long got = src.read(buf, piece);
    if (got != static_cast<long>(piece)) return plat::kDosReadFault;
    if (int e = dst.write(buf, piece)) return e;
    count -= static_cast<int64_t>(piece);
  }
  return 0;
}

struct Walk {
  ConvState& state;
  const std::string& path;
  std::vector<std::string> made;  // outgoing files made from this source

  void undo() {
    for (const std::string& name : made) plat::remove_file(spool_path(name));
  }

  // Writes the next `count` bytes of `src` into a new outgoing file.
  bool write_item(plat::ByteFile& src, char prefix, int64_t count) {
    std::string name;
    SpoolName r = spool_free_name(state.counters, prefix, &name);
    if (r != SpoolName::kOk) {
      say(r == SpoolName::kNoSpool ? "Cannot write outgoing files: the directory spool is missing"
                                   : "Cannot write outgoing files: no free number left in spool");
      return false;
    }
    plat::ByteFile out;
    std::string out_path = spool_path(name);
    if (int e = out.open(out_path, plat::FileMode::kWrite)) {
      say("Cannot create " + out_path + ": " + describe_error(e));
      return false;
    }
    made.push_back(name);
    int e = copy_bytes(src, out, count);
    if (e == 0) e = out.close();
    if (e != 0) {
      say("Cannot write " + out_path + ": " + describe_error(e));
      return false;
    }
    return true;
  }

  // Rewrites the source to hold its bytes from `from` on.
  bool keep_tail(plat::ByteFile& src, int64_t from, int64_t length) {
    std::string tmp = path + ".$$$";
    plat::ByteFile out;
    int e = out.open(tmp, plat::FileMode::kWrite);
    if (e == 0) e = src.seek(from);
    if (e == 0) e = copy_bytes(src, out, length - from);
    if (e == 0) e = out.sync();
    if (e == 0) e = out.close();
    src.close();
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
  plat::ByteFile src;
  if (int e = src.open(path, plat::FileMode::kRead)) {
    say("Cannot open " + path + ": " + describe_error(e));
    return ConvertResult::kFailed;
  }
  Walk walk{state, path, {}};
  const int64_t length = src.length();
  int64_t item_start = 0;
  for (;;) {
    item_start = src.tell();
    char prefix;
    int64_t count;
    if (mode == ConvertMode::kUnix) {
      std::string line;
      size_t used = file_get_line(src, &line);
      if (used == 0 && src.at_end() && src.tell() == item_start) break;  // the end
      if (used > 0 && line.compare(0, 2, "#!") == 0) {
        prefix = 'n';
        count = header_count(line);
      } else {
        // Not a batch header (also a last line without a line end): the whole
        // file, from its first byte, is one mail message.
        prefix = 'm';
        count = length;
        item_start = 0;
        src.seek(0);
      }
    } else {
      unsigned char len[4];
      long got = src.read(len, 4);
      if (got == 0) break;
      if (got < 4) {
        count = 4;  // a broken length: kept as a damaged item
        prefix = 'x';
      } else {
        count = (int64_t{len[0]} << 24) | (len[1] << 16) | (len[2] << 8) | len[3];
        prefix = mode == ConvertMode::kBinaryNews ? 'n' : 'm';
      }
    }
    if (prefix == 'x' || src.tell() + count > length) {
      say(path + ": the item at byte " + std::to_string(item_start) + " needs " +
          std::to_string(count) + " bytes, only " + std::to_string(length - src.tell()) +
          " are left; " + std::to_string(length - item_start) + " bytes kept in " + path);
      if (!walk.keep_tail(src, item_start, length)) {
        walk.undo();
        return ConvertResult::kFailed;
      }
      return ConvertResult::kTailKept;
    }
    if (!walk.write_item(src, prefix, count)) {
      walk.undo();
      return ConvertResult::kFailed;
    }
    if (prefix == 'm' && mode == ConvertMode::kUnix) src.seek(length);
    if (src.tell() >= length && mode != ConvertMode::kUnix) break;
  }
  src.close();
  if (int e = plat::remove_file(path)) {
    say("Cannot delete " + path + ": " + describe_error(e));
    walk.undo();
    return ConvertResult::kFailed;
  }
  return ConvertResult::kDone;
}

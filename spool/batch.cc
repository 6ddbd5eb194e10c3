#include "spool/batch.h"

#include "platform/file.h"

namespace {

// Appends `bytes` to `path` whole or not at all.
int append_whole(const std::string& path, const std::string& bytes) {
  plat::ByteFile f;
  int e = f.open(path, plat::FileMode::kCreateUpdate);
  if (e != 0) return e;
  int64_t end = f.length();
  e = end < 0 ? 1 : f.seek(end);
  if (e == 0) e = f.write(bytes);
  if (e == 0) e = f.flush();
  int closed = f.close();
  if (e == 0) return closed;
  // What reached the file of a failed write is cut off again, through a
  // fresh handle: the failed one may still hold bytes it could not write.
  if (end <= 0) {
    plat::remove_file(path);
  } else {
    plat::ByteFile again;
    if (again.open(path, plat::FileMode::kUpdate) == 0) {
      again.set_length(end);
      again.close();
    }
  }
  return e;
}

}  // namespace

std::string batch_header(size_t count) {
  std::string header = "#! rnews " + std::to_string(count);
  header.resize(kBatchHeaderBytes - 1, ' ');
  return header + '\n';
}

int batch_append(const std::string& path, const std::string& text) {
  return append_whole(path, batch_header(text.size()) + text);
}

std::string active_line(const std::string& batch_name, const std::string& group) {
  return batch_name.substr(0, batch_name.find('.')) + "\t" + group + "\tun\n";
}

int active_append(const std::string& line, const std::string& path) {
  return append_whole(path, line);
}

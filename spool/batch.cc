#include "spool/batch.h"

#include <cstdio>

#include "platform/file.h"
#include "platform/text.h"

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

size_t header_bytes(HeaderForm form) {
  return form == HeaderForm::kPadded ? kBatchHeaderBytes : kTenDigitHeaderBytes;
}

std::string batch_header(size_t count, HeaderForm form) {
  if (form == HeaderForm::kPadded) return batch_header(count);
  char h[32];
  std::snprintf(h, sizeof h, "#! rnews %010lu\n", static_cast<unsigned long>(count));
  return h;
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

long highest_listed_batch() {
  long highest = 0;
  // Only a regular file is read (a device would never end).
  std::FILE* f = plat::file_size(kActiveFile) > 0 ? plat::open_text(kActiveFile) : nullptr;
  if (!f) return 0;
  std::string line;
  while (plat::read_text_line(f, &line)) {
    if (line.size() < 5 || (line[0] != 'n' && line[0] != 'N')) continue;
    long n = plat::leading_number(line.substr(1, 4));
    if (n > highest) highest = n;
  }
  std::fclose(f);
  return highest;
}

bool active_lists(const std::string& line) {
  std::string want = line.substr(0, line.size() - 1);  // without its LF
  std::FILE* f = plat::file_size(kActiveFile) > 0 ? plat::open_text(kActiveFile) : nullptr;
  if (!f) return false;
  std::string l;
  bool found = false;
  while (!found && plat::read_text_line(f, &l)) found = l == want;
  std::fclose(f);
  return found;
}

void active_cut_back(int64_t length, const std::string& path) {
  if (length <= 0) {
    // It was missing or empty (or is no regular file, which stays).
    if (plat::file_size(path) >= 0) plat::remove_file(path);
    return;
  }
  plat::ByteFile active;
  if (active.open(path, plat::FileMode::kUpdate) == 0) {
    active.set_length(length);
    active.close();
  }
}

int BatchWriter::begin_entry() {
  if (!file_.is_open()) {
    if (int e = file_.open(path_, plat::FileMode::kWrite)) return e;
    entries_ = 0;
  }
  error_ = 0;
  entry_bytes_ = 0;
  entry_start_ = file_.tell();
  // A header that names no size: a reader that met it would stop there.
  if ((error_ = file_.write(std::string(header_bytes(form_) - 1, ' ') + "\n")) != 0) cut_back();
  return error_;
}

int BatchWriter::add(const char* data, size_t n) {
  if (error_ != 0 || entry_start_ < 0) return error_;
  if ((error_ = file_.write(data, n)) != 0) {
    cut_back();
    return error_;
  }
  entry_bytes_ += static_cast<int64_t>(n);
  return 0;
}

int BatchWriter::end_entry() {
  if (error_ != 0 || entry_start_ < 0) return error_ ? error_ : 1;
  int64_t end = entry_start_ + static_cast<int64_t>(header_bytes(form_)) + entry_bytes_;
  int e = file_.seek(entry_start_);
  if (e == 0) e = file_.write(batch_header(static_cast<size_t>(entry_bytes_), form_));
  if (e == 0) e = file_.seek(end);
  if (e == 0) e = file_.flush();
  if (e != 0) {
    error_ = e;
    cut_back();
    return e;
  }
  entry_start_ = -1;
  ++entries_;
  return 0;
}

void BatchWriter::drop_entry() {
  if (entry_start_ >= 0) cut_back();
  error_ = 0;
}

void BatchWriter::cut_back() {
  // Through a fresh handle: the failed one may still hold bytes it could
  // not write.
  int64_t start = entry_start_;
  entry_start_ = -1;
  entry_bytes_ = 0;
  file_.close();
  if (file_.open(path_, plat::FileMode::kUpdate) != 0 || file_.set_length(start) != 0) {
    // The batch cannot be mended: none of it counts.
    file_.close();
    plat::remove_file(path_);
    entries_ = 0;
  }
}

int BatchWriter::finish() {
  int e = file_.sync();
  int closed = file_.close();
  return e != 0 ? e : closed;
}

void BatchWriter::discard() {
  if (file_.is_open()) file_.close();
  entry_start_ = -1;
  entries_ = 0;
  if (plat::file_exists(path_)) plat::remove_file(path_);
}

void drop_unfinished_batch() {
  if (plat::file_exists(kBatchInProgress)) plat::remove_file(kBatchInProgress);
}

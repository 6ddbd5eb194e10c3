/*
 * Does file work under DOS-style names through POSIX and C library calls. Names are first turned
 * into real paths by resolve_existing or name_for_create, and most failures come back as DOS error
 * codes. ByteFile sends its reads, writes and flushes through env(), while opening and positioning
 * go straight to the C library. AtomicFile fills a temporary ByteFile, and its commit syncs,
 * closes and renames it in that order. Code here that adds or drops a directory entry reports it
 * to note_dir_changed, the added name before the removed one.
 */
#include "platform/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos_error.h"
#include "platform/env.h"
#include "platform/names.h"

namespace plat {

namespace {

std::string base_of(const std::string& path) {
  std::string dir, base;
  split_name(path, &dir, &base);
  return base;
}

// The permission bits a new file gets from the process's file mode mask.
mode_t default_mode() {
  // The mask can only be read by setting it, so it is zeroed and put back at once. A mask of 022
  // gives 0666 & ~022 = 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The permission bits of the regular file at `path`; false when there is none.
bool mode_of(const std::string& path, mode_t* mode) {
  struct stat st;
  // On false `*mode` is left unset, so a caller must supply its own value.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *mode = st.st_mode & 07777;
  return true;
}

}  // namespace

ByteFile::~ByteFile() { close(); }

// The member defaults are in place before the assignment runs, so its close() finds a null `f_`
// and does nothing.
ByteFile::ByteFile(ByteFile&& o) noexcept { *this = std::move(o); }

ByteFile& ByteFile::operator=(ByteFile&& o) noexcept {
  if (this != &o) {
    close();
    // The source is left with a null stream, so only one object ever closes it.
    f_ = std::exchange(o.f_, nullptr);
    path_ = std::move(o.path_);
    at_end_ = o.at_end_;
    read_error_ = o.read_error_;
    last_was_write_ = o.last_was_write_;
    last_was_read_ = o.last_was_read_;
  }
  return *this;
}

int ByteFile::open(const std::string& name, FileMode mode) {
  // An object can be opened again: the earlier stream is closed first, even when the new open then
  // fails.
  close();
  const char* how = "rb";
  std::string path;
  switch (mode) {
    case FileMode::kRead: path = resolve_existing(name); how = "rb"; break;
    case FileMode::kUpdate: path = resolve_existing(name); how = "r+b"; break;
    case FileMode::kWrite: path = name_for_create(name); how = "wb"; break;
    case FileMode::kAppend: path = name_for_create(name); how = "ab"; break;
    case FileMode::kCreateUpdate: path = name_for_create(name); how = "r+b"; break;
  }
  if (path.empty()) return kDosFileNotFound;
  bool creating = mode != FileMode::kRead && mode != FileMode::kUpdate;
  // Asked before fopen, because afterwards the file exists either way and a new entry could not be
  // told from an old one.
  bool existed = creating && ::access(path.c_str(), F_OK) == 0;
  std::FILE* f = std::fopen(path.c_str(), how);
  // "r+b" comes first because "w+b" would empty a file that is present; only a missing file falls
  // through to it.
  if (!f && mode == FileMode::kCreateUpdate && errno == ENOENT)
    f = std::fopen(path.c_str(), "w+b");
  if (!f) return dos_error_from_errno();
  struct stat st;
  // fopen can succeed on a directory in read mode, so the open stream is checked as well.
  if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return kDosAccessDenied;
  }
  if (mode == FileMode::kCreateUpdate) std::fseek(f, 0, SEEK_END);
  if (creating && !existed) note_dir_changed(path, base_of(path), "");
  f_ = f;
  path_ = path;
  at_end_ = false;
  read_error_ = 0;
  last_was_read_ = last_was_write_ = false;
  return 0;
}

// C streams need a positioning call between a write and a read.
void ByteFile::prepare_read() {
  // A move by 0 keeps the position, and it is made only on a change of direction, so a run of
  // reads keeps its buffer.
  if (last_was_write_) std::fseek(f_, 0, SEEK_CUR);
  last_was_write_ = false;
  last_was_read_ = true;
}

void ByteFile::prepare_write() {
  if (last_was_read_) std::fseek(f_, 0, SEEK_CUR);
  last_was_read_ = false;
  last_was_write_ = true;
}

long ByteFile::read(void* buf, size_t n) {
  if (!f_) return -1;
  prepare_read();
  size_t got = 0;
  if (int e = env().file_read(f_, path_, buf, n, &got)) {
    // Stays set through later good reads and seeks; only the next successful open resets it.
    read_error_ = e;
    return -1;
  }
  if (got < n) {
    at_end_ = true;
    // Drops the stream's own end mark, so a later read tries the file again; `at_end_` keeps the
    // state for callers.
    std::clearerr(f_);
  }
  return static_cast<long>(got);
}

int ByteFile::write(const void* buf, size_t n) {
  if (!f_) return kDosInvalidHandle;
  prepare_write();
  return env().file_write(f_, path_, buf, n);
}

int ByteFile::seek(int64_t pos) {
  if (!f_) return kDosInvalidHandle;
  if (std::fseek(f_, static_cast<long>(pos), SEEK_SET) != 0) return dos_error_from_errno();
  // The fseek above already serves as the positioning call, so either a read or a write may follow
  // directly.
  last_was_read_ = last_was_write_ = false;
  at_end_ = false;
  return 0;
}

int64_t ByteFile::tell() { return f_ ? std::ftell(f_) : -1; }

int64_t ByteFile::length() {
  if (!f_) return -1;
  // Buffered bytes are not in the size fstat gives: with 100 written out and 20 appended in the
  // buffer, it would say 100.
  std::fflush(f_);
  struct stat st;
  if (::fstat(fileno(f_), &st) != 0) return -1;
  return st.st_size;
}

int ByteFile::set_length(int64_t len) {
  if (!f_) return kDosInvalidHandle;
  // Bytes still buffered would otherwise reach the file after the cut and could lengthen it again.
  if (int e = env().file_flush(f_, path_, false)) return e;
  if (::ftruncate(fileno(f_), static_cast<off_t>(len)) != 0) return dos_error_from_errno();
  return seek(len);
}

int ByteFile::flush() {
  if (!f_) return kDosInvalidHandle;
  return env().file_flush(f_, path_, false);
}

int ByteFile::sync() {
  if (!f_) return kDosInvalidHandle;
  return env().file_flush(f_, path_, true);
}

int ByteFile::close() {
  if (!f_) return 0;
  // The stream is closed even when this flush fails, and the flush error takes precedence over one
  // from fclose.
  int e = env().file_flush(f_, path_, false);
  if (std::fclose(f_) != 0 && !e) e = dos_error_from_errno();
  f_ = nullptr;
  return e;
}

bool read_text_line(std::FILE* f, std::string* line) {
  line->clear();
  char buf[4096];
  bool any = false;
  while (std::fgets(buf, sizeof buf, f)) {
    any = true;
    size_t n = std::strlen(buf);
    line->append(buf, n);
    // A line longer than the buffer comes in pieces of up to 4095 bytes, and only the last piece
    // ends in LF.
    if (n && buf[n - 1] == '\n') break;
  }
  if (!any) return false;
  if (!line->empty() && line->back() == '\n') line->pop_back();
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

std::FILE* open_text(const std::string& name) {
  std::string path = resolve_existing(name);
  if (path.empty() || dir_exists(path)) return nullptr;
  return std::fopen(path.c_str(), "rb");
}

bool read_file(const std::string& name, std::string* content) {
  content->clear();
  std::FILE* f = open_text(name);
  if (!f) return false;
  char buf[8192];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) content->append(buf, got);
  // fread returns 0 both at the end and on an error; ferror tells them apart, and a partial
  // content is dropped.
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) content->clear();
  return ok;
}

AtomicFile::AtomicFile(const std::string& name, const std::string& temp, NewFile new_file)
    : name_(name), temp_(temp.empty() ? name + ".$$$" : temp), new_file_(new_file) {}

AtomicFile::~AtomicFile() { abandon(); }

int AtomicFile::open() {
  mode_t mode;
  if (!mode_of(resolve_existing(name_), &mode)) mode = new_file_ == NewFile::kPrivate ? 0600 : default_mode();
  mode_ = mode;
  error_ = file_.open(temp_, FileMode::kWrite);
  // Owner only while it is written: it may replace a private file.
  if (error_ == 0 && ::chmod(file_.path().c_str(), 0600) != 0) error_ = dos_error_from_errno();
  // The chmod can fail with the file already open, so it is closed before the removal.
  if (error_ != 0) {
    file_.close();
    remove_file(temp_);  // one a run left behind
  }
  return error_;
}

int AtomicFile::write(const void* buf, size_t n) {
  // The first error sticks: later writes are skipped and return it.
  if (error_ == 0) error_ = file_.is_open() ? file_.write(buf, n) : kDosInvalidHandle;
  return error_;
}

int AtomicFile::commit() {
  if (!file_.is_open()) return error_ ? error_ : kDosInvalidHandle;
  int e = error_;
  // The bytes must be on the disk before the rename, or a crash could leave `name` pointing at
  // incomplete content.
  if (e == 0) e = file_.sync();
  std::string written = file_.path();
  int closed = file_.close();
  if (e == 0) e = closed;
  if (e == 0 && ::chmod(written.c_str(), static_cast<mode_t>(mode_)) != 0) e = dos_error_from_errno();
  if (e == 0) e = rename_file(temp_, name_);
  if (e != 0) {
    remove_file(temp_);
    error_ = e;
  }
  return e;
}

void AtomicFile::abandon() {
  // After a commit the file is closed, so the destructor's call does nothing.
  if (!file_.is_open()) return;
  file_.close();
  remove_file(temp_);
}

int replace_file(const std::string& name, const std::string& content, const std::string& temp,
                 NewFile new_file) {
  AtomicFile f(name, temp, new_file);
  int e = f.open();
  if (e == 0) e = f.write(content);
  if (e == 0) e = f.commit();
  return e;
}

int sync_disk() { return env().disk_sync(); }

int remove_file(const std::string& name) {
  std::string path = resolve_existing(name);
  if (int e = env().path_remove(path)) return e;
  note_dir_changed(path, "", base_of(path));
  return 0;
}

int rename_file(const std::string& from, const std::string& to) {
  std::string src = resolve_existing(from);
  std::string dst = name_for_create(to);
  bool existed = ::access(dst.c_str(), F_OK) == 0;
  // A file that takes another's place takes its mode too: a private
  // settings file stays private whoever rewrites it.
  mode_t mode;
  // Done before the rename, so the content never appears under `to` with wider bits: a 0644 source
  // replacing a 0600 file becomes 0600 first.
  if (mode_of(dst, &mode) && ::chmod(src.c_str(), mode) != 0) return dos_error_from_errno();
  if (int e = env().path_rename(src, dst)) return e;
  note_dir_changed(src, "", base_of(src));
  // A replaced name was in the directory already, so only a new one is reported.
  if (!existed) note_dir_changed(dst, base_of(dst), "");
  return 0;
}

int make_dir(const std::string& name) {
  std::string path = name_for_create(name);
  if (::mkdir(path.c_str(), 0777) != 0) return dos_error_from_errno();
  note_dir_changed(path, base_of(path), "");
  return 0;
}

// An empty file has size 0 and so counts as existing.
bool file_exists(const std::string& name) { return file_size(name) >= 0; }

bool dir_exists(const std::string& name) {
  struct stat st;
  std::string path = resolve_existing(name);
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t file_size(const std::string& name) {
  struct stat st;
  std::string path = resolve_existing(name);
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

int64_t file_modified(const std::string& name) {
  struct stat st;
  std::string path = resolve_existing(name);
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool readable_by_others(const std::string& name) {
  struct stat st;
  std::string path = resolve_existing(name);
  if (::stat(path.c_str(), &st) != 0) return false;
  // Group or other read is enough: 0640 gives true, 0600 false.
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace plat

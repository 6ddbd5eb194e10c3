// Files opened by DOS-style names, with the byte-access behaviour the spool
// readers rely on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

enum class FileMode {
  kRead,          // existing file, reading only
  kWrite,         // created or emptied, writing only
  kAppend,        // created when missing, every write goes to the end
  kUpdate,        // existing file, read and write, position 0
  kCreateUpdate,  // created when missing (kept when present), read and write,
                  // positioned at the end
};

// A file opened for byte access. Reads are buffered.
//
// End of file follows the DOS readers: the file is at its end only after a
// read that got fewer bytes than it asked for; setting the position clears
// that state. So a read that takes exactly the bytes left does not put the
// file at its end.
class ByteFile {
 public:
  ByteFile() = default;
  ~ByteFile();
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;
  ByteFile(ByteFile&& other) noexcept;
  ByteFile& operator=(ByteFile&& other) noexcept;

  // Opens `name` (see names.h for how the name is found or created).
  // Returns 0, or the DOS error code; the file is then not open.
  int open(const std::string& name, FileMode mode);
  bool is_open() const { return f_ != nullptr; }
  // The path the file was opened under.
  const std::string& path() const { return path_; }

  // Reads up to `n` bytes; returns the number read (0 at the end, -1 on an
  // error). A short read puts the file at its end.
  long read(void* buf, size_t n);
  // The DOS error code of a read that failed since the file was opened; 0
  // when none did. A reader that stops at -1 as at the end tells the two
  // apart by it.
  int read_error() const { return read_error_; }
  // Writes all `n` bytes; returns 0 or the DOS error code.
  int write(const void* buf, size_t n);
  int write(const std::string& s) { return write(s.data(), s.size()); }
  // Sets the position from the start; returns 0 or the DOS error code.
  int seek(int64_t pos);
  int64_t tell();
  // Length in bytes, or -1.
  int64_t length();
  bool at_end() const { return at_end_; }
  // Makes `len` the file's length; returns 0 or the DOS error code.
  int set_length(int64_t len);
  // Writes buffered bytes to the system; 0 or the DOS error code.
  int flush();
  // Flushes and waits until the bytes are on the disk; 0 or the DOS error code.
  int sync();
  // Flushes and closes; 0 or the DOS error code of the last flush.
  int close();

 private:
  std::FILE* f_ = nullptr;
  std::string path_;
  bool at_end_ = false;
  int read_error_ = 0;
  bool last_was_write_ = false;
  bool last_was_read_ = false;
  void prepare_read();
  void prepare_write();
};

// Reads one line of a text file (ended by LF, a CR before it removed).
// Returns false at the end of the file when no byte was left. A last line
// without LF is returned as a line.
bool read_text_line(std::FILE* f, std::string* line);

// Opens a text file for reading by a DOS-style name; nullptr when it cannot.
std::FILE* open_text(const std::string& name);

// The mode a file gets when it is created by a replacement (a file it
// replaces gives its own mode).
enum class NewFile {
  kUsual,    // as the process's file mode mask allows
  kPrivate,  // readable and writable by its owner only (it holds a password)
};

// A file that replaces `name` whole or not at all: the bytes go to a
// temporary file ("name.$$$" unless another is named), and commit() puts
// them on the disk and renames the temporary file over `name`. Until then
// `name` stands as it was; a writer given up (abandon(), a failed commit,
// or destruction before commit) leaves no temporary file behind. The new
// file keeps the permission bits of the one it replaces (or, when there is
// none, gets those of `new_file`); the temporary file is readable by its
// owner only until the rename.
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& name, const std::string& temp = std::string(),
                      NewFile new_file = NewFile::kUsual);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file; 0 or the DOS error code.
  int open();
  bool is_open() const { return file_.is_open(); }
  // Writes all bytes; 0 or the DOS error code (remembered: commit() then
  // fails with it).
  int write(const void* buf, size_t n);
  int write(const std::string& s) { return write(s.data(), s.size()); }
  // Flushes to the disk and renames over `name`: 0, or the DOS error code
  // (the old file then stands and the temporary file is gone).
  int commit();
  // Gives the new file up: the temporary file is removed.
  void abandon();
  const std::string& temp_name() const { return temp_; }

 private:
  std::string name_, temp_;
  NewFile new_file_;
  unsigned mode_ = 0644;  // of the file when it takes its name
  ByteFile file_;
  int error_ = 0;
};

// The whole file `name` as it stands, byte for byte, in `*content`. False
// when it cannot be read (`*content` then empty).
bool read_file(const std::string& name, std::string* content);

// Whole-file helpers. Each returns 0 or the DOS error code.
// Writes `content` as the file `name` through an AtomicFile (its temporary
// file "name.$$$" unless `temp` names another): a failure leaves the old
// file (or none) as it was; the mode as for AtomicFile.
int replace_file(const std::string& name, const std::string& content,
                 const std::string& temp = std::string(), NewFile new_file = NewFile::kUsual);
int remove_file(const std::string& name);
// Waits until everything written so far to the file system of the current
// directory is on the disk: one wait for many files, where syncing each
// would cost a disk flush apiece. 0 or the DOS error code.
int sync_disk();
// Renames `from` to `to`; a file `to` that is replaced gives `from` its
// permission bits first.
int rename_file(const std::string& from, const std::string& to);
int make_dir(const std::string& name);
bool file_exists(const std::string& name);  // a regular file
bool dir_exists(const std::string& name);
// Size of a regular file, -1 when there is none.
int64_t file_size(const std::string& name);
// When a regular file was last written, in nanoseconds since 1970; -1 when
// there is none.
int64_t file_modified(const std::string& name);
// Whether others than the owner may read the file.
bool readable_by_others(const std::string& name);

}  // namespace plat

// How it works: libzip calls one function with a command for every step
// (ZIP_SOURCE_OPEN, READ, SEEK, ... and, for an archive being written,
// BEGIN_WRITE, WRITE, SEEK_WRITE, COMMIT_WRITE or ROLLBACK_WRITE). Each
// command is one call of a plat::ByteFile, and a failure is kept as a libzip
// error (for its messages) and as the DOS error code (for the converter's).
#include "converter/zip_file_source.h"

#include <cerrno>

#include "platform/dos_error.h"
#include "platform/file.h"

namespace {

struct FileSource {
  std::string path;
  bool writing = false;
  int* dos_error = nullptr;  // writing only
  plat::ByteFile file;
  zip_error_t error;

  ~FileSource() { zip_error_fini(&error); }

  zip_int64_t fail(int zip_code, int dos) {
    zip_error_set(&error, zip_code, dos == plat::kDosDiskFull ? ENOSPC : EIO);
    if (dos_error && *dos_error == 0) *dos_error = dos;
    return -1;
  }

  // The new position for a ZIP_SOURCE_SEEK or SEEK_WRITE in `data`.
  zip_int64_t seek(void* data, zip_uint64_t len) {
    zip_int64_t at = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(file.tell()),
                                                    static_cast<zip_uint64_t>(file.length()), data, len,
                                                    &error);
    if (at < 0) return -1;
    if (int e = file.seek(at)) return fail(ZIP_ER_SEEK, e);
    return 0;
  }

  zip_int64_t run(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return writing ? ZIP_SOURCE_SUPPORTS_WRITABLE : ZIP_SOURCE_SUPPORTS_SEEKABLE;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, len);
      case ZIP_SOURCE_STAT: {
        // A new archive has nothing to read; libzip knows a missing file by
        // a read error of ENOENT.
        int64_t size = writing ? -1 : plat::file_size(path);
        if (size < 0) {
          zip_error_set(&error, ZIP_ER_READ, ENOENT);
          return -1;
        }
        zip_stat_t* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(size);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
        if (int e = file.open(path, plat::FileMode::kRead)) return fail(ZIP_ER_OPEN, e);
        return 0;
      case ZIP_SOURCE_READ: {
        long n = file.read(data, static_cast<size_t>(len));
        if (n < 0) return fail(ZIP_ER_READ, plat::kDosReadFault);
        return n;
      }
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_SEEK_WRITE:
        return seek(data, len);
      case ZIP_SOURCE_TELL:
      case ZIP_SOURCE_TELL_WRITE:
        return file.tell();
      case ZIP_SOURCE_CLOSE:
        file.close();
        return 0;
      case ZIP_SOURCE_BEGIN_WRITE:
        if (int e = file.open(path, plat::FileMode::kWrite)) return fail(ZIP_ER_OPEN, e);
        return 0;
      case ZIP_SOURCE_WRITE:
        if (int e = file.write(data, static_cast<size_t>(len))) return fail(ZIP_ER_WRITE, e);
        return static_cast<zip_int64_t>(len);
      case ZIP_SOURCE_COMMIT_WRITE: {
        int e = file.sync();
        int closed = file.close();
        if (e == 0) e = closed;
        if (e != 0) {
          plat::remove_file(path);
          return fail(ZIP_ER_WRITE, e);
        }
        return 0;
      }
      case ZIP_SOURCE_ROLLBACK_WRITE:
        file.close();
        plat::remove_file(path);
        return 0;
      case ZIP_SOURCE_REMOVE:
        if (int e = plat::remove_file(path)) return fail(ZIP_ER_REMOVE, e);
        return 0;
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  return static_cast<FileSource*>(self)->run(data, len, cmd);
}

zip_source_t* make_source(FileSource* s, zip_error_t* error) {
  zip_error_init(&s->error);
  zip_source_t* source = zip_source_function_create(callback, s, error);
  if (!source) delete s;
  return source;
}

}  // namespace

zip_source_t* zip_reading_source(const std::string& path, zip_error_t* error) {
  FileSource* s = new FileSource;
  s->path = path;
  return make_source(s, error);
}

zip_source_t* zip_writing_source(const std::string& path, int* dos_error, zip_error_t* error) {
  FileSource* s = new FileSource;
  s->path = path;
  s->writing = true;
  s->dos_error = dos_error;
  *dos_error = 0;
  return make_source(s, error);
}

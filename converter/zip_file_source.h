// libzip sources over the kit's files (platform/file.h), so that a packet is
// read and written through the environment like every other file: a test's
// full disk, failing read or kill reaches the zip too.
#pragma once

#include <zip.h>

#include <string>

// A source that reads the existing file `path`; nullptr with `*error` set
// when it cannot be made. Owned by the archive opened on it (or freed with
// zip_source_free when the open fails).
zip_source_t* zip_reading_source(const std::string& path, zip_error_t* error);

// A source for a new archive to be written as `path`: libzip writes it in
// place when the archive is closed, the bytes synced to the disk before the
// write counts as done; a write that fails or is given up removes the file.
// `*dos_error` (live while the source is) receives the DOS error code of a
// file operation that failed, 0 otherwise.
zip_source_t* zip_writing_source(const std::string& path, int* dos_error, zip_error_t* error);

// The rnews batches in spool and their list spool/active, as the news client
// writes them.
//
// A batch file is a run of entries: a 32-byte header ("#! rnews", a blank,
// the entry's byte count, blanks up to byte 31, a line feed) and exactly that
// many bytes of article. spool/active holds one line a batch: its name
// without extension, a tab, the group, a tab, "un" and a line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/file.h"

constexpr size_t kBatchHeaderBytes = 32;
constexpr const char* kActiveFile = "spool/active";
// The batch of the group being fetched, until the group is over.
constexpr const char* kBatchInProgress = "spool/news.$$$";

// The header of an entry of `count` bytes.
std::string batch_header(size_t count);

// The two forms of an entry's header: zm_nntp's, padded to kBatchHeaderBytes,
// and zm_nntpx's, "#! rnews " and ten digits (20 bytes).
enum class HeaderForm { kPadded, kTenDigits };
constexpr size_t kTenDigitHeaderBytes = 20;
size_t header_bytes(HeaderForm form);
std::string batch_header(size_t count, HeaderForm form);

// Appends one entry (its header and `text`) at the end of the batch file
// `path`, which is created when missing. Returns 0, or the DOS error code;
// the file then holds what it held before (a file that was missing or empty
// is removed): an entry is there whole or not at all.
int batch_append(const std::string& path, const std::string& text);

// The active line of the batch `batch_name` ("n0007.msg" or "n0007") for
// `group`.
std::string active_line(const std::string& batch_name, const std::string& group);

// Appends `line` to `path` (spool/active), created when missing. Returns 0,
// or the DOS error code; the file then holds what it held before.
int active_append(const std::string& line, const std::string& path = kActiveFile);

// The highest batch number spool/active names (0 when none): a number is
// never used twice, even for a batch whose file is gone.
long highest_listed_batch();

// Whether spool/active holds `line` (an active line with its LF).
bool active_lists(const std::string& line);

// Cuts `path` (spool/active) back to `length` bytes, as it was before a
// line was appended (a length of 0 or less: it was missing or empty, and
// goes).
void active_cut_back(int64_t length, const std::string& path = kActiveFile);

// The batch of one group while it is fetched, written entry by entry
// without holding an article in memory: each entry's header is reserved,
// its text streamed behind it, and the header written back once the text is
// complete. A failed write or an entry given up is cut off again, so the
// file holds whole entries only. The batch lives under a temporary name
// until commit() gives it its own: a run that is killed leaves it there,
// and the next run drops it (the group's pointer was not saved either, so
// its articles are fetched again, once).
class BatchWriter {
 public:
  // Writes under `path`, its headers in `form`.
  explicit BatchWriter(std::string path = kBatchInProgress, HeaderForm form = HeaderForm::kPadded)
      : path_(std::move(path)), form_(form) {}
  ~BatchWriter() { discard(); }
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Starts an entry (the batch file is created afresh on the first). 0 or
  // the DOS error code (nothing is then left of the entry).
  int begin_entry();
  // Adds text to the entry. 0 or the DOS error code; after a failure the
  // entry is cut off and every further add returns the same code.
  int add(const char* data, size_t n);
  // Writes the entry's header back and hands the bytes to the system. 0 or
  // the DOS error code (the entry is then cut off).
  int end_entry();
  // Cuts the entry being written off again.
  void drop_entry();

  long entries() const { return entries_; }
  int64_t entry_bytes() const { return entry_bytes_; }

  // Flushes the batch to the disk and closes it (its entries count on); the
  // caller then gives it its name. 0 or the DOS error code.
  int finish();
  // Closes and removes the batch in progress.
  void discard();

 private:
  void cut_back();
  std::string path_;
  HeaderForm form_;
  plat::ByteFile file_;
  int64_t entry_start_ = -1;  // -1: no entry open
  int64_t entry_bytes_ = 0;
  int error_ = 0;
  long entries_ = 0;
};

// Removes what an earlier run left of a batch in progress.
void drop_unfinished_batch();

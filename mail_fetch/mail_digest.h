// The SHA-256 digest by which a mail of a server without unique ids is
// known again, taken of the bytes stored for it.
#pragma once

#include <cstddef>
#include <string>

class MailDigest {
 public:
  MailDigest();
  ~MailDigest();
  MailDigest(const MailDigest&) = delete;
  MailDigest& operator=(const MailDigest&) = delete;
  void add(const char* bytes, size_t n);
  // The digest in lower-case hexadecimal; the object is spent.
  std::string hex();

 private:
  void* ctx_;
};

// The digest of the whole file `path` into `*hex`; false when it cannot be
// read.
bool file_digest(const std::string& path, std::string* hex);

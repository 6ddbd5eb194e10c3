// The message-id history of the extended news client: one id a line,
// appended after every stored article; the ids are held in memory for the
// duplicate test of the overview.
#pragma once

#include <string>
#include <unordered_set>

#include "platform/file.h"

namespace nx {

class History {
 public:
  // Opens (creates) the file and reads its ids; false when it cannot.
  bool open(const std::string& name);
  bool is_open() const { return file_.is_open(); }
  bool has(const std::string& id) const { return ids_.count(id) != 0; }
  // Appends `id` and hands it to the disk; 0 or the DOS error code (the
  // file is then as it was).
  int add(const std::string& id);
  void close() { file_.close(); }

 private:
  plat::ByteFile file_;
  std::unordered_set<std::string> ids_;
};

}  // namespace nx

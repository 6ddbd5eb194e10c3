// The message-id history of the extended news client: one id a line; the
// ids are held in memory for the duplicate test of the overview. The ids of
// a group's stored articles are appended by the step that ends the group.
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
  // Takes `id` as fetched (the step that stored it wrote it to the file).
  void remember(const std::string& id) { ids_.insert(id); }
  const std::string& name() const { return name_; }
  void close() { file_.close(); }

 private:
  plat::ByteFile file_;
  std::string name_;
  std::unordered_set<std::string> ids_;
};

}  // namespace nx

// Small sources for the converter's tests: binary records, rnews batch
// entries, bodies of a given size, and every file of the test's directory.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/temp_dir.h"

// A 4-byte length (most significant byte first) and the data.
inline std::string Record(const std::string& data) {
  std::string r(4, '\0');
  r[0] = static_cast<char>(data.size() >> 24);
  r[1] = static_cast<char>(data.size() >> 16);
  r[2] = static_cast<char>(data.size() >> 8);
  r[3] = static_cast<char>(data.size());
  return r + data;
}

// A batch entry with the 32-byte header.
inline std::string Batch(const std::string& article) {
  std::string head = "#! rnews " + std::to_string(article.size());
  head.resize(31, ' ');
  return head + "\n" + article;
}

// A body long enough that a fault can strike in the middle of it.
inline std::string Body(char c, size_t n = 3000) {
  return "Subject: " + std::string(1, c) + "\n\n" + std::string(n, c) + "\n";
}

// Every file below the current directory with its bytes.
inline std::map<std::string, std::string> Files(const TempDir& t) {
  std::map<std::string, std::string> r;
  for (const auto& e : std::filesystem::recursive_directory_iterator("."))
    if (e.is_regular_file()) {
      std::string name = std::filesystem::relative(e.path(), ".").string();
      r[name] = t.Read(name);
    }
  return r;
}

// Helpers of the fuzz targets: the input cut into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The input as text parts separated by NUL bytes (at most `n` parts; the
// last takes the rest).
inline std::vector<std::string> fuzz_parts(const uint8_t* data, size_t size, size_t n) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < n)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  parts.resize(n);
  return parts;
}

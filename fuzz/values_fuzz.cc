// Numbers, dates and times of the script language.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "script/values.h"

// Each call gets one of three NUL-separated input parts, or numbers made from them. The results
// are dropped: only a crash or sanitizer report matters. The remainder keeps the date offset
// within 99999 either way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> p = fuzz_parts(data, size, 3);
  double v = numeric_value(p[0]);
  long n = whole_number(p[0]);
  number_text(n);
  plain_number(v);
  plat::LocalTime now{2026, 12, 31, 4, 23, 59, 30, 0};
  date_text(now, static_cast<int>(n % 100000), (n & 1) != 0);
  time_text(now, n);
  if (is_clock_offset(p[1])) time_after_clock_offset(now, p[1]);
  add_values(p[0], p[1], p[2]);
  return 0;
}

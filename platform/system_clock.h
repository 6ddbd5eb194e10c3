// Setting the system clock.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Sets the system clock to `unix_seconds` (seconds since 1970-01-01 00:00
// UTC). False when the system refused; `*why` then says why in a few words.
bool set_system_clock(int64_t unix_seconds, std::string* why);

}  // namespace plat

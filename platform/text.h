// Small text helpers shared by every program.
#pragma once

#include <string>

namespace plat {

// `s` without the characters of `chars` at either end.
std::string trim(const std::string& s, const char* chars = " ");
// `n` (0 to 99 kept) as two digits with a leading zero.
std::string two_digits(long n);

}  // namespace plat

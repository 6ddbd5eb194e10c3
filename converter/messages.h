// The converter's screen lines: one message line, and a DOS error code in
// the words its messages use.
#pragma once

#include <string>

// Shows one message line and flushes the screen.
void say(const std::string& line);
// A DOS error code in words ("disk full", "read error", "DOS error 87").
std::string describe_error(int dos_error);

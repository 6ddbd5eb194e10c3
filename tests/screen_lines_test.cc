// The plain lines that a child's screen output leaves in the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/screen_lines.h"

namespace {

// Every line the bytes leave, the unfinished last one included.
std::vector<std::string> Lines(const std::string& bytes, size_t piece = 0) {
  ScreenLines s;
  std::vector<std::string> done;
  if (piece == 0) piece = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += piece)
    s.feed(bytes.data() + at, std::min(piece, bytes.size() - at), &done);
  std::string last;
  if (s.finish(&last)) done.push_back(last);
  return done;
}

using V = std::vector<std::string>;

TEST(ScreenLines, AsTheScreenFinallyReads) {
  struct Case {
    const char* what;
    std::string bytes;
    V lines;
  } cases[] = {
      {"CR LF and LF end lines", "one\r\ntwo\nthree", V{"one", "two", "three"}},
      {"a counter rewritten after CR", "Fetching 1\rFetching 2\rFetching 10\r\n", V{"Fetching 10"}},
      {"a shorter rewrite keeps the longer tail", "123\r45\r\n", V{"453"}},
      {"backspaces", "ab\b\bxy\r\n", V{"xy"}},
      {"bell and other control bytes", "\aready\x01\x7f\r\n", V{"ready"}},
      {"colours and modes", "\x1b[1;31mred\x1b[0m \x1b[?25lok\x1b[?25h\r\n", V{"red ok"}},
      {"erase to the end of the line", "long text\r\x1b[Kshort\r\n", V{"short"}},
      {"cursor back and forward", "abcdef\x1b[3Dx\x1b[1Cy\r\n", V{"abcxey"}},
      {"column placement", "Count:\x1b[20G42\r\n", V{"Count:             42"}},
      {"a placement on the same row rewrites it", "\x1b[5;1HNumber 1\x1b[5;8H2\r\n", V{"Number 2"}},
      {"a placement on another row ends the line", "\x1b[3;1Hfirst\x1b[9;1Hsecond\r\n",
       V{"first", "second"}},
      {"a title string", "\x1b]0;window title\atext\r\n", V{"text"}},
      {"a string ended by ESC \\", "\x1bPq#0\x1b\\text\r\n", V{"text"}},
      {"a charset choice", "\x1b(Bplain\r\n", V{"plain"}},
      {"tabs", "a\tb\r\n", V{"a       b"}},
      {"trailing blanks go, empty lines stay", "x   \r\n\r\ny\r\n", V{"x", "", "y"}},
      {"8-bit characters pass", "Gr\xfc\xdf\x65\r\n", V{"Gr\xfc\xdf\x65"}},
      {"a cursor position request shows nothing", "\x1b[6nline\r\n", V{"line"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lines, Lines(c.bytes)) << c.what;
    // The same bytes in pieces of one and of three: sequences cut anywhere.
    EXPECT_EQ(c.lines, Lines(c.bytes, 1)) << c.what << " (byte by byte)";
    EXPECT_EQ(c.lines, Lines(c.bytes, 3)) << c.what << " (in threes)";
  }
}

TEST(ScreenLines, ALongLineStaysWhole) {
  std::string text(300000, 'x');
  EXPECT_EQ(V{text}, Lines(text + "\r\n", 4096));
}

TEST(ScreenLines, AnEndlessSequenceIsDroppedNotKept) {
  // A parameter string no terminal would take: the sequence shows nothing
  // and the text after it comes through.
  EXPECT_EQ(V{"after"}, Lines("\x1b[" + std::string(100000, '1') + "mafter\r\n"));
}

}  // namespace

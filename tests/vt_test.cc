// The VT reply rules, byte by byte: no link, no screen.
#include <gtest/gtest.h>

#include <string>

#include "terminal/vt_replies.h"

namespace {

// Feeds `bytes`; returns what was sent ("R:...") and shown ("S:...") in
// order, and "open" when a sequence is still waiting for a byte.
std::string Feed(const std::string& bytes, bool escapes = true, CursorPos pos = {12, 40}) {
  VtReplies vt;
  std::string got;
  for (char c : bytes) {
    VtOutput out;
    if (!vt.feed(static_cast<uint8_t>(c), escapes, pos, &out)) continue;
    if (!out.reply.empty()) got += "R:" + out.reply + " ";
    if (!out.show.empty()) got += "S:" + out.show + " ";
  }
  if (vt.in_sequence()) got += "open";
  return got;
}

TEST(VtReplies, Table) {
  struct Case {
    std::string in;
    bool escapes;
    std::string want;
  } cases[] = {
      {"\x1b[c", true, "R:\x1b[?6c "},
      {"\x1b[c", false, "S:\x1b S:[ S:c "},  // binary mode: shown unchanged
      {"\x1b[6n", true, "R:\x1b[12;40R "},
      {"\x1b[5n", true, "S:\x1b[5 S:n "},
      {"\x1b[6x", true, "S:\x1b[6x "},
      {"\x1b" "A", true, "S:\x1b" "A "},
      {"\x1b\x1b[c", true, "S:\x1b\x1b "  "S:[ S:c "},
      {std::string("a\0b", 3), true, "S:a S:b "},  // a byte 0 is dropped
      {std::string("\x1b\0", 2), true, std::string("S:\x1b\0 ", 5)},  // inside: kept
      {"\a", true, "S:\a "},
      {"\x1b[", true, "open"},
      {"x\x1b[6", true, "S:x open"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Feed(c.in, c.escapes)) << c.in;
}

TEST(VtReplies, CursorReport) {
  EXPECT_EQ("\x1b[12;40R", vt_cursor_report({12, 40}));
  EXPECT_EQ("\x1b[12;79R", vt_cursor_report({12, 1}));
  EXPECT_EQ("\x1b[1;2R", vt_cursor_report({1, 2}));
  EXPECT_EQ("R:\x1b[25;79R ", Feed("\x1b[6n", true, {25, 1}));
}

TEST(VtReplies, AbandonGivesTheBytesGathered) {
  VtReplies vt;
  VtOutput out;
  EXPECT_FALSE(vt.feed(27, true, {}, &out));
  EXPECT_FALSE(vt.feed('[', true, {}, &out));
  EXPECT_EQ("\x1b[", vt.abandon());
  EXPECT_FALSE(vt.in_sequence());
  EXPECT_TRUE(vt.feed('c', true, {}, &out));
  EXPECT_EQ("c", out.show);
}

}  // namespace

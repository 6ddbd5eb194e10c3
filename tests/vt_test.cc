// The VT core and the key encoder, byte by byte: no link, no screen.
#include <gtest/gtest.h>

#include <string>

#include "platform/key_decoder.h"
#include "terminal/vt_core.h"
#include "terminal/vt_keys.h"

namespace {

// Feeds `bytes` to `vt`; returns what was sent and shown, in order, as
// "R:..." and "S:..." pieces, and "open" when a sequence still waits for a
// byte. A cursor position request is answered from the followed position.
std::string Feed(VtCore& vt, const std::string& bytes) {
  std::string got, shown;
  auto flush_shown = [&] {
    if (!shown.empty()) got += "S:" + shown + " ";
    shown.clear();
  };
  for (char c : bytes) {
    VtOutput out;
    vt.feed(static_cast<uint8_t>(c), &out);
    shown += out.show;
    if (out.wants_cursor) out.reply += vt.cursor_report();
    if (!out.reply.empty()) {
      flush_shown();
      got += "R:" + out.reply + " ";
    }
  }
  flush_shown();
  if (vt.in_sequence()) got += "open";
  return got;
}

std::string Feed(const std::string& bytes, int rows = 25, int cols = 80) {
  VtCore vt(rows, cols);
  return Feed(vt, bytes);
}

TEST(VtCore, RepliesAndWhatIsShown) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\x1b[c", "R:\x1b[?6c "},
      {"\x1b[0c", "R:\x1b[?6c "},
      {"\x1bZ", "R:\x1b[?6c "},
      {"\x1b[1c", ""},                  // not a request: taken in, not shown
      {"\x1b[>c", ""},                  // secondary attributes: a VT102 has none
      {"\x1b[5n", "R:\x1b[0n "},
      {"\x1b[6n", "R:\x1b[1;1R "},
      {"\x1b[?15n", ""},                // other status reports: taken in
      {"\x1b[0x", "R:\x1b[2;1;1;128;128;1;0x "},
      {"\x1b[1x", "R:\x1b[3;1;1;128;128;1;0x "},
      {"\x05", ""},                     // ENQ without an answerback
      {"\x1b[6x", ""},
      {"\x1b[6y", "S:\x1b[6y "},
      {"\x1b[1;31mred", "S:\x1b[1;31mred "},
      {"\x1b" "A", "S:\x1b" "A "},
      {"\x1b]0;title\x07" "ab", "S:\x1b]0;title\x07" "ab "},
      {"\x1b]0;t\x1b\\\x1b[6n", "S:\x1b]0;t\x1b\\ R:\x1b[1;1R "},
      {"\x1b]0;t", "open"},                       // a string is held to its end
      {"\x1b]0;t\x1b[6n", "S:\x1b]0;t R:\x1b[1;1R "},  // ESC cuts it off
      // Strings that ask the screen something are taken in: its answer
      // would come back as typed keys.
      {"\x1b]11;?\x07x", "S:x "},
      {"\x1b]4;1;?\x1b\\x", "S:x "},
      {"\x1bP$qm\x1b\\x", "S:x "},
      {"\x1bP+q544e\x1b\\x", "S:x "},
      {"\x1bP1$r0m\x1b\\", "S:\x1bP1$r0m\x1b\\ "},
      {std::string("a\0b", 3), "S:ab "},    // NUL is dropped
      {"\a", "S:\a "},
      {"\x1b[", "open"},
      {"x\x1b[6", "S:x open"},
      {"\x1b[2\x18", "S:\x1b[2\x18 "},  // CAN cuts the sequence off
      {"\x1b\x1b[c", "S:\x1b R:\x1b[?6c "},
      // Control bytes inside a query act and are shown; the query is answered.
      {"ab\x1b[\b6n", "S:ab\b R:\x1b[1;2R "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Feed(c.in)) << c.in;
}

// The cursor position report after a host's output, on a 25 by 80 screen.
TEST(VtCore, CursorFollowsTheHost) {
  struct Case {
    std::string in, report;
  } cases[] = {
      {"", "1;1"},
      {"\x1b[5;10H", "5;10"},
      {"\x1b[12;1Habcde", "12;6"},
      {"\x1b[H", "1;1"},
      {"\x1b[99;999H", "25;80"},
      {"\x1b[5;1H\x1b[3A\x1b[2B\x1b[7C\x1b[2D", "4;6"},
      {"\x1b[10;10H\x1b[E", "11;1"},
      {"\x1b[10;10H\x1b[20G\x1b[3d", "3;20"},
      {"abc\r", "1;1"},
      {"abc\n", "2;4"},                 // a line feed does not return the carriage
      {"\x1b[20h" "abc\n", "2;1"},      // ... in new-line mode it does
      {"abc\b\b", "1;2"},
      {"\tx\t", "1;17"},
      {"\x1b[1;75H\t\t", "1;80"},
      {"\x1b[3g\x1b[1;5H\x1bH\r\t", "1;5"},
      {"\x1b[5;5H\x1b" "7\x1b[20;20H\x1b" "8", "5;5"},
      {"\x1b[5;5H\x1b[s\x1b[1;1H\x1b[u", "5;5"},
      {"\x1b[24;1H\n\n\n", "25;1"},     // the bottom line scrolls
      {"\x1b[2;1H\x1bM\x1bM\x1bM", "1;1"},
      {"\x1b[10;10H\x1b" "D\x1b" "E", "12;1"},
      // Wrap at the last column: the cursor stays there until the next character.
      {"\x1b[1;79Hab", "1;80"},
      {"\x1b[1;79Habc", "2;2"},
      {"\x1b[1;79Hab\r", "1;1"},
      {"\x1b[25;80Hxy", "25;2"},
      {"\x1b[?7l\x1b[1;79Habcd", "1;80"},  // without autowrap
      {"\x1b[1;80Hx\b", "1;79"},
      // Scrolling region.
      {"\x1b[5;10r", "1;1"},
      {"\x1b[5;10r\x1b[10;1H\n\n", "10;1"},
      {"\x1b[5;10r\x1b[5;1H\x1bM", "5;1"},
      {"\x1b[5;10r\x1b[12;1H\n\n", "14;1"},       // below the region: moves on
      {"\x1b[5;10r\x1b[8;1H\x1b[9A", "5;1"},      // CUU stops at the top margin
      {"\x1b[5;10r\x1b[8;1H\x1b[9B", "10;1"},
      {"\x1b[5;10r\x1b[2;1H\x1b[9A", "1;1"},      // above it: at the top of the screen
      {"\x1b[10;5r", "1;1"},                       // an empty region is ignored
      {"\x1b[5;10r\x1b[1;79Habc\x1b[10;79Habc", "10;2"},
      // Origin mode: rows count from the region's top and stay in it.
      {"\x1b[5;10r\x1b[?6h", "1;1"},
      {"\x1b[5;10r\x1b[?6h\x1b[3;4H", "3;4"},
      {"\x1b[5;10r\x1b[?6h\x1b[20;1H", "6;1"},
      {"\x1b[5;10r\x1b[?6h\x1b[?6l", "1;1"},
      {"\x1b[5;10r\x1b[?6h\x1b[u", "1;1"},  // a saved cursor above the region: at its top
      {"\x1b[5;10r\x1b[?6h\x1b[3;4H\x1b" "7\x1b[?6l\x1b" "8", "3;4"},
      // Lines inserted or deleted: to the left margin; resets and alignment.
      {"\x1b[3;9H\x1b[2L", "3;1"},
      {"\x1b[3;9H\x1b" "c", "1;1"},
      {"\x1b[3;9H\x1b#8", "1;1"},
      {"\x1b[3;9H\x1b[?3h", "1;1"},
      // UTF-8: one column a character.
      {"\xc3\xa4\xe2\x82\xac", "1;3"},
      // Other sequences leave the cursor alone.
      {"\x1b[3;9H\x1b[1;31m\x1b[K\x1b[2J\x1b]0;x\x07\x1b(B", "3;9"},
  };
  for (const Case& c : cases) {
    VtCore vt;
    Feed(vt, c.in);
    EXPECT_EQ(vt_cursor_report(vt.cursor()), vt.cursor_report()) << c.in;
    EXPECT_EQ("\x1b[" + c.report + "R", vt.cursor_report()) << c.in;
  }
}

TEST(VtCore, ResizeKeepsTheCursorOnTheScreenAndDropsTheRegion) {
  VtCore vt;
  Feed(vt, "\x1b[5;10r\x1b[25;80H");
  vt.resize(40, 120);
  EXPECT_EQ("R:\x1b[25;80R ", Feed(vt, "\x1b[6n"));
  EXPECT_EQ("S:\x1b[99;999H R:\x1b[40;120R ", Feed(vt, "\x1b[99;999H\x1b[6n"));
  EXPECT_EQ("S:\n\r R:\x1b[40;1R ", Feed(vt, "\n\r\x1b[6n"));  // the whole screen scrolls
  vt.resize(10, 20);
  EXPECT_EQ("R:\x1b[10;1R ", Feed(vt, "\x1b[6n"));
  EXPECT_EQ("S:\x1b[H\t\t R:\x1b[1;17R ", Feed(vt, "\x1b[H\t\t\x1b[6n"));
}

TEST(VtCore, ReportFromTheScreenIsGivenAndFollowed) {
  VtCore vt;
  Feed(vt, "\x1b[5;10r\x1b[?6h");
  CursorPos screen{3, 7};
  EXPECT_EQ("\x1b[3;7R", vt.cursor_report(&screen));
  EXPECT_EQ("S:\n\b\x1b[3C R:\x1b[4;9R ", Feed(vt, "\n\b\x1b[3C\x1b[6n"));
}

TEST(VtCore, AnswerbackAndOwnOutput) {
  VtCore vt;
  vt.set_answerback("zm-kit");
  EXPECT_EQ("S:a R:zm-kit ", Feed(vt, "a\x05"));
  vt.follow("\r\nF1 Help\r\n");  // the terminal's own text moves the cursor too
  EXPECT_EQ("R:\x1b[3;1R ", Feed(vt, "\x1b[6n"));
  EXPECT_EQ("R:\x1b[3;1R ", Feed(vt, "\x1b[6n"));
}

// A query whose start was shown in binary mode is not answered once binary
// mode is off: the rest is shown, so the screen gets the whole sequence.
TEST(VtCore, SequenceBegunInFollowedTextIsShownNotAnswered) {
  VtCore vt;
  vt.follow("ab\x1b");
  EXPECT_FALSE(vt.in_sequence());
  EXPECT_EQ("S:[c ", Feed(vt, "[c"));
  EXPECT_EQ("R:\x1b[?6c ", Feed(vt, "\x1b[c"));
  EXPECT_EQ("R:\x1b[1;3R ", Feed(vt, "\x1b[6n"));
}

TEST(VtCore, AbandonGivesTheBytesHeld) {
  VtCore vt;
  VtOutput out;
  vt.feed(27, &out);
  vt.feed('[', &out);
  EXPECT_TRUE(vt.in_sequence());
  EXPECT_EQ("\x1b[", vt.abandon());
  EXPECT_FALSE(vt.in_sequence());
  vt.feed('c', &out);
  EXPECT_EQ("c", out.show);
}

TEST(VtCore, ModesForTheKeys) {
  VtCore vt;
  Feed(vt, "\x1b[?1h\x1b[20h");
  EXPECT_TRUE(vt.cursor_keys_application());
  EXPECT_TRUE(vt.newline_mode());
  Feed(vt, "\x1b[?1l\x1b[20l");
  EXPECT_FALSE(vt.cursor_keys_application());
  EXPECT_FALSE(vt.newline_mode());
  Feed(vt, "\x1b[?1;6h");
  EXPECT_TRUE(vt.cursor_keys_application());
  Feed(vt, "\x1b" "c");
  EXPECT_FALSE(vt.cursor_keys_application());
}

TEST(VtKeys, WhatKeysSend) {
  using namespace plat;
  VtKeyModes normal, app{true, false}, newline{false, true}, bs{false, false, false};
  struct Case {
    int key;
    VtKeyModes modes;
    std::string vt, pc;
  } cases[] = {
      {'a', normal, "a", "a"},
      {kKeyEnter, normal, "\r", "\r"},
      {kKeyEnter, newline, "\r\n", "\r"},
      {8, normal, "\x7f", "\b"},  // Backspace: DEL, the erase character of a Unix host
      {8, bs, "\b", "\b"},
      {kKeyUp, normal, "\x1b[A", std::string("\0H", 2)},
      {kKeyDown, normal, "\x1b[B", std::string("\0P", 2)},
      {kKeyRight, normal, "\x1b[C", std::string("\0M", 2)},
      {kKeyLeft, normal, "\x1b[D", std::string("\0K", 2)},
      {kKeyUp, app, "\x1bOA", std::string("\0H", 2)},
      {kKeyLeft, app, "\x1bOD", std::string("\0K", 2)},
      {kKeyHome, normal, "\x1b[1~", ""},
      {kKeyIns, normal, "\x1b[2~", std::string("\0R", 2)},
      {kKeyDel, normal, "\x1b[3~", std::string("\0S", 2)},
      {kKeyEnd, normal, "\x1b[4~", ""},
      {kKeyPgUp, normal, "\x1b[5~", ""},
      {kKeyPgDn, normal, "\x1b[6~", ""},
      {kKeyF1 + 1, normal, "\x1bOQ", ""},
      {kKeyF1 + 3, app, "\x1bOS", ""},
      {kKeyF1 + 4, normal, "\x1b[15~", ""},
      {kKeyF1 + 5, normal, "\x1b[17~", ""},
      {kKeyExtended + 134, normal, "\x1b[24~", ""},
      {kKeyExtended + alt_scan_code('f'), normal, "\x1b" "f", ""},
      {kKeyExtended + 3, normal, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.vt, vt_key_bytes(c.key, c.modes)) << c.key;
    EXPECT_EQ(c.pc, pc_key_bytes(c.key)) << c.key;
  }
}

}  // namespace

// The screen layer on the fake environment: plain output (a pipe) byte for
// byte, and a fake terminal of a chosen size, start row and answers, read
// back as the rows it shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fake_env.h"
#include "platform/key_decoder.h"

namespace {

using plat::con_counter;
using plat::con_puts;

// Each case runs on a fake environment with no terminal set, so the layer writes plain text as it
// would to a pipe. The whole of what arrives is compared with the expected bytes, including what
// is written only when the output ends.
struct PlainCase {
  const char* what;
  std::function<void()> output;
  std::string screen;
};

TEST(ConsolePlain, OneLinePerEventWithoutControlBytes) {
  const PlainCase cases[] = {
      {"CR LF is LF", [] { con_puts("a\r\nb\r\n"); }, "a\nb\n"},
      {"no bell, no escape sequence",
       [] { con_puts("x\a\x1b[1;2Hy\x1b]0;title\x07z\x1b[?25l\x1b" "7w\n"); }, "xyzw\n"},
      {"a lone CR ends a line with text", [] { con_puts("abc\rdef\r\n\rghi\n"); }, "abc\ndef\nghi\n"},
      {"CR, bell, CR LF: one line end", [] { con_puts("x\r\a\r\n"); }, "x\n"},
      {"a run of counts: the last one, after a blank",
       [] {
         con_puts("       ... now sending f");
         // None of the three counts may be written at once, since a pipe cannot take them back: 1
         // and 22 are dropped and only 333 comes out, when the line ends.
         for (int n : {1, 22, 333}) con_counter(0, std::to_string(n));
         con_puts("\n");
       },
       "       ... now sending f 333\n"},
      {"what follows a count goes on in its line",
       [] {
         con_counter(0, "5");
         con_puts(" +OK\n");
       },
       "5 +OK\n"},
      {"a count with the cursor back at its start ends its line",
       [] {
         con_puts("Dialing");
         // "Dialing" is 7 characters, so column 7 is directly after it. With the last argument
         // true the cursor returns to column 7, where "Connected" would overwrite the dots; in
         // plain output it has to start a new line instead.
         con_counter(7, " ...", true);
         con_puts("Connected\n");
       },
       "Dialing...\nConnected\n"},
      {"a count at the end of its line's text: no blank",
       [] {
         con_puts("Press ...");
         // "Press ..." is 9 characters, so a count at column 9 continues the text and gets no
         // blank before it. "9 " replaces "10 ", and its trailing blank is not written.
         con_counter(9, "10 ");
         con_counter(9, "9 ");
         con_puts("\n");
       },
       "Press ...9\n"},
      {"a count left at the end of the program", [] { con_counter(0, "77"); }, "77\n"},
      {"a count after CR goes to the line's end",
       [] {
         con_puts("  Expected: 9\r");
         con_counter(0, "1024");
         con_puts("\n");
       },
       "  Expected: 9 1024\n"},
      {"backspaces take back unwritten characters", [] { con_puts("ab\b \bc\n"); }, "ac\n"},
      {"a column move: blanks forward, a new line back",
       [] {
         con_puts("ab");
         // From column 2 to column 5 takes three blanks. After "c" the cursor is at 6, so column 1
         // lies behind it and is reached by a new line and one blank.
         plat::con_column(5);
         con_puts("c");
         plat::con_column(1);
         con_puts("d\n");
       },
       "ab   c\n d\n"},
      {"the bottom line: its last text at the end",
       [] {
         plat::con_bottom_line(14, "Art.: 1");
         con_puts("x\n");
         // Only the later text survives, without the 14 columns of indent. "y" has no line end of
         // its own, yet the status text must not join it.
         plat::con_bottom_line(14, "Art.: 2");
         con_puts("y");
       },
       "x\ny\nArt.: 2\n"},
  };
  for (const PlainCase& c : cases) {
    plat::FakeEnv env;
    {
      // This inner block must close before screen() is read: the case with a lone count of 77 and
      // the one with the bottom line make no further call that would write them out.
      plat::ScopedEnv scoped(env);
      c.output();
    }  // the end of the program's output
    EXPECT_EQ(c.screen, env.screen()) << c.what;
  }
}

TEST(ConsolePlain, SyncEndsTheCountBeforeAChildWrites) {
  plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  con_puts("m0000.out");
  con_counter(0, "34199", true);
  // The screen is read while the scoped environment is still in place, so it is this call, not the
  // end of the output, that must write the held count and its line end.
  plat::con_sync();
  EXPECT_EQ("m0000.out 34199\n", env.screen());
}

struct TerminalCase {
  const char* what;
  // Rows count from 0: start row 4 of 5 is the bottom one.
  int rows, cols, start_row;
  std::function<void(plat::FakeEnv&)> output;
  std::vector<std::string> lines;  // the screen from the start row on, scrolled lines first
};

// Scrolled lines stay at the front of the list, so the start row keeps its index however far the
// screen has scrolled. Empty lines are dropped only at the end; those between texts stay and must
// be listed in a case. The start must not exceed the number of lines.
std::vector<std::string> from_row(const std::vector<std::string>& all, size_t start) {
  std::vector<std::string> v(all.begin() + static_cast<long>(start), all.end());
  while (!v.empty() && v.back().empty()) v.pop_back();
  return v;
}

TEST(ConsoleTerminal, ReadsAsWrittenAtAnySizeAndStartRow) {
  const TerminalCase cases[] = {
      {"started at the bottom row: lines scroll up, none overwritten", 5, 20, 4,
       [](plat::FakeEnv&) { con_puts("one\r\ntwo\nthree\n"); }, {"one", "two", "three"}},
      {"a full row waits for the next character to wrap", 4, 10, 0,
       [](plat::FakeEnv&) {
         // Ten characters fill the row exactly. If the cursor wrapped at once, the line end would
         // leave an empty row before "abcdefghij".
         con_puts("0123456789\n");
         con_puts("abcdefghijklm\n");
         con_puts("end");
       },
       {"0123456789", "abcdefghij", "klm", "end"}},
      {"a count at column 1 writes over the line's leading blanks", 6, 40, 3,
       [](plat::FakeEnv&) {
         con_puts("       ... now sending f");
         // On a terminal the count goes to column 0 itself: 1234 covers 9 and four of the seven
         // leading blanks, leaving three.
         for (int n : {9, 1234}) con_counter(0, std::to_string(n));
         con_puts("\n");
       },
       {"1234   ... now sending f"}},
      {"a column move does not depend on the recorded row", 5, 30, 4,
       [](plat::FakeEnv& env) {
         con_puts("a\n");
         // Sends "a" out first; otherwise the raw line feeds below could reach the terminal before
         // it.
         plat::con_flush();
         env.terminal_output("\n\n");  // the screen moved without the layer
         con_puts("xy");
         plat::con_column(14);
         con_puts("<id@host>\n");
       },
       {"a", "", "", "xy            <id@host>"}},
      {"the bottom line leaves the cursor where it was", 6, 40, 1,
       [](plat::FakeEnv&) {
         con_puts("first");
         plat::con_bottom_line(14, "Art.: 1/2");
         con_puts(" line\nsecond\n");
       },
       {"first line", "second", "", "", "              Art.: 1/2"}},
      {"output that reaches the bottom row erases the bottom line", 4, 30, 0,
       [](plat::FakeEnv&) {
         con_puts("a\n");
         plat::con_bottom_line(14, "Art.: 1/2");
         // "d" lands on row 3, the last of 4, where the status text stood. No trace of that text
         // may remain or scroll up with the lines.
         con_puts("b\nc\nd\n");
         plat::con_bottom_line(14, "Art.: 2/2");  // the cursor is on that row
         con_puts("e");
       },
       {"a", "b", "c", "d", "e"}},
      {"a child's output, then the position asked again", 5, 20, 4,
       [](plat::FakeEnv& env) {
         con_puts("before\n");
         plat::con_flush();  // as before every child
         env.terminal_output("child 1\r\nchild 2\r\n");
         plat::con_sync();
         con_puts("after");
         plat::con_goto(0, plat::con_rows() - 1);  // the child placement's row
         con_puts("\n");
       },
       {"before", "child 1", "child 2", "after"}},
      {"back to a mark across a scroll", 4, 10, 3,
       [](plat::FakeEnv&) {
         con_puts("ab");
         // The mark is at column 2, after "ab". The text that follows scrolls the screen, so going
         // back must find the marked text where it is now, not at its old row number: "XY" then
         // replaces "cd".
         plat::ConMark m = plat::con_mark();
         con_puts("cdefghijklmnop");  // wraps twice at the bottom row
         plat::con_back_to(m);
         con_puts("XY\n");
       },
       {"abXYefghij", "klmnop"}},
  };
  for (const TerminalCase& c : cases) {
    plat::FakeEnv env;
    env.set_terminal(c.rows, c.cols, c.start_row);
    {
      plat::ScopedEnv scoped(env);
      c.output(env);
      // The terminal knows only what has been sent to it, so pending output must go out before the
      // two cursor positions are compared.
      plat::con_flush();
      // The layer's cursor is the terminal's.
      EXPECT_EQ(env.terminal().row(), plat::con_row()) << c.what;
      EXPECT_EQ(env.terminal().col(), plat::con_col()) << c.what;
    }
    EXPECT_EQ(c.lines, from_row(env.terminal().lines(), static_cast<size_t>(c.start_row)))
        << c.what;
  }
}

TEST(ConsoleTerminal, SizeFromTheTerminalAndAfterAResize) {
  plat::FakeEnv env;
  env.set_terminal(40, 120, 0);
  plat::ScopedEnv scoped(env);
  EXPECT_TRUE(plat::con_is_terminal());
  EXPECT_EQ(40, plat::con_rows());
  EXPECT_EQ(120, plat::con_cols());
  env.resize_terminal(25, 80);
  // The new size is expected once the layer has written again, so some output comes before the
  // checks.
  con_puts("x");
  EXPECT_EQ(25, plat::con_rows());
  EXPECT_EQ(80, plat::con_cols());
}

TEST(ConsoleTerminal, WithoutAnswersTheCursorIsFollowed) {
  // A terminal that never answers is asked once; the layer follows what it
  // writes from the top row.
  plat::FakeEnv env;
  env.set_terminal(5, 20, 0, /*reports=*/false);
  plat::ScopedEnv scoped(env);
  con_puts("a\nbc");
  // With no report to go by, the sync must keep the followed position: "a" and its line end lead
  // to row 1, "bc" to column 2.
  plat::con_sync();
  EXPECT_EQ(1, plat::con_row());
  EXPECT_EQ(2, plat::con_col());
  EXPECT_EQ(std::string::npos, env.screen().find("\x1b[6n")) << "the fake answers in its own call";
}

TEST(KeyDecoder, ALateCursorReportIsNoKey) {
  plat::KeyDecoder d;
  // Two full reports, with row and column, surround the letter and the bare ESC [ R; only those
  // two may come out as keys.
  for (char c : std::string("\x1b[12;40Ra\x1b[R\x1b[1;1R")) d.feed(static_cast<uint8_t>(c));
  d.flush();
  EXPECT_EQ('a', d.take());
  EXPECT_EQ(plat::kKeyF1 + 2, d.take()) << "ESC [ R without a position is F3";
  // -1 means that no key is left, so the final 1;1 report was swallowed too.
  EXPECT_EQ(-1, d.take());
}

}  // namespace

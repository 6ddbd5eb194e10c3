// The news client's screen, piped and on a terminal: the XOVER listing with
// an article too long, the fetch lines with their counts, and the drain of
// the requests still out after Escape and S.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "news/config.h"
#include "news/session.h"
#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "tests/fake_session.h"

namespace {

// Group grp holds 1 to 4, article 2 too long for $max_len; the server
// stalls after article 1, and Escape and S come during the stall: 3 is
// stored and 4, still requested, is drained.
const std::string kRc = "$xover: 1\r\n$max_len: 100\r\n$cmd_stack: 3\r\ngrp 0\r\n";
const std::string kListing =
    "200 ready\r\n211 4 1 4 grp\r\n224 overview\r\n"
    "1\ta\tb\td\t<a1@x>\t\t50\t3\r\n2\ta\tb\td\t<a2@x>\t\t5000\t3\r\n"
    "3\ta\tb\td\t<a3@x>\t\t50\t3\r\n4\ta\tb\td\t<a4@x>\t\t50\t3\r\n.\r\n"
    "220 1 <a1@x> article\r\nSubject: s1\r\n\r\nbody one\r\n.\r\n";
const std::string kRest =
    "220 3 <a3@x> article\r\nSubject: s3\r\n\r\nbody three\r\n.\r\n"
    "220 4 <a4@x> article\r\nSubject: s4\r\n\r\nbody four\r\n.\r\n205 bye\r\n";

class NewsScreen : public FakeSession {
 protected:
  void Run() {
    dir_.Write("zm_nntp.rc", kRc);
    dir_.Write("zm_nntp.grp", "new_groups:\r\n");
    channel_.feed(kListing);
    channel_.feed_at(env_.now_ms() + 20000, kRest);
    env_.push_key_at(env_.now_ms() + 5000, plat::kKeyEsc);
    env_.push_key_at(env_.now_ms() + 5100, 'S');
    channel_.cut();
    NewsState s(link_);
    s.start_ms = plat::monotonic_ms();
    s.last_article_ms = s.start_ms;
    read_settings(s);
    EXPECT_EQ(ClientError::kNone, news_session(s)) << env_.screen();
    plat::con_end();
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
};

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l.erase(l.find_last_not_of(' ') + 1));
  return v;
}

TEST_F(NewsScreen, PipedEveryListingAndDrainIsOneLine) {
  Run();
  std::vector<std::string> lines = LinesOf(env_.screen());
  std::string all = env_.screen();
  EXPECT_TRUE(Has(lines, "XOVER 1 -  2   Warning: Article too long! ( 5000 bytes)")) << all;
  EXPECT_TRUE(Has(lines, "XOVER 2 -  4")) << all;
  // The count of each article at the end of its line (on a terminal at
  // column 1).
  EXPECT_TRUE(Has(lines, "              1 <a1@x> 22")) << all;
  EXPECT_TRUE(Has(lines, "              3 <a3@x> 24")) << all;
  EXPECT_TRUE(Has(lines, "          Discarding Articles... 1 (23 bytes)")) << all;
  // The status line once, at the end.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("QUIT... 205 bye", lines[lines.size() - 2]) << all;
  EXPECT_EQ("Art.: 2 / 1  Bytes: 46  Time: 20  ( 2 /sec)", lines.back()) << all;
  EXPECT_EQ(std::string::npos, all.find_first_of("\r\a\x1b")) << all;
}

TEST_F(NewsScreen, OnATerminalAsOnTheDosScreen) {
  env_.set_terminal(25, 80, 24);  // started at the bottom row
  Run();
  std::vector<std::string> lines = env_.terminal().lines();
  std::ostringstream all;
  for (const std::string& l : lines) all << l << "\n";
  EXPECT_TRUE(Has(lines, "XOVER 1 -  2   Warning: Article too long! ( 5000 bytes)")) << all.str();
  EXPECT_TRUE(Has(lines, "XOVER 2 -  4")) << all.str();
  EXPECT_TRUE(Has(lines, "22            1 <a1@x>")) << all.str();
  EXPECT_TRUE(Has(lines, "24            3 <a3@x>")) << all.str();
  EXPECT_TRUE(Has(lines, "23        Discarding Articles... 1")) << all.str();
  // Started at the bottom row: the status line is never drawn over a line.
  EXPECT_EQ(std::string::npos, all.str().find("Art.:")) << all.str();
}

}  // namespace

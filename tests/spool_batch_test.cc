/*
 * Checks how articles are appended to batch files, how batches are listed in spool/active, and how
 * an rc file is rewritten line by line. The file tests work on relative paths, so a TempDir must
 * exist before the first of them is used. The rewrite runs in a fixed order: open, then next and
 * keep for the lines, then finish, which alone replaces the file. Links to /dev/full make writes
 * fail, to show what is left behind afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "spool/batch.h"
#include "spool/group_file.h"
#include "tests/temp_dir.h"

namespace {

// "#! rnews " takes 9 bytes, 1234 takes 4, then 18 blanks and the LF make 32.
TEST(SpoolBatch, HeaderIsThirtyTwoBytesWithTheCount) {
  EXPECT_EQ("#! rnews 1234" + std::string(18, ' ') + "\n", batch_header(1234));
  EXPECT_EQ("#! rnews 0" + std::string(21, ' ') + "\n", batch_header(0));
  // Ten digits, and more than a signed 32-bit number holds.
  EXPECT_EQ(kBatchHeaderBytes, batch_header(4000000000u).size());
}

TEST(SpoolBatch, EntriesAreAppendedAfterWhatTheFileHeld) {
  TempDir t;
  t.Write("spool/n0001.msg", batch_header(2) + "a\n");
  ASSERT_EQ(0, batch_append("spool/n0001.msg", "Subject: x\n\nbody\n"));
  ASSERT_EQ(0, batch_append("spool/n0002.msg", ""));
  // The count covers the article's bytes alone: 11 for the subject line, 1 for the empty line, 5
  // for the body, 17 in all.
  EXPECT_EQ(batch_header(2) + "a\n" + batch_header(17) + "Subject: x\n\nbody\n",
            t.Read("spool/n0001.msg"));
  EXPECT_EQ(batch_header(0), t.Read("spool/n0002.msg"));
}

TEST(SpoolBatch, ActiveLineNamesTheBatchWithoutExtension) {
  EXPECT_EQ("n0007\tmisc.test\tun\n", active_line("n0007.msg", "misc.test"));
  EXPECT_EQ("n0007\tmisc.test\tun\n", active_line("n0007", "misc.test"));
  TempDir t;
  // No Write call has made the folder here.
  std::filesystem::create_directory("spool");
  ASSERT_EQ(0, active_append(active_line("n0001.msg", "a.b")));
  ASSERT_EQ(0, active_append(active_line("n0002.msg", "c.d")));
  EXPECT_EQ("n0001\ta.b\tun\nn0002\tc.d\tun\n", t.Read("spool/active"));
}

// Given a file whose writes fail with "no space left" (a link to /dev/full),
// an append fails and leaves nothing behind of itself.
TEST(SpoolBatch, FailedAppendLeavesNoHalfEntry) {
  TempDir t;
  std::filesystem::create_directory("spool");
  std::filesystem::create_symlink("/dev/full", "spool/n0001.msg");
  std::filesystem::create_symlink("/dev/full", "spool/active");
  EXPECT_NE(0, batch_append("spool/n0001.msg", std::string(100000, 'x')));
  EXPECT_NE(0, active_append(active_line("n0001.msg", "a.b")));
  // is_symlink looks at the link itself, so false means the name is gone, whatever became of its
  // target.
  EXPECT_FALSE(std::filesystem::is_symlink("spool/n0001.msg"));
  EXPECT_FALSE(std::filesystem::is_symlink("spool/active"));
  EXPECT_TRUE(std::filesystem::is_empty(t.path() / "spool"));
}

// The key runs up to and including the first colon, in capitals, and is empty without one. In the
// $XHDR line that colon belongs to the argument, so the key takes in part of it.
TEST(SpoolRcWalk, LineKindsAndKeys) {
  struct {
    const char* line;
    RcLine kind;
    const char* key;
  } const cases[] = {
      {"", RcLine::kGroup, ""},
      {"# $max_len: 5", RcLine::kComment, "# $MAX_LEN:"},
      {"$max_len: 5", RcLine::kDollar, "$MAX_LEN:"},
      {"$LIST>active.txt", RcLine::kDollar, ""},
      {"$XHDR subject 1-2 > a:b", RcLine::kDollar, "$XHDR SUBJECT 1-2 > A:"},
      {"misc.test 12", RcLine::kGroup, ""},
      {"misc.test:12", RcLine::kGroup, "MISC.TEST:"},
      {"%killfile kill.txt", RcLine::kComment, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kind, rc_line_kind(c.line)) << c.line;
    EXPECT_EQ(c.key, rc_key(c.line)) << c.line;
  }
}

TEST(SpoolRcWalk, KeptLinesReplaceTheFileTheRestAsItStands) {
  TempDir t;
  t.Write("zm_nntp.rc", "  # note \t\n$LIST\nmisc.test 5\n  rest.one  \nrest.two");
  RcWalk walk;
  ASSERT_TRUE(walk.open("zm_nntp.rc"));
  std::string line;
  ASSERT_TRUE(walk.next(&line));
  // next hands out the line without its outer blanks and tabs; keep_rest below leaves the blanks
  // of "  rest.one  " alone.
  EXPECT_EQ("# note", line);
  walk.keep(line);
  ASSERT_TRUE(walk.next(&line));  // a command line without colon: dropped
  ASSERT_TRUE(walk.next(&line));
  walk.keep("misc.test  9");
  walk.keep_rest();
  EXPECT_FALSE(walk.next(&line));
  ASSERT_EQ(0, walk.finish());
  // Every line written ends in CR LF, even the last, which had no line end.
  EXPECT_EQ("# note\r\nmisc.test  9\r\n  rest.one  \r\nrest.two\r\n", t.Read("zm_nntp.rc"));
  EXPECT_FALSE(t.Exists("zm_nntp.rc.$$$"));
}

TEST(SpoolRcWalk, AWalkGivenUpOrAFailedRewriteLeavesTheFile) {
  TempDir t;
  const std::string old = "misc.test 5\r\n";
  t.Write("zm_nntp.rc", old);
  {
    // The inner scope destroys the walk without finish, so the kept line must not reach the file.
    RcWalk walk;
    ASSERT_TRUE(walk.open("zm_nntp.rc"));
    walk.keep("misc.test  9");
  }
  EXPECT_EQ(old, t.Read("zm_nntp.rc"));
  // This is the name of the rewrite's temporary file, so finish fails while writing there and the
  // old file stays whole.
  std::filesystem::create_symlink("/dev/full", "zm_nntp.rc.$$$");
  RcWalk walk;
  ASSERT_TRUE(walk.open("zm_nntp.rc"));
  walk.keep("misc.test  9");
  EXPECT_NE(0, walk.finish());
  EXPECT_EQ(old, t.Read("zm_nntp.rc"));
  EXPECT_FALSE(std::filesystem::is_symlink("zm_nntp.rc.$$$"));
  RcWalk missing;
  EXPECT_FALSE(missing.open("no_such.rc"));
}

}  // namespace

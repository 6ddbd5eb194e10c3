// A whole news session in the process, on a fake channel and a fake clock,
// with the disk made to fail under it: each failing write shows its message
// and leaves nothing lost or half-written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "news/config.h"
#include "news/session.h"
#include "platform/clock.h"
#include "spool/batch.h"
#include "tests/fake_session.h"

namespace {

const std::string kRc = "$xover: 1\r\n$cmd_stack: 2\r\ngrp 0\r\nother 5\r\n";
const std::string kStored1 = "Subject: s1\n\nbody one\n";
const std::string kStored2 = "Subject: s2\n\nbody two\n";

// The server's side: group grp holds articles 1 and 2; group other is
// refused; QUIT is answered.
const std::string kServer =
    "200 news server ready\r\n"
    "211 2 1 2 grp\r\n"
    "224 overview follows\r\n"
    "1\ts1\ta\td\t<a1@x>\t\t50\t3\r\n"
    "2\ts2\ta\td\t<a2@x>\t\t50\t3\r\n"
    ".\r\n"
    "220 1 <a1@x> article\r\nSubject: s1\r\n\r\nbody one\r\n.\r\n"
    "220 2 <a2@x> article\r\nSubject: s2\r\n\r\nbody two\r\n.\r\n"
    "411 no such group\r\n"
    "205 bye\r\n";
std::string BothEntries() {
  return batch_header(kStored1.size()) + kStored1 + batch_header(kStored2.size()) + kStored2;
}

const std::string kAsked = "GROUP grp\nXOVER 1-2\nARTICLE 1\nARTICLE 2\n";

class NewsSessionTest : public FakeSession {
 protected:
  NewsSessionTest() {
    dir_.Write("zm_nntp.rc", kRc);
    dir_.Write("zm_nntp.grp", "new_groups:\r\n");
  }
  ClientError Run(const std::string& server = kServer) {
    Serve(server);
    NewsState s;
    s.start_ms = plat::monotonic_ms();
    s.last_article_ms = s.start_ms;
    read_settings(s);
    return news_session(s);
  }
  // The new pointers cannot be saved: the group's batch goes with them
  // (else the next run would store its articles again), the old file stays
  // whole, and no temporary file is left.
  void ExpectOldRcKept() {
    EXPECT_EQ(ClientError::kNone, Run());
    EXPECT_TRUE(OnScreen("Cannot write zm_nntp.rc! grp keeps its pointer for the next run.\n"))
        << env_.screen();
    EXPECT_EQ(kRc, dir_.Read("zm_nntp.rc"));
    EXPECT_FALSE(dir_.Exists("zm_nntp.rc.$$$"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "spool"));
  }
};

TEST_F(NewsSessionTest, AllWritten) {
  EXPECT_EQ(ClientError::kNone, Run());
  EXPECT_EQ(kAsked + "GROUP other\nQUIT\n", channel_.sent());
  EXPECT_EQ(BothEntries(), dir_.Read("spool/n0001.msg"));
  EXPECT_EQ("n0001\tgrp\tun\n", dir_.Read("spool/active"));
  EXPECT_EQ("$xover: 1\r\n$cmd_stack: 2\r\ngrp  2\r\nother 5\r\n", dir_.Read("zm_nntp.rc"));
}

TEST_F(NewsSessionTest, DiskFullInTheSecondEntryKeepsTheFirstAndItsPointer) {
  const size_t first_entry = kBatchHeaderBytes + kStored1.size();
  // The first entry's header is written twice (reserved, then written
  // back): the disk takes it once, the count of writes twice.
  fault_.fail_writes_to(kBatchInProgress,
                        static_cast<int64_t>(first_entry + kBatchHeaderBytes) + 10);
  EXPECT_EQ(ClientError::kNone, Run());
  EXPECT_TRUE(OnScreen("Cannot write spool/n0001.msg!\n")) << env_.screen();
  EXPECT_TRUE(OnScreen("FIN: grp  1  Written to: n0001.msg ***")) << env_.screen();
  // No torn entry; the group goes on from article 2 next time; the fetch
  // ended, so the next group was not asked for.
  EXPECT_EQ(batch_header(kStored1.size()) + kStored1, dir_.Read("spool/n0001.msg"));
  EXPECT_EQ("n0001\tgrp\tun\n", dir_.Read("spool/active"));
  EXPECT_EQ("$xover: 1\r\n$cmd_stack: 2\r\ngrp  1\r\nother 5\r\n", dir_.Read("zm_nntp.rc"));
  EXPECT_EQ(kAsked + "QUIT\n", channel_.sent());
}

TEST_F(NewsSessionTest, DiskFullFromTheStartMovesNoPointer) {
  fault_.fail_writes_to("spool/");
  EXPECT_EQ(ClientError::kNone, Run());
  EXPECT_TRUE(OnScreen("Cannot write spool/n0001.msg!\n")) << env_.screen();
  // An empty batch is not listed.
  EXPECT_FALSE(OnScreen("Cannot write spool/active!")) << env_.screen();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "spool"));
  EXPECT_EQ(kRc, dir_.Read("zm_nntp.rc"));
}

TEST_F(NewsSessionTest, ActiveLineFailingRemovesTheUnlistedBatch) {
  const std::string listed = "n0000\told.group\tun\n";
  dir_.Write("spool/active", listed);
  fault_.fail_writes_to("spool/active", 5);  // the disk runs full inside the line
  EXPECT_EQ(ClientError::kNone, Run());
  EXPECT_TRUE(OnScreen("Cannot write spool/active! grp keeps its pointer for the next run.\n"))
      << env_.screen();
  EXPECT_FALSE(OnScreen("FIN: "));
  EXPECT_EQ(listed, dir_.Read("spool/active"));
  EXPECT_FALSE(dir_.Exists("spool/n0001.msg"));
  EXPECT_EQ(kRc, dir_.Read("zm_nntp.rc"));
  EXPECT_EQ(kAsked + "QUIT\n", channel_.sent());
}

TEST_F(NewsSessionTest, RcTemporaryFileFailingLeavesTheOldFile) {
  fault_.fail_writes_to("zm_nntp.rc.$$$", 10);
  ExpectOldRcKept();
}

TEST_F(NewsSessionTest, RcRenameFailingLeavesTheOldFile) {
  fault_.fail_renames_to("zm_nntp.rc");
  ExpectOldRcKept();
}

TEST_F(NewsSessionTest, NoSpoolLeavesEveryGroupOut) {
  std::filesystem::remove("spool");
  EXPECT_EQ(ClientError::kNone, Run());
  EXPECT_TRUE(OnScreen("grp 0\nNo spool directory!\n")) << env_.screen();
  EXPECT_EQ("QUIT\n", channel_.sent());
  EXPECT_EQ(kRc, dir_.Read("zm_nntp.rc"));
}

TEST_F(NewsSessionTest, ReplyFileFailingIsSaid) {
  dir_.Write("zm_nntp.rc", "$LIST>list.txt\r\n");
  fault_.fail_writes_to("list.txt");
  EXPECT_EQ(ClientError::kNone,
            Run("200 ready\r\n215 list follows\r\n" + std::string(5000, 'g') + " 1 1 y\r\n.\r\n"
                "205 bye\r\n"));
  EXPECT_TRUE(OnScreen("Written to: 'list.txt'")) << env_.screen();
  EXPECT_TRUE(OnScreen(" (cannot be written)\n")) << env_.screen();
  EXPECT_EQ("LIST\nQUIT\n", channel_.sent());
}

TEST_F(NewsSessionTest, LinkFailureKeepsTheWholeArticlesAndTheirPointer) {
  EXPECT_EQ(ClientError::kDataLink,
            Run(kServer.substr(0, kServer.find("220 2"))));  // cut before the second article
  EXPECT_EQ("$xover: 1\r\n$cmd_stack: 2\r\ngrp  1\r\nother 5\r\n", dir_.Read("zm_nntp.rc"));
  EXPECT_EQ(batch_header(kStored1.size()) + kStored1, dir_.Read("spool/n0001.msg"));
  EXPECT_EQ("n0001\tgrp\tun\n", dir_.Read("spool/active"));
  EXPECT_EQ(std::string::npos, channel_.sent().find("QUIT")) << "no QUIT after a link failure";
}

}  // namespace

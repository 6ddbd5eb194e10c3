// A whole news session in the process, on a fake channel and a fake clock,
// with the disk made to fail under it: each failing write shows its message
// and leaves nothing lost or half-written.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "news/config.h"
#include "news/session.h"
#include "platform/clock.h"
#include "platform/key_decoder.h"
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
    NewsState s(link_);
    s.start_ms = plat::monotonic_ms();
    s.last_article_ms = s.start_ms;
    read_settings(s);
    return news_session(s);
  }
  // The new pointers cannot be saved: the group's batch goes with them
  // (else the next run would store its articles again), the old file stays
  // whole, and no temporary file is left.
  // `why` is the reason the message gives.
  void ExpectOldRcKept(const std::string& why) {
    EXPECT_EQ(ClientError::kNone, Run());
    EXPECT_TRUE(OnScreen("Cannot write zm_nntp.rc! (" + why + ") grp keeps its pointer for the next run.\n"))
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
  EXPECT_TRUE(OnScreen("Cannot write spool/n0001.msg! (disk full)\n")) << env_.screen();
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
  EXPECT_TRUE(OnScreen("Cannot write spool/n0001.msg! (disk full)\n")) << env_.screen();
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
  EXPECT_TRUE(OnScreen("Cannot write spool/active! (disk full) grp keeps its pointer for the next run.\n"))
      << env_.screen();
  EXPECT_FALSE(OnScreen("FIN: "));
  EXPECT_EQ(listed, dir_.Read("spool/active"));
  EXPECT_FALSE(dir_.Exists("spool/n0001.msg"));
  EXPECT_EQ(kRc, dir_.Read("zm_nntp.rc"));
  EXPECT_EQ(kAsked + "QUIT\n", channel_.sent());
}

TEST_F(NewsSessionTest, RcTemporaryFileFailingLeavesTheOldFile) {
  fault_.fail_writes_to("zm_nntp.rc.$$$", 10);
  ExpectOldRcKept("disk full");
}

TEST_F(NewsSessionTest, RcRenameFailingLeavesTheOldFile) {
  fault_.fail_renames_to("zm_nntp.rc");
  ExpectOldRcKept("access denied");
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

// The cases of a group that go wrong, each a whole session: the server's
// side, the keys and the time they come, and what the run must leave.
struct NewsCase {
  const char* name;
  std::string rc;
  std::string server;          // fed at once
  int64_t later_at_ms;         // from the start; 0: nothing later
  std::string later;           // fed then
  int key;                     // pushed at `key_at_ms` (0: none)
  int64_t key_at_ms;
  ClientError result;
  std::string batch;           // n0001.msg afterwards
  std::string active;
  std::string rc_after;
  std::string asked;           // what the client sent, "" not checked
  std::string never_on_screen;
};

std::string Entry(const std::string& text) { return batch_header(text.size()) + text; }

const std::string kHead = "200 ready\r\n211 3 1 3 grp\r\n";
const std::string kArt1 = "220 1 <a1@x> article\r\nSubject: s1\r\n\r\nbody one\r\n.\r\n";
const std::string kArt2 = "220 2 <a2@x> article\r\nSubject: s2\r\n\r\nbody two\r\n.\r\n";
const std::string kText1 = "Subject: s1\n\nbody one\n";
const std::string kText2 = "Subject: s2\n\nbody two\n";
std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}
const std::string kArt3 = "220 3 <a3@x> article\r\nSubject: s3\r\n\r\nbody three\r\n.\r\n";
const std::string kOv3 =
    "224 overview\r\n1\ta\tb\td\t<a1@x>\t\t50\t3\r\n2\ta\tb\td\t<a2@x>\t\t50\t3\r\n"
    "3\ta\tb\td\t<a3@x>\t\t50\t3\r\n.\r\n";

std::vector<NewsCase> Cases() {
  return {
      {"stall inside the last article is a link failure", "$time_out: 5\r\n$xover: 1\r\ngrp 0\r\n",
       kHead + kOv3 + kArt1 + "220 2 <a2@x> article\r\nSubject: s2\r\n\r\nhalf", 60000,
       " of it\r\n.\r\n" + kArt3 + "205 bye\r\n", 0, 0, ClientError::kDataLink,
       Entry("Subject: s1\n\nbody one\n"), "n0001\tgrp\tun\n", "$time_out: 5\r\n$xover: 1\r\ngrp  1\r\n",
       "", "body three"},
      {"ctrl-c on a slow line stores nothing torn and shows nothing in transit",
       "$xover: 1\r\n$cmd_stack: 2\r\ngrp 0\r\n",
       kHead + kOv3 + kArt1 + "220 2 <a2@x> article\r\nSubject: s2\r\n", 20000,
       "\r\nbody two\r\n.\r\n" + kArt3 + "205 bye\r\n", plat::kKeyCtrlC, 10000,
       ClientError::kDataLink, Entry("Subject: s1\n\nbody one\n"), "n0001\tgrp\tun\n",
       "$xover: 1\r\n$cmd_stack: 2\r\ngrp  1\r\n", "", "body"},
      {"an article gone since the listing is passed over, once, and the pointer goes past it",
       "$xover: 1\r\n$cmd_stack: 2\r\ngrp 0\r\n",
       kHead + kOv3 + kArt1 + "423 no such article\r\n" + kArt3 + "205 bye\r\n", 0, "", 0, 0,
       ClientError::kNone, Entry("Subject: s1\n\nbody one\n") + Entry("Subject: s3\n\nbody three\n"),
       "n0001\tgrp\tun\n", "$xover: 1\r\n$cmd_stack: 2\r\ngrp  3\r\n",
       "GROUP grp\nXOVER 1-3\nARTICLE 1\nARTICLE 2\nARTICLE 3\nQUIT\n", ""},
      {"a reply without an article number is the article asked for",
       "$xover: 1\r\ngrp 0\r\n",
       kHead + kOv3 + "220\r\nSubject: s1\r\n\r\nbody one\r\n.\r\n423 gone\r\n423 gone\r\n205 bye\r\n",
       0, "", 0, 0, ClientError::kNone, Entry("Subject: s1\n\nbody one\n"), "n0001\tgrp\tun\n",
       "$xover: 1\r\ngrp  3\r\n", "", ""},
      {"articles all too long move the pointer past them", "$xover: 1\r\n$max_len: 10\r\ngrp 0\r\n",
       kHead + kOv3 + "205 bye\r\n", 0, "", 0, 0, ClientError::kNone, "", "",
       "$xover: 1\r\n$max_len: 10\r\ngrp  3\r\n", "GROUP grp\nXOVER 1-3\nQUIT\n", ""},
      {"a damaged overview number is never asked for and never the pointer",
       "$xover: 1\r\ngrp 0\r\n",
       kHead + "224 overview\r\n1\ta\tb\td\t<a1@x>\t\t50\t3\r\n2\ta\tb\td\t<a2@x>\t\t50\t3\r\n" +
           std::string(30, '9') + "\ta\tb\td\t<a9@x>\t\t50\t3\r\n.\r\n" + kArt1 + kArt2 +
           "423 no such article\r\n205 bye\r\n",
       0, "", 0, 0, ClientError::kNone, Entry(kText1) + Entry(kText2), "n0001\tgrp\tun\n",
       "$xover: 1\r\ngrp  2\r\n", "GROUP grp\nXOVER 1-3\nARTICLE 1\nARTICLE 2\nQUIT\n", ""},
      {"an overview number beyond the group's last article is never asked for",
       "$xover: 1\r\ngrp 0\r\n",
       kHead + "224 overview\r\n1\ta\tb\td\t<a1@x>\t\t50\t3\r\n7\ta\tb\td\t<a7@x>\t\t50\t3\r\n.\r\n" +
           kArt1 + "423 no such article\r\n205 bye\r\n",
       0, "", 0, 0, ClientError::kNone, Entry(kText1), "n0001\tgrp\tun\n", "$xover: 1\r\ngrp  1\r\n",
       "GROUP grp\nXOVER 1-3\nARTICLE 1\nQUIT\n", ""},
      {"a NEXT that does not move on ends the group", "$xover: 0\r\n$cmd_stack: 1\r\ngrp 0\r\n",
       kHead + "223 1 <a1@x> status\r\n" + Repeated(kArt1 + "223 1 <a1@x> next\r\n", 20) +
           "205 bye\r\n",
       0, "", 0, 0, ClientError::kNone, Entry(kText1), "n0001\tgrp\tun\n",
       "$xover: 0\r\n$cmd_stack: 1\r\ngrp  1\r\n", "", ""},
      {"a NEXT beyond the group's last article ends the group",
       "$xover: 0\r\n$cmd_stack: 1\r\ngrp 0\r\n",
       kHead + "223 1 <a1@x> status\r\n" + kArt1 + "223 9 <a9@x> next\r\n" +
           "220 9 <a9@x> article\r\nSubject: s9\r\n\r\nbody nine\r\n.\r\n423 no\r\n205 bye\r\n",
       0, "", 0, 0, ClientError::kNone, Entry(kText1), "n0001\tgrp\tun\n",
       "$xover: 0\r\n$cmd_stack: 1\r\ngrp  1\r\n", "", "body nine"},
      {"a damaged number in an article reply is the article asked for", "$xover: 0\r\ngrp 0\r\n",
       "200 ready\r\n211 1 1 1 grp\r\n223 1 <a1@x> status\r\n220 " + std::string(30, '9') +
           " <a1@x> article\r\nSubject: s1\r\n\r\nbody one\r\n.\r\n205 bye\r\n",
       0, "", 0, 0, ClientError::kNone, Entry(kText1), "n0001\tgrp\tun\n", "$xover: 0\r\ngrp  1\r\n",
       "GROUP grp\nSTAT 1\nARTICLE\nQUIT\n", ""},
      {"a group range past the largest article number leaves the group as it was",
       "$xover: 1\r\ngrp 5\r\n",
       "200 ready\r\n211 5 1 " + std::string(20, '9') + " grp\r\n224 overview\r\n" +
           std::string(30, '9') + "\ta\tb\td\t<a9@x>\t\t50\t3\r\n.\r\n423 no such article\r\n205 bye\r\n",
       0, "",
       0, 0, ClientError::kNone, "", "", "$xover: 1\r\ngrp 5\r\n", "GROUP grp\nQUIT\n", ""},
      {"a group whose articles all fail gets no active line",
       "$xover: 1\r\ngrp 0\r\n",
       kHead + kOv3 + "423 gone\r\n423 gone\r\n423 gone\r\n205 bye\r\n", 0, "", 0, 0,
       ClientError::kNone, "", "", "$xover: 1\r\ngrp  3\r\n", "", ""},
  };
}

// The case by its name in test listings (not as the bytes of the struct).
void PrintTo(const NewsCase& c, std::ostream* os) { *os << c.name; }

class NewsCaseTest : public NewsSessionTest, public ::testing::WithParamInterface<NewsCase> {};

TEST_P(NewsCaseTest, LeavesOnlyWholeArticlesAndTheirPointer) {
  const NewsCase& c = GetParam();
  dir_.Write("zm_nntp.rc", c.rc);
  channel_.feed(c.server);
  if (c.later_at_ms) channel_.feed_at(env_.now_ms() + c.later_at_ms, c.later);
  if (c.key) env_.push_key_at(env_.now_ms() + c.key_at_ms, c.key);
  channel_.cut();
  NewsState s(link_);
  s.start_ms = plat::monotonic_ms();
  s.last_article_ms = s.start_ms;
  read_settings(s);
  EXPECT_EQ(c.result, news_session(s)) << env_.screen();
  EXPECT_EQ(c.batch, dir_.Read("spool/n0001.msg"));
  EXPECT_EQ(c.active, dir_.Read("spool/active"));
  EXPECT_EQ(c.rc_after, dir_.Read("zm_nntp.rc"));
  EXPECT_FALSE(dir_.Exists(kBatchInProgress));
  EXPECT_TRUE(c.asked.empty() || c.asked == channel_.sent()) << channel_.sent();
  EXPECT_TRUE(c.never_on_screen.empty() || !OnScreen(c.never_on_screen)) << env_.screen();
}

INSTANTIATE_TEST_SUITE_P(Cases, NewsCaseTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<NewsCase>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                           return n;
                         });

TEST_F(NewsSessionTest, TheTimeLimitEndsTheStatSearch) {
  // A group that claims a huge range and has none of it: one STAT a second.
  dir_.Write("zm_nntp.rc", "$xover: 0\r\n$t_max: 10\r\ngrp 0\r\n");
  channel_.feed("200 ready\r\n211 5 1 2147483647 grp\r\n");
  for (int i = 1; i <= 100; ++i) channel_.feed_at(env_.now_ms() + i * 1000, "423 no\r\n");
  channel_.feed("205 bye\r\n");
  NewsState s(link_);
  s.start_ms = plat::monotonic_ms();
  read_settings(s);
  EXPECT_EQ(ClientError::kNone, news_session(s));
  EXPECT_TRUE(OnScreen("TIMELIMIT EXCEEDED!")) << env_.screen();
  size_t stats = 0;
  for (size_t p = channel_.sent().find("STAT "); p != std::string::npos;
       p = channel_.sent().find("STAT ", p + 1))
    ++stats;
  EXPECT_LE(stats, 12u);
  EXPECT_EQ(kExitUndone, s.status.code());
}

TEST_F(NewsSessionTest, AFirstRunsNewGroupsListIsKeptWholeAndCounted) {
  // A first run asks for the groups since 1970: every group of the server.
  // All go to the group file; the screen names the first ones and counts the
  // rest. A line longer than a group line can be is passed over.
  dir_.Write("zm_nntp.rc", "# no groups\r\n");
  dir_.Write("zm_nntp.grp", "new_groups:700101 000000\r\n");
  std::string list = "200 ready\r\n231 new groups\r\n" + std::string(5000, 'z') + " 1 1 y\r\n";
  for (int i = 0; i < 30005; ++i) list += "g" + std::to_string(i) + " 1 1 y\r\n";
  EXPECT_EQ(ClientError::kNone, Run(list + ".\r\n205 bye\r\n"));
  std::string file = dir_.Read("zm_nntp.grp");
  EXPECT_EQ(30006u, static_cast<size_t>(std::count(file.begin(), file.end(), '\n')));
  EXPECT_EQ(std::string::npos, file.find("zzz"));
  EXPECT_NE(std::string::npos, file.find("\r\ng30004 1 1 y\r\n"));
  const std::string& screen = env_.screen();
  EXPECT_TRUE(OnScreen("g19 1 1 y")) << screen.substr(0, 600);
  EXPECT_EQ(std::string::npos, screen.find("g20 1 1 y"));
  EXPECT_TRUE(OnScreen("30005 new groups in all, written to zm_nntp.grp")) << screen.substr(screen.size() - 300);
  EXPECT_TRUE(OnScreen("Passed over 1 new groups (too many, or lines too long)"));
  EXPECT_LT(screen.size(), 2000u) << "a count, not a line a group";
}

TEST_F(NewsSessionTest, BatchNumbersAreNeverNamedTwice) {
  // A batch an earlier run listed but that is gone (packed) still holds its
  // number; with n9999 taken nothing is written and nothing moves.
  dir_.Write("spool/active", "n0004\told\tun\n");
  EXPECT_EQ(ClientError::kNone, Run());
  EXPECT_EQ(BothEntries(), dir_.Read("spool/n0005.msg"));
  EXPECT_EQ("n0004\told\tun\nn0005\tgrp\tun\n", dir_.Read("spool/active"));
}

TEST_F(NewsSessionTest, NoFreeBatchNumberStoresNothing) {
  dir_.Write("spool/n9999.msg", Entry("x\n"));
  dir_.Write("spool/active", "n9999\told\tun\n");
  EXPECT_EQ(ClientError::kNone, Run());
  EXPECT_TRUE(OnScreen("No free batch number in spool!")) << env_.screen();
  EXPECT_EQ("n9999\told\tun\n", dir_.Read("spool/active"));
  EXPECT_EQ(Entry("x\n"), dir_.Read("spool/n9999.msg"));
  EXPECT_EQ(kRc, dir_.Read("zm_nntp.rc"));
}

// A number too large for its setting takes the nearest bound with a
// warning; the limit stays a limit (1e400 used to wrap round and switch it
// off).
TEST_F(NewsSessionTest, ASettingOutOfRangeTakesItsBound) {
  dir_.Write("zm_nntp.rc", "$max_len: 1e400\r\n$cmd_stack: 99999999999999999999\r\n" + kRc);
  EXPECT_EQ(ClientError::kNone, Run());
  plat::con_flush();
  EXPECT_TRUE(OnScreen("Warning: $max_len: 1e400 is out of range; 2147483647 is taken")) << env_.screen();
  EXPECT_TRUE(OnScreen("Warning: $cmd_stack: 99999999999999999999 is out of range; 32767 is taken"));
  EXPECT_TRUE(OnScreen("Max_Len= 2147483647 ")) << env_.screen();
  EXPECT_EQ(BothEntries(), dir_.Read("spool/n0001.msg"));
}

// A listing that goes on and on (each line in time, the whole never ending)
// is bounded by $t_max: the fetch stops, the session quits without reading
// the rest, the pointer stays; the same for a new-groups list.
class EndlessListingTest : public NewsSessionTest {
 protected:
  void Check(const std::string& rc, const std::string& grp, const std::string& head) {
    dir_.Write("zm_nntp.rc", rc);
    dir_.Write("zm_nntp.grp", grp);
    channel_.feed(head);
    int64_t t = env_.now_ms();
    for (int i = 1; i < 2000; ++i)
      channel_.feed_at(t + 100 * i, std::to_string(i) + "\ts\ta\td\t<m" + std::to_string(i) +
                                        "@x>\t\t50\t3\r\n");
    NewsState s(link_);
    s.start_ms = plat::monotonic_ms();
    s.last_article_ms = s.start_ms;
    read_settings(s);
    EXPECT_EQ(ClientError::kNone, news_session(s));
    EXPECT_EQ(kExitUndone, s.status.code());
    // Stopped after the time limit and at most the closing step's 27
    // seconds, long before the listing's end (which would come after 200 s).
    EXPECT_LT(env_.now_ms() - t, 40000);
    plat::con_flush();
    EXPECT_TRUE(OnScreen("TIMELIMIT EXCEEDED!")) << env_.screen();
    EXPECT_NE(std::string::npos, channel_.sent().find("QUIT"));
    EXPECT_EQ(rc, dir_.Read("zm_nntp.rc"));
    EXPECT_EQ(grp, dir_.Read("zm_nntp.grp"));
  }
};

TEST_F(EndlessListingTest, Overview) {
  Check("$t_max: 2\r\n$xover: 1\r\ngrp 0\r\n", "new_groups:\r\n",
        "200 ready\r\n211 99999 1 99999 grp\r\n224 overview follows\r\n");
}

TEST_F(EndlessListingTest, NewGroups) {
  Check("$t_max: 2\r\ngrp 0\r\n", "new_groups:261201 000000\r\n",
        "200 ready\r\n231 new groups follow\r\n");
}

}  // namespace

// Below, at and above the 1024-byte pieces the text is read in.
class ByteCountTest : public NewsSessionTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ByteCountTest, TheCountShownIsTheEntrysCount) {
  const size_t body = GetParam();
  const std::string text = "Subject: s1\n\n" + std::string(body, 'x') + "\n";
  dir_.Write("zm_nntp.rc", "$xover: 1\r\ngrp 0\r\n");
  EXPECT_EQ(ClientError::kNone,
            Run("200 ready\r\n211 1 1 1 grp\r\n224 overview\r\n1\ta\tb\td\t<a1@x>\t\t50\t3\r\n.\r\n"
                "220 1 <a1@x> article\r\nSubject: s1\r\n\r\n" + std::string(body, 'x') +
                "\r\n.\r\n205 bye\r\n"));
  ASSERT_EQ(batch_header(text.size()) + text, dir_.Read("spool/n0001.msg"));
  EXPECT_TRUE(OnScreen("<a1@x> " + std::to_string(text.size()) + "\n")) << env_.screen();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ByteCountTest, ::testing::Values(3u, 1000u, 1009u, 1010u, 1500u, 5000u));

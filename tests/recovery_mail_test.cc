// The mail clients across cuts, full disks and kills: whole sessions
// against a model server in the process, the connection cut after every
// byte the server sends (or the process killed before a write, or the disk
// full after n bytes), then one clean run. Every mail ends up stored once,
// whole, and deleted on the server; every outgoing mail is delivered once.
#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/exit_code.h"
#include "link/link.h"
#include "mail_fetch/fetcher.h"
#include "mail_fetch/mail_digest.h"
#include "mail_send/address.h"
#include "mail_send/sender.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/netfd.h"
#include "platform/fake_env.h"
#include "tests/model_server.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// ----- POP3

struct Mail {
  std::string uid, text;  // text: CR LF lines
  std::string wire_uid = "";  // what UIDL says, when not `uid` (a lying server)
};

// A POP3 mailbox. Deletions take effect only at QUIT (RFC 1939); the
// mailbox lives in a file beside the working directory's spool, so that it
// outlives a client process that was killed.
class Pop3Model : public ModelChannel {
 public:
  // `box` names the file that keeps what was deleted ("BOX.gone").
  Pop3Model(const std::vector<Mail>& all, bool uidl, long cut_after, bool pipelining = false,
            const std::string& box = "pop")
      : ModelChannel(cut_after), all_(all), uidl_(uidl), pipelining_(pipelining), gone_(box + ".gone") {
    std::string gone = ReadFile(gone_);
    for (const Mail& m : all_)
      if (gone.find("[" + m.uid + "]") == std::string::npos) box_.push_back(m);
    marked_.assign(box_.size(), false);
    send("+OK ready\r\n");
  }
  // The text as it goes on the wire, without its end line.
  static std::string Stuffed(const Mail& m) {
    std::string t;
    for (size_t p = 0; p < m.text.size();) {
      size_t e = m.text.find("\r\n", p);
      std::string l = m.text.substr(p, e - p);
      t += (l.compare(0, 1, ".") == 0 ? "." : "") + l + "\r\n";
      p = e + 2;
    }
    return t;
  }
  // The command (a whole line) the server refuses.
  void refuse(const std::string& line) { refused_ = line; }
  static long Octets(const Mail& m) { return static_cast<long>(m.text.size()); }
  static std::vector<std::string> Remaining(const std::vector<Mail>& all,
                                            const std::string& box = "pop") {
    std::string gone = ReadFile(box + ".gone");
    std::vector<std::string> left;
    for (const Mail& m : all)
      if (gone.find("[" + m.uid + "]") == std::string::npos) left.push_back(m.uid);
    return left;
  }

 protected:
  void on_line(const std::string& line) override {
    std::string cmd = line.substr(0, line.find(' '));
    long n = line.size() > cmd.size() ? std::atol(line.c_str() + cmd.size() + 1) : 0;
    if (line == refused_) {
      send("-ERR refused\r\n");
      return;
    }
    bool valid = n >= 1 && n <= static_cast<long>(box_.size()) && !marked_[static_cast<size_t>(n - 1)];
    if (cmd == "USER" || cmd == "PASS") {
      send("+OK\r\n");
    } else if (cmd == "RSET") {
      marked_.assign(box_.size(), false);
      send("+OK\r\n");
    } else if (cmd == "STAT") {
      send("+OK " + std::to_string(box_.size()) + " 1000\r\n");
    } else if (cmd == "CAPA") {
      send(std::string("+OK\r\nTOP\r\n") + (uidl_ ? "UIDL\r\n" : "") +
           (pipelining_ ? "PIPELINING\r\n" : "") + ".\r\n");
    } else if (cmd == "LIST") {
      std::string list = "+OK\r\n";
      for (size_t i = 0; i < box_.size(); ++i)
        if (!marked_[i]) list += std::to_string(i + 1) + " " + std::to_string(Octets(box_[i])) + "\r\n";
      send(list + ".\r\n");
    } else if (cmd == "UIDL" && uidl_) {
      std::string list = "+OK\r\n";
      for (size_t i = 0; i < box_.size(); ++i)
        if (!marked_[i])
          list += std::to_string(i + 1) + " " + (box_[i].wire_uid.empty() ? box_[i].uid : box_[i].wire_uid) +
                  "\r\n";
      send(list + ".\r\n");
    } else if (cmd == "RETR" && valid) {
      send("+OK message follows\r\n" + Stuffed(box_[static_cast<size_t>(n - 1)]) + ".\r\n");
    } else if (cmd == "DELE" && valid) {
      marked_[static_cast<size_t>(n - 1)] = true;
      send("+OK deleted\r\n");
    } else if (cmd == "QUIT") {
      std::string gone = ReadFile(gone_);
      for (size_t i = 0; i < box_.size(); ++i)
        if (marked_[i]) gone += "[" + box_[i].uid + "]";
      WriteFile(gone_, gone);
      send("+OK bye\r\n");
      close();
    } else {
      send("-ERR\r\n");
    }
  }

 private:
  std::vector<Mail> all_, box_;
  std::vector<bool> marked_;
  bool uidl_, pipelining_;
  std::string gone_, refused_;
};

// The file a mail becomes in spool.
std::string Stored(const Mail& m) {
  std::string out = "From unknown sender\n";
  for (size_t p = 0; p < m.text.size();) {
    size_t e = m.text.find("\r\n", p);
    out += m.text.substr(p, e - p) + "\n";
    p = e + 2;
  }
  return out;
}

std::vector<Mail> SmallMailbox() {
  return {{"u1", "From: a@b\r\nMessage-ID: <1@b>\r\nSubject: one\r\n\r\nbody one\r\n"},
          {"u2", "From: c@d\r\nMessage-ID: <2@d>\r\n\r\n.dot line\r\nbody two\r\n"},
          {"u3", "From: e@f\r\nMessage-ID: <3@f>\r\n\r\nbody three\r\n"}};
}

std::vector<Mail> LongMailbox() {
  std::vector<Mail> all;
  for (int i = 0; i < 6; ++i)
    all.push_back({"long" + std::to_string(i),
                   "From: x@y\r\nMessage-ID: <l" + std::to_string(i) + "@y>\r\n\r\n" +
                       std::string(static_cast<size_t>(3000 + 700 * i), static_cast<char>('a' + i)) +
                       "\r\nend\r\n"});
  return all;
}

class MailRecoveryTest : public ::testing::Test {
 protected:
  MailRecoveryTest() : fault_(env_), scoped_(fault_) {
    fs::create_directory("spool");
    WriteFile("zm_tcp.cfg", "user: joe@example.org\npass: pw\nHELO: client.example\n");
    fs::permissions("zm_tcp.cfg", fs::perms::owner_read | fs::perms::owner_write);
  }
  ~MailRecoveryTest() override { plat::con_flush(); }

  void Reset() {
    for (const auto& e : fs::directory_iterator("spool")) fs::remove(e.path());
    fs::remove("pop.gone");
    fs::remove(kStoredRecord);
    fs::remove("smtp.delivered");
  }

  // One client run against `server`, as the client's main runs it.
  template <class State>
  ExitCode Run(ModelChannel& server, ClientError (*session)(State&),
              const char* config_file = "zm_tcp.cfg") {
    Link link(server);
    State s(link);
    s.config_file = config_file;
    ClientError e = read_settings(s);
    if (e == ClientError::kNone) e = session(s);
    s.status.note(e);
    last_total_ = server.sent_total();
    return s.status.code();
  }

  ExitCode Fetch(const std::vector<Mail>& all, bool uidl, long cut_after) {
    Pop3Model server(all, uidl, cut_after, pipelining_);
    return Run<Pop3State>(server, pop3_session);
  }

  // After a clean run every mail is in spool once, whole, and gone from the
  // server.
  void ExpectAllStoredOnce(const std::vector<Mail>& all, const std::string& where) {
    std::vector<std::string> got, want;
    for (const auto& e : fs::directory_iterator("spool")) {
      std::string name = e.path().filename().string();
      ASSERT_EQ('m', name[0]) << where << ": " << name;
      ASSERT_EQ(".msg", name.substr(name.size() - 4)) << where << ": " << name;
      got.push_back(ReadFile(e.path()));
    }
    for (const Mail& m : all) want.push_back(Stored(m));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got) << where;
    EXPECT_TRUE(Pop3Model::Remaining(all).empty()) << where;
  }

  static bool TemporaryLeft() {
    for (const auto& e : fs::directory_iterator("spool"))
      if (e.path().extension() == ".$$$") return true;
    return false;
  }

  // Every mail on the server is either still there or stored whole.
  void ExpectNothingLost(const std::vector<Mail>& all, const std::string& where) {
    std::vector<std::string> left = Pop3Model::Remaining(all);
    for (const Mail& m : all) {
      if (std::find(left.begin(), left.end(), m.uid) != left.end()) continue;
      bool stored = false;
      for (const auto& e : fs::directory_iterator("spool"))
        stored = stored || ReadFile(e.path()) == Stored(m);
      EXPECT_TRUE(stored) << where << ": " << m.uid << " deleted but not stored";
    }
  }

  void CutSweep(const std::vector<Mail>& all, bool uidl, long step) {
    Reset();
    ASSERT_EQ(kExitOk, Fetch(all, uidl, -1));
    const long total = last_total_;
    const long quit_reply = static_cast<long>(std::string("+OK bye\r\n").size());
    for (long n = 0; n < total; n += step) {
      Reset();
      std::string where = "cut after byte " + std::to_string(n);
      // A cut inside the reply to QUIT comes after everything was done.
      ExitCode code = Fetch(all, uidl, n);
      EXPECT_TRUE(n >= total - quit_reply || code != kExitOk) << where;
      EXPECT_FALSE(TemporaryLeft()) << where;
      ExpectNothingLost(all, where);
      EXPECT_EQ(kExitOk, Fetch(all, uidl, -1)) << where;
      ExpectAllStoredOnce(all, where);
    }
  }

  plat::FakeEnv env_;
  TempDir dir_;
  plat::FaultEnv fault_;
  plat::ScopedEnv scoped_;
  long last_total_ = 0;
  bool pipelining_ = false;  // the model server offers PIPELINING
};

TEST_F(MailRecoveryTest, FetchCutAfterEveryByte) {
  CutSweep(SmallMailbox(), true, 1);
}

TEST_F(MailRecoveryTest, FetchCutAfterEveryByteWithoutUniqueIds) {
  CutSweep(SmallMailbox(), false, 1);
}

TEST_F(MailRecoveryTest, FetchCutSampledOnALongSession) {
  CutSweep(LongMailbox(), true, 97);
}

TEST_F(MailRecoveryTest, FetchWithTheDiskFullAfterNBytes) {
  const std::vector<Mail> all = SmallMailbox();
  for (int64_t bytes = 0; bytes < 400; bytes += 7) {
    Reset();
    std::string where = "disk full after " + std::to_string(bytes) + " bytes";
    fault_.fail_writes_to("spool/", bytes);
    ExitCode code = Fetch(all, true, -1);
    fault_.clear();
    EXPECT_FALSE(TemporaryLeft()) << where;
    ExpectNothingLost(all, where);
    EXPECT_TRUE(code == kExitOk || code == kExitLocal) << where << ": " << code;
    EXPECT_EQ(kExitOk, Fetch(all, true, -1)) << where;
    ExpectAllStoredOnce(all, where);
  }
}

TEST_F(MailRecoveryTest, FetchKilledBeforeEachWrite) {
  const std::vector<Mail> all = SmallMailbox();
  kill_sweep(
      env_, [&] { Reset(); }, [&] { Fetch(all, true, -1); },
      [&](const std::string& where) {
        ExpectNothingLost(all, where);
        EXPECT_EQ(kExitOk, Fetch(all, true, -1)) << where;
        ExpectAllStoredOnce(all, where);
      });
}

TEST_F(MailRecoveryTest, FetchQuitsAfterALaterFailureSoStoredMailsAreDeleted) {
  // The disk runs full in the second mail: the first, stored whole, is
  // deleted by the QUIT that still goes out.
  const std::vector<Mail> all = SmallMailbox();
  fault_.fail_writes_to("spool/m0002.msg.$$$", 5);
  EXPECT_EQ(kExitLocal, Fetch(all, true, -1));
  fault_.clear();
  EXPECT_EQ((std::vector<std::string>{"u2", "u3"}), Pop3Model::Remaining(all));
  EXPECT_EQ(Stored(all[0]), ReadFile("spool/m0001.msg"));
}

// Three mails of one size without a Message-ID: only their text tells
// them apart.
std::vector<Mail> SameSizeMailbox() {
  return {{"s1", "From: a@b\r\nSubject: 1\r\n\r\nbody 1\r\n"},
          {"s2", "From: a@b\r\nSubject: 2\r\n\r\n.ody 2\r\n"},
          {"s3", "From: a@b\r\nSubject: 3\r\n\r\nbody 3\r\n"}};
}

// Two different mails of one size under one Message-ID, which a lying
// server also gives one unique id.
std::vector<Mail> RepeatedIdMailbox() {
  return {{"r1", "From: a@b\r\nMessage-ID: <same@b>\r\n\r\nfirst\r\n", "dup"},
          {"r2", "From: a@b\r\nMessage-ID: <same@b>\r\n\r\nother\r\n", "dup"},
          {"r3", "From: c@d\r\nMessage-ID: <3@d>\r\n\r\nthird\r\n"}};
}

// The servers and mailboxes every sweep runs on.
struct FetchCase {
  const char* name;
  bool uidl, pipelining;
  std::vector<Mail> (*mailbox)();
};

const FetchCase kFetchCases[] = {
    {"Uidl", true, false, SmallMailbox},
    {"NoUidlNoMessageIdSameSizes", false, false, SameSizeMailbox},
    {"NoUidlRepeatedMessageIds", false, false, RepeatedIdMailbox},
    {"RepeatedUidl", true, false, RepeatedIdMailbox},
    {"Pipelining", true, true, SmallMailbox},
    {"PipeliningNoUidlNoMessageId", false, true, SameSizeMailbox},
    {"PipeliningRepeatedIds", true, true, RepeatedIdMailbox},
    {"PipeliningNoUidlRepeatedIds", false, true, RepeatedIdMailbox},
};

class FetchSweepTest : public MailRecoveryTest, public ::testing::WithParamInterface<FetchCase> {
 protected:
  FetchSweepTest() { pipelining_ = GetParam().pipelining; }
};

TEST_P(FetchSweepTest, CleanRunStoresEachMailOnce) {
  const std::vector<Mail> all = GetParam().mailbox();
  EXPECT_EQ(kExitOk, Fetch(all, GetParam().uidl, -1));
  ExpectAllStoredOnce(all, "first run");
  EXPECT_EQ(kExitOk, Fetch(all, GetParam().uidl, -1));
  ExpectAllStoredOnce(all, "second run");
}

TEST_P(FetchSweepTest, CutAfterEveryByte) { CutSweep(GetParam().mailbox(), GetParam().uidl, 1); }

TEST_P(FetchSweepTest, DiskFullAfterNBytes) {
  const std::vector<Mail> all = GetParam().mailbox();
  for (int64_t bytes = 0; bytes < 300; bytes += 5) {
    Reset();
    std::string where = "disk full after " + std::to_string(bytes) + " bytes";
    fault_.fail_writes_to("spool/", bytes);
    ExitCode code = Fetch(all, GetParam().uidl, -1);
    fault_.clear();
    EXPECT_FALSE(TemporaryLeft()) << where;
    ExpectNothingLost(all, where);
    EXPECT_TRUE(code == kExitOk || code == kExitLocal) << where << ": " << code;
    EXPECT_EQ(kExitOk, Fetch(all, GetParam().uidl, -1)) << where;
    ExpectAllStoredOnce(all, where);
  }
}

TEST_P(FetchSweepTest, KilledBeforeEachWrite) {
  const std::vector<Mail> all = GetParam().mailbox();
  kill_sweep(
      env_, [&] { Reset(); }, [&] { Fetch(all, GetParam().uidl, -1); },
      [&](const std::string& where) {
        ExpectNothingLost(all, where);
        EXPECT_EQ(kExitOk, Fetch(all, GetParam().uidl, -1)) << where;
        ExpectAllStoredOnce(all, where);
      });
}

INSTANTIATE_TEST_SUITE_P(Servers, FetchSweepTest, ::testing::ValuesIn(kFetchCases),
                         [](const ::testing::TestParamInfo<FetchCase>& i) { return i.param.name; });

// A run that stored a mail but whose DELE never reached the server; then
// a new mail of the same size under the same Message-ID arrives. The next
// run deletes the first without storing it again, and stores the second.
TEST_F(MailRecoveryTest, ANewMailUnderAStoredMessageIdIsStored) {
  for (bool pipelining : {false, true}) {
    Reset();
    pipelining_ = pipelining;
    const std::vector<Mail> both = RepeatedIdMailbox();
    const std::vector<Mail> first(both.begin(), both.begin() + 1);
    ASSERT_EQ(kExitOk, Fetch(first, false, -1));
    const long whole = last_total_;
    Reset();
    const long answers = static_cast<long>(std::string("+OK deleted\r\n+OK bye\r\n").size());
    EXPECT_EQ(kExitLink, Fetch(first, false, whole - answers));
    EXPECT_EQ(Stored(first[0]), ReadFile("spool/m0001.msg"));
    const std::vector<Mail> two(both.begin(), both.begin() + 2);
    EXPECT_EQ(kExitOk, Fetch(two, false, -1));
    ExpectAllStoredOnce(two, pipelining ? "pipelining" : "one at a time");
  }
}

// Commands go ahead of the replies only to a server that offers
// PIPELINING; to one that does, the listing and the mails' requests do.
TEST_F(MailRecoveryTest, RequestsTravelAheadOnlyWhenTheServerTakesThem) {
  for (bool pipelining : {false, true}) {
    Reset();
    Pop3Model server(LongMailbox(), true, -1, pipelining);
    EXPECT_EQ(kExitOk, Run<Pop3State>(server, pop3_session));
    if (pipelining)
      EXPECT_GE(server.sent_ahead(), 3 + static_cast<int>(LongMailbox().size()) / 2);
    else
      EXPECT_EQ(0, server.sent_ahead());
    ExpectAllStoredOnce(LongMailbox(), pipelining ? "pipelining" : "one at a time");
  }
}

// A refused RETR or DELE stops the fetch, with requests behind it in
// flight or not: what was stored whole stays stored, the rest stays on the
// server, and the next run takes each mail once.
TEST_F(MailRecoveryTest, ARefusalStopsTheFetchAndTheNextRunTakesTheRest) {
  for (bool pipelining : {false, true}) {
    for (const char* refused : {"RETR 2", "DELE 1", "DELE 2"}) {
      Reset();
      pipelining_ = pipelining;
      std::string where = std::string(refused) + (pipelining ? ", pipelining" : "");
      const std::vector<Mail> all = SmallMailbox();
      {
        Pop3Model server(all, true, -1, pipelining);
        server.refuse(refused);
        EXPECT_EQ(kExitUndone, Run<Pop3State>(server, pop3_session)) << where;
      }
      ExpectNothingLost(all, where);
      EXPECT_FALSE(TemporaryLeft()) << where;
      EXPECT_FALSE(Pop3Model::Remaining(all).empty()) << where;
      EXPECT_EQ(kExitOk, Fetch(all, true, -1)) << where;
      ExpectAllStoredOnce(all, where);
    }
  }
}

// Digests cannot learn that their mail left the server: the newest 2,000
// are kept, and a run that drops the oldest still recognises by its own
// earlier records alone.
TEST_F(MailRecoveryTest, TheNewestDigestsAreKept) {
  Reset();
  std::string record;
  for (int i = 0; i < 2100; ++i)
    record += "sha joe@:0 40 " + std::string(60, 'a') + std::to_string(1000 + i) + "\r\n";
  WriteFile(kStoredRecord, record);
  const std::vector<Mail> all = SameSizeMailbox();
  const long answers = static_cast<long>(std::string("+OK deleted\r\n+OK deleted\r\n+OK deleted\r\n"
                                                     "+OK bye\r\n").size());
  {
    Pop3Model probe(all, false, -1);
    Run<Pop3State>(probe, pop3_session);
  }
  const long whole = last_total_;
  for (const auto& e : fs::directory_iterator("spool")) fs::remove(e.path());
  fs::remove("pop.gone");
  WriteFile(kStoredRecord, record);
  // Stored, but no DELE reached the server; then the run that deletes them.
  EXPECT_EQ(kExitLink, Fetch(all, false, whole - answers));
  EXPECT_EQ(kExitOk, Fetch(all, false, -1));
  ExpectAllStoredOnce(all, "after the cut");
  std::string kept = ReadFile(kStoredRecord);
  EXPECT_EQ(2000, std::count(kept.begin(), kept.end(), '\n'));
}

// A record that cannot be read to its end stops the run before anything
// is asked for or deleted; the next run takes each mail once.
TEST_F(MailRecoveryTest, ARecordReadFailingStopsTheRunAndKeepsIt) {
  const std::vector<Mail> all = SmallMailbox();
  const std::string record = "uid joe@:0 " + std::to_string(Pop3Model::Octets(all[0])) + " u1\r\n" +
                             "sha joe@:0 70 " + std::string(64, 'f') + "\r\n";
  int64_t whole = read_fault_sweep(
      env_, fault_, kStoredRecord, record, 7,
      [&] {
        Reset();
        WriteFile(kStoredRecord, record);
        WriteFile("spool/m0001.msg", Stored(all[0]));
      },
      [&] { return Fetch(all, true, -1); },
      [&](const std::string& where) {
        EXPECT_TRUE(Pop3Model::Remaining(all).size() == all.size()) << where;
        EXPECT_EQ(kExitOk, Fetch(all, true, -1)) << where;
        ExpectAllStoredOnce(all, where);
      });
  EXPECT_GE(whole, static_cast<int64_t>(record.size()));
}

// A killed run left a recorded mail whose rename had not happened: the
// next run names it. A temporary file that cannot be read to its end is
// kept for the run after, which names it then.
TEST_F(MailRecoveryTest, ARecordedMailLeftUnnamedIsNamedByTheNextRun) {
  const std::vector<Mail> all = SmallMailbox();
  const std::string text = Stored(all[0]);
  MailDigest digest;
  digest.add(text.data(), text.size());
  const std::string record = "uid joe@:0 " + std::to_string(Pop3Model::Octets(all[0])) + " u1\r\n" +
                             "part m0001.msg.$$$ m0001.msg " + std::to_string(text.size()) + " " +
                             digest.hex() + "\r\n";
  read_fault_sweep(
      env_, fault_, "spool/m0001.msg.$$$", text, 11,
      [&] {
        Reset();
        WriteFile(kStoredRecord, record);
        WriteFile("spool/m0001.msg.$$$", text);
      },
      [&] { return Fetch(all, true, -1); },
      [&](const std::string& where) {
        EXPECT_EQ(kExitOk, Fetch(all, true, -1)) << where;
        ExpectAllStoredOnce(all, where);
      });
  ExpectAllStoredOnce(all, "read whole");
}

// Records of an earlier version name no mailbox: they are passed over, and
// the mails they name are stored again rather than deleted unstored.
TEST_F(MailRecoveryTest, RecordsWithoutAMailboxDeleteNothingUnstored) {
  Reset();
  const std::vector<Mail> all = SmallMailbox();
  WriteFile(kStoredRecord, "uid u1\r\nmid <2@d>\r\npart 77\r\n");
  EXPECT_EQ(kExitOk, Fetch(all, true, -1));
  ExpectAllStoredOnce(all, "unkeyed record");
  EXPECT_EQ(std::string::npos, ReadFile(kStoredRecord).find("uid u1\r\n"));
}

// Two mailboxes fetched into one spool, one after the other, whose unique
// ids and Message-IDs coincide: every mail of both is stored once, and the
// second mailbox's mails are never taken for the first's.
TEST_F(MailRecoveryTest, TwoMailboxesWithTheSameIdsIntoOneSpool) {
  for (bool uidl : {true, false}) {
    Reset();
    fs::remove("b.gone");
    std::vector<Mail> a = SmallMailbox(), b = SmallMailbox();
    for (Mail& m : b) m.text += "of the second mailbox\r\n";
    WriteFile("a.cfg", "user: ann@example.org\npass: pw\n");
    WriteFile("b.cfg", "user: bob@example.org\npass: pw\n");
    for (const char* cfg : {"a.cfg", "b.cfg"}) fs::permissions(cfg, fs::perms::owner_read | fs::perms::owner_write);
    auto fetch = [&](const std::vector<Mail>& box, const char* cfg, const char* gone) {
      Pop3Model server(box, uidl, -1, false, gone);
      return Run<Pop3State>(server, pop3_session, cfg);
    };
    EXPECT_EQ(kExitOk, fetch(a, "a.cfg", "pop"));
    EXPECT_EQ(kExitOk, fetch(b, "b.cfg", "b"));
    std::vector<Mail> all = a;
    all.insert(all.end(), b.begin(), b.end());
    std::vector<std::string> got, want;
    for (const auto& e : fs::directory_iterator("spool")) got.push_back(ReadFile(e.path()));
    for (const Mail& m : all) want.push_back(Stored(m));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got) << (uidl ? "UIDL" : "no UIDL");
    EXPECT_TRUE(Pop3Model::Remaining(b, "b").empty());
  }
}

// ----- SMTP

// An SMTP server that refuses recipients named "refused..." (with a reply
// of two lines, as large providers refuse an address). What it took is
// appended to the file smtp.delivered ("DELIVERED to <a> <b>", the text,
// ".") as each message's end of data is answered. `final_reply` answers the
// end of data. With `pipelining` it answers EHLO and offers PIPELINING
// (commands arriving together are answered in turn); without, EHLO is
// refused and the sender falls back to HELO.
class SmtpModel : public ModelChannel {
 public:
  SmtpModel(long cut_after, std::string final_reply = "250 ok queued", bool pipelining = false)
      : ModelChannel(cut_after), final_reply_(std::move(final_reply)), pipelining_(pipelining) {
    send("220 mail ready\r\n");
  }
  // The byte ranges [from, to) of the replies to the ends of data.
  const std::vector<std::pair<long, long>>& data_replies() const { return data_replies_; }

 protected:
  void on_line(const std::string& line) override {
    if (in_data_) {
      if (line == ".") {
        in_data_ = false;
        WriteFile("smtp.delivered", ReadFile("smtp.delivered") + "DELIVERED to" + rcpts_ + "\n" +
                                        text_ + ".\n");
        long from = sent_total();
        send(final_reply_ + "\r\n");
        data_replies_.push_back({from, from + static_cast<long>(final_reply_.size()) + 2});
      } else {
        text_ += line + "\n";
      }
      return;
    }
    std::string cmd = line.substr(0, 4);
    if (cmd == "EHLO" && pipelining_) {
      send("250-model.example\r\n250-PIPELINING\r\n250 8BITMIME\r\n");
    } else if (cmd == "HELO" || cmd == "MAIL") {
      send("250 ok\r\n");
    } else if (cmd == "RSET") {
      rcpts_.clear();
      send("250 ok\r\n");
    } else if (cmd == "RCPT") {
      std::string addr = line.substr(line.find('<'));
      if (addr.compare(0, 8, "<refused") == 0) {
        send("550-5.1.1 The account that you tried to reach does not exist.\r\n"
             "550 5.1.1 Check the address.\r\n");
      } else {
        rcpts_ += " " + addr;
        send("250 ok\r\n");
      }
    } else if (cmd == "DATA" && rcpts_.empty()) {
      send("554 5.5.1 no valid recipients\r\n");
    } else if (cmd == "DATA") {
      in_data_ = true;
      text_.clear();
      send("354 go on\r\n");
    } else if (cmd == "QUIT") {
      send("221 bye\r\n");
      close();
    } else {
      send("500 what\r\n");
    }
  }

 private:
  std::string final_reply_;
  bool pipelining_;
  bool in_data_ = false;
  std::string rcpts_, text_;
  std::vector<std::pair<long, long>> data_replies_;
};

const char* const kOutgoing[][2] = {
    {"m0001.out", "To: Bob and Carl <bob@example.org, Carl <carl@example.org>>\r\n"
                  "Subject: first\r\n\r\nfor two\r\n"},
    {"m0002.out", "To: dave@example.org, \"Eve, E.\" <eve@example.org>\r\nCc: fay@example.org"
                  "\r\nBcc: gus@example.org\r\nresent-bcc: ivy@example.org,\r\n jo@example.org"
                  "\r\nSubject: second\r\n\r\n.leading dot\r\n"},
    {"m0003.out", "To: hal@example.org\r\nSubject: third\r\n\r\nthree\r\n"},
};
const char* const kDelivered[] = {
    "DELIVERED to <bob@example.org> <carl@example.org>\n",
    "DELIVERED to <dave@example.org> <eve@example.org> <fay@example.org> <gus@example.org>"
    " <ivy@example.org> <jo@example.org>\n",
    "DELIVERED to <hal@example.org>\n",
};

// A server that stops reading while a long text goes out: the write ends
// as a link failure once nothing was taken for the link timeout.
TEST(WriteTimeout, AServerThatStopsReadingFailsTheWrite) {
  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  plat::FdChannel channel(fds[0]);
  Link link(channel);
  link_set_timeout(link, 4);  // about 220 ms
  LineClient net(link);
  EXPECT_FALSE(net.send(std::string(20 << 20, 'x')));
  ::close(fds[0]);
  ::close(fds[1]);
}

// The keys stay live while a write waits: the channel's stop key ends it at
// once (and stays for the program, which ends as that key tells it); any
// other key neither ends it nor is taken; without a limit only the stop key
// ends it. A fake clock: the waits cost no real time.
TEST(WriteTimeout, TheStopKeyEndsAWaitingWriteAndStaysForTheProgram) {
  struct {
    int stop_key;
    int key;
    int timeout_ms;
    int64_t most_ms;  // the write has ended by then
  } const cases[] = {{plat::kKeyCtrlC, plat::kKeyCtrlC, 0, 2000},
                     {256 + 45, 256 + 45, 0, 2000},       // ALT-X in the terminals
                     {27, 'a', 5000, 6000},               // another key: the limit ends it
                     {plat::kKeyCtrlC, -1, 3000, 4000}};
  for (const auto& c : cases) {
    plat::FakeEnv env;
    plat::ScopedEnv scoped(env);
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    plat::FdChannel channel(fds[0]);
    channel.set_write_stop_key(c.stop_key);
    channel.set_write_timeout_ms(c.timeout_ms);
    int64_t start = plat::monotonic_ms();
    if (c.key >= 0) env.push_key_at(start + 1000, c.key);
    std::string big(8 << 20, 'x');
    EXPECT_FALSE(channel.write(big.data(), big.size())) << c.key;
    EXPECT_LE(plat::monotonic_ms() - start, c.most_ms) << c.key;
    EXPECT_GE(plat::monotonic_ms() - start, 1000) << c.key;
    EXPECT_EQ(c.key, plat::key_peek()) << "the key stays for the program";
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

TEST(AddressList, EveryFormGivesItsAddresses) {
  struct {
    const char* value;
    std::vector<std::string> want;
  } const cases[] = {
      {"bob@example.org", {"bob@example.org"}},
      {"bob@example.org, carl@example.org", {"bob@example.org", "carl@example.org"}},
      {"Bob <bob@example.org>", {"bob@example.org"}},
      {"bob@example.org (Bob, the builder)", {"bob@example.org"}},
      {"\"Smith, Bob\" <bob@example.org>, \"Carl \\\"C, <x>\" <carl@example.org>",
       {"bob@example.org", "carl@example.org"}},
      {"Bob and Carl <bob@example.org, Carl <carl@example.org>>",
       {"bob@example.org", "carl@example.org"}},
      {"friends: bob@example.org, Carl <carl@example.org>;, dave@example.org",
       {"bob@example.org", "carl@example.org", "dave@example.org"}},
      {"undisclosed-recipients:;", {}},
      {"", {}},
      {"Just A Name", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, address_list(c.value)) << c.value;
}

class MailSendRecoveryTest : public MailRecoveryTest {
 protected:
  void Outgoing() {
    Reset();
    for (const auto& f : kOutgoing) WriteFile(fs::path("spool") / f[0], f[1]);
  }
  ExitCode Send(long cut_after, std::vector<std::pair<long, long>>* replies = nullptr) {
    SmtpModel server(cut_after, "250 ok queued", pipelining_);
    ExitCode code = Run<SmtpState>(server, smtp_session);
    if (replies) *replies = server.data_replies();
    return code;
  }
  // How often the message with `subject` was delivered.
  static int Deliveries(const std::string& subject) {
    std::string all = ReadFile("smtp.delivered");
    int n = 0;
    for (size_t p = all.find("Subject: " + subject + "\n"); p != std::string::npos;
         p = all.find("Subject: " + subject + "\n", p + 1))
      ++n;
    return n;
  }
  // Runs `body` once with a server without pipelining, once with it: the
  // outcomes and the files are the same.
  void BothWays(const std::function<void()>& body) {
    for (bool pipelined : {false, true}) {
      SCOPED_TRACE(pipelined ? "pipelined" : "one command at a time");
      pipelining_ = pipelined;
      body();
    }
  }
  bool pipelining_ = false;  // whether the server offers PIPELINING
};


TEST_F(MailSendRecoveryTest, EveryRecipientOnceAndNoBccLine) {
  BothWays([&] {
    Outgoing();
    EXPECT_EQ(kExitOk, Send(-1));
    std::string all = ReadFile("smtp.delivered");
    for (const char* d : kDelivered) EXPECT_NE(std::string::npos, all.find(d)) << all;
    EXPECT_EQ(std::string::npos, all.find("Bcc")) << all;
    EXPECT_EQ(std::string::npos, all.find("bcc")) << all;
    EXPECT_EQ(std::string::npos, all.find("\n jo@")) << all;  // nor its folded line
    EXPECT_NE(std::string::npos, all.find("Cc: fay@example.org\n")) << all;
    EXPECT_NE(std::string::npos, all.find("\n..leading dot\n")) << all;
    EXPECT_TRUE(fs::is_empty("spool"));
  });
}

TEST_F(MailSendRecoveryTest, CutAfterEveryByteDeliversEachMailOnce) {
  BothWays([&] {
    Outgoing();
    ASSERT_EQ(kExitOk, Send(-1));
    const long total = last_total_;
    for (long n = 0; n < total; ++n) {
      Outgoing();
      std::vector<std::pair<long, long>> replies;
      ExitCode code = Send(n, &replies);
      std::string where = "cut after byte " + std::to_string(n);
      // Only a cut inside the answer to an end of data leaves the client not
      // knowing that the server took the mail: that one mail goes again.
      bool in_answer = false;
      for (const auto& r : replies) in_answer = in_answer || (n > r.first && n < r.second);
      EXPECT_TRUE(code == kExitLink || n >= total - 9) << where << ": " << code;
      EXPECT_EQ(kExitOk, Send(-1)) << where;
      int twice = 0;
      for (const char* subject : {"first", "second", "third"}) {
        int d = Deliveries(subject);
        EXPECT_TRUE(d == 1 || (d == 2 && in_answer)) << where << ": " << subject << " " << d;
        twice += d - 1;
      }
      EXPECT_LE(twice, 1) << where;
      EXPECT_TRUE(fs::is_empty("spool")) << where;
    }
  });
}

TEST_F(MailSendRecoveryTest, ARefusedRecipientKeepsTheFileAndTheRunGoesOn) {
  BothWays([&] {
    Reset();
    // One recipient of two refused, and the only one refused (DATA, sent
    // with it when pipelining, is refused too).
    const std::string refused = "To: ann@example.org\r\nCc: refused@example.org\r\n\r\nx\r\n";
    const std::string alone = "To: refused.too@example.org\r\n\r\ny\r\n";
    WriteFile("spool/m0000.out", alone);
    WriteFile("spool/m0001.out", refused);
    WriteFile("spool/m0002.out", kOutgoing[2][1]);
    EXPECT_EQ(kExitUndone, Send(-1));
    EXPECT_EQ(refused, ReadFile("spool/m0001.out"));
    EXPECT_EQ(alone, ReadFile("spool/m0000.out"));
    EXPECT_FALSE(fs::exists("spool/m0002.out"));
    std::string all = ReadFile("smtp.delivered");
    EXPECT_EQ(0u, all.find(kDelivered[2])) << all;
    EXPECT_EQ(all.find("DELIVERED"), all.rfind("DELIVERED")) << all;
  });
}

// A mail file that cannot be read to its end (a disk going bad) is not sent
// torn: the run stops with the reason before the end of data, so the server
// drops the text; the file stays, and the next run delivers every mail once.
TEST_F(MailSendRecoveryTest, AFileReadFailingInTheMiddleSendsNoTornMail) {
  BothWays([&] {
    int64_t whole = read_fault_sweep(
        env_, fault_, "spool/m0002.out", kOutgoing[1][1], 5, [&] { Outgoing(); },
        [&] { return Send(-1); },
        [&](const std::string& where) {
          EXPECT_EQ(0, Deliveries("second")) << where;
          EXPECT_EQ(kExitOk, Send(-1)) << where;
          for (const char* subject : {"first", "second", "third"})
            EXPECT_EQ(1, Deliveries(subject)) << where << ": " << subject;
          EXPECT_TRUE(fs::is_empty("spool")) << where;
        });
    EXPECT_GT(whole, 100);
  });
}

TEST_F(MailSendRecoveryTest, AnyPositiveEndOfDataIsAcceptance) {
  BothWays([&] {
    for (const char* reply : {"250", "250 ok", "251 forwarded"}) {
      Reset();
      WriteFile("spool/m0001.out", kOutgoing[2][1]);
      SmtpModel server(-1, reply, pipelining_);
      Link link(server);
      SmtpState s(link);
      s.config_file = "zm_tcp.cfg";
      ASSERT_EQ(ClientError::kNone, read_settings(s));
      EXPECT_EQ(ClientError::kNone, smtp_session(s)) << reply;
      EXPECT_EQ(kExitOk, s.status.code()) << reply;
      EXPECT_FALSE(fs::exists("spool/m0001.out")) << reply;
    }
  });
}

TEST_F(MailSendRecoveryTest, KilledBeforeEachWrite) {
  BothWays([&] {
    kill_sweep(
        env_, [&] { Outgoing(); }, [&] { Send(-1); },
        [&](const std::string& where) {
          EXPECT_EQ(kExitOk, Send(-1)) << where;
          // A kill before the removal of a file the server took sends it
          // again: the one case the sender cannot tell.
          int twice = 0;
          for (const char* subject : {"first", "second", "third"}) {
            int d = Deliveries(subject);
            EXPECT_TRUE(d == 1 || d == 2) << where << ": " << subject << " " << d;
            twice += d - 1;
          }
          EXPECT_LE(twice, 1) << where;
        });
  });
}

}  // namespace

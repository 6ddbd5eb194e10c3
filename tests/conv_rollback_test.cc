// The converter when a file operation fails under it (a full disk, a rename
// or a removal refused): it says so, and nothing is lost or half-written.
// The faults are injected under the real files; the screen is recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "converter/commit.h"
#include "converter/convert.h"
#include "converter/reply_zip.h"
#include "converter/soup.h"
#include "platform/fake_env.h"
#include "tests/conv_fixture.h"
#include "tests/temp_dir.h"

namespace {

// A run of the converter's parts under a fault-injecting environment.
class ConverterFault : public ::testing::Test {
 protected:
  ConverterFault() : fault_(fake_), scoped_(fault_) {}
  // The screen so far.
  const std::string& Screen() const { return fake_.screen(); }

  TempDir t_;
  plat::FakeEnv fake_;
  plat::FaultEnv fault_;
  plat::ScopedEnv scoped_;
};

enum class Fault { kWrite, kRename, kRemove };

struct ConvertCase {
  const char* what;
  ConvertMode mode;
  std::string source;
  Fault fault;
  const char* name_part;
  int64_t after_bytes;
  const char* message;
  bool rewrite_only = false;  // reached only when a reply is kept
};

// Two outgoing files are there already (they must stay as they are), so the
// run's names begin at m0001.out and n0000.out, then n0002.out.
TEST_F(ConverterFault, ConversionsRollBackAndKeepTheSource) {
  const std::string three = Record(Body('a')) + Record(Body('b')) + Record(Body('c'));
  const std::string batches = Batch(Body('a')) + Batch(Body('b')) + Batch(Body('c'));
  const std::string damaged = Record(Body('a')) + Record(Body('b')).substr(0, 1000);
  const ConvertCase cases[] = {
      {"bm, second item", ConvertMode::kBinaryMail, three, Fault::kWrite, "spool/m0002.out", 1500,
       "Cannot write spool/m0002.out: disk full"},
      {"bm, first item at once", ConvertMode::kBinaryMail, three, Fault::kWrite, "spool/m0001.out", 0,
       "Cannot write spool/m0001.out: disk full"},
      {"bn, third item", ConvertMode::kBinaryNews, three, Fault::kWrite, "spool/n0003.out", 10,
       "Cannot write spool/n0003.out: disk full"},
      {"un, second batch entry", ConvertMode::kUnix, batches, Fault::kWrite, "spool/n0002.out", 2999,
       "Cannot write spool/n0002.out: disk full"},
      {"un, a mail file", ConvertMode::kUnix, Body('m', 100000), Fault::kWrite, "spool/m0001.out",
       70000, "Cannot write spool/m0001.out: disk full"},
      {"un, the damaged rest after entries cannot be written", ConvertMode::kUnix,
       batches + "no header\n", Fault::kWrite, "src.bin.$$$", 5,
       "Cannot keep the rest of src.bin: disk full"},
      {"bm, the damaged rest cannot be written", ConvertMode::kBinaryMail, damaged, Fault::kWrite,
       "src.bin.$$$", 3, "Cannot keep the rest of src.bin: disk full"},
      {"bm, the damaged rest cannot be renamed", ConvertMode::kBinaryMail, damaged, Fault::kRename,
       "src.bin.$$$", 0, "Cannot keep the rest of src.bin: access denied"},
      {"bm, the journal cannot be written", ConvertMode::kBinaryMail, three, Fault::kWrite,
       "zm_conv.jnl", 0, "Cannot write spool/zm_conv.jnl: disk full"},
      {"un, the journal cannot be put in place", ConvertMode::kUnix, batches, Fault::kRename,
       "zm_conv.jnl", 0, "Cannot write spool/zm_conv.jnl: access denied"},
      {"bm, the source cannot be deleted", ConvertMode::kBinaryMail, three, Fault::kRemove, "src.bin",
       0, "Cannot delete src.bin: access denied"},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("spool");
    t_.Write("spool/m0000.out", "an earlier mail\n");
    t_.Write("spool/n0001.out", "an earlier article\n");
    t_.Write("src.bin", c.source);
    const auto before = Files(t_);
    fake_.clear_screen();
    fault_.clear();
    const int failures = fault_.failures();
    if (c.fault == Fault::kWrite) fault_.fail_writes_to(c.name_part, c.after_bytes);
    if (c.fault == Fault::kRename) fault_.fail_renames_to(c.name_part);
    if (c.fault == Fault::kRemove) fault_.fail_removes_of(c.name_part);

    ConvState state;
    EXPECT_EQ(ConvertResult::kFailed, convert_file(state, "src.bin", c.mode));
    EXPECT_NE(std::string::npos, Screen().find(c.message)) << Screen();
    EXPECT_EQ(failures + 1, fault_.failures());
    EXPECT_EQ(before, Files(t_)) << Screen();
  }
  // Without a fault the same sources convert.
  fault_.clear();
  ConvState state;
  t_.Write("src.bin", three);
  EXPECT_EQ(ConvertResult::kDone, convert_file(state, "src.bin", ConvertMode::kBinaryMail));
  EXPECT_EQ(Body('b'), t_.Read("spool/m0002.out"));
  EXPECT_FALSE(t_.Exists("src.bin"));
}

struct PacketCase {
  const char* what;
  Fault fault;
  const char* name_part;
  int64_t after_bytes;
  std::vector<std::string> messages;
};

// "ms": whatever fails, spool is as before the run (the mail files, active,
// inmail.msg as it was, no areas); the next run makes the packet once.
TEST_F(ConverterFault, PacketIsMadeWholeOrNotAtAll) {
  const std::string m1 = "From a@b Mon\n" + Body('1');
  const std::string m2 = "From c@d Tue\n" + Body('2');
  const std::string active = "n0001\tmisc.test\tun\n";
  const PacketCase cases[] = {
      {"inmail.msg fills in the second mail", Fault::kWrite, "inmail.msg",
       static_cast<int64_t>(4 + m1.size() + 100),
       {"Cannot pack spool/m0002.msg: disk full", "Cannot write spool/inmail.msg: disk full"}},
      {"inmail.msg full at once", Fault::kWrite, "inmail.msg", 0,
       {"Cannot write spool/inmail.msg: disk full"}},
      {"areas cannot be written", Fault::kWrite, "areas", 10, {"Cannot write spool/areas: disk full"}},
      {"areas cannot be renamed into place", Fault::kRename, "areas", 0,
       {"Cannot write spool/areas: access denied"}},
      {"the journal cannot be written", Fault::kWrite, "zm_conv.jnl", 0,
       {"Cannot write spool/zm_conv.jnl: disk full"}},
  };
  for (const std::string& old_inmail : {std::string(), Record("From old\n")}) {
    for (const PacketCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (old_inmail.empty() ? "" : ", inmail.msg not empty"));
      std::filesystem::remove_all("spool");
      t_.Write("spool/m0001.msg", m1);
      t_.Write("spool/m0002.msg", m2);
      t_.Write("spool/active", active);
      t_.Write("spool/n0001.msg", "#! rnews 0000000006\nabcde\n");
      if (!old_inmail.empty()) t_.Write("spool/inmail.msg", old_inmail);
      const auto before = Files(t_);
      fake_.clear_screen();
      fault_.clear();
      if (c.fault == Fault::kWrite) fault_.fail_writes_to(c.name_part, c.after_bytes);
      if (c.fault == Fault::kRename) fault_.fail_renames_to(c.name_part);

      make_packet();
      for (const std::string& m : c.messages) EXPECT_NE(std::string::npos, Screen().find(m)) << Screen();
      // areas is put in place last: when it cannot be, the old inmail.msg
      // has been replaced already, and the journal stays for the next run.
      if (c.fault == Fault::kRename && !old_inmail.empty()) {
        EXPECT_NE(std::string::npos, Screen().find("the next run of zm_conv finishes the change"));
        EXPECT_TRUE(t_.Exists("spool/zm_conv.jnl"));
      } else {
        EXPECT_EQ(before, Files(t_)) << Screen();
      }

      fault_.clear();
      ASSERT_TRUE(finish_interrupted_change());
      make_packet();
      EXPECT_EQ(old_inmail + Record(m1) + Record(m2), t_.Read("spool/inmail.msg"));
      EXPECT_EQ("inmail\tmail\tbn\n" + active, t_.Read("spool/areas"));
      EXPECT_FALSE(t_.Exists("spool/m0001.msg") || t_.Exists("spool/active"));
    }
  }
}

// "ms": a packed mail file that cannot be deleted is reported (the packet
// holds it; the file stays where it was).
TEST_F(ConverterFault, PackedFileThatCannotBeDeletedIsReported) {
  const std::string m1 = "From a@b Mon\n" + Body('1', 10);
  t_.Write("spool/m0001.msg", m1);
  fault_.fail_removes_of("m0001.msg");
  make_packet();
  EXPECT_NE(std::string::npos,
            Screen().find("Cannot delete spool/m0001.msg (it is in the packet now): access denied"))
      << Screen();
  EXPECT_EQ(Record(m1), t_.Read("spool/inmail.msg"));
  EXPECT_EQ("inmail\tmail\tbn\n", t_.Read("spool/areas"));
  EXPECT_EQ(m1, t_.Read("spool/m0001.msg"));
}

// "sr": a reply whose conversion fails stays with its line; the replies
// converted before it are complete and no longer listed; a later run goes on
// from there.
TEST_F(ConverterFault, RepliesStopAtTheFailureAndGoOnLater) {
  const std::string replies = "R01\tmail\tbn\nR02\tnews\tun\nR03\tmail\tb\n";
  t_.Write("REPLIES", replies);
  t_.Write("R01.MSG", Record(Body('1')));
  t_.Write("R02.MSG", Batch(Body('2')) + Batch(Body('3')));
  t_.Write("R03.MSG", Record(Body('4')));
  fault_.fail_writes_to("spool/n0001.out", 200);
  t_.Write("spool/.keep", "");
  {
    ConvState state;
    send_replies(state, "");
  }
  EXPECT_NE(std::string::npos, Screen().find("Cannot write spool/n0001.out: disk full")) << Screen();
  auto files = Files(t_);
  EXPECT_EQ(Body('1'), files["spool/m0000.out"]);
  EXPECT_EQ(0u, files.count("spool/n0000.out"));
  EXPECT_EQ(0u, files.count("spool/n0001.out"));
  EXPECT_EQ(0u, files.count("R01.MSG"));
  EXPECT_EQ(Batch(Body('2')) + Batch(Body('3')), files["R02.MSG"]);
  EXPECT_EQ(Record(Body('4')), files["R03.MSG"]);
  EXPECT_EQ("R02\tnews\tun\nR03\tmail\tb\n", files["REPLIES"]);

  fault_.clear();
  fake_.clear_screen();
  {
    ConvState state;
    send_replies(state, "");
  }
  EXPECT_EQ("", Screen());
  files = Files(t_);
  EXPECT_EQ(Body('2'), files["spool/n0000.out"]);
  EXPECT_EQ(Body('3'), files["spool/n0001.out"]);
  EXPECT_EQ(Body('4'), files["spool/m0001.out"]);
  EXPECT_EQ((std::vector<std::string>{"spool/.keep", "spool/m0000.out", "spool/m0001.out",
                                      "spool/n0000.out", "spool/n0001.out"}),
            [&] {
              std::vector<std::string> names;
              for (const auto& [name, data] : files) names.push_back(name);
              return names;
            }());
}

// "sr": a reply takes effect together with the shortened list; when the
// list cannot be written, the reply is not converted and everything stays.
TEST_F(ConverterFault, RepliesFileKeptWholeWhenItCannotBeRewritten) {
  const std::string replies = "R01\tmail\tbn\nR02\tnews\tX\n";
  t_.Write("REPLIES", replies);
  t_.Write("R01.MSG", Record(Body('1')));
  t_.Write("R02.MSG", "of no known type");
  t_.Write("spool/.keep", "");
  fault_.fail_writes_to("replies", 5);
  ConvState state;
  send_replies(state, "");
  EXPECT_NE(std::string::npos, Screen().find("Cannot update replies: disk full")) << Screen();
  auto files = Files(t_);
  EXPECT_EQ(replies, files["REPLIES"]);
  EXPECT_EQ("of no known type", files["R02.MSG"]);
  EXPECT_EQ(Record(Body('1')), files["R01.MSG"]);
  EXPECT_EQ(0u, files.count("spool/m0000.out") + files.count("spool/m0000.out.$$$"));
  EXPECT_EQ(0u, files.count("REPLIES.$$$") + files.count("replies.$$$"));
}

// "sr": a message file that cannot be deleted after its conversion: the
// reply takes no effect (its outgoing files are removed again, it stays
// listed), the replies before it stand.
TEST_F(ConverterFault, ReplyWhoseFileCannotBeDeletedTakesNoEffect) {
  const std::string replies = "R01\tmail\tbn\nR02\tnews\tB\nR03\tmail\tb\n";
  t_.Write("REPLIES", replies);
  t_.Write("R01.MSG", Record(Body('1')));
  t_.Write("R02.MSG", Record(Body('2')) + Record(Body('3')));
  t_.Write("R03.MSG", Record(Body('4')));
  t_.Write("spool/.keep", "");
  fault_.fail_removes_of("R02.MSG");
  ConvState state;
  send_replies(state, "");
  EXPECT_NE(std::string::npos, Screen().find("Cannot delete R02.msg: access denied")) << Screen();
  auto files = Files(t_);
  EXPECT_EQ((std::map<std::string, std::string>{{"REPLIES", "R02\tnews\tB\nR03\tmail\tb\n"},
                                                 {"R02.MSG", Record(Body('2')) + Record(Body('3'))},
                                                 {"R03.MSG", Record(Body('4'))},
                                                 {"spool/.keep", ""},
                                                 {"spool/m0000.out", Body('1')}}),
            files);
}

// "sr": when a step fails after a file was replaced (here the damaged rest
// has replaced its message file, then the list cannot be renamed), the
// journal stays and the next run finishes the change: the same files as a
// run without the fault.
TEST_F(ConverterFault, ChangeThatCannotBeTakenBackIsFinishedNextRun) {
  const std::string damaged = Record(Body('1')) + Record(Body('2')).substr(0, 50);
  t_.Write("REPLIES", "R01\tmail\tbn\nR02\tmail\tbn\n");
  t_.Write("R01.MSG", damaged);
  t_.Write("R02.MSG", Record(Body('3')));
  t_.Write("spool/.keep", "");
  fault_.fail_renames_to("replies");
  {
    ConvState state;
    send_replies(state, "");
  }
  EXPECT_NE(std::string::npos,
            Screen().find("Cannot update replies: access denied; the next run of zm_conv finishes the change"))
      << Screen();
  EXPECT_TRUE(t_.Exists("spool/zm_conv.jnl"));
  fault_.clear();
  ASSERT_TRUE(finish_interrupted_change());
  {
    ConvState state;
    send_replies(state, "");
  }
  EXPECT_EQ((std::map<std::string, std::string>{{"REPLIES", "R01\tmail\tbn\n"},
                                                 {"R01.MSG", Record(Body('2')).substr(0, 50)},
                                                 {"spool/.keep", ""},
                                                 {"spool/m0000.out", Body('1')},
                                                 {"spool/m0001.out", Body('3')}}),
            Files(t_));
}

struct ZipCase {
  const char* what;
  Fault fault;
  const char* name_part;
  int64_t after_bytes;
  const char* message;
  bool rewrite_only = false;  // reached only when a reply is kept
};

// "sr" of a zipped packet: its replies take effect together with the
// packet's removal (or its rewrite, when a reply is kept); whatever fails,
// spool and the packet are as before, and the next run converts each reply
// once.
TEST_F(ConverterFault, ZippedPacketTakesEffectWholeOrNotAtAll) {
  const ZipCase cases[] = {
      {"unpacking fills the disk", Fault::kWrite, "unpack.$$$", 100,
       "up/soup.rep: cannot unpack \"R01.MSG\": disk full; nothing unpacked"},
      {"an outgoing file fills the disk", Fault::kWrite, "spool/n0000.out", 10,
       "Cannot write spool/n0000.out: disk full"},
      {"the journal cannot be written", Fault::kWrite, "zm_conv.jnl", 0,
       "Cannot write spool/zm_conv.jnl: disk full"},
      {"the packet cannot be deleted or replaced", Fault::kRemove, "soup.rep", 0,
       "Cannot delete up/soup.rep: access denied"},
      {"the packet cannot be replaced", Fault::kRename, "soup.rep", 0,
       "Cannot update up/soup.rep: access denied"},
      // The zip is written through the environment: the disk runs full in
      // the middle of the rewritten packet.
      {"the rewritten packet fills the disk", Fault::kWrite, "soup.rep.$$$", 60,
       "Cannot update up/soup.rep: cannot write it: disk full", true},
  };
  for (bool keep_one : {false, true}) {
    for (const ZipCase& c : cases) {
      if ((c.fault == Fault::kRemove && keep_one) || (c.fault == Fault::kRename && !keep_one)) continue;
      if (c.rewrite_only && !keep_one) continue;
      SCOPED_TRACE(std::string(c.what) + (keep_one ? ", a reply kept" : ""));
      std::filesystem::remove_all("spool");
      std::filesystem::remove_all("up");
      t_.Write("spool/.keep", "");
      t_.Write("up/REPLIES", std::string("R01\tmail\tbn\nR02\tnews\tB\n") + (keep_one ? "R03\tnews\tX\n" : ""));
      t_.Write("up/R01.MSG", Record(Body('1')));
      t_.Write("up/R02.MSG", Record(Body('2')) + Record(Body('3')));
      t_.Write("up/R03.MSG", "of no known type");
      std::vector<PacketFile> entries;
      for (const char* n : {"REPLIES", "R01.MSG", "R02.MSG", "R03.MSG"})
        if (keep_one || std::string(n) != "R03.MSG") entries.push_back({n, std::string("up/") + n});
      ASSERT_EQ("", write_packet("up/soup.zip", entries));
      for (const char* n : {"REPLIES", "R01.MSG", "R02.MSG", "R03.MSG"}) std::filesystem::remove(std::string("up/") + n);
      std::filesystem::rename("up/soup.zip", "up/soup.rep");
      const auto before = Files(t_);
      fake_.clear_screen();
      fault_.clear();
      if (c.fault == Fault::kWrite) fault_.fail_writes_to(c.name_part, c.after_bytes);
      if (c.fault == Fault::kRename) fault_.fail_renames_to(c.name_part);
      if (c.fault == Fault::kRemove) fault_.fail_removes_of(c.name_part);
      {
        ConvState state;
        EXPECT_NE(std::string::npos, send_replies(state, "up/soup.rep").find("nothing converted"));
      }
      EXPECT_NE(std::string::npos, Screen().find(c.message)) << Screen();
      EXPECT_EQ(before, Files(t_)) << Screen();

      fault_.clear();
      ASSERT_TRUE(finish_interrupted_change());
      for (int run = 0; run < 2; ++run) {
        ConvState state;
        send_replies(state, "up/soup.rep");
      }
      auto files = Files(t_);
      EXPECT_EQ(Body('1'), files["spool/m0000.out"]);
      EXPECT_EQ(Body('2'), files["spool/n0000.out"]);
      EXPECT_EQ(Body('3'), files["spool/n0001.out"]);
      EXPECT_EQ(keep_one ? 5u : 4u, files.size()) << Screen();
      EXPECT_EQ(keep_one, t_.Exists("up/soup.rep"));
    }
  }
}

}  // namespace

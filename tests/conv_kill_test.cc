// The converter killed at any moment: "sr", "ms" and "un" run in a child process
// that is killed (SIGKILL) just before its n-th file operation (a write, a
// flush, a rename, a removal), for every n the run has; the next runs, once
// killed again at the same step and then zm_conv itself to its end, leave
// exactly the files of a run that was never interrupted: nothing doubled,
// nothing lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "converter/commit.h"
#include "converter/convert.h"
#include "converter/reply_zip.h"
#include "converter/soup.h"
#include "platform/fake_env.h"
#include "tests/conv_fixture.h"
#include "tests/kill_env.h"
#include "tests/temp_dir.h"

namespace {

// Runs `run` in a child process killed before its `kill_at`-th file
// operation; true when it was killed (false: it ran to its end).
bool RunKilled(int kill_at, const std::function<void()>& run) {
  return run_in_child([&] {
    plat::FakeEnv fake;
    KillEnv killer(fake, kill_at);
    plat::set_env(&killer);
    run();
  });
}

// zm_conv itself, to its end, its screen thrown away: done, or done with
// something kept for the next run (3: the damaged and unknown replies);
// with `source_gone`, the change it finished had taken the source (4: the
// source named is not there).
void RunConverter(const std::string& args, bool source_gone = false) {
  std::string command = std::string(ZM_CONV) + " " + args + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  int code = WEXITSTATUS(status);
  if (source_gone) {
    ASSERT_EQ(4, code);
  } else {
    ASSERT_TRUE(code == 0 || code == 3) << code;
  }
}

// The files below the current directory, a zipped packet (*.rep) as the
// names and bytes it holds (its own bytes carry the time it was written).
std::map<std::string, std::string> FilesAndPackets(const TempDir& t) {
  std::map<std::string, std::string> r = Files(t);
  for (auto& [name, data] : r) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".rep") != 0) continue;
    std::vector<PacketFile> files;
    EXPECT_EQ("", unpack_packet(name, "packet.view", &files));
    data = "zip:";
    for (const PacketFile& f : files) data += f.name + "=" + t.Read(f.path) + ";";
    remove_tree("packet.view");
  }
  return r;
}

// A reply packet in `dir`: replies of every kind, a damaged one, one of no
// known type; and spool with an outgoing file.
void WriteReplies(const TempDir& d, const std::string& dir) {
  d.Write("spool/.keep", "");
  d.Write("spool/m0000.out", "an earlier mail\n");
  d.Write(dir + "REPLIES", "R1\tmail\tbn\nR2\tnews\tun\n\nR3\tmail\tb\nR4\tmail\tu\nR5\tmail\tzz\n");
  d.Write(dir + "R1.MSG", Record(Body('a', 500)) + Record(Body('b', 500)));
  d.Write(dir + "R2.MSG", Batch(Body('c', 500)) + Batch(Body('d', 500)));
  d.Write(dir + "R3.MSG", Record(Body('e', 500)) + Record(Body('f', 500)).substr(0, 100));
  d.Write(dir + "R4.MSG", Body('g', 500));
  d.Write(dir + "R5.MSG", "of no known type");
}

struct KillCase {
  const char* what;
  std::function<void(const TempDir&)> fixture;
  std::function<void()> run;  // the operation, as zm_conv starts it
  const char* args;
};

void Clear() {
  for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
}

TEST(ConverterKill, NothingDoubledOrLostWhereverTheRunIsKilled) {
  TempDir t;
  const KillCase cases[] = {
      {"sr",
       [](const TempDir& d) { WriteReplies(d, "rep/"); },
       [] {
         ConvState state;
         if (finish_interrupted_change()) send_replies(state, "rep");
       },
       "rep /sr"},
      {"sr of a zipped packet",
       [](const TempDir& d) {
         WriteReplies(d, "z/");
         std::vector<PacketFile> entries;
         for (const char* n : {"REPLIES", "R1.MSG", "R2.MSG", "R3.MSG", "R4.MSG", "R5.MSG"})
           entries.push_back({n, std::string("z/") + n});
         std::filesystem::create_directory("up");
         ASSERT_EQ("", write_packet("up/soup.rep", entries));
         std::filesystem::remove_all("z");
       },
       [] {
         ConvState state;
         if (finish_interrupted_change()) send_replies(state, "up/soup.rep");
       },
       "up/soup.rep /sr"},
      {"ms",
       [](const TempDir& d) {
         d.Write("spool/inmail.msg", Record("From old\n"));
         d.Write("spool/m0001.msg", "From a@b\n" + Body('1', 500));
         d.Write("spool/m0002.msg", "From c@d\n" + Body('2', 500));
         d.Write("spool/m0003.msg", "not a mail\n");
         d.Write("spool/active", "n0001\tmisc.test\tun\n");
       },
       [] {
         if (finish_interrupted_change()) make_packet();
       },
       "/ms"},
      {"un",
       [](const TempDir& d) {
         d.Write("spool/n0000.out", "an earlier article\n");
         d.Write("in.bat", Batch(Body('x', 500)) + Batch(Body('y', 500)) + Batch(Body('z', 500)) + "#! rnews 9\nshort");
       },
       [] {
         ConvState state;
         if (finish_interrupted_change()) convert_file(state, "in.bat", ConvertMode::kUnix);
       },
       "in.bat /un"},
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    c.fixture(t);
    RunConverter(c.args);
    const auto want = FilesAndPackets(t);
    int steps = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("killed before file operation " + std::to_string(n));
      Clear();
      c.fixture(t);
      if (!RunKilled(n, c.run)) break;
      steps = n;
      // The packet is announced (areas) only once its mail is whole: a
      // reader that takes it at once gets every mail.
      if (std::filesystem::exists("spool/areas") && want.count("spool/inmail.msg")) {
        ASSERT_EQ(want.at("spool/inmail.msg"), t.Read("spool/inmail.msg"));
      }
      // The next run may be killed too (in the middle of finishing).
      RunKilled(n, c.run);
      RunConverter(c.args);
      ASSERT_EQ(want, FilesAndPackets(t));
    }
    std::printf("%s: %d kill points\n", c.what, steps);
    // Every step of the run was a place to kill it.
    EXPECT_GT(steps, 15);
  }
}

// A change finished by the next run finds its outgoing name taken (by
// hand, in between): the file takes the next free name, and both stay.
TEST(ConverterKill, FinishedChangeTakesAFreeNameWhenItsNameIsTaken) {
  TempDir t;
  bool found = false;
  for (int n = 1; !found; ++n) {
    Clear();
    t.Write("spool/.keep", "");
    t.Write("src.bin", Record("a mail\n"));
    ASSERT_TRUE(RunKilled(n, [] {
      ConvState state;
      convert_file(state, "src.bin", ConvertMode::kBinaryMail);
    }));
    found = t.Exists("spool/zm_conv.jnl") && t.Exists("spool/m0000.out.$$$");
  }
  t.Write("spool/m0000.out", "written by hand\n");
  RunConverter("src.bin /bm", true);
  EXPECT_EQ((std::map<std::string, std::string>{{"spool/.keep", ""},
                                                 {"spool/m0000.out", "written by hand\n"},
                                                 {"spool/m0001.out", "a mail\n"}}),
            Files(t));
}

}  // namespace

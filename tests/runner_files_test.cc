// Whole runs of zm_run in the test process, under the fault-injecting
// environment: the statements that write files never leave a file shorter
// or torn, and every failure names the file and its cause.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/fake_env.h"
#include "runner/runner.h"
#include "tests/temp_dir.h"

namespace {

class RunnerFiles : public ::testing::Test {
 protected:
  RunnerFiles() : faults_(env_), scoped_(faults_) {}

  // Runs `script` as s.scr in the temporary directory; the exit code.
  int Run(const std::string& script) {
    dir_.Write("s.scr", script);
    int code = run_session((dir_.path() / "s.scr").string());
    plat::con_flush();
    return code;
  }
  std::string Screen() const { return env_.screen(); }

  TempDir dir_;
  plat::FakeEnv env_;
  plat::FaultEnv faults_;
  plat::ScopedEnv scoped_;
};

TEST_F(RunnerFiles, MakefileOnAFullDiskKeepsTheOldFile) {
  dir_.Write("zm_tcp.cfg", "user: joe@example.org\r\ntimeout: 30\r\n");
  faults_.fail_writes_to("zm_tcp.cfg", 10);
  EXPECT_EQ(3, Run("LOG = ON\nMAKEFILE \"zm_tcp.cfg\" \"user: new@example.org\" \"timeout: 60\"\n"));
  EXPECT_EQ("user: joe@example.org\r\ntimeout: 30\r\n", dir_.Read("zm_tcp.cfg"));
  EXPECT_FALSE(dir_.Exists("zm_tcp.cfg.$$$"));
  EXPECT_NE(std::string::npos, Screen().find("Cannot write zm_tcp.cfg: disk full")) << Screen();
  EXPECT_NE(std::string::npos, dir_.Read("zm_run.log").find("Cannot write zm_tcp.cfg: disk full"));
}

TEST_F(RunnerFiles, AFailedAppendIsCutBack) {
  dir_.Write("list.txt", "one\r\n");
  faults_.fail_writes_to("list.txt", 3);
  EXPECT_EQ(3, Run("APPENDFILE \"list.txt\" \"two\" \"three\"\n"));
  EXPECT_EQ("one\r\n", dir_.Read("list.txt"));
  EXPECT_NE(std::string::npos, Screen().find("Cannot write list.txt: disk full")) << Screen();
}

TEST_F(RunnerFiles, ModifyFailuresLeaveTheFileAndNoTemporaryFile) {
  const std::string cfg = "# settings\r\nuser: old@example.org\r\n";
  struct Case {
    const char* what;
    void (*fault)(plat::FaultEnv&);
  } cases[] = {
      {"disk full", [](plat::FaultEnv& f) { f.fail_writes_to("zm_tmp.~~~", 5); }},
      {"access denied", [](plat::FaultEnv& f) { f.fail_renames_to("zm_tmp.~~~"); }},
  };
  for (const Case& c : cases) {
    dir_.Write("cfg.txt", cfg);
    faults_.clear();
    c.fault(faults_);
    env_.clear_screen();
    EXPECT_EQ(3, Run("MODIFY \"cfg.txt\" \"user:\" \"new@example.org\"\n")) << c.what;
    EXPECT_EQ(cfg, dir_.Read("cfg.txt")) << c.what;
    EXPECT_FALSE(dir_.Exists("zm_tmp.~~~")) << c.what;
    EXPECT_NE(std::string::npos, Screen().find(std::string("Cannot write cfg.txt: ") + c.what)) << Screen();
  }
}

TEST_F(RunnerFiles, ModifyKeepsLongLinesAndALastLineWithoutLineFeed) {
  std::string long_line = "# " + std::string(300, 'x');
  dir_.Write("cfg.txt", long_line + "\r\nuser: old\r\nlast: line");
  EXPECT_EQ(1, Run("MODIFY \"cfg.txt\" \"user:\" \"new\"\n"));
  EXPECT_EQ(long_line + "\r\nuser:new \r\nlast: line\r\n", dir_.Read("cfg.txt"));
}

TEST_F(RunnerFiles, CallDepthHasALimitWithItsOwnMessage) {
  dir_.Write("loop.scr", "CALL \"loop.scr\"\n");
  EXPECT_EQ(3, Run("CALL \"loop.scr\"\n"));
  EXPECT_NE(std::string::npos, Screen().find("CALL loop.scr: scripts nested more than 64 levels deep"))
      << Screen();
}

TEST_F(RunnerFiles, ALineTooLongIsPassedOverWhole) {
  // A comment of 300 bytes with a statement in its tail: the tail never runs.
  std::string script = "# " + std::string(200, '-') + " MAKEFILE \"hidden.txt\" \"ran\"\nPRINT \"next\"\n";
  EXPECT_EQ(1, Run(script));
  EXPECT_FALSE(dir_.Exists("hidden.txt"));
  // Passed over, but not in silence: its number is on the screen.
  EXPECT_EQ("Line 1 is longer than 159 bytes: passed over, not run\nnext\n", Screen());
  // In the log too, where a run from cron is read.
  EXPECT_EQ(1, Run("LOG = ON\n" + script));
  EXPECT_NE(std::string::npos, dir_.Read("zm_run.log").find("Line 2 is longer than 159 bytes: passed over, not run\r\n"))
      << dir_.Read("zm_run.log");
}

}  // namespace

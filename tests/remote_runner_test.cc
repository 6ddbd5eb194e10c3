// Whole runs of zm_tnrun in the test process: scripts in a temporary
// directory, the network link over a fake channel that plays the remote
// host, a fake clock and scripted keys. The rules in which its language
// differs from zm_run's, and its terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/link.h"
#include "platform/channel.h"
#include "platform/console.h"
#include "platform/fake_env.h"
#include "remote_runner/remote.h"
#include "script/values.h"
#include "tests/temp_dir.h"

namespace {

constexpr int kEsc = 27, kAltT = 256 + 20, kAltX = 256 + 45, kAltE = 256 + 18, kAltQ = 256 + 16;
constexpr int kF1 = 256 + 59, kUp = 256 + 72;
// 2026-12-22 23:50:00 (the fake clock reads its epoch as local time).
constexpr int64_t kTenToMidnight = 1797983400;
const std::string kHelp =
    "\r\nF1 Help\r\nALT-E Local Echo On/Off\r\nALT-Q Quote next character\r\nALT-X Quit Terminal\r\n";

std::string Break(int line, int diag) {
  return "\a\r\nBreak in \"t.scr\" Line" + number_text(line) + "/" + number_text(diag) + "\r\n";
}

class RemoteRun : public ::testing::Test {
 protected:
  // The screen is a terminal: the bytes are those a terminal gets.
  RemoteRun() : scoped_(env_), channel_(&env_) { env_.set_terminal(25, 80, 0); }

  // Runs `script` as t.scr; the exit code. `modes`: the link's start modes;
  // `connected`: whether the program was handed a connection.
  int Run(const std::string& script, int modes = 0, const std::string& name = "t.scr",
          bool connected = true) {
    dir_.Write(name, script);
    Link link(channel_, modes);
    int code = run_remote(link, connected, name == "zm_tnrun.cfg" ? "" : "  " + name + " ");
    plat::con_flush();
    return code;
  }
  std::string Screen() const { return env_.screen(); }
  std::string Log() const { return dir_.Read("zm_tnrun.log"); }
  // A moment `ms` from now on the fake clock.
  int64_t In(int64_t ms) const { return env_.now_ms() + ms; }

  TempDir dir_;
  plat::FakeEnv env_;
  plat::ScopedEnv scoped_;
  plat::FakeChannel channel_;
};

TEST_F(RemoteRun, ScreenCases) {
  struct Case {
    const char* script;
    std::string screen;
  } cases[] = {
      // PRINT runs the values of the rest of the line together.
      {"PRINT \"A\" \"B\"\n", "AB\r\n"},
      {"PRINT \"A\" + \"B\", \"C\"\n", "ABC\r\n"},
      // "-" is a separator: $DATE - 1 is tomorrow; a quoted "-1" yesterday.
      {"X = $DATE - 1\nY = $DATE \"-1\"\nPRINT X \" \" Y \" \" $TODAY\n",
       date_text(1, false) + " " + date_text(-1, false) + " " + date_text(0, true) + "\r\n"},
      {"I = \"2\"\nA(I) = 5\nPRINT A(2)\n", "5\r\n"},
      {"MAXWAIT 5\nPRINT \"not run\"\n", Break(1, 19)},
      {"MAXWAIT = 5\nCOUNTDOWN = 0\nAUTOQUIT = OFF\nPRINT \"run\"\n", "run\r\n"},
      {"COUNTDOWN 1\n", Break(1, 19)},
      // "|" is no operator: written apart it stops the run; joined to a word
      // it is part of that word.
      {"IF \"CONNECT\" | \"C\"\nENDIF\n", Break(1, 16)},
      {"A|B = \"x\"\nPRINT A|B\n", "x\r\n"},
      // Statements of zm_run are assignments here.
      {"HANGUP\n", "Syntax Error \"HANGUP\" in line 1 is no statement, and no \"=\" follows it" + Break(1, 17)},
      {"SETENV X = 1\n",
       "Syntax Error \"SETENV\" in line 1 is no statement, and no \"=\" follows it" + Break(1, 17)},
      {"EXEC\n", Break(1, 39)},
      {"SHELL \"\"\n", Break(1, 39)},
      // $CARRIER is an ordinary variable, which nothing sets.
      {"PRINT \"[\" $CARRIER \"]\"\n$CARRIER = \"up\"\nPRINT $CARRIER\n", "[]\r\nup\r\n"},
      {"PRINT $TIME 00:15 \" \" $TIME 01:00\n", "00:00:00 00:50:00\r\n"},
  };
  for (const Case& c : cases) {
    env_.clear_screen();
    env_.set_epoch_seconds(kTenToMidnight);
    EXPECT_EQ(0, Run(c.script)) << c.script;
    EXPECT_EQ(c.screen, Screen()) << c.script;
  }
}

TEST_F(RemoteRun, TheThirtySeventhNameStopsWithoutAMessage) {
  std::string script;
  for (int k = 1; k <= 37; ++k) script += "V" + std::to_string(k) + " = 1\n";
  script += "PRINT \"not run\"\n";
  EXPECT_EQ(0, Run(script));
  EXPECT_EQ(Break(37, 3), Screen());
}

TEST_F(RemoteRun, TheTwelfthNestedLoopStopsWithoutAMessage) {
  std::string script;
  for (int k = 0; k < 12; ++k) script += "DO 2\n";
  EXPECT_EQ(0, Run(script));
  EXPECT_EQ(Break(12, 22), Screen());
}

TEST_F(RemoteRun, HomeAndTheDefaultScript) {
  dir_.Write("cfg.txt", "# key: in a comment\r\nkey: value\r\n");
  // The start directory without a trailing separator; a name built from it
  // and a backslash reaches the file; the key is found in a comment too.
  EXPECT_EQ(0, Run("F = $HOME \"\\cfg.txt\"\nPRINT $ENTRY F \"key:\"\nPRINT $HOME\n", 0,
                   "zm_tnrun.cfg"));
  EXPECT_EQ("in a comment\r\n" + dir_.path().string() + "\r\n", Screen());
}

TEST_F(RemoteRun, AMissingScriptIsNamedAndTheExitCodeIsZero) {
  Link link(channel_, 0);
  EXPECT_EQ(0, run_remote(link, true, "missing.scr"));
  plat::con_flush();
  // Named as written, with the directory it was looked for in.
  EXPECT_EQ("'missing.scr' not found in " + dir_.path().string() +
                "!\r\a\r\nBreak in \"missing.scr\" Line 0/ 1\r\n",
            Screen());
}

TEST_F(RemoteRun, WithoutAConnectionTheLineStatementsSaySo) {
  const std::string message =
      "No network link: zm_tnrun runs behind tcpport (tcpport HOST 23 zm_tnrun SCRIPT)\r\n";
  for (const char* script : {"SEND \"x\"\n", "WAIT 5 \"x\"\n", "X = $INPUT 5\n", "TERMINAL\n"}) {
    env_.clear_screen();
    int64_t start = env_.now_ms();
    EXPECT_EQ(0, Run(script, 0, "t.scr", false)) << script;
    EXPECT_EQ(message + Break(1, 80), Screen()) << script;
    EXPECT_EQ(start, env_.now_ms()) << script;  // nothing waited for
  }
  EXPECT_EQ("", channel_.sent());
}

TEST_F(RemoteRun, MakefileTakesItsFileAsWritten) {
  EXPECT_EQ(0, Run("F = \"other.txt\"\nMAKEFILE F \"one\" F \"two;\" \"three\"\n"));
  EXPECT_FALSE(dir_.Exists("other.txt"));
  EXPECT_EQ("one\r\nother.txt\r\ntwothree\r\n", dir_.Read("f"));
}

TEST_F(RemoteRun, SendJoinedOrSideBySide) {
  EXPECT_EQ(0, Run("SEND \"ATZ\" + \"{13}\"\nSEND \"ATZ\" \"{13}\"\nSEND \"{255,0}\"\n"));
  EXPECT_EQ(std::string("ATZ\rATZ\r\xff\0", 10), channel_.sent());
}

TEST_F(RemoteRun, TcpModeSwitchesBothModesOrNothing) {
  struct Case {
    const char* script;
    int modes;
  } cases[] = {
      {"TCPMODE 1\n", kModeBinaryOff | kModeLocalEcho},
      {"TCPMODE 1\nTCPMODE 0\n", kModeBinaryOff | kModeLocalEcho},
      {"TCPMODE 0\n", 0},
      {"TCPMODE 7\nTCPMODE 2\n", 0},  // switched over twice
      {"TCPMODE \"-1\"\n", 0},
  };
  for (const Case& c : cases) {
    channel_.set_modes(0);
    EXPECT_EQ(0, Run(c.script)) << c.script;
    EXPECT_EQ(c.modes, channel_.modes()) << c.script;
  }
}

TEST_F(RemoteRun, WaitEchoAndTheByteZero) {
  channel_.feed(std::string("a\0b\r\nlogin: ", 12));
  channel_.feed_at(In(3000), "quiet\r\nPassword:");
  EXPECT_EQ(0, Run("LOG = ON\nWAIT 2 \"LOGIN:\"\nECHO = 0\nWAIT 5 \"password:\"\nPRINT $0\n"));
  // Each WAIT ends at the byte that completes its word.
  EXPECT_EQ("ab\r\nlogin:PASSWORD:\r\n", Screen());
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find(std::string("a\0b\r\nlogin: quiet\r\nPassword:", 28)))
      << log;
}

TEST_F(RemoteRun, InputReadsAWordFromTheLink) {
  channel_.feed("\r\n  42  rest");
  EXPECT_EQ(0, Run("ECHO = 0\nW = $INPUT 5\nPRINT \"<\" W \">\"\n"));
  EXPECT_EQ("<42>\r\n", Screen());
}

TEST_F(RemoteRun, KeysTypedDuringWaitGoOutAndIntoTheLog) {
  env_.push_key_at(In(300), 'x');
  env_.push_key_at(In(400), kUp);
  EXPECT_EQ(0, Run("LOG = ON\nAUTOQUIT = OFF\nWAIT 1 \"never\"\n"));
  EXPECT_EQ(std::string("x\0", 2), channel_.sent());
  EXPECT_NE(std::string::npos, Log().find(std::string("x\0", 2)));
}

TEST_F(RemoteRun, FailuresStopWithoutAHangUp) {
  struct Case {
    const char* script;
    bool runs_on;
  } cases[] = {
      {"WAIT 1 \"never\"\nPRINT \"after\"\n", false},
      {"AUTOQUIT = OFF\nWAIT 1 \"never\"\nPRINT \"after\"\n", true},
      {"X = $INPUT 1\nPRINT \"after\"\n", false},
  };
  for (const Case& c : cases) {
    env_.clear_screen();
    channel_.clear_sent();
    EXPECT_EQ(0, Run(c.script)) << c.script;
    EXPECT_EQ(c.runs_on ? "after\r\n" : "", Screen()) << c.script;
    EXPECT_EQ("", channel_.sent()) << c.script;  // nothing like "+++" or "ath"
  }
}

TEST_F(RemoteRun, EscAtInkeyIsABreakWithoutTheFailureScript) {
  dir_.Write("fail.scr", "PRINT \"FAILURE SCRIPT\"\n");
  env_.push_key_at(In(100), 'a');
  env_.push_key_at(In(200), kEsc);
  EXPECT_EQ(0, Run("AUTOQUIT = \"fail.scr\"\nA = $INKEY \"Name?\"\nPRINT \"not run\"\n"));
  EXPECT_EQ("Name?\r\na" + Break(2, 53), Screen());
}

// ----- the terminal ------------------------------------------------------------

TEST_F(RemoteRun, TerminalLocalEchoOffAndOn) {
  struct Case {
    std::vector<int> keys;
    std::string sent, shown;
  } cases[] = {
      {{'a', 'b', 'c', 13}, "abc\r", ""},
      {{kAltE, 'a', 'b', 13}, "ab\r\n", "\aab\r\n"},
      // ALT-E twice: two bells, and the echo is off again.
      {{kAltE, kAltE, 'z'}, "z", "\a\a"},
      // Cursor keys as a VT sends them, not logged; ALT-Q sends the next
      // key, the cursor a block while it waits for it.
      {{kUp, kAltQ, kAltX}, "\x1b[A-", "\x1b[?25h\x1b[2 q\x1b[?25h\x1b[0 q"},
  };
  for (const Case& c : cases) {
    env_.clear_screen();
    channel_.clear_sent();
    int64_t at = In(100);
    for (int k : c.keys) env_.push_key_at(at += 100, k);
    env_.push_key_at(at + 100, kAltX);
    EXPECT_EQ(0, Run("LOG = ON\nTERMINAL\nPRINT \"back\"\n"));
    EXPECT_EQ(c.sent, channel_.sent());
    EXPECT_EQ(kHelp + c.shown + "back\r\n", Screen());
    std::string log = Log();
    std::string typed = c.sent;
    if (c.keys[0] == kUp) typed = "-";
    EXPECT_NE(std::string::npos, log.find(kHelp + typed + "back\r\n")) << log;
    std::filesystem::remove(dir_.path() / "zm_tnrun.log");
  }
}

TEST_F(RemoteRun, TerminalAnswersTheQueryAndTheReplyReachesTheLog) {
  // The script's ECHO setting does not matter to the terminal.
  channel_.feed_at(In(500), std::string("hi\x1b[c\x1b[1mB\0!", 12));
  env_.push_key_at(In(2000), kF1);
  env_.push_key_at(In(2100), kAltX);
  EXPECT_EQ(0, Run("LOG = ON\nECHO = 0\nTERMINAL\n"));
  EXPECT_EQ("\x1b[?6c", channel_.sent());
  EXPECT_EQ(kHelp + "hi\x1b[1mB!" + kHelp, Screen());
  EXPECT_NE(std::string::npos, Log().find(kHelp + "hi\x1b[?6c\x1b[1mB!" + kHelp)) << Log();
}

TEST_F(RemoteRun, AltTDuringWaitKeepsItsTime) {
  // WAIT 30 with ALT-T after 1 s, 20 s in the terminal: the word that comes
  // 45 s after the start still arrives within the WAIT's 30 s.
  channel_.feed_at(In(45000), "LATE\r\n");
  env_.push_key_at(In(1000), kAltT);
  env_.push_key_at(In(21000), kAltX);
  EXPECT_EQ(0, Run("WAIT 30 \"late\"\nPRINT \"got \" $0\n"));
  EXPECT_EQ(kHelp + "LATEgot LATE\r\n", Screen());
  // Without the terminal the same WAIT gives up before the word comes.
  env_.clear_screen();
  channel_.feed_at(In(45000), "LATE\r\n");
  env_.push_key_at(In(1000), 'k');
  EXPECT_EQ(0, Run("AUTOQUIT = OFF\nWAIT 30 \"late\"\nPRINT \"got \" $0\n"));
  EXPECT_EQ("got \r\n", Screen());
}

}  // namespace

// The terminal on a fake link, a fake clock and scripted keys: start-up
// modes, keys, the VT replies with the byte wait, and local echo against a
// server that echoes.
#include <gtest/gtest.h>

#include <string>

#include "link/link.h"
#include "platform/channel.h"
#include "platform/console.h"
#include "platform/fake_env.h"
#include "platform/key_decoder.h"
#include "terminal/term.h"
#include "link/telnet_channel.h"

namespace {

using namespace std::string_literals;

constexpr int kAltE = 256 + 18, kAltB = 256 + 48, kAltQ = 256 + 16;
const std::string kWillEcho = "\xff\xfb\x01", kWontEcho = "\xff\xfc\x01";
const std::string kDoEcho = "\xff\xfd\x01";

const char* const kHelp =
    "\r\nF1 Help\r\nALT-E Local Echo On/Off\r\nALT-B Binary mode On/Off\r\n"
    "ALT-Q Quote next character\r\nALT-X Quit Terminal\r\n";

class Term : public ::testing::Test {
 protected:
  // The screen is a terminal: the remote stream reaches it unchanged.
  Term() : scoped_(env_), channel_(&env_), t0_(env_.now_ms()) { env_.set_terminal(25, 80, 0); }
  // A moment `ms` after the start of the test.
  int64_t At(int64_t ms) const { return t0_ + ms; }

  // Runs the terminal on a link that starts in `modes` until ALT-X, or until
  // the keys have run out and the peer has closed. Returns the screen.
  std::string Run(int start, int modes = kModeBinaryOff, bool echoing_server = false) {
    Link link(channel_, modes);
    term_session(link, start, [echoing_server] { return echoing_server; });
    plat::con_flush();
    return env_.screen();
  }

  plat::FakeEnv env_;
  plat::ScopedEnv scoped_;
  plat::FakeChannel channel_;
  int64_t t0_;
};

TEST(TermStart, ParameterFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int want;
  } cases[] = {{{}, 0}, {{"1"}, 1}, {{"2"}, 2}, {{"3"}, 3}, {{"0"}, 0}, {{"4"}, 0},
               {{"7x"}, 3}, {{""}, 0}, {{"", "2"}, 0}};
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("zm_term")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(c.want, term_start_parameter(static_cast<int>(argv.size()), argv.data()));
  }
}

TEST_F(Term, StartUpModesAndTheHelp) {
  struct Case {
    int start, modes_before, modes_after;
    const char* status;
  } cases[] = {
      {0, 1, 3, "Local echo is ON\r\nBinary mode is OFF\r\n"},   // echo switched on
      {0, 3, 3, "Local echo is ON\r\nBinary mode is OFF\r\n"},   // already on: left
      {2, 1, 3, "Local echo is ON\r\nBinary mode is OFF\r\n"},   // switched once
      {2, 3, 1, "Local echo is OFF\r\nBinary mode is OFF\r\n"},
      {1, 1, 0, "Local echo is OFF\r\nBinary mode is ON\r\n"},
      {3, 0, 3, "Local echo is ON\r\nBinary mode is OFF\r\n"},
  };
  for (const Case& c : cases) {
    env_.clear_screen();
    env_.push_key(plat::kKeyAltX);
    EXPECT_EQ(std::string(kHelp) + c.status, Run(c.start, c.modes_before)) << c.start;
    EXPECT_EQ(c.modes_after, channel_.modes()) << c.start << " " << c.modes_before;
  }
}

TEST_F(Term, KeysSendBytes) {
  // Binary mode off: what a VT220 sends; on: the PC codes, Home not at all.
  struct Case {
    int modes_before;
    std::string want;
  } cases[] = {
      {0, "a\x1b[A\x1b[3~\x1b[1~\x1bOQ-b"},
      {1, std::string("a\0H\0S-b", 7)},
  };
  for (const Case& c : cases) {
    channel_.clear_sent();
    env_.push_key('a');
    env_.push_key(plat::kKeyUp);
    env_.push_key(plat::kKeyDel);
    env_.push_key(plat::kKeyHome);
    env_.push_key(plat::kKeyF1 + 1);
    env_.push_key(kAltQ);
    env_.push_key(plat::kKeyAltX);  // quoted: sent as 45, the terminal goes on
    env_.push_key('b');
    env_.push_key(plat::kKeyAltX);
    Run(1, c.modes_before);  // start 1 switches binary mode over; local echo off
    EXPECT_EQ(c.want, channel_.sent()) << c.modes_before;
  }
  int start = 0, end = 0;
  plat::con_cursor_shape(&start, &end);  // the quote's taller cursor is gone again
  EXPECT_EQ(6, start);
  EXPECT_EQ(7, end);
}

TEST_F(Term, CursorKeysInApplicationModeAndEnterInNewLineMode) {
  channel_.feed("\x1b[?1h\x1b[20h");
  env_.push_key_at(At(500), plat::kKeyUp);
  env_.push_key_at(At(500), plat::kKeyEnter);
  env_.push_key_at(At(1000), plat::kKeyAltX);
  Run(1, 0);
  EXPECT_EQ("\x1bOA\r\n", channel_.sent());
}

TEST_F(Term, F1ShowsTheHelpAgainAndAltEAltBSwitchWithABell) {
  env_.push_key(plat::kKeyF1);
  env_.push_key(kAltE);  // on: bell
  env_.push_key(kAltE);  // off: none
  env_.push_key(kAltB);  // binary mode on: bell
  env_.push_key(kAltB);  // off: none
  env_.push_key(plat::kKeyAltX);
  std::string status = "Local echo is OFF\r\nBinary mode is OFF\r\n";
  EXPECT_EQ(kHelp + status + kHelp + status + "\a\a", Run(1, 0));
  EXPECT_EQ(1, channel_.modes());
}

// What the terminal sends and shows for bytes from the server; the screen
// without the help.
struct Received {
  std::string sent, shown;
};

class TermVt : public Term {
 protected:
  // The server closes once all is read (`cut`), or the user presses ALT-X
  // a minute on.
  Received Receive(int modes, bool cut = false) {
    if (cut)
      channel_.cut();
    else
      env_.push_key_at(env_.now_ms() + 60000, plat::kKeyAltX);
    std::string screen = Run(1, modes ^ kModeBinaryOff);  // start 1 gives `modes`
    size_t help_end = screen.find("Binary mode is ");
    help_end = screen.find("\r\n", help_end) + 2;
    return {channel_.sent(), screen.substr(help_end)};
  }
};

TEST_F(TermVt, DeviceAttributesAnsweredAcrossPauses) {
  channel_.feed_at(At(500), "\x1b");
  channel_.feed_at(At(3000), "[");
  channel_.feed_at(At(9000), "c");
  Received r = Receive(kModeBinaryOff);
  EXPECT_EQ("\x1b[?6c", r.sent);
  EXPECT_EQ("", r.shown);
}

TEST_F(TermVt, NotAnsweredInBinaryMode) {
  channel_.feed("\x1b[c");
  Received r = Receive(0);
  EXPECT_EQ("", r.sent);
  EXPECT_EQ("\x1b[c", r.shown);
}

TEST_F(TermVt, QueryBegunInBinaryModeIsShownWhole) {
  channel_.feed_at(At(500), "\x1b");
  env_.push_key_at(At(1000), kAltB);  // binary mode off
  channel_.feed_at(At(1500), "[c");
  Received r = Receive(0);
  EXPECT_EQ("", r.sent);
  EXPECT_EQ("\x1b[c", r.shown);
}

TEST_F(TermVt, CursorReportFromTheTerminalsAnswer) {
  // The help leaves the cursor at column 1; after three characters it is at
  // column 4. The row is the one the terminal gives.
  channel_.feed("\x1b[6n");
  channel_.feed_at(At(100), "abc\x1b[6n");
  Received r = Receive(kModeBinaryOff);
  std::string row = std::to_string(env_.terminal().row() + 1);
  EXPECT_EQ("\x1b[" + row + ";1R\x1b[" + row + ";4R", r.sent);
  EXPECT_EQ("abc", r.shown);
}

TEST_F(TermVt, CursorReportFollowsTheHostWhereTheTerminalDoesNotAnswer) {
  env_.set_terminal(25, 80, 0, false);
  channel_.feed("\x1b[6n\x1b[5;10H\x1b[6n\x1b[12;1Habcde\x1b[6n\x1b[25;79Hxyz\x1b[6n");
  Received r = Receive(kModeBinaryOff);
  EXPECT_EQ("\x1b[9;1R\x1b[5;10R\x1b[12;6R\x1b[25;2R", r.sent);  // after the help: row 9
  EXPECT_EQ(4u, channel_.writes());  // each report in one write, never a byte at a time
}

TEST_F(TermVt, OtherSequencesAndBytesShownAsReceived) {
  channel_.feed(std::string("\x1b[5n\x1b[6y\0\a\x1b\0z", 13));
  Received r = Receive(kModeBinaryOff);
  EXPECT_EQ("\x1b[0n", r.sent);
  EXPECT_EQ("\x1b[6y\a\x1bz", r.shown);  // the bytes 0 dropped
}

TEST_F(TermVt, KeysInsideASequenceAreDroppedAndEscGivesUp) {
  channel_.feed("\x1b[");
  env_.push_key_at(At(1000), 'k');         // taken and dropped
  env_.push_key_at(At(2000), plat::kKeyEsc);  // the wait is given up
  channel_.feed_at(At(3000), "c");
  Received r = Receive(kModeBinaryOff);
  EXPECT_EQ("", r.sent);
  EXPECT_EQ("\x1b[c", r.shown);
}

TEST_F(TermVt, ASequenceCutByTheServerIsShown) {
  channel_.feed("ok\x1b[6");
  Received r = Receive(kModeBinaryOff, true);
  EXPECT_EQ("ok\x1b[6", r.shown);
}

// Local echo against a server that echoes: the link's telnet side agrees to
// the server's ECHO, and then nothing typed is shown by the terminal itself.
class TermEcho : public Term {
 protected:
  std::string RunTelnet(int start) {
    TelnetChannel telnet(channel_);
    Link link(telnet, kModeBinaryOff);
    term_session(link, start, [&telnet] { return telnet.server_echoes(); });
    modes_after_ = link.init(0) & 3;
    plat::con_flush();
    size_t at = env_.screen().find("login: ");
    return at == std::string::npos ? env_.screen() : env_.screen().substr(at);
  }
  int modes_after_ = -1;
};

// The terminal type and the window size go to a server that asks for them;
// the size is the window's as it is then, not as it was when offered.
TEST_F(TermEcho, TerminalTypeAndWindowSizeToTheServer) {
  TelnetChannel telnet(channel_);
  telnet.offer_terminal("vt220", 80, 25);
  env_.resize_terminal(40, 120);
  channel_.feed_at(At(500), "\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0\xff\xfd\x1f");
  env_.push_key_at(At(1000), plat::kKeyAltX);
  Link link(telnet, kModeBinaryOff | kModeLocalEcho);
  term_session(link, 0, [&telnet] { return telnet.server_echoes(); });
  EXPECT_EQ("\xff\xfb\x18"                                    // WILL TTYPE
            "\xff\xfa\x18\x00vt220\xff\xf0"                 // IS vt220
            "\xff\xfb\x1f\xff\xfa\x1f\x00\x78\x00\x28\xff\xf0"s,  // WILL NAWS, 120 by 40
            channel_.sent());
}

TEST_F(TermEcho, EchoingServerKeepsLocalEchoOff) {
  channel_.feed(kWillEcho + "login: ");
  channel_.feed_at(At(2000), "u");  // the server's echo
  env_.push_key_at(At(1000), 'u');
  env_.push_key_at(At(3000), kAltE);  // no effect while the server echoes
  channel_.feed_at(At(4000), "\r\nPassword: ");
  env_.push_key_at(At(5000), 's');
  env_.push_key_at(At(6000), plat::kKeyAltX);
  EXPECT_EQ("login: u\r\nPassword: ", RunTelnet(0));
  EXPECT_EQ(kDoEcho + "us", channel_.sent());
  EXPECT_EQ(kModeBinaryOff, modes_after_);
}

TEST_F(TermEcho, LocalEchoComesBackWhenTheServerStopsEchoing) {
  channel_.feed(kWillEcho + "login: ");
  env_.push_key_at(At(1000), 'a');
  channel_.feed_at(At(2000), kWontEcho + ">");
  env_.push_key_at(At(3000), 'b');
  env_.push_key_at(At(4000), plat::kKeyAltX);
  EXPECT_EQ("login: >b", RunTelnet(0));
  EXPECT_EQ(kModeBinaryOff | kModeLocalEcho, modes_after_);
}

TEST_F(TermEcho, ServerThatDoesNotEchoGetsTheLocalEcho) {
  channel_.feed("login: ");
  env_.push_key_at(At(1000), 'a');
  env_.push_key_at(At(2000), kAltE);  // off, no bell
  env_.push_key_at(At(3000), 'b');
  env_.push_key_at(At(4000), kAltE);  // on again: bell
  env_.push_key_at(At(5000), 'c');
  env_.push_key_at(At(6000), plat::kKeyAltX);
  EXPECT_EQ("login: a\ac", RunTelnet(0));
  EXPECT_EQ("abc", channel_.sent());
}

}  // namespace

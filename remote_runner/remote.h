// The remote script runner zm_tnrun: the script language of zm_run run
// against a remote host on the network link instead of a modem. SEND writes
// to the link, WAIT and $INPUT read from it, TERMINAL (and ALT-T during
// WAIT) hands the link to the user. Everything in which its language differs
// from zm_run's is its dialect table (dialect.cc); the interpreter is the
// one of script/.
#pragma once

#include <cstdint>
#include <string>

#include "script/dialect.h"
#include "script/line.h"
#include "script/session.h"
#include "link/link.h"

// The dialect of zm_tnrun: its keywords in their order, its $-words, its
// splitter, argument forms, messages, table sizes, log and exit codes.
const Dialect& remote_dialect();

// The network link as the line of SEND, WAIT, $INPUT and TERMINAL: a byte
// 0 never shown, keys typed during WAIT also copied to the log stream,
// ALT-T opens the remote terminal. Without a connection (the program was not
// started by the redirector) the first statement that uses the line says so
// and takes the Break path.
class LinkLine : public ScriptLine {
 public:
  LinkLine() = default;
  // Over `link`, which must stay live while the line is in use.
  LinkLine(Link& link, bool connected) : link_(&link), connected_(connected) {}

  bool ready(Session& s) override;
  int get() override;
  void put(uint8_t b) override;
  void wait(int ms) override;
  bool shows_zero() const override { return false; }
  void terminal(Session& s) override;
  void typed(Session& s, uint8_t b) override;
  // The link; only once ready() has said yes, or when has_link().
  Link& link() { return *link_; }
  // Whether the start-up put a link under the line (a connection or not).
  bool has_link() const { return link_ != nullptr; }

 private:
  Link* link_ = nullptr;
  bool connected_ = false;
};

// The state of zm_tnrun's own statements for one run, held by the session.
struct RemoteState : ProgramState {
  LinkLine line;
};
// The line of the run (not connected when the start-up put no link there).
inline LinkLine& link_line(Session& s) { return program_state<RemoteState>(s).line; }

// The terminal: keys to the link (with a local echo of its own, off at
// every start), received bytes to the screen with the two VT queries
// answered, everything that passes copied to the log stream. ALT-X
// returns; so does the loss of the keyboard (no key can come any more).
void remote_terminal(Session& s, Link& link);

// Start-up, the whole run and its end over `link` (`connected`: the program
// was handed a connection); returns the exit code (always 0).
int run_remote(Link& link, bool connected, const std::string& command_line);

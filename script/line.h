// The line that SEND, WAIT, $INPUT and ECHO work on: the modem for the
// session runner, the network link for the remote runner. The statements
// are written once here over a ScriptLine; a runner makes its line and binds
// the statements to it in its dialect.
#pragma once

#include <cstdint>
#include <string>

#include "platform/channel.h"
#include "script/session.h"

class ScriptLine {
 public:
  virtual ~ScriptLine() = default;
  // Made ready before a statement uses the line (the modem opened when it is
  // not); false when that took the Break path.
  virtual bool ready(Session& s) = 0;
  // The oldest received byte (0 to 255), or -1 when none is there. Never waits.
  virtual int get() = 0;
  virtual void put(uint8_t b) = 0;
  // Sleeps until a byte may have arrived, a key is pressed, or `ms` passed.
  virtual void wait(int ms) = 0;
  // Whether a received byte of value 0 is shown when ECHO is on.
  virtual bool shows_zero() const { return true; }
  // ALT-T during WAIT: the runner's terminal. None by default.
  virtual void terminal(Session& s) { (void)s; }
  // Why the line failed (a device error, one line for the screen), the first
  // time it is asked after the failure; empty otherwise. WAIT and $INPUT
  // show it when no byte comes.
  virtual std::string take_fault() { return std::string(); }
  // A key typed during WAIT (an extended key as 0): sent by default; a
  // runner may copy it elsewhere too (the log stream).
  virtual void typed(Session& s, uint8_t b) {
    (void)s;
    put(b);
  }

  // The remaining WAIT time the countdown showed last, in ticks; kept from
  // one WAIT to the next.
  long last_countdown = 0;
};

// A ScriptLine over a byte channel, made ready by `ready_fn`.
class ChannelLine : public ScriptLine {
 public:
  explicit ChannelLine(plat::Channel& channel) : channel_(channel) {}
  bool ready(Session&) override { return true; }
  int get() override;
  void put(uint8_t b) override;
  void wait(int ms) override;

 protected:
  plat::Channel& channel_;
};

// Seconds of a script (a value's number) as ticks: × 18.2, rounded.
long seconds_to_ticks(double seconds);

// SEND: each byte of `text` goes out and into the log stream; nothing is
// added.
void line_send(Session& s, ScriptLine& line, const std::string& text);
// WAIT seconds [match words]: the current line of received bytes is
// searched for the match words (either case, never across a line feed;
// $CARRIER op operand is a condition); `$0` tells which was seen. Without
// match words a pause that shows and logs what arrives. The time limit
// holds while bytes keep arriving. ESC ends the run, ALT-T opens the
// terminal (its time does not count), other keys go to the line.
void line_wait(Session& s, ScriptLine& line);
// One word from the line within `ticks`: blanks and control bytes before it
// skipped, the byte after it taken; "" when the time runs out first or in
// the middle of it. ESC ends the run (the result is "").
std::string line_read_word(Session& s, ScriptLine& line, long ticks);
// $INPUT seconds: the word after it is the timeout and is emptied in the
// word list; the log stream written out; nothing read calls on_failure.
std::string line_input_word(Session& s, ScriptLine& line, size_t* i);
// ECHO [=] value; COUNTDOWN [=] value: the setting becomes its whole number
// (COUNTDOWN takes its "=" and value by the dialect's setting rules).
void st_echo(Session& s);
void st_countdown(Session& s);

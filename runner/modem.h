// The modem statements of zm_run: the port ($PORT, $IRQ, $BAUD), OPENCOM,
// CLOSECOM, $DTR, SEND, WAIT, $INPUT, $CARRIER, HANGUP and TERMINAL, over
// the modem channel (link/uart.h) and the UART registers of its port.
//
// SEND, WAIT, $INPUT, ECHO and COUNTDOWN are the line statements of
// script/line.h bound to the modem line; what is the modem's own (opening,
// the lines, the hang-up, the terminal) is here.
#pragma once

#include <cstdint>
#include <string>

#include "script/line.h"
#include "script/session.h"

// The modem port state of the run.
struct ModemPort {
  uint16_t base = 0;         // 0: no port
  int irq = 0;
  bool open = false;         // the channel is open
  bool opened_once = false;  // open_modem has succeeded in this run
};

// The modem as the line of SEND, WAIT and $INPUT: opened when it is not,
// bytes through the channel's ring, ALT-T opens the terminal.
class ModemLine : public ScriptLine {
 public:
  bool ready(Session& s) override;
  int get() override;
  void put(uint8_t b) override;
  void wait(int ms) override;
  void terminal(Session& s) override;
  std::string take_fault() override;

 private:
  std::string fault_shown_;  // the device failure shown already
};

// The port for `value` (1 to 4: a port number, else a base address), with
// the IRQ from $IRQ; $PORT and $IRQ then hold both in hexadecimal.
void resolve_port(Session& s, long value);
// OPENCOM: the port from $PORT, the speed from $BAUD; false when it could
// not be opened (the Break path ran).
bool open_modem(Session& s);
// Each byte to the modem and the log stream (the modem opened first).
void modem_send(Session& s, const std::string& text);
// DTR off, "+++" with DTR on, "ath" CR and DTR off, at 27, 54 and 81 ticks.
void hang_up(Session& s);
// hang_up as the failure reaction and the Break path call it: a port that
// cannot be opened shows its message without a Break of its own.
void hang_up_for_frame(Session& s);
// The terminal (runner/terminal.cc): keys to the modem, its bytes to the
// screen through the VT core, ALT-X leaves.
void terminal_mode(Session& s);
// The DTR line and the carrier of the port as it stands.
bool modem_dtr_on(Session& s);
bool modem_carrier_on(Session& s);
// DTR switched over; true when it is on now.
bool modem_toggle_dtr(Session& s);
// A break of 6 ticks on the line.
void modem_send_break(Session& s);
// Whether the modem reports carrier at the end of the run (the channel is
// closed); false when no port is set.
bool modem_carrier_at_end(Session& s);
// The side effects of assigning $PORT and $IRQ.
void modem_assigned(Session& s, const std::string& name);

void st_opencom(Session& s);
void st_closecom(Session& s);
void st_dtr(Session& s);
void st_send(Session& s);
void st_wait(Session& s);
void st_hangup(Session& s);
void st_terminal(Session& s);
std::string dollar_carrier(Session& s, size_t* i);
std::string dollar_input(Session& s, size_t* i);

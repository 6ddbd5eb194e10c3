// The state of zm_run's own statements for one run: the serial lines and
// the modem channel over them, the modem port, the modem as the script's
// line, the packet driver. The session holds it
// (script/session.h); every statement reaches it through its session.
#pragma once

#include "link/uart.h"
#include "platform/serial.h"
#include "runner/modem.h"
#include "runner/pktdrv.h"
#include "script/session.h"

struct RunnerState : ProgramState {
  // The lines the run has opened, kept open until the run ends or the
  // packet driver takes the device; the channel reads the modem's.
  plat::SerialLines serial;
  UartChannel uart{serial};
  ModemPort port;
  ModemLine line{uart};
  PacketDriverState driver;
  // Set while the failure reaction or the Break path hangs up: a port that
  // cannot be opened then gets its message but no second Break.
  bool hanging_up_for_frame = false;
};

inline RunnerState& runner_state(Session& s) { return program_state<RunnerState>(s); }

// The state of zm_run's own statements for one run: the modem port, the
// modem as the script's line, the packet driver. The session holds it
// (script/session.h); every statement reaches it through its session.
#pragma once

#include "runner/modem.h"
#include "runner/pktdrv.h"
#include "script/session.h"

struct RunnerState : ProgramState {
  ModemPort port;
  ModemLine line;
  PacketDriverState driver;
  // Set while the failure reaction or the Break path hangs up: a port that
  // cannot be opened then gets its message but no second Break.
  bool hanging_up_for_frame = false;
};

inline RunnerState& runner_state(Session& s) { return program_state<RunnerState>(s); }

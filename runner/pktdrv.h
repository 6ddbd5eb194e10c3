// The packet-driver statements of zm_run: $VEC, $ISPKTDRVR, OPENSLIP,
// CLOSESLIP, SHOWINT and the clean-up at both ends of the run, over the
// driver registrations of platform/pktdrv.h.
//
// A driver "answers at N" when a live driver is registered under N; the
// vector "has changed since it was noted" when the registration under
// `$VEC` (its process and start time, or none) is not the one noted when
// `$VEC` was assigned.
#pragma once

#include <string>

#include "script/session.h"

// The packet-driver state of the run.
struct PacketDriverState {
  std::string noted;          // the registration under $VEC when it was assigned
  bool found_running = false; // OPENSLIP found a driver answering at $VEC
  long loaded_vec = 0;        // where OPENSLIP last loaded a driver; 0: nowhere
};

// The interrupt number that $VEC names (its value read as hexadecimal).
long vec_number(const Session& s);
// "1" (a driver answers at $VEC), "0" (none) or "-1" ($VEC below hex 60).
std::string packet_driver_present(const Session& s);
// Notes the registration under the new $VEC.
void note_vector(Session& s);
// The clean-up of both ends of the run: unloads a driver that this session
// loaded (or found running) and left resident, the one OPENSLIP loaded
// also when $VEC names another number by then.
void packet_driver_cleanup(Session& s);

void st_openslip(Session& s);
void st_closeslip(Session& s);
void st_showint(Session& s);
std::string dollar_ispktdrvr(Session& s, size_t* i);

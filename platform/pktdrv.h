// Packet-driver registrations: a driver that stays resident registers itself
// under its software interrupt number (the vec= of its command line), and
// the session runner and the unloader find it there.
//
// A registration is the file "vecNN" (NN the number in two or more lower-case
// hexadecimal digits) in the registration directory: ZM_PKTDRV_DIR, else
// /tmp/zm_pktdrv-UID. It holds the driver's process id, its start time (from
// /proc, so that a reused process id is not taken for the driver) and its
// name. A registration whose process is gone, or is another process now, is
// stale and counts as none. A directory that is not the calling user's, or
// that others may write into, holds no registrations.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

struct PacketDriver {
  long pid = 0;            // 0: no live driver
  std::string identity;    // process id and start time; "" when none
  std::string name;        // as the driver registered it
};

// The registration directory (not created).
std::string pktdrv_dir();
// The live driver under `vec`; pid 0 when none (a stale registration too).
PacketDriver pktdrv_find(int vec);
// Registers the calling process under `vec`, replacing a stale
// registration. false with `*error` set when a live driver holds `vec` or
// the file cannot be written.
bool pktdrv_register(int vec, const std::string& name, std::string* error);
// Removes the registration under `vec` when it is the calling process's.
void pktdrv_unregister(int vec);
// The interrupt table's entry of `vec` as the session runner shows it: a
// live driver's process id as segment (high 16 bits) and offset (low 16
// bits); 0:0 when none.
void pktdrv_entry(int vec, uint16_t* segment, uint16_t* offset);

}  // namespace plat

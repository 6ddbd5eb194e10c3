// The SOUP packet for the offline reader ("ms") and its reply packet ("sr").
#pragma once

#include <string>

#include "converter/convert.h"

// Packs spool/m????.msg into spool/inmail.msg and writes spool/areas from
// the mail area and spool/active. Returns the run's summary: what was packed
// and what was kept, and why.
std::string make_packet();

// Converts the reply packet in `source`, a directory ("" for the current
// one) or the reader's zipped packet (a file): every message file that
// `replies` lists, by its type, into outgoing spool files. Returns the run's
// summary: what was converted, what was kept and why.
std::string send_replies(ConvState& state, const std::string& source);

// The conversion mode of a reply type; false for a type with none.
bool reply_type_mode(const std::string& type, ConvertMode* mode);

// The SOUP packet for the offline reader ("ms") and its reply packet ("sr").
#pragma once

#include <string>

#include "converter/convert.h"

// Packs spool/m????.msg into spool/inmail.msg and writes spool/areas from
// the mail area and spool/active.
void make_packet();

// Converts the reply packet in `dir` ("" for the current directory): every
// message file that `replies` lists, by its type, into outgoing spool files.
void send_replies(ConvState& state, const std::string& dir);

// The conversion mode of a reply type; false for a type with none.
bool reply_type_mode(const std::string& type, ConvertMode* mode);

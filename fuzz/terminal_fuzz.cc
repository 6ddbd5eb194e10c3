// What comes from the other side of a terminal, and from its keyboard: the
// telnet filter, the VT reply rules and the key decoder.
#include <cstdint>
#include <string>

#include "link/telnet.h"
#include "platform/key_decoder.h"
#include "terminal/vt_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TelnetFilter telnet;
  VtReplies vt;
  plat::KeyDecoder keys;
  std::string reply;
  VtOutput out;
  for (size_t i = 0; i < size; ++i) {
    int d = telnet.feed(data[i], &reply);
    if (d != TelnetFilter::kNoData) vt.feed(static_cast<uint8_t>(d), true, CursorPos{24, 1}, &out);
    vt.feed(data[i], (data[i] & 1) != 0, CursorPos{1, 80}, &out);
    keys.feed(data[i]);
    if (data[i] == 0xFE) {
      vt.abandon();
      keys.flush();
    }
    while (keys.take() >= 0) {
    }
  }
  keys.flush();
  std::string wire;
  for (size_t i = 0; i < size; ++i) TelnetFilter::encode(data[i], &wire);
  return 0;
}

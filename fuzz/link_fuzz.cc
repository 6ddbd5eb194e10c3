// The link's line and text readers on any bytes from the other side, in
// pieces of any size, with and without compression on the link.
#include <cstdint>
#include <string>

#include "link/deflate_channel.h"
#include "link/link.h"
#include "platform/channel.h"
#include "platform/fake_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  plat::FakeChannel channel(&env);
  // The first byte: the piece size and whether the stream is compressed;
  // the second: the capacities of the reads.
  channel.set_read_limit(data[0] & 0x3F);
  bool compressed = (data[0] & 0x40) != 0;
  int capacity = 1 + data[1] * 32;
  channel.feed(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  channel.cut();
  Link link(channel);
  link.set_timeout(18);
  DeflateChannel deflate(channel);
  if (compressed) link.push_filter(deflate);
  static char buf[kMaxTextCapacity];
  for (int round = 0; round < 100000; ++round) {
    int r = (round & 1) ? link.read_line(buf, capacity > kMaxTextCapacity ? kMaxTextCapacity : capacity)
                        : link.read_text(buf, capacity > kMaxTextCapacity ? kMaxTextCapacity : capacity);
    if (r == kLinkTimeoutCode) break;
  }
  return 0;
}

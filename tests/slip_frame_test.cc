// SLIP framing: escapes both ways, text before the first frame, frames that
// are dropped whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/slip.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An IPv4 header of `total` bytes (the rest zero), with `fill` in its body.
Bytes ipv4(size_t total, uint8_t fill = 0) {
  // The fill goes in first and the header fields are written over it, so a fill of END bytes
  // cannot spoil version or length. `total` must be at least 4 for these writes, and 20 for a full
  // header.
  Bytes p(total, fill);
  // Version 4 in the high half, a header of five 32-bit words in the low half.
  p[0] = 0x45;
  p[1] = 0;
  // High byte first: 300 is 0x012C, stored as 0x01, 0x2C.
  p[2] = static_cast<uint8_t>(total >> 8);
  p[3] = static_cast<uint8_t>(total & 0xFF);
  return p;
}

std::vector<Bytes> decode(const Bytes& line, size_t max = 1006) {
  SlipDecoder d(max);
  std::vector<Bytes> got;
  // Each packet is copied out, so the result outlives the decoder.
  d.feed(line.data(), line.size(), [&](const Bytes& p) { got.push_back(p); });
  return got;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& t) { return Bytes(t.begin(), t.end()); }

TEST(SlipFrame, EscapesBothSpecialBytesAndRoundTrips) {
  Bytes p = ipv4(24);
  // Offsets 20 to 22 lie just past the header, leaving its length field intact.
  p[20] = kSlipEnd;
  p[21] = kSlipEsc;
  p[22] = kSlipEscEnd;  // plain bytes that look like the escape's second half
  Bytes framed;
  slip_encode(p.data(), p.size(), &framed);
  // END and ESC each become two bytes, while a lone ESC_END passes unchanged.
  Bytes want = concat({{kSlipEnd}, Bytes(p.begin(), p.begin() + 20),
                       {kSlipEsc, kSlipEscEnd, kSlipEsc, kSlipEscEsc, kSlipEscEnd, 0}, {kSlipEnd}});
  EXPECT_EQ(want, framed);
  EXPECT_EQ(std::vector<Bytes>{p}, decode(framed));
}

// Each line goes through a fresh decoder in one feed. The 1100-byte packet is inserted unescaped,
// which works because its length bytes 0x04, 0x4C and its zero body contain neither END nor ESC.
TEST(SlipFrame, WhatTheLineCarriesBecomesPackets) {
  Bytes a = ipv4(20, 1), b = ipv4(40, 2), fa, fb;
  slip_encode(a.data(), a.size(), &fa);
  slip_encode(b.data(), b.size(), &fb);
  Bytes bare_b(fb.begin() + 1, fb.end());  // a sender that only ends frames
  struct Case {
    const char* what;
    Bytes line;
    std::vector<Bytes> want;
  } cases[] = {
      {"two frames", concat({fa, fb}), {a, b}},
      {"a banner before the first frame", concat({text("Your address is 10.0.2.15\r\n"), fa}), {a}},
      {"a banner, then a packet without a leading END",
       concat({text("SLiRP Ready ...\r\n"), bare_b}), {b}},
      {"a banner and nothing that is a packet", concat({text("hello\xC0"), fa}), {a}},
      {"empty frames between", concat({{kSlipEnd, kSlipEnd}, fa, {kSlipEnd}}), {a}},
      {"not IPv4", concat({{kSlipEnd, 0x60, 1, 2, 3, kSlipEnd}, fb}), {b}},
      {"a frame longer than the MTU is dropped whole", concat({fa, {kSlipEnd}, ipv4(1100), {kSlipEnd}, fb}),
       {a, b}},
      {"a frame not yet ended is kept back", concat({fa, Bytes(fb.begin(), fb.end() - 1)}), {a}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, decode(c.line)) << c.what;
}

TEST(SlipFrame, AFrameSplitAcrossReadsIsWhole) {
  // All but the four header bytes set above are END, so 296 bytes are escaped and the frame is 4 +
  // 592 + 2 = 598 bytes long.
  Bytes p = ipv4(300, kSlipEnd), framed;
  slip_encode(p.data(), p.size(), &framed);
  SlipDecoder d(1006);
  std::vector<Bytes> got;
  // Feeding single bytes splits every escape pair between two calls, so the decoder has to
  // remember a pending ESC as well as the partial packet.
  for (uint8_t byte : framed) d.feed(&byte, 1, [&](const Bytes& q) { got.push_back(q); });
  EXPECT_EQ(std::vector<Bytes>{p}, got);
}

}  // namespace

#include <gtest/gtest.h>

#include "link/telnet.h"

namespace {

using namespace std::string_literals;

// Feeds `in` and returns the data that passes and the answers sent back.
std::pair<std::string, std::string> Filter(TelnetFilter& f, const std::string& in) {
  std::string data, reply;
  for (char c : in) {
    int d = f.feed(static_cast<uint8_t>(c), &reply);
    if (d != TelnetFilter::kNoData) data.push_back(static_cast<char>(d));
  }
  return {data, reply};
}

TEST(TelnetFilter, AnswersOptionsAndKeepsProtocolOut) {
  TelnetFilter f;
  auto [data, reply] = Filter(f,
      "a"s + "\xff\xfb\x01"      // WILL ECHO: agreed
      "b\xff\xfd\x18"      // DO TERMINAL-TYPE: refused
      "\xff\xfb\x25"       // WILL AUTHENTICATION: refused
      "\xff\xfd\x03"       // DO SUPPRESS-GO-AHEAD: agreed
      "\xff\xfa\x18\x01\xff\xf0"  // a subnegotiation
      "\xff\xff"           // a data byte 255
      "\xff\xf1"           // NOP
      "\r\0\r\n"s);
  EXPECT_EQ(std::string("ab\xff\r\r\n"), data);
  EXPECT_EQ(std::string("\xff\xfd\x01\xff\xfc\x18\xff\xfe\x25\xff\xfb\x03"), reply);
}

TEST(TelnetFilter, RepeatedRequestGetsNoSecondAnswer) {
  TelnetFilter f;
  EXPECT_EQ("\xff\xfc\x18", Filter(f, "\xff\xfd\x18").second);
  EXPECT_EQ("", Filter(f, "\xff\xfd\x18").second);
}

// A terminal offers its type and window size when the server asks; the
// size again when it changes, 255 doubled.
TEST(TelnetFilter, TerminalTypeAndWindowSize) {
  TelnetFilter f;
  EXPECT_EQ("", f.window_changed(100, 30));  // not asked for yet
  f.offer_terminal("xterm", 80, 25);
  EXPECT_EQ("\xff\xfb\x18"s, Filter(f, "\xff\xfd\x18").second);  // DO TTYPE: WILL
  EXPECT_EQ("\xff\xfa\x18\x00xterm\xff\xf0"s,
            Filter(f, "\xff\xfa\x18\x01\xff\xf0").second);  // SEND: IS xterm
  EXPECT_EQ("\xff\xfa\x18\x00xterm\xff\xf0"s,
            Filter(f, "\xff\xfa\x18\x01\xff\xf0").second);  // asked again: the same
  EXPECT_EQ("\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s,
            Filter(f, "\xff\xfd\x1f").second);  // DO NAWS: WILL and 80 by 25
  EXPECT_EQ("", f.window_changed(80, 25));  // no change
  EXPECT_EQ("\xff\xfa\x1f\x00\xff\xff\x00\x28\xff\xf0"s, f.window_changed(255, 40));
  EXPECT_EQ("", Filter(f, "\xff\xfd\x1f").second);  // asked again: already agreed
  auto [data, reply] = Filter(f, "a\xff\xfa\x18\x02\xff\xf0" "b");  // not SEND: no answer
  EXPECT_EQ("ab", data);
  EXPECT_EQ("", reply);
}

TEST(TelnetFilter, EncodeDoublesIac) {
  std::string out;
  TelnetFilter::encode('x', &out);
  TelnetFilter::encode(255, &out);
  EXPECT_EQ("x\xff\xff", out);
}

}  // namespace

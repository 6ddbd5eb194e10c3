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

TEST(TelnetFilter, EncodeDoublesIac) {
  std::string out;
  TelnetFilter::encode('x', &out);
  TelnetFilter::encode(255, &out);
  EXPECT_EQ("x\xff\xff", out);
}

}  // namespace

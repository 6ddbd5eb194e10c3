// Filters on the link: compression switched on in the middle of a session,
// with the bytes that came before the switch.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "link/deflate_channel.h"
#include "link/link.h"
#include "platform/fake_env.h"

namespace {

// Raw DEFLATE of `text`, flushed as a peer flushes each reply.
std::string Deflate(z_stream& z, const std::string& text) {
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  do {
    unsigned char chunk[4096];
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    deflate(&z, Z_SYNC_FLUSH);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
  } while (z.avail_out == 0);
  return out;
}

std::string Inflate(const std::string& wire) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wire.data()));
  z.avail_in = static_cast<uInt>(wire.size());
  unsigned char chunk[4096];
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    inflate(&z, Z_SYNC_FLUSH);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
  } while (z.avail_out == 0);
  inflateEnd(&z);
  return out;
}

class DeflateTest : public ::testing::Test {
 protected:
  DeflateTest() : scoped_(env_), channel_(&env_), link_(channel_) {
    deflateInit2(&peer_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  }
  ~DeflateTest() override { deflateEnd(&peer_); }

  std::string Line() {
    char buf[1024];
    int r = link_.read_line(buf, sizeof buf);
    return r == kLinkTimeoutCode ? "TIMEOUT" : std::string(buf, static_cast<size_t>(r));
  }

  plat::FakeEnv env_;
  plat::ScopedEnv scoped_;
  plat::FakeChannel channel_;
  Link link_;
  z_stream peer_{};
};

TEST_F(DeflateTest, SwitchedOnAfterTheReplyWithBytesAlreadyReceived) {
  // The reply and the first compressed bytes arrive in one piece.
  channel_.feed("206 Compression active\r\n" + Deflate(peer_, "211 3 1 3 misc.test\r\n"));
  EXPECT_EQ("206 Compression active", Line());
  DeflateChannel deflate(channel_);
  ASSERT_TRUE(deflate.ok());
  link_.push_filter(deflate);
  EXPECT_EQ("211 3 1 3 misc.test", Line());
  // A long text in many small pieces, read back whole with the dot rule.
  std::string article;
  for (int i = 0; i < 2000; ++i) article += "line " + std::to_string(i) + " of the article\r\n";
  channel_.set_read_limit(7);
  channel_.feed(Deflate(peer_, "220 1 <a@b>\r\n" + article + ".\r\n"));
  EXPECT_EQ("220 1 <a@b>", Line());
  std::string text;
  char buf[kMaxTextCapacity];
  int r;
  while ((r = link_.read_text(buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(r));
  ASSERT_LT(r, 0);
  ASSERT_NE(kLinkTimeoutCode, r);
  text.append(buf, static_cast<size_t>(-r));
  std::string want;
  for (int i = 0; i < 2000; ++i) want += "line " + std::to_string(i) + " of the article\n";
  EXPECT_EQ(want + ".\n", text);
  EXPECT_LT(deflate.counts().wire_in * 3, deflate.counts().text_in);
}

TEST_F(DeflateTest, EveryWriteLeavesWholeAtOnce) {
  DeflateChannel deflate(channel_);
  link_.push_filter(deflate);
  EXPECT_EQ(0, link_.write("ARTICLE 1\r\n", 11));
  // What is on the wire after one write inflates to the whole command: the
  // server can answer without waiting for more.
  EXPECT_EQ("ARTICLE 1\r\n", Inflate(channel_.sent()));
  EXPECT_EQ(0, link_.write("ARTICLE 2\r\nARTICLE 3\r\n", 22));
  EXPECT_EQ("ARTICLE 1\r\nARTICLE 2\r\nARTICLE 3\r\n", Inflate(channel_.sent()));
}

TEST_F(DeflateTest, CorruptDataEndsTheLinkWithAReason) {
  DeflateChannel deflate(channel_);
  link_.push_filter(deflate);
  std::string good = Deflate(peer_, "200 fine\r\n");
  channel_.feed(good + std::string("\xff\xff\xff\xff garbage", 12));
  EXPECT_EQ("200 fine", Line());
  int64_t start = env_.now_ms();
  EXPECT_EQ("TIMEOUT", Line());
  EXPECT_EQ(start, env_.now_ms());  // at once, not after the timeout
  EXPECT_EQ("Compressed data from the server is corrupt", link_.fault());
  EXPECT_TRUE(link_.peer_closed());
}

}  // namespace

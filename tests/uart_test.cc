// The modem channel and the serial layer on a pseudo-terminal that the test
// holds the other end of: the ring's rule, the port table, the uart_*
// operations, DTR as speed 0, and the imitated carrier.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "link/link.h"
#include "link/uart.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fake_env.h"
#include "platform/netfd.h"
#include "platform/wait.h"
#include "platform/serial.h"
#include "tests/temp_dir.h"

namespace {

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(32 + i % 95);
  return s;
}

TEST(ByteRingTest, KeepsTheNewestBytes) {
  struct Case {
    size_t pushed, kept;
  } cases[] = {{0, 0}, {1, 1}, {2047, 2047}, {2048, 2047}, {3000, 2047}};
  for (const Case& c : cases) {
    ByteRing ring;
    std::string in = Pattern(c.pushed);
    for (char ch : in) ring.push(static_cast<uint8_t>(ch));
    EXPECT_EQ(c.kept, ring.size()) << c.pushed;
    EXPECT_EQ(c.pushed - c.kept, ring.lost()) << c.pushed;
    std::string out;
    for (int b; (b = ring.take()) >= 0;) out += static_cast<char>(b);
    EXPECT_EQ(in.substr(c.pushed - c.kept), out) << c.pushed;
  }
}

// A pseudo-terminal pair: the test is the modem at the master end, the
// slave is port 1.
class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(0, ::grantpt(master_));
    ASSERT_EQ(0, ::unlockpt(master_));
    slave_ = ::ptsname(master_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::setenv("ZM_COM1", slave_.c_str(), 1);
    ::setenv("ZM_COM2", "/nonexistent/tty", 1);
    ::setenv("ZM_COM3", (dir_.path() / "plain").c_str(), 1);
    dir_.Write("plain", "not a device");
    ::setenv("ZM_COM4", "/nonexistent/tty4", 1);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    for (const char* v : {"ZM_COM1", "ZM_COM2", "ZM_COM3", "ZM_COM4"}) ::unsetenv(v);
  }

  // The modem sends.
  void Modem(const std::string& bytes) {
    ASSERT_TRUE(plat::fd_write_all(master_, bytes.data(), bytes.size()));
  }
  // What the program sent, once `n` bytes are there (or 5 s have passed).
  std::string FromProgram(size_t n) {
    std::string got;
    int64_t end = plat::monotonic_ms() + 5000;
    while (got.size() < n && plat::monotonic_ms() < end) {
      struct pollfd pf{master_, POLLIN, 0};
      ::poll(&pf, 1, 50);
      char buf[4096];
      ssize_t r = ::read(master_, buf, sizeof buf);
      if (r > 0) got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  // Fills the ring until `n` more bytes have come through it (or 5 s passed).
  void Arrive(uint64_t n) {
    UartChannel& ch = uart_;
    uint64_t before = ch.unread() + ch.lost();
    int64_t end = plat::monotonic_ms() + 5000;
    while (ch.unread() + ch.lost() - before < n && plat::monotonic_ms() < end) {
      plat::wait_input(ch.wait_fd(), 50);
      ch.fill();
    }
  }
  // The modem's status lines once the bytes sent so far have been seen.
  int StatusAfter(const std::string& modem_bytes) {
    Modem(modem_bytes);
    Arrive(modem_bytes.size());
    return uart_.modem_status();
  }
  bool Carrier() { return (uart_.modem_status() & plat::kModemCarrier) != 0; }
  void Program(const std::string& bytes) {
    ASSERT_TRUE(uart_.write(bytes.data(), bytes.size()));
    FromProgram(bytes.size());
  }
  speed_t DeviceSpeed() {
    struct termios t;
    EXPECT_EQ(0, ::tcgetattr(master_, &t));
    return ::cfgetospeed(&t);
  }
  void Drain() {
    while (uart_.uart_get() >= 0) {
    }
  }

  TempDir dir_;
  int master_ = -1;
  std::string slave_;
  // The test's own lines and the channel over them.
  plat::SerialLines lines_;
  UartChannel uart_{lines_};
};

TEST_F(UartTest, PortTableNamesExistingDevicesOnly) {
  EXPECT_EQ(slave_, plat::serial_device(1));
  EXPECT_EQ(0x3F8, plat::serial_base_address(1));
  EXPECT_EQ(0, plat::serial_base_address(2));  // missing
  EXPECT_EQ(0, plat::serial_base_address(3));  // not a device
  EXPECT_EQ(0, plat::serial_base_address(5));
  EXPECT_EQ("", plat::serial_device(0));
  EXPECT_EQ(1, plat::serial_port_at(0x3F8));
  for (int base : {0x2F8, 0x3E8, 0x2E8, 0x000, 0x123})
    EXPECT_EQ(0, plat::serial_port_at(static_cast<uint16_t>(base)));
  ::unsetenv("ZM_COM3");
  EXPECT_EQ("/dev/ttyS2", plat::serial_device(3));
}

TEST_F(UartTest, OpenRefusesWhatNamesNoPort) {
  EXPECT_EQ(2, uart_.uart_open(0x2F8, 3, 12));  // table entry 0: no such port
  EXPECT_EQ(2, uart_.uart_open(0x3F9, 4, 12));
  EXPECT_EQ(kUartInvalidIrq, uart_.uart_open(0x3F8, 0, 12));
  EXPECT_FALSE(uart_.is_open());
  EXPECT_EQ(-1, uart_.uart_get());
  EXPECT_EQ(0, uart_.uart_close());
  EXPECT_EQ(0, uart_.uart_unhook());
}

TEST_F(UartTest, OpenSetsTheSpeedAndEmptiesTheReceiveSide) {
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 12));
  EXPECT_EQ(B9600, DeviceSpeed());
  Modem("before");
  Arrive(6);
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 0));  // reopened: the open channel goes first
  EXPECT_EQ(B9600, DeviceSpeed());        // divisor 0 keeps the speed
  EXPECT_EQ(-1, uart_.uart_get());              // what came before the open is gone
  plat::SerialLine* line = uart_.line_at(0x3F8);
  ASSERT_NE(nullptr, line);
  EXPECT_TRUE(line->dtr());
  EXPECT_TRUE(line->rts());
  EXPECT_FALSE(line->has_modem_lines());
}

TEST_F(UartTest, RingKeepsTheNewest2047Of3000UnreadBytes) {
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 12));
  std::string in = Pattern(3000);
  Modem(in);
  Arrive(3000);
  std::string out;
  for (int b; (b = uart_.uart_get()) >= 0;) out += static_cast<char>(b);
  EXPECT_EQ(in.substr(3000 - 2047), out);
}

TEST_F(UartTest, BytesGoOutAndTheChannelServesTheLinkReaders) {
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 12));
  for (char c : std::string("ATZ\r")) uart_.uart_put(static_cast<uint8_t>(c));
  EXPECT_EQ("ATZ\r", FromProgram(4));
  Link link(uart_);
  Modem("\r\nOK\r\n");
  char buf[16];
  EXPECT_EQ(0, link.read_line(buf, sizeof buf));
  EXPECT_EQ(2, link.read_line(buf, sizeof buf));
  EXPECT_EQ("OK", std::string(buf, 2));
}

TEST_F(UartTest, DtrOffIsSpeedZeroHeldUntilDtrComesOn) {
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 12));
  plat::SerialLine* line = uart_.line_at(0x3F8);
  ASSERT_NE(nullptr, line);
  ASSERT_EQ(0, line->set_dtr(false));
  EXPECT_EQ(B0, DeviceSpeed());
  ASSERT_EQ(0, line->set_divisor(3));  // kept for later
  EXPECT_EQ(B0, DeviceSpeed());
  ASSERT_EQ(0, line->set_dtr(false));
  EXPECT_EQ(B0, DeviceSpeed());
  ASSERT_EQ(0, line->set_dtr(true));
  EXPECT_EQ(B38400, DeviceSpeed());
  EXPECT_EQ(38400u, line->speed());
}

TEST_F(UartTest, CloseLeavesDtrAsItIs) {
  for (bool dtr : {true, false}) {
    ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 12));
    plat::SerialLine* line = uart_.line_at(0x3F8);
    ASSERT_NE(nullptr, line);
    line->set_dtr(dtr);
    EXPECT_EQ(0, uart_.uart_close());
    EXPECT_FALSE(uart_.is_open());
    EXPECT_EQ(dtr, line->dtr());
    EXPECT_EQ(dtr ? B9600 : B0, DeviceSpeed());
    lines_.close_all();  // the device closed too: DTR still as it was
    EXPECT_EQ(dtr ? B9600 : B0, DeviceSpeed());
  }
}

TEST_F(UartTest, OpenKeepsTheSpeedWhileTheModemHasCarrier) {
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 12));
  ASSERT_TRUE(StatusAfter("\r\nCONNECT 28800\r\n") & plat::kModemCarrier);
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 3));
  EXPECT_EQ(B9600, DeviceSpeed());
  ASSERT_FALSE(StatusAfter("\r\nNO CARRIER\r\n") & plat::kModemCarrier);
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 3));
  EXPECT_EQ(B38400, DeviceSpeed());
}

TEST_F(UartTest, RegistersActOnTheDevice) {
  plat::SerialLine* line = uart_.line_at(0x3F8);
  ASSERT_NE(nullptr, line);
  // The divisor through the latch: 12 is 9600 bit/s, applied as it closes.
  uart_.uart_out(0x3F8, kUartLineControl, 0x83);
  uart_.uart_out(0x3F8, 0, 12);
  uart_.uart_out(0x3F8, 1, 0);
  EXPECT_EQ(12, uart_.uart_in(0x3F8, 0));
  uart_.uart_out(0x3F8, kUartLineControl, 0x03);
  EXPECT_EQ(B9600, DeviceSpeed());
  EXPECT_EQ(0x03, uart_.uart_in(0x3F8, kUartLineControl));
  struct Case {
    uint8_t written;
    int read_back;
    bool dtr;
    speed_t speed;
  } cases[] = {{0x0A, 0x0A, false, B0}, {0x0B, 0x0B, true, B9600},
               {0x01, 0x01, true, B9600}, {0x00, 0x00, false, B0}, {0x0B, 0x0B, true, B9600}};
  for (const Case& c : cases) {
    uart_.uart_out(0x3F8, kUartModemControl, c.written);
    EXPECT_EQ(c.read_back, uart_.uart_in(0x3F8, kUartModemControl)) << int(c.written);
    EXPECT_EQ(c.dtr, line->dtr()) << int(c.written);
    EXPECT_EQ(c.speed, DeviceSpeed()) << int(c.written);
  }
  uart_.uart_out(0x3F8, kUartLineControl, 0x43);  // break on (a pseudo-terminal has none)
  uart_.uart_out(0x3F8, kUartLineControl, 0x03);
  EXPECT_EQ(plat::kModemDataSetReady | plat::kModemClearToSend, uart_.uart_in(0x3F8, kUartModemStatus));
  Modem("old");
  plat::wait_input(line->wait_fd(), 5000);
  uart_.uart_out(0x3F8, kUartFifoControl, 0x87);  // the receive side emptied
  char b;
  EXPECT_EQ(-1, line->read(&b, 1));
  // Line status: transmitter empty, and data ready while the ring holds a byte.
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 0));
  Modem("x");
  Arrive(1);
  EXPECT_EQ(0x61, uart_.uart_in(0x3F8, kUartLineStatus));
  EXPECT_EQ('x', uart_.uart_get());
  EXPECT_EQ(0x60, uart_.uart_in(0x3F8, kUartLineStatus));
  // A base address that names no port: writes do nothing, reads give 0.
  uart_.uart_out(0x2F8, kUartModemControl, 0x0A);
  EXPECT_EQ(0, uart_.uart_in(0x2F8, kUartModemStatus));
  EXPECT_TRUE(line->dtr());
}

TEST_F(UartTest, CarrierFollowsResultCodesAndTheProgramsHangUp) {
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 12));
  plat::SerialLine* line = uart_.line_at(0x3F8);
  ASSERT_NE(nullptr, line);
  EXPECT_EQ(plat::kModemDataSetReady | plat::kModemClearToSend, uart_.modem_status());
  // Only a result code on a line of its own counts.
  EXPECT_FALSE(StatusAfter("login: CONNECT 9600\r\n") & plat::kModemCarrier);
  EXPECT_TRUE(StatusAfter("\r\nCONNECT 28800\r\n") & plat::kModemCarrier);
  EXPECT_TRUE(StatusAfter("NO CARRIER is only text here\r\n") & plat::kModemCarrier);
  EXPECT_TRUE(StatusAfter("NO CARRIER") & plat::kModemCarrier);  // not a line yet
  Drain();
  Program("ATH\r");  // online, without the escape: data
  EXPECT_TRUE(Carrier());
  Program("+++");
  Program("ATO\r");  // back online
  Program("ATH\r");
  EXPECT_TRUE(Carrier());
  Program("+++");
  Program("ath0\r");
  EXPECT_FALSE(Carrier());

  EXPECT_TRUE(StatusAfter("\r\nCONNECT\r\n") & plat::kModemCarrier);
  EXPECT_FALSE(StatusAfter("\r\nNO CARRIER\r\n") & plat::kModemCarrier);

  EXPECT_TRUE(StatusAfter("\r\nCONNECT 2400\r\n") & plat::kModemCarrier);
  line->set_dtr(false);
  EXPECT_FALSE(Carrier());
  line->set_dtr(true);
  EXPECT_FALSE(Carrier());  // until the next CONNECT

  EXPECT_TRUE(StatusAfter("\r\nCONNECT 2400\r\n") & plat::kModemCarrier);
  Drain();
  ::close(master_);  // the other side closes the line
  master_ = -1;
  EXPECT_EQ(0, uart_.modem_status());
  char b;
  EXPECT_EQ(plat::Channel::kClosed, uart_.read(&b, 1));
  EXPECT_EQ(-1, uart_.wait_fd());
}

// Given a device that fails after the first bytes, the channel keeps what
// came before the failure in its ring, names the line, and reads and writes
// as on a line that is gone; the lines of the port stay as they were.
TEST_F(UartTest, ADeviceFailingUnderTheChannelKeepsWhatCameAndNamesTheLine) {
  plat::FaultEnv faults(plat::posix_env());
  faults.fail_serial_reads_of(slave_, 9);
  plat::ScopedEnv scoped(faults);
  ASSERT_EQ(0, uart_.uart_open(0x3F8, 4, 12));
  EXPECT_EQ("", uart_.fault());
  Modem("CONNECT\r\nlogin: ");
  Arrive(9);
  int64_t end = plat::monotonic_ms() + 5000;
  while (uart_.fault().empty() && plat::monotonic_ms() < end) {
    plat::wait_input(uart_.wait_fd(), 50);
    uart_.fill();
  }
  EXPECT_EQ("Cannot read the modem line " + slave_ + ": read fault", uart_.fault());
  std::string kept;
  for (int b; (b = uart_.uart_get()) >= 0;) kept += static_cast<char>(b);
  EXPECT_EQ("CONNECT\r\n", kept);
  char b;
  EXPECT_EQ(plat::Channel::kClosed, uart_.read(&b, 1));
  EXPECT_FALSE(uart_.write("AT\r", 3));
  EXPECT_EQ(0, uart_.modem_status());
  EXPECT_GT(faults.failures(), 0);
  EXPECT_EQ(0, uart_.uart_close());
  plat::SerialLine* line = uart_.line_at(0x3F8);
  ASSERT_NE(nullptr, line);
  EXPECT_TRUE(line->dtr());
}

}  // namespace

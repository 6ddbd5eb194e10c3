// zm_run's modem statements on a pseudo-terminal standing in for the modem,
// under the fault-injecting environment: a serial line whose device fails
// in the middle of a session.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fake_env.h"
#include "runner/runner.h"
#include "tests/temp_dir.h"

namespace {

// The modem: answers a dial command with `answer`, once.
class PtyModem {
 public:
  explicit PtyModem(std::string answer) : answer_(std::move(answer)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master_);
    ::unlockpt(master_);
    device_ = ::ptsname(master_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Serve(); });
  }
  ~PtyModem() {
    stop_ = true;
    thread_.join();
    ::close(master_);
  }
  const std::string& device() const { return device_; }

 private:
  void Serve() {
    std::string heard;
    while (!stop_) {
      struct pollfd pf{master_, POLLIN, 0};
      ::poll(&pf, 1, 20);
      char buf[256];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) heard.append(buf, static_cast<size_t>(n));
      if (!answered_ && heard.find("ATDT") != std::string::npos && heard.find('\r') != std::string::npos) {
        ssize_t w = ::write(master_, answer_.data(), answer_.size());
        (void)w;
        answered_ = true;
      }
    }
  }
  std::string answer_;
  int master_ = -1;
  std::string device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool answered_ = false;
};

// Given a modem line whose device fails once the result code has been read,
// the run shows the bytes that came before it, says once that the line
// cannot be read, and the WAIT for more fails as on a silent line.
TEST(RunnerModem, ASerialReadFailingInTheMiddleIsNamedAndWhatCameIsKept) {
  TempDir dir;
  const std::string result = "CONNECT 9600\r\n";
  PtyModem modem(result + "login: ");
  ::setenv("ZM_COM1", modem.device().c_str(), 1);
  plat::FaultEnv faults(plat::posix_env());
  faults.fail_serial_reads_of(modem.device(), static_cast<int64_t>(result.size()));
  dir.Write("s.scr",
            "LOG = ON\nAUTOQUIT OFF\n$PORT = 1\nOPENCOM\nSEND \"ATDT1{13}\"\nWAIT 5 \"CONNECT\"\n"
            "PRINT \"got \" + $0\nWAIT 1 \"login:\"\nPRINT \"carrier \" + $CARRIER\n");
  testing::internal::CaptureStdout();
  int code;
  {
    plat::ScopedEnv scoped(faults);
    code = run_session((dir.path() / "s.scr").string());
    plat::con_flush();
  }
  std::string screen = testing::internal::GetCapturedStdout();
  const std::string message = "Cannot read the modem line " + modem.device() + ": read fault";
  ::unsetenv("ZM_COM1");
  // Every byte read before the failure is shown: the result code up to the
  // match, then the rest of its line during the next WAIT.
  EXPECT_EQ(0u, screen.find("CONNECTgot CONNECT\n 9600\n" + message + "\n")) << screen;
  size_t at = screen.find(message);
  EXPECT_NE(std::string::npos, at) << screen;
  EXPECT_EQ(std::string::npos, screen.find(message, at + 1)) << screen;  // once
  EXPECT_NE(std::string::npos, screen.find("carrier 0")) << screen;
  EXPECT_GT(faults.failures(), 0);
  // The log holds what the screen showed of the line.
  const std::string log = dir.Read("zm_run.log");
  size_t received = log.find(" 9600");
  EXPECT_NE(std::string::npos, log.find("ATDT1\rCONNECTgot CONNECT\r\n")) << log;
  EXPECT_NE(std::string::npos, received) << log;
  EXPECT_LT(received, log.find(message)) << log;
  (void)code;
}

// Given a script that drops DTR and ends, the run's line is closed when the
// run ends (no line of the run outlives it) and DTR stays as the script
// left it: the device keeps speed 0, the hang-up.
TEST(RunnerModem, TheRunsLineEndsWithTheRunAndKeepsDtrAsLeft) {
  TempDir dir;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, ::grantpt(master));
  ASSERT_EQ(0, ::unlockpt(master));
  std::string device = ::ptsname(master);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::setenv("ZM_COM1", device.c_str(), 1);
  dir.Write("s.scr", "AUTOQUIT OFF\n$PORT = 1\nOPENCOM\n$DTR = 0\nPRINT \"done\"\n");
  testing::internal::CaptureStdout();
  run_session((dir.path() / "s.scr").string());
  plat::con_flush();
  std::string screen = testing::internal::GetCapturedStdout();
  ::unsetenv("ZM_COM1");
  EXPECT_NE(std::string::npos, screen.find("done")) << screen;
  struct termios t;
  ASSERT_EQ(0, ::tcgetattr(master, &t));
  EXPECT_EQ(B0, ::cfgetospeed(&t));
  // With no descriptor of the device left open, the master end reads EIO.
  char b;
  errno = 0;
  EXPECT_EQ(-1, ::read(master, &b, 1));
  EXPECT_EQ(EIO, errno);
  ::close(master);
}

}  // namespace

// Serial devices: the modem ports 1 to 4, their base addresses, and one
// device's line format, speed, modem-control lines, carrier and break. The
// only code that calls termios and the modem-line ioctls.
//
// Port n is the device named by ZM_COMn (default /dev/ttyS0 to /dev/ttyS3).
// A device without modem lines (a pseudo-terminal, whose TIOCMGET fails with
// ENOTTY) gets them imitated: carrier is present from a "CONNECT" result code
// until "NO CARRIER", the program's own hang-up (DTR off, or ATH sent after
// the "+++" escape) or the other side closing the line; DTR off is the POSIX
// hang-up (speed B0), held while DTR stays off, then the old speed again.
//
// Results are the kit's codes: 0, or a DOS error code (dos_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

constexpr int kSerialPortCount = 4;
// The clock that the divisor counts: speed = 115200 / divisor.
constexpr uint32_t kSerialClock = 115200;

// The device of port `port` (1 to 4): ZM_COMn, else /dev/ttyS(n-1); empty
// for any other number.
std::string serial_device(int port);
// The port's entry in the table of base addresses: 3F8, 2F8, 3E8, 2E8 for
// ports 1 to 4 when their device exists (a character device), else 0.
uint16_t serial_base_address(int port);
// The port whose table entry holds `base`; 0 when none does.
int serial_port_at(uint16_t base);

class SerialLine {
 public:
  explicit SerialLine(std::string path);
  // Closes the device, leaving DTR as it is.
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Opens the device without waiting for carrier, non-blocking, not as the
  // controlling terminal, in raw 8N1 with the receiver on, modem lines not
  // hanging the line up on close (so a close leaves DTR as it is). Opening
  // raises DTR and RTS (the system does so on every open). 0 or a DOS error.
  int open();
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The descriptor to wait on; -1 when closed or gone.
  int wait_fd() const { return gone_ ? -1 : fd_; }
  // Whether the device has real modem lines (else they are imitated).
  bool has_modem_lines() const { return modem_lines_; }
  // Whether the other side has closed the line (a pseudo-terminal's master
  // went away, or the device failed).
  bool gone() const { return gone_; }
  // Why the line is gone when the device failed (one line for the screen);
  // empty otherwise.
  const std::string& fault() const { return fault_; }

  // 8 data bits, no parity, 1 stop bit.
  int set_8n1() { return set_format(8, 'N', 1); }
  // 5 to 8 data bits; parity 'N' none, 'O' odd, 'E' even, 'M' mark, 'S'
  // space; 1 or 2 stop bits.
  int set_format(int data_bits, char parity, int stop_bits);
  // Speed from a divisor of kSerialClock (115200 / divisor, to the nearest
  // speed the system has); 0 keeps the present one. While DTR is off the
  // new speed is kept for when DTR comes on again.
  int set_divisor(unsigned divisor);
  // The speed in bits per second (the one kept while DTR is off).
  uint32_t speed() const { return speed_; }

  int set_dtr(bool on);
  bool dtr() const { return dtr_; }
  int set_rts(bool on);
  bool rts() const { return rts_; }
  // The carrier-detect line (imitated on a device without modem lines).
  bool carrier();
  // Data set ready and clear to send (present while the line is there on a
  // device without modem lines).
  bool data_set_ready();
  bool clear_to_send();
  // The break condition on or off.
  int set_break(bool on);

  // Reads what has arrived, up to `n` bytes, never waiting: the number of
  // bytes, -1 when nothing is there now, 0 when the line is gone.
  long read(void* buf, size_t n);
  // Writes all bytes, waiting while the device is full; false when gone.
  bool write(const void* buf, size_t n);
  // Writes what the device takes now, up to `n` bytes, never waiting: the
  // number of bytes (0 while it is full), -1 when the line is gone.
  long write_some(const void* buf, size_t n);
  // Reads and drops everything that has arrived (the receive FIFO cleared).
  void drop_input();

 private:
  int apply_speed(uint32_t bps);
  int modem_bits(int* bits);
  void watch_received(const unsigned char* p, size_t n);
  void watch_sent(const unsigned char* p, size_t n);

  std::string path_;
  int fd_ = -1;
  bool gone_ = false;
  std::string fault_;
  bool modem_lines_ = false;
  bool dtr_ = true, rts_ = true;
  uint32_t speed_ = 0;
  // Imitated carrier: the line being received (for its result code), the
  // command line being sent and whether "+++" went out online.
  bool carrier_ = false;
  std::string rx_line_, tx_line_;
  bool escaped_ = false;
};

// The table of open lines: the line of each port, opened at its first use
// and kept open until close_all or the table's end (so DTR keeps the state
// the program gave it). One table a program run: the runner's session owns
// it, a test builds its own.
class SerialLines {
 public:
  SerialLines() = default;
  SerialLines(const SerialLines&) = delete;
  SerialLines& operator=(const SerialLines&) = delete;

  // The line of port `port` (1 to 4), opened when it is not (again when
  // ZM_COMn names another device now); nullptr when the port has no device
  // or it cannot be opened, with `*error` (when given) set to the DOS error
  // code.
  SerialLine* line(int port, int* error = nullptr);
  // Closes every line opened through line(), leaving DTR as it is (before
  // another program takes the port).
  void close_all();

 private:
  std::unique_ptr<SerialLine> lines_[kSerialPortCount];
};

}  // namespace plat

// Serial devices through the Linux termios2 interface (any speed, B0 as the
// hang-up) and the modem-line ioctls.
#include "platform/serial.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos_error.h"
#include "platform/env.h"
#include "platform/netfd.h"

namespace plat {

namespace {

constexpr uint16_t kBaseTable[kSerialPortCount] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// What a line takes on when it was found hung up (speed 0) and DTR comes on.
constexpr uint32_t kFallbackSpeed = 38400;

struct NamedSpeed {
  uint32_t bps;
  unsigned code;
};
// Speeds with a termios code of their own; set_speed_of gives any other nonzero speed as a plain
// number under BOTHER.
constexpr NamedSpeed kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}};

uint32_t speed_of(const struct termios2& t) {
  unsigned code = t.c_cflag & CBAUD;
  if (code == BOTHER) return t.c_ospeed;
  for (const NamedSpeed& s : kSpeeds)
    if (s.code == code) return s.bps;
  return 0;  // B0, or a code we do not name
}

void set_speed_of(struct termios2* t, uint32_t bps) {
  // Clearing the input code as well makes the input speed follow the output speed.
  t->c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  unsigned code = BOTHER;
  if (bps == 0) code = B0;
  // 9600 finds B9600, while 16457 is not in the table and stays BOTHER. The table has no entry for
  // 0, so B0 set above survives the loop.
  for (const NamedSpeed& s : kSpeeds)
    if (s.bps == bps) code = s.code;
  t->c_cflag |= code;
  t->c_ispeed = bps;
  t->c_ospeed = bps;
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

std::string serial_device(int port) {
  if (port < 1 || port > kSerialPortCount) return std::string();
  std::string var = "ZM_COM" + std::to_string(port);
  const char* v = std::getenv(var.c_str());
  // A variable set to an empty value counts as unset and leaves the default device.
  if (v && *v) return v;
  return "/dev/ttyS" + std::to_string(port - 1);
}

uint16_t serial_base_address(int port) {
  std::string path = serial_device(port);
  if (path.empty()) return 0;
  struct stat st;
  // stat follows symbolic links, so a link to a character device counts as one.
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  return kBaseTable[port - 1];
}

int serial_port_at(uint16_t base) {
  // A port without a device also reports 0, so a search for 0 would wrongly match it.
  if (base == 0) return 0;
  for (int port = 1; port <= kSerialPortCount; ++port)
    if (serial_base_address(port) == base) return port;
  return 0;
}

SerialLine::SerialLine(std::string path) : path_(std::move(path)) {}

SerialLine::~SerialLine() {
  if (fd_ >= 0) ::close(fd_);  // HUPCL is off: DTR stays as it is
}

// The members change only after the device has accepted the raw settings; a failed open leaves the
// object closed and can be tried again. On an open line the call does nothing.
int SerialLine::open() {
  if (fd_ >= 0) return kDosOk;
  int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return dos_error_from_errno();
  struct termios2 t;
  if (::ioctl(fd, TCGETS2, &t) != 0) {
    // The error is taken before close, which may overwrite errno.
    int err = dos_error_from_errno();
    ::close(fd);
    return err;
  }
  // Raw bytes both ways; bytes with a line error and breaks are dropped.
  // EXTPROC and any other local bit not named here stay as found.
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                      IXOFF | IXANY | IUCLC | IMAXBEL);
  t.c_iflag |= IGNPAR | IGNBRK;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
  // CLOCAL makes the system ignore the carrier line, so that losing carrier does not hang up the
  // terminal.
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // With a minimum of 0, a read on an idle line would return 0 and look like end of file; with 1
  // the non-blocking read fails with EAGAIN instead.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS2, &t) != 0) {
    int err = dos_error_from_errno();
    ::close(fd);
    return err;
  }
  fd_ = fd;
  gone_ = false;
  fault_.clear();
  // The raw settings above leave the speed bits alone, so this is the speed the device had when
  // opened.
  uint32_t found = speed_of(t);
  speed_ = found ? found : kFallbackSpeed;
  int bits = 0;
  // The query doubles as the test for real modem lines, and its answer selects real or imitated
  // signals in the methods below.
  modem_lines_ = ::ioctl(fd, TIOCMGET, &bits) == 0;
  if (modem_lines_) {
    dtr_ = (bits & TIOCM_DTR) != 0;
    rts_ = (bits & TIOCM_RTS) != 0;
  } else {
    // Without modem lines speed 0 stands for DTR off, so a device found at speed 0 starts with DTR
    // off.
    dtr_ = found != 0;
    rts_ = true;
  }
  carrier_ = false;
  escaped_ = false;
  rx_line_.clear();
  tx_line_.clear();
  return kDosOk;
}

// Leaves speed_ untouched: set_dtr can apply 0 to hang up and still find the old speed there
// afterwards. The settings are read back first so that only the speed changes.
int SerialLine::apply_speed(uint32_t bps) {
  if (fd_ < 0) return kDosInvalidHandle;
  struct termios2 t;
  if (::ioctl(fd_, TCGETS2, &t) != 0) return dos_error_from_errno();
  set_speed_of(&t, bps);
  if (::ioctl(fd_, TCSETS2, &t) != 0) return dos_error_from_errno();
  return kDosOk;
}

int SerialLine::set_format(int data_bits, char parity, int stop_bits) {
  if (fd_ < 0) return kDosInvalidHandle;
  struct termios2 t;
  if (::ioctl(fd_, TCGETS2, &t) != 0) return dos_error_from_errno();
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  // Out-of-range sizes go to the nearest end: 4 gives CS5 and 9 gives CS8.
  t.c_cflag |= data_bits <= 5 ? CS5 : data_bits == 6 ? CS6 : data_bits == 7 ? CS7 : CS8;
  // CMSPAR turns odd parity into mark and even into space, so 'M' sets all three bits and 'S' sets
  // PARENB and CMSPAR. Any other letter than these four means no parity.
  if (parity == 'O' || parity == 'M') t.c_cflag |= PARENB | PARODD;
  if (parity == 'E' || parity == 'S') t.c_cflag |= PARENB;
  if (parity == 'M' || parity == 'S') t.c_cflag |= CMSPAR;
  if (stop_bits == 2) t.c_cflag |= CSTOPB;
  if (::ioctl(fd_, TCSETS2, &t) != 0) return dos_error_from_errno();
  return kDosOk;
}

int SerialLine::set_divisor(unsigned divisor) {
  if (divisor == 0) return kDosOk;
  // Divisor 12 gives 9600 and 7 gives 16457. A divisor above 115200 gives 0, which is raised to 1
  // because speed 0 would hang up.
  uint32_t bps = kSerialClock / divisor;
  if (bps == 0) bps = 1;
  speed_ = bps;
  // On an imitated line a nonzero speed would end the hang-up, so it waits in speed_ for
  // set_dtr(true).
  if (!dtr_ && !modem_lines_) return kDosOk;  // kept until DTR comes on
  return apply_speed(bps);
}

int SerialLine::modem_bits(int* bits) {
  if (fd_ < 0 || !modem_lines_) return kDosInvalidHandle;
  if (::ioctl(fd_, TIOCMGET, bits) != 0) return dos_error_from_errno();
  return kDosOk;
}

int SerialLine::set_dtr(bool on) {
  if (fd_ < 0) return kDosInvalidHandle;
  int err = kDosOk;
  int bit = TIOCM_DTR;
  if (modem_lines_ && ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) {
    dtr_ = on;
  } else {
    // No modem-control lines: speed 0 is the hang-up, held while DTR is off.
    err = apply_speed(on ? speed_ : 0);
    if (err == kDosOk) dtr_ = on;
  }
  // Dropping DTR ends an imitated call at once, without waiting for a "NO CARRIER" from the modem.
  if (!on) {
    carrier_ = false;
    escaped_ = false;
  }
  return err;
}

int SerialLine::set_rts(bool on) {
  if (fd_ < 0) return kDosInvalidHandle;
  int bit = TIOCM_RTS;
  // Without modem lines there is nothing to switch; the state is only remembered for rts().
  if (modem_lines_ && ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0)
    return dos_error_from_errno();
  rts_ = on;
  return kDosOk;
}

bool SerialLine::carrier() {
  if (fd_ < 0 || gone_) return false;
  int bits = 0;
  // A failed query counts as no carrier.
  if (modem_lines_) return modem_bits(&bits) == kDosOk && (bits & TIOCM_CAR) != 0;
  return carrier_ && dtr_;
}

bool SerialLine::data_set_ready() {
  if (fd_ < 0 || gone_) return false;
  int bits = 0;
  if (modem_lines_) return modem_bits(&bits) == kDosOk && (bits & TIOCM_DSR) != 0;
  return true;
}

bool SerialLine::clear_to_send() {
  if (fd_ < 0 || gone_) return false;
  int bits = 0;
  if (modem_lines_) return modem_bits(&bits) == kDosOk && (bits & TIOCM_CTS) != 0;
  return true;
}

int SerialLine::set_break(bool on) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0) return kDosOk;
  // A pseudo-terminal has no break to send.
  if (errno == ENOTTY || errno == EINVAL) return kDosOk;
  return dos_error_from_errno();
}

long SerialLine::read(void* buf, size_t n) {
  if (fd_ < 0 || gone_) return 0;
  long got = env().serial_read(fd_, path_, buf, n);
  if (got == kSerialReadFailed) fault_ = "Cannot read the modem line " + path_ + ": read fault";
  // Both results mark the line gone for good, but only a failure leaves a text in fault_. The
  // descriptor stays open until the destructor, while wait_fd() already gives -1.
  if (got == kReadClosed || got == kSerialReadFailed) {
    gone_ = true;
    carrier_ = false;
    return 0;
  }
  if (got > 0) watch_received(static_cast<const unsigned char*>(buf), static_cast<size_t>(got));
  return got;
}

bool SerialLine::write(const void* buf, size_t n) {
  if (fd_ < 0 || gone_) return false;
  if (!env().serial_write(fd_, path_, buf, n)) {
    gone_ = true;
    carrier_ = false;
    return false;
  }
  // Bytes are watched only after they were written, so a failed write cannot change the imitated
  // modem state.
  watch_sent(static_cast<const unsigned char*>(buf), n);
  return true;
}

long SerialLine::write_some(const void* buf, size_t n) {
  if (fd_ < 0 || gone_) return -1;
  // The descriptor is non-blocking, so a full device gives EAGAIN, reported below as 0 bytes.
  ssize_t w = ::write(fd_, buf, n);
  if (w >= 0) {
    // Only the bytes taken are watched; the caller sends the rest again, and they would otherwise
    // be counted twice.
    watch_sent(static_cast<const unsigned char*>(buf), static_cast<size_t>(w));
    return static_cast<long>(w);
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  gone_ = true;
  carrier_ = false;
  return -1;
}

void SerialLine::drop_input() {
  // At most 256 reads of 4096 bytes, 1 MiB in all. They go through read(), so a result code among
  // the dropped bytes still changes the carrier.
  unsigned char tmp[4096];
  // Bounded, so that a line that never stops talking cannot hold us here.
  for (int i = 0; i < 256; ++i)
    if (read(tmp, sizeof tmp) <= 0) break;
}

// A modem's result code is a line of its own: the carrier comes with
// "CONNECT" (with or without a speed after it) and goes with "NO CARRIER".
void SerialLine::watch_received(const unsigned char* p, size_t n) {
  if (modem_lines_) return;
  constexpr size_t kLongest = 40;  // no result code is longer
  // rx_line_ lasts from call to call, so "CONN" in one read and "ECT" with its line end in the
  // next still count as one line.
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (c != '\r' && c != '\n') {
      // Growth stops at 41 characters, one past the limit, which marks the line as too long: 40
      // characters are still judged below, 41 are not.
      if (rx_line_.size() <= kLongest) rx_line_ += static_cast<char>(c);
      continue;
    }
    if (rx_line_.size() <= kLongest) {
      if (starts_with(rx_line_, "CONNECT")) {
        // With DTR off a "CONNECT" does not bring up the carrier.
        carrier_ = dtr_;
        escaped_ = false;
      } else if (rx_line_ == "NO CARRIER") {
        carrier_ = false;
        escaped_ = false;
      }
    }
    rx_line_.clear();
  }
}

// Online, "+++" takes the modem to its command state, where ATH (or ATZ)
// hangs up; ATO goes back online.
void SerialLine::watch_sent(const unsigned char* p, size_t n) {
  if (modem_lines_) return;
  constexpr size_t kLongest = 80;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (c != '\r') {
      if (tx_line_.size() < kLongest) tx_line_ += static_cast<char>(std::toupper(c));
      // The escape has no carriage return after it, so the tail is tested at every byte.
      if (carrier_ && tx_line_.size() >= 3 &&
          tx_line_.compare(tx_line_.size() - 3, 3, "+++") == 0)
        escaped_ = true;
      continue;
    }
    // Searched for anywhere in the line, because an escape without a carriage return is still in
    // front of it, as in "+++ATH".
    size_t at = tx_line_.find("AT");
    if (carrier_ && escaped_ && at != std::string::npos) {
      std::string cmd = tx_line_.substr(at + 2);
      size_t k = cmd.find_first_not_of(' ');
      char first = k == std::string::npos ? '\0' : cmd[k];
      // With no command letter k + 1 wraps to 0, which does no harm: first is then '\0' and
      // matches no command.
      char next = k + 1 < cmd.size() ? cmd[k + 1] : '\0';
      // "ATH" and "ATH0" hang up, "ATH1" does not. Letters are already upper case here, and only
      // the first command after "AT" is looked at.
      if ((first == 'H' && next != '1') || first == 'Z') {
        carrier_ = false;
        escaped_ = false;
      } else if (first == 'O') {
        // The carrier stays; another "+++" is needed before a later ATH counts.
        escaped_ = false;
      }
    }
    tx_line_.clear();
  }
}

// The table owns the line: the pointer is valid until close_all, the table's end or a call that
// finds another device named for this port.
SerialLine* SerialLines::line(int port, int* error) {
  if (error) *error = kDosOk;
  std::string path = serial_device(port);
  if (path.empty()) {
    if (error) *error = kDosFileNotFound;
    return nullptr;
  }
  // A non-empty path proves that port is 1 to 4, so the index is in range.
  std::unique_ptr<SerialLine>& slot = lines_[port - 1];
  if (slot && slot->path() == path) return slot.get();
  slot.reset();  // ZM_COMn names another device now
  if (serial_base_address(port) == 0) {
    if (error) *error = kDosFileNotFound;
    return nullptr;
  }
  auto line = std::make_unique<SerialLine>(path);
  int err = line->open();
  if (err != kDosOk) {
    if (error) *error = err;
    return nullptr;
  }
  // Stored only after a successful open; after a failure the slot stays empty and the next call
  // tries again.
  slot = std::move(line);
  return slot.get();
}

void SerialLines::close_all() {
  for (std::unique_ptr<SerialLine>& slot : lines_) slot.reset();
}

}  // namespace plat

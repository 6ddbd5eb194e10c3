#include "link/uart.h"

#include <cstdlib>
#include <cstring>

#include "platform/dos_error.h"

namespace {

// The most one fill takes from the device, so that a line that never stops
// talking cannot hold the program in a read.
constexpr int kMostReadsPerFill = 32;

void unhook_at_exit() { uart_unhook(); }

}  // namespace

UartChannel& uart_channel() {
  static UartChannel channel;
  return channel;
}

plat::SerialLine* uart_line_at(uint16_t base, int* error) {
  int port = plat::serial_port_at(base);
  if (port == 0) {
    if (error) *error = plat::kDosFileNotFound;
    return nullptr;
  }
  return plat::serial_line(port, error);
}

plat::SerialLine* UartChannel::line() {
  if (port_ == 0) return nullptr;
  return plat::serial_line(port_);
}

int UartChannel::open(uint16_t base, int irq, unsigned divisor) {
  if (is_open() && unhook() != 0) return -1;
  if (irq < 1 || irq > 15) return kUartInvalidIrq;
  int port = plat::serial_port_at(base);
  if (port == 0) return plat::kDosFileNotFound;
  int err = plat::kDosOk;
  plat::SerialLine* l = plat::serial_line(port, &err);
  if (!l) return err;
  port_ = port;
  base_ = base;
  saved_rts_ = l->rts();
  l->drop_input();  // both FIFOs cleared
  l->set_dtr(true);
  l->set_rts(true);
  l->set_8n1();
  if (divisor != 0 && !l->carrier()) l->set_divisor(divisor);
  static bool hooked = false;
  if (!hooked) {
    std::atexit(unhook_at_exit);
    hooked = true;
  }
  irq_ = irq;
  ring_.clear();
  return 0;
}

int UartChannel::close() {
  if (!is_open()) return 0;
  if (plat::SerialLine* l = line()) l->set_rts(saved_rts_);  // DTR stays as it is
  return unhook();
}

int UartChannel::unhook() {
  irq_ = 0;
  return 0;
}

void UartChannel::fill() {
  if (!is_open()) return;
  plat::SerialLine* l = line();
  if (!l) return;
  unsigned char tmp[4096];
  for (int i = 0; i < kMostReadsPerFill; ++i) {
    long got = l->read(tmp, sizeof tmp);
    if (got <= 0) break;
    for (long k = 0; k < got; ++k) ring_.push(tmp[k]);
  }
}

int UartChannel::get() {
  fill();
  return ring_.take();
}

void UartChannel::put(uint8_t b) {
  if (!is_open()) return;
  if (plat::SerialLine* l = line()) l->write(&b, 1);
}

long UartChannel::read(void* buf, size_t n) {
  if (!is_open()) return kClosed;
  fill();
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n && !ring_.empty()) p[got++] = static_cast<unsigned char>(ring_.take());
  if (got > 0) return static_cast<long>(got);
  plat::SerialLine* l = line();
  return (l && !l->gone()) ? kNothingNow : kClosed;
}

bool UartChannel::write(const void* buf, size_t n) {
  if (!is_open()) return false;
  plat::SerialLine* l = line();
  return l && l->write(buf, n);
}

int UartChannel::wait_fd() const {
  if (!is_open()) return -1;
  plat::SerialLine* l = const_cast<UartChannel*>(this)->line();
  return l ? l->wait_fd() : -1;
}

int UartChannel::modem_status() {
  fill();  // result codes that move the imitated carrier are seen first
  plat::SerialLine* l = line();
  if (!l || l->gone()) return 0;
  int s = 0;
  if (l->carrier()) s |= plat::kModemCarrier;
  if (l->data_set_ready()) s |= plat::kModemDataSetReady;
  if (l->clear_to_send()) s |= plat::kModemClearToSend;
  return s;
}

int uart_open(uint16_t base, int irq, unsigned divisor) {
  return uart_channel().open(base, irq, divisor);
}
int uart_close() { return uart_channel().close(); }
int uart_get() { return uart_channel().get(); }
void uart_put(uint8_t b) { uart_channel().put(b); }
int uart_unhook() { return uart_channel().unhook(); }

/*
 * Imitates the registers of a UART on top of the system's serial lines and runs the modem channel
 * over them. uart_open finds the port for a base address and sets it up through the same uart_out
 * and uart_in that outside callers use, with registers_ holding per port what the device itself
 * does not. Received bytes reach the reader through fill and the ring, while sent bytes go
 * straight to the line. A nonzero irq_ is what marks the channel open.
 */
#include "link/uart.h"

#include "platform/dos_error.h"

namespace {

// The most one fill takes from the device, so that a line that never stops
// talking cannot hold the program in a read.
constexpr int kMostReadsPerFill = 32;

// Decodes a line control value: 0x1A has low bits 2 for 7 data bits, parity index 3 for 'E' and
// bit 2 clear for one stop bit, so 7E1. Even parity indexes have the enable bit clear and all mean
// 'N'.
void apply_line_control(plat::SerialLine* l, uint8_t lcr) {
  static const char kParity[8] = {'N', 'O', 'N', 'E', 'N', 'M', 'N', 'S'};
  l->set_format(5 + (lcr & 3), kParity[(lcr >> 3) & 7], (lcr & 4) ? 2 : 1);
  l->set_break((lcr & 0x40) != 0);
}

}  // namespace

plat::SerialLine* UartChannel::line_at(uint16_t base, int* error) {
  int port = plat::serial_port_at(base);
  if (port == 0) {
    if (error) *error = plat::kDosFileNotFound;
    return nullptr;
  }
  return lines_.line(port, error);
}

plat::SerialLine* UartChannel::line() {
  if (port_ == 0) return nullptr;
  return lines_.line(port_);
}

int UartChannel::uart_open(uint16_t base, int irq, unsigned divisor) {
  // An open channel is given up before the new arguments are checked, so a failed open leaves the
  // channel closed.
  if (is_open() && uart_unhook() != 0) return -1;
  if (irq < 1 || irq > 15) return kUartInvalidIrq;
  int port = plat::serial_port_at(base);
  if (port == 0) return plat::kDosFileNotFound;
  int err = plat::kDosOk;
  if (!lines_.line(port, &err)) return err;
  port_ = port;
  base_ = base;
  uart_out(base, kUartFifoControl, 0x87);  // FIFOs on and emptied
  // Must be read before the next write changes the lines, as uart_close restores from it.
  saved_modem_control_ = static_cast<uint8_t>(uart_in(base, kUartModemControl));
  uart_out(base, kUartModemControl, 0x0B);  // DTR, RTS, OUT2
  uart_out(base, kUartLineControl, 0x83);   // divisor latch open, 8N1
  // irq_ is still 0 here, so this status read asks the line directly and does not fill the ring. A
  // divisor of 384 is written as 0x80 and 0x01, and closing the latch below applies it as 300 bps.
  if (divisor != 0 && !(uart_in(base, kUartModemStatus) & plat::kModemCarrier)) {
    uart_out(base, 0, static_cast<uint8_t>(divisor & 0xFF));
    uart_out(base, 1, static_cast<uint8_t>(divisor >> 8));
  }
  uart_out(base, kUartLineControl, 0x03);
  irq_ = irq;
  ring_.clear();
  return 0;
}

int UartChannel::uart_close() {
  if (!is_open()) return 0;
  // DTR as it is now; RTS, OUT1 and OUT2 as the open found them.
  int present = uart_in(base_, kUartModemControl);
  // With 0x08 saved and 0x0B present this writes 0x09: DTR stays on, RTS goes off and OUT2 stays
  // on.
  uart_out(base_, kUartModemControl,
           static_cast<uint8_t>((present & 1) | (saved_modem_control_ & 0x0E)));
  return uart_unhook();
}

int UartChannel::uart_unhook() {
  // port_ is kept, so line() still finds the device after a close.
  irq_ = 0;
  return 0;
}

void UartChannel::fill() {
  if (!is_open()) return;
  plat::SerialLine* l = line();
  if (!l) return;
  unsigned char tmp[4096];
  // At most 32 reads of 4096 bytes, 131072 in all; the rest waits for the next fill.
  for (int i = 0; i < kMostReadsPerFill; ++i) {
    long got = l->read(tmp, sizeof tmp);
    if (got <= 0) break;
    for (long k = 0; k < got; ++k) ring_.push(tmp[k]);
  }
}

std::string UartChannel::fault() const {
  if (!is_open()) return std::string();
  plat::SerialLine* l = const_cast<UartChannel*>(this)->line();
  return l ? l->fault() : std::string();
}

int UartChannel::uart_get() {
  fill();
  return ring_.take();
}

void UartChannel::uart_put(uint8_t b) {
  if (!is_open()) return;
  if (plat::SerialLine* l = line()) l->write(&b, 1);
}

long UartChannel::read(void* buf, size_t n) {
  if (!is_open()) return kClosed;
  fill();
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n && !ring_.empty()) p[got++] = static_cast<unsigned char>(ring_.take());
  // Bytes already in the ring are handed out before a lost line is reported, so what came before
  // the failure still arrives.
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

void UartChannel::uart_out(uint16_t base, int offset, uint8_t value) {
  int port = plat::serial_port_at(base);
  plat::SerialLine* l = port ? lines_.line(port) : nullptr;
  if (!l) return;
  Registers& r = registers_[port - 1];
  // Taken from the old line control value, which is stored only at the end of its case; the latch
  // is seen to close by comparing the two.
  bool latch_open = (r.line_control & 0x80) != 0;
  switch (offset) {
    case 0:
    case 1:
      if (latch_open) {
        r.latch = offset == 0 ? static_cast<uint16_t>((r.latch & 0xFF00) | value)
                              : static_cast<uint16_t>((r.latch & 0x00FF) | (value << 8));
        r.latch_written = true;
      } else if (offset == 0) {
        l->write(&value, 1);
      }
      break;
    case kUartFifoControl:
      if (value & 2) l->drop_input();
      break;
    case kUartLineControl:
      if (latch_open && !(value & 0x80) && r.latch_written) {
        l->set_divisor(r.latch);
        r.latch_written = false;
      }
      // The latch bit is left out of the comparison, so going from 0x83 to 0x03 does not set the
      // format again.
      if ((value & 0x7F) != (r.line_control & 0x7F)) apply_line_control(l, value);
      r.line_control = value;
      break;
    case kUartModemControl:
      l->set_dtr((value & 1) != 0);
      l->set_rts((value & 2) != 0);
      r.out_bits = value & 0x0C;
      break;
    default:
      break;
  }
}

int UartChannel::uart_in(uint16_t base, int offset) {
  int port = plat::serial_port_at(base);
  plat::SerialLine* l = port ? lines_.line(port) : nullptr;
  if (!l) return 0;
  Registers& r = registers_[port - 1];
  // The ring holds bytes of the open channel's port only, so other ports are answered from their
  // line alone.
  bool ours = is_open() && base_ == base;
  switch (offset) {
    case 0:
    case 1:
      if (r.line_control & 0x80) return offset == 0 ? (r.latch & 0xFF) : (r.latch >> 8);
      return 0;
    case kUartLineControl:
      return r.line_control;
    case kUartModemControl:
      return (l->dtr() ? 1 : 0) | (l->rts() ? 2 : 0) | r.out_bits;
    case kUartLineStatus:
      return 0x60 | ((ours && unread() > 0) ? 1 : 0);
    case kUartModemStatus:
      if (ours) return modem_status();
      return (l->carrier() ? plat::kModemCarrier : 0) |
             (l->data_set_ready() ? plat::kModemDataSetReady : 0) |
             (l->clear_to_send() ? plat::kModemClearToSend : 0);
    default:
      return 0;
  }
}

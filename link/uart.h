// The modem channel: the serial port of the modem with its 2048-byte receive
// ring, the uart_* operations and the UART registers of the ports. A channel
// is an object over a table of open serial lines (platform/serial.h): zm_run's
// session owns both for its run, a test builds the ones it needs.
//
// The ring keeps at most 2047 unread bytes; when a byte arrives at a full
// ring the oldest unread byte is lost and the newest kept. One reader of the
// device fills it: every read of the channel (uart_get, read, modem_status)
// first takes everything the device has received into the ring, so nothing
// runs behind the program's back and a read never waits. Bytes that arrive
// while the program is busy wait in the system's buffer until the next read
// and then pass through the ring's rule: a burst of more than 2047 unread
// bytes keeps only its newest 2047, whatever came before it.
//
// The channel is a plat::Channel, so code that talks to a modem or to a
// network link is written once over a channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/channel.h"
#include "platform/serial.h"

constexpr size_t kUartRingSize = 2048;
// uart_open's result when the IRQ is not 1 to 15 (DOS "invalid function").
constexpr int kUartInvalidIrq = 1;

// A ring of kUartRingSize places that drops its oldest byte when full.
class ByteRing {
 public:
  bool empty() const { return read_ == write_; }
  size_t size() const { return (write_ - read_ + kUartRingSize) % kUartRingSize; }
  void push(uint8_t b) {
    buf_[write_] = b;
    write_ = (write_ + 1) % kUartRingSize;
    if (write_ == read_) {  // full: lose the oldest
      read_ = (read_ + 1) % kUartRingSize;
      ++lost_;
    }
  }
  // The oldest byte, or -1 when empty.
  int take() {
    if (empty()) return -1;
    uint8_t b = buf_[read_];
    read_ = (read_ + 1) % kUartRingSize;
    return b;
  }
  void clear() { read_ = write_ = 0; }
  // How many bytes the full ring has lost so far.
  uint64_t lost() const { return lost_; }

 private:
  uint8_t buf_[kUartRingSize] = {};
  uint64_t lost_ = 0;
  size_t write_ = 0, read_ = 0;
};

// The UART's registers, as offsets from its base address, for the code that
// sets the line directly (the modem statements). They act on the device of
// the port at that base:
//   +0/+1 with the divisor latch open (line control bit 7): the divisor,
//         applied when the latch closes; +0 otherwise sends a byte
//   +2 FIFO control: bit 1 empties the receive side
//   +3 line control: bits 0-1 data bits (5 to 8), bit 2 two stop bits, bits
//         3-5 parity, bit 6 break, bit 7 the divisor latch
//   +4 modem control: bit 0 DTR, bit 1 RTS; OUT1 and OUT2 (bits 2, 3) are
//         kept and read back
//   +5 line status (read): bits 5 and 6 (transmitter empty), bit 0 when the
//         channel's ring holds a byte
//   +6 modem status (read): bit 7 carrier, bit 5 data set ready, bit 4 clear
//         to send (the channel's ring is filled first when it is open)
// Writes to a base that names no port are ignored; reads from one give 0.
constexpr int kUartFifoControl = 2;
constexpr int kUartLineControl = 3;
constexpr int kUartModemControl = 4;
constexpr int kUartLineStatus = 5;
constexpr int kUartModemStatus = 6;

class UartChannel : public plat::Channel {
 public:
  // A closed channel over the lines of `lines`, which outlives it.
  explicit UartChannel(plat::SerialLines& lines) : lines_(lines) {}
  // uart_unhook, as at the program's exit.
  ~UartChannel() override { uart_unhook(); }
  UartChannel(const UartChannel&) = delete;
  UartChannel& operator=(const UartChannel&) = delete;

  // Opens the channel on the port whose base address is `base`: an open
  // channel is unhooked first; the receive side is emptied; DTR and RTS on;
  // 8 data bits, no parity, 1 stop bit; the speed from `divisor` (115200 /
  // divisor) unless it is 0 or the modem reports carrier, which keep the
  // present speed; the ring empty. Returns 0; a DOS error code when no port
  // has that base address (2) or its device cannot be opened;
  // kUartInvalidIrq for an IRQ outside 1 to 15.
  int uart_open(uint16_t base, int irq, unsigned divisor);
  // Closes the channel, putting RTS, OUT1 and OUT2 back as uart_open found
  // them and leaving DTR as it is. 0 (also when no channel is open).
  int uart_close();
  // The oldest byte of the ring (0 to 255), or -1 when it is empty.
  int uart_get();
  // Sends one byte, waiting while the device cannot take it.
  void uart_put(uint8_t b);
  // Marks the channel closed; the device and its lines stay as they are.
  // 0 (also when no channel is open). Run when the channel ends.
  int uart_unhook();

  // The registers above: a write to / a read from register `offset` of the
  // port at `base`.
  void uart_out(uint16_t base, int offset, uint8_t value);
  int uart_in(uint16_t base, int offset);

  bool is_open() const { return irq_ != 0; }
  uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  // The device of the port (also after close: the lines keep their state);
  // nullptr when no port was opened or its device cannot be opened again.
  plat::SerialLine* line();
  // The device of the port whose base address is `base`, opened at its
  // first use, for the statements that set its lines directly; nullptr when
  // no port has that base address or the device cannot be opened.
  plat::SerialLine* line_at(uint16_t base, int* error = nullptr);
  // Takes everything the device has received into the ring (the one
  // reader). Does nothing while the channel is closed.
  void fill();
  size_t unread() const { return ring_.size(); }
  uint64_t lost() const { return ring_.lost(); }

  // The plat::Channel face: read takes from the ring (filled first); write
  // sends all bytes, waiting while the device is full; the modem status has
  // the carrier, data-set-ready and clear-to-send lines of the device.
  long read(void* buf, size_t n) override;
  bool write(const void* buf, size_t n) override;
  int wait_fd() const override;
  int modem_status() override;
  // Why the line went when its device failed (serial.h); empty otherwise.
  std::string fault() const override;

 private:
  // What the registers of a port hold beyond the device's own state.
  struct Registers {
    uint8_t line_control = 0x03;
    uint8_t out_bits = 0;  // OUT1, OUT2
    uint16_t latch = 0;
    bool latch_written = false;
  };

  plat::SerialLines& lines_;
  Registers registers_[plat::kSerialPortCount];
  int port_ = 0;
  uint16_t base_ = 0;
  int irq_ = 0;  // 0: closed
  uint8_t saved_modem_control_ = 0;
  ByteRing ring_;
};

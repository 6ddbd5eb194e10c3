/*
 * Carries out the script's modem statements and the carrier word on a serial port. They share the
 * ModemPort in runner_state: resolve_port fills its base and interrupt from $PORT and $IRQ,
 * open_modem opens the line with them, and modem_send opens it on demand. Hanging up, DTR and
 * break write the control registers at that base directly, whether or not the line is open. A base
 * of 0 stands for no port; a failed open sets it, and later steps test it. Evaluating a word can
 * fail, so statements check s.broken before they touch the port.
 */
#include "runner/modem.h"

#include <cstdio>

#include "platform/sys.h"
#include "link/uart.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/keyboard.h"
#include "platform/wait.h"
#include "platform/serial.h"
#include "runner/runner_state.h"
#include "script/eval.h"
#include "script/frame.h"
#include "script/session_log.h"
#include "script/values.h"

namespace {

// Bits of the modem control register: DTR 1, RTS 2, OUT2 8. 0x0B sets all three and 0x0A leaves
// out DTR, so going from one to the other switches DTR alone.
constexpr uint8_t kDtr = 0x01;
constexpr uint8_t kDtrRtsOut2 = 0x0B;
constexpr uint8_t kRtsOut2 = 0x0A;

std::string hex_text(long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lX", v);
  return buf;
}

// resolve_port takes a value that is no port number for an address, so a small stray number is
// turned away here.
bool usable(const ModemPort& p) { return p.base > 0x80 && p.irq > 0; }

// Counts from t0, not from the call, so time already spent is part of the wait. The unsigned
// difference stays right when the tick counter wraps.
void wait_ticks_since(uint32_t t0, uint32_t ticks) {
  while (sys_ticks() - t0 < ticks) plat::sleep_ms(plat::ms_to_next_tick());
}

// The divisor is 115200 / bps, so 9600 gives 12. A rate that is not in the table, or an empty one,
// gets 3, which is 38400.
unsigned divisor_for(const std::string& baud) {
  struct Row {
    long bps;
    unsigned divisor;
  } static const kTable[] = {{115200, 1}, {57600, 2}, {38400, 3}, {28800, 4}, {19200, 6},
                             {14400, 8},  {9600, 12}, {4800, 24}, {2400, 48}, {1200, 96}};
  long bps = whole_number(baud);
  for (const Row& r : kTable)
    if (r.bps == bps) return r.divisor;
  return 3;
}

bool dtr_on(const ModemPort& p) { return (uart_in(p.base, kUartModemControl) & kDtr) != 0; }
bool carrier_on(const ModemPort& p) {
  return (uart_in(p.base, kUartModemStatus) & plat::kModemCarrier) != 0;
}

}  // namespace

bool ModemLine::ready(Session& s) { return runner_state(s).port.open || open_modem(s); }
int ModemLine::get() { return uart_get(); }
void ModemLine::put(uint8_t b) { uart_put(b); }
void ModemLine::wait(int ms) { plat::wait_input(uart_channel().wait_fd(), ms); }
void ModemLine::terminal(Session& s) { terminal_mode(s); }
std::string ModemLine::take_fault() {
  std::string why = uart_channel().fault();
  // A fault text is handed out once. It comes again only after a different one was shown.
  if (why.empty() || why == fault_shown_) return std::string();
  fault_shown_ = why;
  return why;
}

void resolve_port(Session& s, long value) {
  ModemPort& p = runner_state(s).port;
  std::string irq_text = variable_value(s, "$IRQ");
  if (value >= 1 && value <= plat::kSerialPortCount) {
    p.irq = static_cast<int>(numeric_value(irq_text));
    // Ports 2 and 4 default to interrupt 3, the others to 4.
    if (p.irq == 0) p.irq = (value == 2 || value == 4) ? 3 : 4;
    p.base = plat::serial_base_address(static_cast<int>(value));
  } else {
    p.base = static_cast<uint16_t>(value);
    // The added 0 makes an empty $IRQ read as 0.
    p.irq = static_cast<int>(numeric_value("&H0" + irq_text));
  }
  // Both variables now hold hexadecimal text, and $PORT holds the address instead of the port
  // number. The next call therefore takes the address branch, where interrupt 10, written as "A",
  // is read back as 10.
  set_variable(s, "$PORT", hex_text(p.base));
  set_variable(s, "$IRQ", hex_text(p.irq));
}

void modem_assigned(Session& s, const std::string& name) {
  ModemPort& p = runner_state(s).port;
  std::string value = variable_value(s, name);
  if (name == "$IRQ") {
    p.irq = static_cast<int>(numeric_value("&H" + value));
  } else if (name == "$PORT") {
    resolve_port(s, static_cast<long>(numeric_value("&H" + value)));
    if (p.base > 0) {  // the line set-up: 8N1, FIFOs, DTR, RTS and OUT2 on
      // 0x83 is the 8N1 value 0x03 with the divisor latch bit. The second write clears that bit,
      // so the data registers can be reached again.
      uart_out(p.base, kUartLineControl, 0x83);
      uart_out(p.base, kUartLineControl, 0x03);
      uart_out(p.base, kUartFifoControl, 0x87);
      uart_out(p.base, kUartModemControl, kDtrRtsOut2);
    }
  }
}

bool open_modem(Session& s) {
  ModemPort& p = runner_state(s).port;
  resolve_port(s, static_cast<long>(numeric_value("&H0" + variable_value(s, "$PORT"))));
  unsigned divisor = divisor_for(variable_value(s, "$BAUD"));
  if (usable(p)) {
    int r = uart_open(p.base, p.irq, divisor);
    if (r == 0) {
      p.open = true;
      p.opened_once = true;
      // Drops bytes received earlier, so the script sees only what arrives from now on.
      while (uart_get() >= 0) {
      }
      return true;
    }
    // The port names a device that the system would not open.
    int port = plat::serial_port_at(p.base);
    show_message(s, "Opencom failed (" + (port ? plat::serial_device(port) : hex_text(p.base)) +
                        ": " + plat::dos_error_text(r) + ")");
  } else {
    show_message(s, "Opencom failed (wrong PORT/IRQ)");
  }
  // Cleared before fatal, so that a hang_up from here on returns at once. The $PORT variable keeps
  // its text, and a later open_modem can try again.
  p.base = 0;
  if (!runner_state(s).hanging_up_for_frame) fatal(s, 72);
  return false;
}

void modem_send(Session& s, const std::string& text) {
  ModemPort& p = runner_state(s).port;
  if (!p.open && !open_modem(s)) return;
  // The line may be open while a new $PORT value has changed the base since.
  if (!usable(p)) return;
  line_send(s, runner_state(s).line, text);
}

void hang_up(Session& s) {
  ModemPort& p = runner_state(s).port;
  if (p.base == 0) return;
  show_message(s, "");
  show_message(s, "Hanging up in line" + number_text(s.current_line) + " ...");
  // The three waits count from this one moment: DTR is low up to tick 27, "+++" has until tick 54
  // to take effect, and after "ath" DTR is low again up to tick 81. It stays low on return.
  uint32_t t0 = sys_ticks();
  uart_out(p.base, kUartModemControl, kRtsOut2);
  wait_ticks_since(t0, 27);
  uart_out(p.base, kUartModemControl, kDtrRtsOut2);
  modem_send(s, "+++");
  if (p.base == 0 || s.broken) return;  // the port could not be opened
  wait_ticks_since(t0, 54);
  modem_send(s, "ath\r");
  uart_out(p.base, kUartModemControl, kRtsOut2);
  wait_ticks_since(t0, 81);
}

bool modem_dtr_on(Session& s) { return dtr_on(runner_state(s).port); }
bool modem_carrier_on(Session& s) { return carrier_on(runner_state(s).port); }

bool modem_toggle_dtr(Session& s) {
  ModemPort& p = runner_state(s).port;
  int mcr = uart_in(p.base, kUartModemControl);
  uart_out(p.base, kUartModemControl, static_cast<uint8_t>(mcr ^ kDtr));
  // Returns the new state: true when DTR was off before.
  return !(mcr & kDtr);
}

void modem_send_break(Session& s) {
  ModemPort& p = runner_state(s).port;
  uint32_t t0 = sys_ticks();
  // 0x43 is the 8N1 value 0x03 with the break bit 0x40. Writing 0x03 ends the break and keeps the
  // format.
  uart_out(p.base, kUartLineControl, 0x43);
  wait_ticks_since(t0, 6);
  uart_out(p.base, kUartLineControl, 0x03);
}

void hang_up_for_frame(Session& s) {
  // While this is set, a failed open_modem shows its message but does not call fatal.
  runner_state(s).hanging_up_for_frame = true;
  hang_up(s);
  runner_state(s).hanging_up_for_frame = false;
}

bool modem_carrier_at_end(Session& s) {
  ModemPort& p = runner_state(s).port;
  uart_close();
  p.open = false;
  if (p.base == 0) return false;
  // Closing leaves the base in place, so the status register can still be read.
  bool up = carrier_on(p);
  uart_close();
  return up;
}

void st_opencom(Session& s) { open_modem(s); }

void st_closecom(Session& s) {
  uart_close();
  // opened_once stays set, so $CARRIER does not open the line again, while the next modem_send
  // does.
  runner_state(s).port.open = false;
}

void st_dtr(Session& s) {
  if (word_at(s, 1) != "=") {
    fatal(s, 73);
    return;
  }
  size_t i = 2;
  double v = numeric_value(eval_word(s, &i));
  if (s.broken) return;
  ModemPort& p = runner_state(s).port;
  if (p.base == 0) return;  // no port: nothing to switch
  int mcr = uart_in(p.base, kUartModemControl);
  // Only the DTR bit changes: -1 or another nonzero value sets it, 0 clears it, and the other bits
  // keep the state just read.
  uart_out(p.base, kUartModemControl,
           static_cast<uint8_t>(v != 0 ? (mcr | kDtr) : (mcr & ~kDtr)));
}

void st_send(Session& s) {
  size_t i = 1;
  std::string text = eval_expr(s, &i);
  if (!s.broken) modem_send(s, text);
}

void st_wait(Session& s) { line_wait(s, runner_state(s).line); }
void st_hangup(Session& s) { hang_up(s); }
void st_terminal(Session& s) { terminal_mode(s); }

std::string dollar_carrier(Session& s, size_t*) {
  ModemPort& p = runner_state(s).port;
  // Opens the port only if it was never opened. An empty result means that this failed.
  if (!p.opened_once && !open_modem(s)) return "";
  return carrier_on(p) ? "-1" : "0";
}

std::string dollar_input(Session& s, size_t* i) { return line_input_word(s, runner_state(s).line, i); }

#include "runner/pktdrv.h"

#include <cstdio>

#include "platform/names.h"
#include "platform/pktdrv.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "runner/runner_state.h"
#include "script/child.h"
#include "script/eval.h"
#include "script/frame.h"
#include "script/values.h"

namespace {

constexpr long kFirstDriverVector = 0x60;
const char kDefaultDriver[] = "cslipper.exe";
const char kUnloader[] = "termin.com";

std::string hex_text(long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%lX", v);
  return buf;
}

std::string trim_leading(const std::string& t) {
  size_t p = t.find_first_not_of(' ');
  return p == std::string::npos ? "" : t.substr(p);
}

// $VEC as the command lines write it.
std::string vec_text(const Session& s) { return trim_leading(variable_value(s, "$VEC")); }

// A word for /bin/sh that stands for `text` alone, whatever it holds.
std::string shell_word(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `program` (its .exe or .com found as the platform finds program
// files) with `options` through the command interpreter, after the child
// screen placement; `label` names it in the log. The program's name is passed as one word and each
// blank-separated word of the options as one word, so that a directory
// with blanks in it stays a name and a value with shell characters in it
// (a $VEC or $PORT taken from what a server sent) stays an argument.
void run_through_shell(Session& s, const std::string& label, const std::string& program,
                       const std::string& options) {
  child_screen_placement(s);
  std::string found = plat::find_program(program);
  // The shell looks a name without a directory up in its search path.
  if (!found.empty() && found.find('/') == std::string::npos) found = "./" + found;
  std::string command = "lh " + shell_word(found.empty() ? program : found);
  size_t p = 0;
  while ((p = options.find_first_not_of(' ', p)) != std::string::npos) {
    size_t e = options.find(' ', p);
    command += " " + shell_word(options.substr(p, e == std::string::npos ? std::string::npos : e - p));
    p = e;
  }
  int code = 0;
  run_child_shell(s, label, program + options, command, &code);
}

// `label` names the unloader in the log: the statement, or the clean-up at
// the end of the run. `vec` is the driver's number as written after "0x".
void unload(Session& s, const std::string& label, const std::string& vec) {
  std::string program = variable_value(s, "$EXEDIR") + kUnloader;
  show_message(s, "Removing Packetdriver ...");
  show_message(s, program + " 0x" + vec);
  run_through_shell(s, label, program, " 0x" + vec);
}

}  // namespace

long vec_number(const Session& s) {
  return static_cast<long>(numeric_value("&H" + variable_value(s, "$VEC")));
}

std::string packet_driver_present(const Session& s) {
  long v = vec_number(s);
  if (v < kFirstDriverVector) return "-1";
  return plat::pktdrv_find(static_cast<int>(v)).pid != 0 ? "1" : "0";
}

void note_vector(Session& s) {
  long v = static_cast<long>(numeric_value("&H0" + variable_value(s, "$VEC")));
  runner_state(s).driver.noted = v > 0 ? plat::pktdrv_find(static_cast<int>(v)).identity : "";
}

void packet_driver_cleanup(Session& s) {
  st_closecom(s);
  long v = vec_number(s);
  PacketDriverState& st = runner_state(s).driver;
  // The driver this session loaded, wherever $VEC points now.
  if (st.loaded_vec != 0 && st.loaded_vec != v &&
      plat::pktdrv_find(static_cast<int>(st.loaded_vec)).pid != 0)
    unload(s, "UNLOAD", hex_text(st.loaded_vec));
  if (v < kFirstDriverVector) return;
  if (plat::pktdrv_find(static_cast<int>(v)).identity != st.noted || st.found_running)
    unload(s, "UNLOAD", vec_text(s));
}

void st_openslip(Session& s) {
  st_closecom(s);
  runner_state(s).serial.close_all();  // the driver takes the device
  ModemPort& port = runner_state(s).port;
  std::string vec = vec_text(s);
  if (vec_number(s) < kFirstDriverVector || port.base <= 0x200 || port.irq <= 1) {
    show_message(s, "Cant Load packetdriver. port=" + variable_value(s, "$PORT") +
                        " irq=" + variable_value(s, "$IRQ") + "vec=" + variable_value(s, "$VEC"));
    return fatal(s, 80);
  }
  size_t i = 1;
  std::string driver = eval_expr(s, &i);
  if (s.broken) return;
  if (driver.empty()) driver = kDefaultDriver;
  if (driver.find('.') == std::string::npos) driver += ".exe";
  std::string options = " port=" + trim_leading(variable_value(s, "$PORT")) +
                        " irq=" + plain_number(port.irq);
  std::string baud = trim_leading(variable_value(s, "$BAUD"));
  if (!port.opened_once && !baud.empty()) options += " baud=" + baud;
  options += " vec=" + vec;
  std::string exedir = variable_value(s, "$EXEDIR"), cfgdir = variable_value(s, "$CFGDIR");
  // The directories keep their case on this system; compared as DOS would.
  if (!plat::equal_nocase(exedir, cfgdir)) driver = exedir + driver;
  if (packet_driver_present(s) != "0") {
    runner_state(s).driver.found_running = true;
    show_message(s, "Warning: Packetdriver is already running!");
    return;
  }
  runner_state(s).driver.loaded_vec = vec_number(s);
  run_through_shell(s, "OPENSLIP", driver, options);
}

void st_closeslip(Session& s) {
  if (vec_number(s) < kFirstDriverVector) {
    show_message(s, "Warning: no Packetdriver");
    return;
  }
  st_closecom(s);
  unload(s, "CLOSESLIP", vec_text(s));
}

void st_showint(Session& s) {
  size_t i = 1;
  std::string written = eval_expr(s, &i);
  if (s.broken) return;
  long n = static_cast<long>(numeric_value(written));
  uint16_t segment = 0, offset = 0;
  if (n >= 0 && n <= 0xFF) plat::pktdrv_entry(static_cast<int>(n), &segment, &offset);
  show_message(s, "INT " + written + " " + hex_text(segment) + ":" + hex_text(offset));
}

std::string dollar_ispktdrvr(Session& s, size_t*) { return packet_driver_present(s); }

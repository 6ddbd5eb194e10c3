// OPENTCP: a network client started through the redirector, by the client
// table.
#include "platform/names.h"
#include "runner/modem.h"
#include "runner/runner.h"
#include "script/eval.h"
#include "script/frame.h"
#include "script/statements.h"

namespace {

// Port, a blank, the client program; in search order.
const char* const kClientTable[] = {"119 zm_nntp.exe", "25 zm_smtp.exe", "23 zm_term.exe",
                                    "110 zm_inbox.exe", "37 zm_clock.exe"};

// The port of TLS from the first byte for a client's port, for an address
// written "tls:HOST" without a port; the port itself when it has none.
std::string tls_port(const std::string& port) {
  if (port == "119") return "563";
  if (port == "110") return "995";
  if (port == "25") return "465";
  return port;
}

}  // namespace

void st_opentcp(Session& s) {
  st_closecom(s);  // the modem channel is closed while the client runs
  size_t i = 1;
  std::string address = eval_expr(s, &i);
  std::string application = eval_expr(s, &i);
  if (s.broken) return;
  size_t blank = application.find(' ');
  std::string name = application.substr(0, blank);
  name = name.substr(0, name.find('.'));
  std::string extra = blank == std::string::npos ? "" : application.substr(blank);
  const char* entry = nullptr;
  for (const char* e : kClientTable) {
    std::string program = std::string(e).substr(std::string(e).find(' ') + 1);
    if (program.find(name) != std::string::npos) {
      entry = e;
      break;
    }
  }
  if (!entry) {
    show_message(s, "No such application: " + name);
    return fatal(s, 60);
  }
  std::string e = entry;
  std::string port = e.substr(0, e.find(' '));
  std::string program = e.substr(e.find(' ') + 1);
  bool tls = plat::equal_nocase(address.substr(0, 4), "tls:");
  if (address.find(' ') == std::string::npos) address += " " + (tls ? tls_port(port) : port);
  std::string command = "tcpport.exe " + address + " ";
  std::string exedir = variable_value(s, "$EXEDIR"), cfgdir = variable_value(s, "$CFGDIR");
  // The directories keep their case on this system; compared as DOS would.
  if (!plat::equal_nocase(exedir, cfgdir)) command = exedir + command + exedir;
  command += program + extra;
  // The screen shows the command; the log names the child in its own line
  // (OPENTCP: ...), so the command goes there once.
  int log_state = s.log_state;
  if (log_state > 0) s.log_state = -1;
  show_message(s, command);
  s.log_state = log_state;
  child_screen_placement(s);
  std::string host = address.substr(0, address.find(' '));
  if (tls) host = host.substr(4);  // the address test looks at the host itself
  if (host.compare("0.") > 0) {
    long code = exec_program(s, command, "OPENTCP");
    if (!s.broken) s.exit_code = code;
  } else {
    show_message(s, "IP missing:" + command);
    if (host.empty())
      show_message(s, "The address of OPENTCP is empty: the variable that gives it holds nothing "
                      "(an $ENTRY key that its file does not have?)");
    fatal(s, 61);
  }
}

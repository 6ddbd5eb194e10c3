// The dialect of zm_run: its keywords in the order a line's first word is
// compared with them, its $-words and its predefined variables.
#include "runner/modem.h"
#include "runner/pktdrv.h"
#include "runner/runner.h"
#include "script/line.h"
#include "script/dollar_words.h"
#include "script/frame.h"
#include "script/statements.h"

namespace {

// Fills in only what zm_run needs; a field not assigned here keeps what a new Dialect holds.
Dialect make_runner_dialect() {
  Dialect d;
  d.program = "zm_run";
  d.log_file = "zm_run.log";
  // Name and starting value, both as text. ON and OFF are ordinary entries holding -1 and 0, and
  // $VEC starts at 0; the others start empty.
  d.predefined = {{"$0", ""},        {"ON", "-1"},     {"OFF", "0"},         {"$VEC", "0"},
                  {"$PORT", ""},     {"$IRQ", ""},     {"$BAUD", ""},        {"$TODAY", ""},
                  {"$TIME", ""},     {"$DATE", ""},    {"$INPUT", ""},       {"$INKEY", ""},
                  {"$CARRIER", ""},  {"$FILE", ""},    {"$ERRORLEVEL", ""},  {"$EXEDIR", ""},
                  {"$ENTRY", ""},    {"$ISPKTDRVR", ""}, {"$CFGDIR", ""},    {"$INSTRING", ""},
                  {"$LEFT", ""},     {"$RIGHT", ""},   {"$NEXTFILE", ""}};
  // The position of an entry matters, since a line's first word is compared in this order. ELSE
  // and ELSEIF share one handler, and $DTR stands here because it can begin a statement.
  d.statements = {
      {"SHOWINT", st_showint},                 {"OPENTCP", st_opentcp},
      {"OPENSLIP", st_openslip},               {"CLOSESLIP", st_closeslip},
      {"SETENV", st_setenv},                   {"ADD", st_add},
      {"RING", st_ring},                       {"MAXWAIT", st_maxwait},
      {"COUNTDOWN", st_countdown}, {"JUMP", st_jump},
      {"CALL", st_call},                       {"SHELL", st_shell},
      {"EXEC", st_exec},                       {"LOG", st_log},
      {"AUTOQUIT", st_autoquit},               {"HANGUP", st_hangup},
      {"ECHO", st_echo},         {"$DTR", st_dtr},
      {"OPENCOM", st_opencom},   {"SEND", st_send},
      {"WAIT", st_wait},         {"PRINT", st_print},
      {"END", st_end},                         {"CLOSECOM", st_closecom},
      {"TERMINAL", st_terminal}, {"DO", st_do},
      {"EXIT", st_exit},                       {"WHILE", st_while},
      {"IF", st_if},                           {"ELSE", st_else},
      {"ELSEIF", st_else},                     {"ENDIF", st_endif},
      {"MODIFY", st_modify},                   {"MAKEFILE", st_makefile},
      {"APPENDFILE", st_appendfile},
  };
  d.dollar_words = {
      {"$ERRORLEVEL", dollar_errorlevel}, {"$DATE", dollar_date},       {"$TODAY", dollar_today},
      {"$TIME", dollar_time},             {"$INSTRING", dollar_instring}, {"$LEFT", dollar_left},
      {"$RIGHT", dollar_right},           {"$INKEY", dollar_inkey},     {"$ENTRY", dollar_entry},
      {"$FILE", dollar_file},             {"$NEXTFILE", dollar_nextfile},
  };
  // Assigned by key, which adds the word or replaces its handler, so a name also listed above
  // would end up with the one given here.
  d.dollar_words["$CARRIER"] = dollar_carrier;
  d.dollar_words["$INPUT"] = dollar_input;
  d.dollar_words["$ISPKTDRVR"] = dollar_ispktdrvr;
  // Hooks through which the shared interpreter reaches the modem code. The dialect of zm_tnrun
  // leaves these, and the two set below, unassigned.
  d.hang_up = hang_up_for_frame;
  d.carrier = modem_carrier_at_end;
  // Called with the name of the variable. The modem code is told of each name passed in, and $VEC
  // goes on to note_vector as well, in that order.
  d.assigned = [](Session& s, const std::string& name) {
    modem_assigned(s, name);
    if (name == "$VEC") note_vector(s);
  };
  d.end_cleanup = packet_driver_cleanup;
  return d;
}

}  // namespace

const Dialect& runner_dialect() {
  // Built at the first call and kept until the program ends, so callers may hold on to its
  // address.
  static const Dialect d = make_runner_dialect();
  return d;
}

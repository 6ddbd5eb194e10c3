// The dialect of zm_tnrun: its keywords in the order a line's first word is
// compared with them, its $-words, its rules and sizes, and the statements
// and $-words that take their words in a way of their own.
#include "link/link.h"
#include "remote_runner/remote.h"
#include "script/dollar_words.h"
#include "script/eval.h"
#include "script/frame.h"
#include "script/line.h"
#include "script/statements.h"
#include "script/values.h"

namespace {

// TCPMODE n: the link's modes switched over (binary mode and local echo,
// parameter 3) when n is above 0; 0 changes nothing.
void st_tcpmode(Session& s) {
  size_t i = 1;
  double v = numeric_value(eval_word(s, &i));
  if (!s.broken && link_line(s).has_link()) link_init(link_line(s).link(), v > 0 ? 3 : 0);
}

// ECHO = n: the value is word 2; word 1 is not looked at.
void st_echo_setting(Session& s) {
  size_t i = 2;
  long v = whole_number(eval_word(s, &i));
  if (!s.broken) s.echo = v;
}

void st_send_link(Session& s) {
  size_t i = 1;
  std::string text = eval_text(s, &i);
  if (!s.broken && link_line(s).ready(s)) line_send(s, link_line(s), text);
}

void st_wait_link(Session& s) { line_wait(s, link_line(s)); }

void st_terminal_link(Session& s) {
  if (link_line(s).ready(s)) remote_terminal(s, link_line(s).link());
}

// $DATE n, $TODAY n: the next word is always used up; its value is the day
// offset ("+" and "-" are separators, so a negative offset comes from a
// quoted word or a variable).
std::string date_next_word(Session& s, size_t* i, bool ddmonyy) {
  ++*i;
  long offset = whole_number(eval_word(s, i));
  if (s.broken) return "";
  return date_text(static_cast<int>(offset), ddmonyy);
}

std::string dollar_date_next(Session& s, size_t* i) { return date_next_word(s, i, false); }
std::string dollar_today_next(Session& s, size_t* i) { return date_next_word(s, i, true); }
std::string dollar_input_link(Session& s, size_t* i) { return line_input_word(s, link_line(s), i); }

Dialect make_remote_dialect() {
  Dialect d;
  d.program = "zm_tnrun";
  d.log_file = "zm_tnrun.log";
  d.variable_slots = 50;
  d.loop_slots = 11;
  d.log_threshold = 128;
  d.splitter.separators = " ,+-";
  d.splitter.operator_start = "<>=";
  d.splitter.plain_word_end = " ,#<>=+-\"";
  d.splitter.brace_quotes_any = false;
  d.text_argument = ArgumentForm::kRestOfLine;
  d.operand = ArgumentForm::kWord;
  d.setting_needs_equals = true;
  d.contains_operator = false;
  d.empty_command_breaks = true;
  d.file_name_as_written = true;
  d.esc_at_inkey_breaks = true;
  d.entry_key_in_comments = true;
  d.messages.syntax_error = "Syntax Error";
  d.messages.too_many_variables = "";
  d.exit_codes = {0, 0, 0, 0};
  // $HOME gets the start directory at start-up; $CARRIER is an ordinary
  // variable here, which nothing sets.
  d.predefined = {{"$0", ""},       {"ON", "-1"},  {"OFF", "0"},        {"$TODAY", ""},
                  {"$TIME", ""},    {"$DATE", ""}, {"$INPUT", ""},      {"$INKEY", ""},
                  {"$CARRIER", ""}, {"$FILE", ""}, {"$ERRORLEVEL", ""}, {"$HOME", ""},
                  {"$ENTRY", ""},   {"$NEXTFILE", ""}};
  d.statements = {
      {"TCPMODE", st_tcpmode},   {"ADD", st_add},           {"RING", st_ring},
      {"MAXWAIT", st_maxwait},   {"COUNTDOWN", st_countdown}, {"JUMP", st_jump},
      {"CALL", st_call},         {"SHELL", st_shell},       {"EXEC", st_exec},
      {"LOG", st_log},           {"AUTOQUIT", st_autoquit}, {"ECHO", st_echo_setting},
      {"SEND", st_send_link},    {"WAIT", st_wait_link},    {"PRINT", st_print},
      {"END", st_end},           {"TERMINAL", st_terminal_link}, {"DO", st_do},
      {"EXIT", st_exit},         {"WHILE", st_while},       {"IF", st_if},
      {"ELSE", st_else},         {"ELSEIF", st_else},       {"ENDIF", st_endif},
      {"MODIFY", st_modify},     {"MAKEFILE", st_makefile}, {"APPENDFILE", st_appendfile},
  };
  d.dollar_words = {
      {"$ERRORLEVEL", dollar_errorlevel}, {"$DATE", dollar_date_next},
      {"$TODAY", dollar_today_next},      {"$TIME", dollar_time_clock_offset},
      {"$INPUT", dollar_input_link},      {"$INKEY", dollar_inkey},
      {"$ENTRY", dollar_entry},           {"$FILE", dollar_file},
      {"$NEXTFILE", dollar_nextfile},
  };
  return d;
}

}  // namespace

const Dialect& remote_dialect() {
  static const Dialect d = make_remote_dialect();
  return d;
}

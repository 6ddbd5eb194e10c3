// The statements of the script language (flow, files, processes, screen,
// log) and the $-words, gathered into the dialect of zm_run.
#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/netfd.h"
#include "platform/process.h"
#include "runner/interp.h"

namespace {

// Implements the script statements as functions that read the words of the current line and work
// on the innermost Level, which must exist; runner_dialect ties them to their keywords for
// run_script. Block and loop statements steer by moving through the script file: they read ahead
// with split_line or seek back, and keep the line number, IF depth and loop slots of the Level in
// step. Errors call fatal, which ends the process, so the code after such a call counts on the
// error not having happened.
Level& level(Session& s) { return *s.levels.back(); }

// Index of the expression after an optional "=" behind the keyword.
size_t after_optional_equals(Session& s) { return word_at(s, 1) == "=" ? 2 : 1; }

// For statements with a single expression; the index behind it is dropped, so those with several
// call eval_expr with an index of their own.
std::string expr_from(Session& s, size_t i) { return eval_expr(s, &i); }

// ----- blocks ------------------------------------------------------------------

void skip_block(Session& s, bool find_else) {
  Level& l = level(s);
  // `counter` follows nested blocks from the depth at entry. With depth 0, an inner IF makes it 1
  // and its ENDIF 0 again; the block's own ENDIF makes it -1, below `start`, and ends the
  // skipping.
  long start = l.if_depth, counter = start;
  for (;;) {
    ++l.line;
    s.current_line = l.line;
    if (!split_line(s, l)) {
      show_message(s, "Missing ENDIF");
      fatal(s, 20);
    }
    std::string w = upper_word(s, 0);
    if (w == "IF") ++counter;
    if (w == "ENDIF" || (w == "END" && upper_word(s, 1) == "IF")) --counter;
    // Only a branch at the block's own nesting counts. A false IF has not raised if_depth yet, so
    // entering the branch raises it here for the later ENDIF to lower.
    if (find_else && counter == start && (w == "ELSE" || w == "ELSEIF")) {
      ++l.if_depth;
      return;
    }
    if (counter < start) {
      // When the skipping began inside a taken branch, if_depth was raised at its start and is
      // lowered here, because the ENDIF just read is not executed. After a false IF without ELSE
      // there is nothing to lower.
      if (!find_else && l.if_depth > 0) --l.if_depth;
      return;
    }
  }
}

void st_if(Session& s) {
  if (eval_condition(s, 1))
    ++level(s).if_depth;
  else
    skip_block(s, true);
}

// An ELSE or ELSEIF is executed only when the branch before it has run to its end, so the rest up
// to the ENDIF is passed over.
void st_else(Session& s) { skip_block(s, false); }

void close_if(Session& s) {
  if (--level(s).if_depth < 0) {
    show_message(s, "Missing IF");
    fatal(s, 21);
  }
}

// ----- loops -------------------------------------------------------------------

void st_do(Session& s) {
  Level& l = level(s);
  // loop_depth is the index of the innermost slot, and a resume of 0 marks a slot as free. The
  // first DO thus takes slot 0 without moving on, a nested one slot 1. Running past the last slot
  // is a Break.
  if (l.loops[l.loop_depth].resume != 0) {
    if (++l.loop_depth >= l.loops.size()) fatal(s, 22);
  }
  LoopSlot& slot = l.loops[l.loop_depth];
  // The number of passes; 0 means no limit. st_while sees 3, 2 and 1 for "DO 3", and stops at the
  // 1 after the third pass.
  slot.remaining = s.word_count > 1 ? whole_number(expr_from(s, 1)) : 0;
  // The position behind the DO line: going back resumes with the first line of the body and does
  // not set the count anew. do_line takes the line number back with it.
  slot.resume = l.file.tell();
  slot.do_line = l.line;
}

void free_loop(Level& l) {
  // Slot 0 is marked free but stays the current one, which is the state st_do expects when no loop
  // is open.
  l.loops[l.loop_depth].resume = 0;
  if (l.loop_depth > 0) --l.loop_depth;
}

void st_while(Session& s) {
  Level& l = level(s);
  // Taken on each pass; ESC leaves the loop whatever the condition and the count say, with $0
  // unchanged unless one of them ended the loop as well. Other keys are used up here.
  int key = plat::key_take();
  LoopSlot& slot = l.loops[l.loop_depth];
  long c = slot.remaining;
  if (c > 0) slot.remaining = c - 1;
  bool go_on = true;
  // A false condition is the successful end, with $0 as "OK". Clearing `c` keeps the count from
  // turning it into a failure when both end on the same pass.
  if (!word_at(s, 1).empty() && !eval_condition(s, 1)) {
    go_on = false;
    set_variable(s, "$0", "OK");
    c = 0;
  }
  // The count has run out with the condition still true, or with none given: $0 becomes empty,
  // which calls for the failure reaction below.
  if (c == 1) {
    go_on = false;
    set_variable(s, "$0", "");
  }
  if (go_on && key != plat::kKeyEsc) {
    if (slot.resume == 0) fatal(s, 23);  // no open loop to go back to
    l.file.seek(slot.resume);
    l.line = slot.do_line;
    return;
  }
  free_loop(l);
  // vars[0] is $0, the first predefined name. This comes after free_loop, so the loop is closed
  // even if the script continues after the failure.
  if (s.vars[0].value.empty()) on_failure(s);
}

void st_exit(Session& s) {
  std::string w = upper_word(s, 1);
  // EXIT IF goes on behind the ENDIF and EXIT DO behind the WHILE; EXIT with anything else, or
  // alone, stops the whole run and not just this script.
  if (w == "IF") {
    skip_block(s, false);
    return;
  }
  if (w != "DO") {
    s.stop = true;
    return;
  }
  Level& l = level(s);
  if (l.loops[l.loop_depth].resume == 0) {
    show_message(s, "Missing DO");
    fatal(s, 24);
  }
  // One above the loop's own index: in slot 0 it starts at 1, an inner DO makes it 2, the inner
  // WHILE 1, and the loop's own WHILE 0, which ends the search. That WHILE is read but not
  // executed, so $0 stays and no failure reaction runs.
  long counter = static_cast<long>(l.loop_depth) + 1;
  while (counter > static_cast<long>(l.loop_depth)) {
    ++l.line;
    s.current_line = l.line;
    if (!split_line(s, l)) {
      show_message(s, "Missing WHILE");
      fatal(s, 25);
    }
    std::string first = upper_word(s, 0);
    if (first == "DO") ++counter;
    if (first == "WHILE") --counter;
  }
  free_loop(l);
}

void st_end(Session& s) {
  // END alone finishes this script only, and a calling script goes on; END IF is the same as
  // ENDIF.
  if (upper_word(s, 1) == "IF")
    close_if(s);
  else
    level(s).ended = true;
}

// ----- other scripts -------------------------------------------------------------

void st_jump(Session& s) {
  // Replaces the script within the same Level, so there is no way back to the old one. The open
  // loops and IFs are dropped because their file positions belong to the old file, and the line
  // count restarts at 0 for run_script to raise to 1.
  Level& l = level(s);
  std::string name = expr_from(s, 1);
  require_file(s, name);
  l.file.close();
  if (l.file.open(name, plat::FileMode::kRead) != 0) fatal(s, 26);
  l.loops.assign(s.dialect->loop_slots, LoopSlot{});
  l.loop_depth = 0;
  l.if_depth = 0;
  l.line = 0;
  s.script_name = plat::upper(name);
}

// Runs the other script on a Level of its own, so its loops and IFs cannot disturb the caller's,
// while the variables are shared through the session. An EXIT inside it stops the caller too. The
// name and line number are put back so that later messages point at the calling script.
void st_call(Session& s) {
  std::string name = expr_from(s, 1);
  require_file(s, name);
  Level nested;
  if (nested.file.open(name, plat::FileMode::kRead) != 0) fatal(s, 27);
  std::string saved = s.script_name;
  s.script_name = plat::upper(name);
  run_script(s, nested);
  s.script_name = saved;
  nested.file.close();
  s.current_line = level(s).line;
}

void st_autoquit(Session& s) { s.autoquit = plat::upper(expr_from(s, after_optional_equals(s))); }

// ----- log, screen, keyboard ------------------------------------------------------

void st_log(Session& s) {
  // Without "=" the text becomes one log line, even while the copying of the screen is paused.
  if (word_at(s, 1) != "=") {
    log_line(s, expr_from(s, 1));
    return;
  }
  std::string value = expr_from(s, 2);
  // The first assignment names and opens the log, with "-1" standing for the default name. Later
  // ones do not open another file: 0 pauses the copying and other numbers resume it. The state
  // does not return to 0, which would mean no log at all.
  if (s.log_name.empty()) {
    s.log_name = plat::upper(value);
    if (s.log_name == "-1") s.log_name = "zm_run.log";
    if (s.log.open(s.log_name, plat::FileMode::kAppend) != 0) fatal(s, 28);
    s.log_state = 1;
    plat::LocalTime t = plat::local_time();
    char tm[16];
    std::snprintf(tm, sizeof tm, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    log_line(s, "LOGON: " + date_text(0, true) + " " + tm);
    return;
  }
  s.log_state = whole_number(value) == 0 ? -1 : 1;
}

void st_print(Session& s) {
  size_t i = 1;
  if (s.word_count <= 1) {
    show_message(s, "");
    return;
  }
  for (;;) {
    // Each item passes through show_message, so its own last ";" or "<" decides how it ends.
    show_message(s, eval_expr(s, &i));
    if (word_at(s, i).empty()) return;
    show_raw(s, " ");
  }
}

void st_ring(Session& s) {
  // The number of rings; at 1 it returns right after the bell, without the two-second pause. From
  // 0 or below, the count never meets 0 and the bell repeats until a key is pressed.
  long n = whole_number(expr_from(s, after_optional_equals(s)));
  for (;;) {
    --n;
    // The burst: five pairs of one-tick tones; here the terminal bell and
    // the same length of time.
    plat::con_putc('\a');
    plat::con_flush();
    plat::sleep_ms(static_cast<int>(10 * 1000 / plat::kTicksPerSecond));
    bool key = false;
    int64_t until = plat::monotonic_ms() + 2000;
    while (n != 0 && plat::monotonic_ms() < until) {
      if (plat::key_take() >= 0) {
        key = true;
        break;
      }
      plat::wait_input(-1, 50);
    }
    if (key || n == 0) return;
  }
}

void st_maxwait(Session& s) { s.maxwait = whole_number(expr_from(s, after_optional_equals(s))); }

// ----- sums ------------------------------------------------------------------------

bool time_shape(const std::string& t, bool sixth) {
  // Looks only at the places of the colons, not at the digits: "12:34:56" passes either way,
  // "12:34" only when `sixth` is false.
  return t.size() >= 3 && t[2] == ':' && (!sixth || (t.size() >= 6 && t[5] == ':'));
}

void st_add(Session& s) {
  // The first word serves twice: its value is the first summand, and its name, taken further down,
  // receives the sum.
  size_t i = 1;
  std::string a = eval_expr(s, &i);
  std::string b = eval_expr(s, &i);
  Level& l = level(s);
  std::string result;
  if (time_shape(a, true) && time_shape(b, true)) {
    // Carries run from seconds to hours, and the day wraps: 23:59:50 plus 00:00:15 gives 65
    // seconds, so 5 and carry 1, then 60 minutes, so 0 and carry 1, then hour 24, so 0:
    // "00:00:05".
    long sec = static_cast<long>(numeric_value(a.substr(6)) + numeric_value(b.substr(6)));
    long carry = sec > 59 ? 1 : 0;
    sec %= 60;
    long min = static_cast<long>(numeric_value(a.substr(3, 2))) + carry +
               static_cast<long>(numeric_value(b.substr(3, 2)));
    carry = min > 59 ? 1 : 0;
    min %= 60;
    long hour = static_cast<long>(numeric_value(a.substr(0, 2))) + carry +
                static_cast<long>(numeric_value(b.substr(0, 2)));
    hour %= 24;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", hour, min, sec);
    result = buf;
  } else if (time_shape(a, false) && time_shape(b, false)) {
    result = l.last_add;
  } else {
    result = plain_number(numeric_value(a) + numeric_value(b));
  }
  l.last_add = result;
  std::string name = expand_subscript(s, upper_word(s, 1));
  if (!set_variable(s, name, result)) {
    show_message(s, "Too Many variables!");
    fatal(s, 29);
  }
}

// ----- environment and programs -----------------------------------------------------

void st_setenv(Session& s) {
  size_t i = 1;
  std::string name = eval_expr(s, &i);
  ++i;  // the "="
  std::string value = eval_expr(s, &i);
  plat::env_set(name, value);
}

void st_shell(Session& s) {
  std::string command = expr_from(s, 1);
  child_screen_placement(s);
  // The child's return code is dropped here; EXEC is the statement that keeps it in s.exit_code.
  int code = 0;
  plat::run_shell(command, &code);
}

}  // namespace

// Runs a program with its arguments (the text after the first blank, split
// at blanks); the result is its DOS return code.
long exec_program(Session& s, const std::string& text) {
  size_t blank = text.find(' ');
  std::string program = text.substr(0, blank);
  std::vector<std::string> args;
  if (blank != std::string::npos) {
    std::string rest = text.substr(blank);
    size_t p = 0;
    // Runs of blanks count as one separator and quotes have no meaning, so an argument cannot
    // contain a blank. After the last word p is npos, from where the next search finds nothing and
    // the loop ends.
    while ((p = rest.find_first_not_of(' ', p)) != std::string::npos) {
      size_t e = rest.find(' ', p);
      args.push_back(rest.substr(p, e == std::string::npos ? std::string::npos : e - p));
      p = e;
    }
  }
  int code = 0;
  if (plat::run_program(program, args, &code) != plat::RunStatus::kRan) {
    show_message(s, "File not found");
    fatal(s, 30);
  }
  return code;
}

namespace {

void st_exec(Session& s) {
  std::string text = expr_from(s, 1);
  child_screen_placement(s);
  s.exit_code = exec_program(s, text);
}

// ----- files -------------------------------------------------------------------------

void st_modify(Session& s) {
  size_t i = 1;
  std::string file = eval_expr(s, &i);
  std::string key = eval_expr(s, &i);
  std::string value = eval_expr(s, &i);
  require_file(s, file);
  plat::ByteFile in;
  if (in.open(file, plat::FileMode::kRead) != 0) fatal(s, 31);
  plat::ByteFile& out = s.out_file;
  // The changed copy is written beside the original, which stays as it was if a step before the
  // rename fails.
  if (out.open("zm_tmp.~~~", plat::FileMode::kWrite) != 0) fatal(s, 32);
  bool changed = false;
  std::string line;
  while (read_script_line(in, &line)) {
    // Only the first line containing the key is changed; later ones are copied as they are.
    size_t at = changed ? std::string::npos : line.find(key);
    if (at != std::string::npos) {
      // The value overwrites the columns right behind the key, and the line grows only when it is
      // too short. "PORT=1234 # x" with key "PORT=" and value "25" becomes "PORT=2534 # x" first;
      // the loop below then blanks the old "34" up to the blank, so the remark keeps its column.
      size_t end = at + key.size() + value.size();
      if (line.size() < end) line.resize(end, ' ');
      line.replace(at + key.size(), value.size(), value);
      for (size_t k = end; k < line.size() && line[k] != ' ' && line[k] != '#'; ++k) line[k] = ' ';
      changed = true;
    }
    if (out.write(line + "\r\n") != 0) fatal(s, 33);
  }
  in.close();
  // The data is forced out and the file closed before the rename, so that a half-written file
  // cannot take the old one's place.
  if (out.sync() != 0 || out.close() != 0) fatal(s, 34);
  // The new file takes the old one's place in one step.
  if (plat::rename_file("zm_tmp.~~~", file) != 0) fatal(s, 35);
  // A missing key is no failure: the file has been rewritten with its lines unchanged and the
  // script goes on.
  if (!changed) show_message(s, "Warning: '" + key + "' not found in " + file);
}

void write_items(Session& s, plat::FileMode mode) {
  size_t i = 1;
  std::string file = eval_expr(s, &i);
  plat::ByteFile& out = s.out_file;
  if (out.open(file, mode) != 0) fatal(s, 36);
  while (!word_at(s, i).empty()) {
    std::string item = eval_expr(s, &i);
    std::string text;
    // Tested before the rule for a final ";", which would otherwise write a lone ";" without a
    // line end. An item such as "abc;" is written as "abc", and the next item joins it on the same
    // line.
    if (item == ";;")
      text = ";\r\n";
    else if (!item.empty() && item.back() == ';')
      text = item.substr(0, item.size() - 1);
    else
      text = item + "\r\n";
    if (out.write(text) != 0) fatal(s, 37);
  }
  if (out.close() != 0) fatal(s, 38);
}

void st_makefile(Session& s) { write_items(s, plat::FileMode::kWrite); }
void st_appendfile(Session& s) { write_items(s, plat::FileMode::kAppend); }

}  // namespace

// Statements of later parts of the kit that this build does not carry:
// they stop the run through the Break path with a message naming them.
Statement not_available(const std::string& keyword) {
  // The keyword is captured by value, because the function stays in the dialect long after the
  // argument is gone. A script may contain such a statement; the run breaks only when it is
  // executed.
  return [keyword](Session& s) {
    show_message(s, keyword + ": not available (no modem or packet driver support)");
    fatal(s, 40);
  };
}

void add_opentcp(Dialect& d);
void add_dollar_words(Dialect& d);

const Dialect& runner_dialect() {
  // Built on the first call and kept until the process ends, so the pointer a session holds to it
  // stays valid.
  static Dialect d = [] {
    Dialect r;
    // The order matters: run_session copies the names into the variable slots by index, and
    // st_while reads slot 0 as $0. New names belong behind it.
    r.predefined = {"$0",     "ON",       "OFF",         "$VEC",   "$PORT",    "$IRQ",
                    "$BAUD",  "$TODAY",   "$TIME",       "$DATE",  "$INPUT",   "$INKEY",
                    "$CARRIER", "$FILE",  "$ERRORLEVEL", "$EXEDIR", "$ENTRY",  "$ISPKTDRVR",
                    "$CFGDIR", "$INSTRING", "$LEFT",     "$RIGHT", "$NEXTFILE"};
    r.statements = {
        {"IF", st_if},         {"ELSE", st_else},       {"ELSEIF", st_else},
        {"ENDIF", close_if},   {"END", st_end},         {"EXIT", st_exit},
        {"DO", st_do},         {"WHILE", st_while},     {"JUMP", st_jump},
        {"CALL", st_call},     {"AUTOQUIT", st_autoquit}, {"LOG", st_log},
        {"PRINT", st_print},   {"RING", st_ring},       {"MAXWAIT", st_maxwait},
        {"ADD", st_add},       {"SETENV", st_setenv},   {"SHELL", st_shell},
        {"EXEC", st_exec},     {"MODIFY", st_modify},   {"MAKEFILE", st_makefile},
        {"APPENDFILE", st_appendfile},
    };
    // These keywords need entries of their own; without one, run_script would try the line as an
    // assignment.
    for (const char* k : {"HANGUP", "ECHO", "$DTR", "OPENCOM", "SEND", "WAIT", "CLOSECOM",
                          "TERMINAL", "COUNTDOWN", "SHOWINT", "OPENSLIP", "CLOSESLIP"})
      r.statements[k] = not_available(k);
    add_opentcp(r);
    add_dollar_words(r);
    return r;
  }();
  return d;
}

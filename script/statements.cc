// The statements of the script language.
#include "script/statements.h"

#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/text.h"
#include "script/child.h"
#include "script/eval.h"
#include "script/frame.h"
#include "script/session_log.h"
#include "script/splitter.h"
#include "script/values.h"
#include "spool/config.h"

namespace {

constexpr int kRingPauseMs = 2000;
constexpr const char* kModifyTemp = "zm_tmp.~~~";
// CALL levels at the most: far below what the stack and the open files
// allow, far above what a dial-up script needs.
constexpr size_t kMaxCallDepth = 64;

Level& level(Session& s) { return *s.levels.back(); }

std::string text_from(Session& s, size_t i) { return eval_text(s, &i); }
std::string operand_from(Session& s, size_t i) { return eval_operand(s, &i); }

// The next line of the running level, counted; false at the end of the
// file (after `missing` and the Break path) or after the Break path.
bool next_line(Session& s, Level& l, const char* missing, int diag) {
  ++l.line;
  s.current_line = l.line;
  if (split_next_line(s, l)) return true;
  if (!s.broken) {
    show_message(s, missing);
    fatal(s, diag);
  }
  return false;
}

void skip_block(Session& s, bool find_else) {
  Level& l = level(s);
  long start = l.if_depth, counter = start;
  for (;;) {
    if (!next_line(s, l, "Missing ENDIF", 20)) return;
    std::string w = upper_word(s, 0);
    if (w == "IF") ++counter;
    if (w == "ENDIF" || (w == "END" && upper_word(s, 1) == "IF")) --counter;
    if (find_else && counter == start && (w == "ELSE" || w == "ELSEIF")) {
      ++l.if_depth;
      return;
    }
    if (counter < start) {
      if (!find_else && l.if_depth > 0) --l.if_depth;
      return;
    }
  }
}

void free_loop(Level& l) {
  l.loops[l.loop_depth].resume = 0;
  if (l.loop_depth > 0) --l.loop_depth;
}

// A failed file operation: one line naming the file and the cause, on the
// screen and in the log, then the Break path.
void file_failure(Session& s, const std::string& what, const std::string& file, int error, int diag) {
  show_message(s, what + " " + file + ": " + plat::dos_error_text(error));
  fatal(s, diag);
}

// MAKEFILE and APPENDFILE. The new file takes the old one's place in one
// rename, and a failed append is cut back to the old end, so a full disk
// never leaves the file shorter or torn.
void write_items(Session& s, bool append) {
  size_t i = 1;
  std::string file;
  if (s.dialect->file_name_as_written)
    file = word_at(s, i++);
  else
    file = eval_operand(s, &i);
  if (s.broken) return;
  std::string text;
  while (!word_at(s, i).empty()) {
    std::string item = eval_operand(s, &i);
    if (s.broken) return;
    if (item == ";;")
      text += ";\r\n";
    else if (!item.empty() && item.back() == ';')
      text += item.substr(0, item.size() - 1);
    else
      text += item + "\r\n";
  }
  if (!append) {
    plat::NewFile mode = cfg_holds_secret(text) ? plat::NewFile::kPrivate : plat::NewFile::kUsual;
    if (int e = plat::replace_file(file, text, "", mode)) file_failure(s, "Cannot write", file, e, 37);
    return;
  }
  plat::ByteFile& out = s.out_file;
  if (int e = out.open(file, plat::FileMode::kAppend)) return file_failure(s, "Cannot open", file, e, 36);
  int64_t old_end = out.length();
  int e = out.write(text);
  if (e == 0) e = out.flush();
  if (e != 0 && old_end >= 0) out.set_length(old_end);
  int closed = out.close();
  if (e == 0) e = closed;
  if (e != 0) file_failure(s, "Cannot write", file, e, 38);
}

}  // namespace

size_t setting_index(Session& s) {
  if (word_at(s, 1) == "=") return 2;
  if (!s.dialect->setting_needs_equals) return 1;
  fatal(s, 19);
  return 0;
}

// ----- blocks ------------------------------------------------------------------

void st_if(Session& s) {
  bool holds = eval_condition(s, 1);
  if (s.broken) return;
  if (holds)
    ++level(s).if_depth;
  else
    skip_block(s, true);
}

void st_else(Session& s) { skip_block(s, false); }

void st_endif(Session& s) {
  if (--level(s).if_depth < 0) {
    show_message(s, "Missing IF");
    fatal(s, 21);
  }
}

void st_end(Session& s) {
  if (upper_word(s, 1) == "IF")
    st_endif(s);
  else
    level(s).ended = true;
}

// ----- loops -------------------------------------------------------------------

void st_do(Session& s) {
  Level& l = level(s);
  long count = s.word_count > 1 ? whole_number(operand_from(s, 1)) : 0;
  if (s.broken) return;
  if (l.loops[l.loop_depth].resume != 0) {
    if (++l.loop_depth >= l.loops.size()) return fatal(s, 22);
  }
  LoopSlot& slot = l.loops[l.loop_depth];
  slot.remaining = count;
  slot.resume = l.file.tell();
  slot.do_line = l.line;
}

void st_while(Session& s) {
  Level& l = level(s);
  int key = plat::key_take();
  LoopSlot& slot = l.loops[l.loop_depth];
  long c = slot.remaining;
  if (c > 0) slot.remaining = c - 1;
  bool go_on = true;
  if (!word_at(s, 1).empty()) {
    bool holds = eval_condition(s, 1);
    if (s.broken) return;
    if (!holds) {
      go_on = false;
      set_variable(s, "$0", "OK");
      c = 0;
    }
  }
  if (c == 1) {
    go_on = false;
    set_variable(s, "$0", "");
  }
  if (go_on && key != plat::kKeyEsc) {
    if (slot.resume == 0) return fatal(s, 23);  // no open loop to go back to
    l.file.seek(slot.resume);
    l.line = slot.do_line;
    return;
  }
  free_loop(l);
  if (s.vars[0].value.empty()) on_failure(s);
}

void st_exit(Session& s) {
  std::string w = upper_word(s, 1);
  if (w == "IF") {
    skip_block(s, false);
    return;
  }
  if (w != "DO") {
    // EXIT n: the run ends with exit code n (0 to 255), so that a script
    // run by cron can say how it went; EXIT alone keeps the designed codes.
    if (!word_at(s, 1).empty()) {
      size_t i = 1;
      std::string code = eval_text(s, &i);
      if (s.broken) return;
      std::string digits = plat::trim(code);
      long n = whole_number(digits);
      if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos ||
          n > 255) {
        show_message(s, "EXIT " + code + ": the exit code must be a number from 0 to 255");
        return fatal(s, 26);
      }
      s.exit_with = static_cast<int>(n);
    }
    s.stop = true;
    return;
  }
  Level& l = level(s);
  if (l.loops[l.loop_depth].resume == 0) {
    show_message(s, "Missing DO");
    return fatal(s, 24);
  }
  long counter = static_cast<long>(l.loop_depth) + 1;
  while (counter > static_cast<long>(l.loop_depth)) {
    if (!next_line(s, l, "Missing WHILE", 25)) return;
    std::string first = upper_word(s, 0);
    if (first == "DO") ++counter;
    if (first == "WHILE") --counter;
  }
  free_loop(l);
}

// ----- other scripts -------------------------------------------------------------

void st_jump(Session& s) {
  Level& l = level(s);
  std::string name = text_from(s, 1);
  if (s.broken || !require_file(s, name)) return;
  l.file.close();
  if (l.file.open(name, plat::FileMode::kRead) != 0) return fatal(s, 26);
  l.loops.assign(s.dialect->loop_slots, LoopSlot{});
  l.loop_depth = 0;
  l.if_depth = 0;
  l.line = 0;
  s.script_name = name;
}

void st_call(Session& s) {
  std::string name = text_from(s, 1);
  if (s.broken || !require_file(s, name)) return;
  if (s.levels.size() >= kMaxCallDepth) {
    show_message(s, "CALL " + name + ": scripts nested more than " + std::to_string(kMaxCallDepth) +
                        " levels deep");
    return fatal(s, 27);
  }
  Level nested;
  if (nested.file.open(name, plat::FileMode::kRead) != 0) return fatal(s, 27);
  std::string saved = s.script_name;
  s.script_name = name;
  run_script(s, nested);
  if (s.broken) return;  // the Break message named the script it ran in
  s.script_name = saved;
  nested.file.close();
  s.current_line = level(s).line;
}

void st_autoquit(Session& s) {
  size_t i = setting_index(s);
  if (s.broken) return;
  std::string value = text_from(s, i);
  // Kept as written: "-1" and "0" have no case, and a failure script is
  // named in messages as the script wrote it.
  if (!s.broken) s.autoquit = value;
}

// ----- log, screen, keyboard ------------------------------------------------------

void st_log(Session& s) {
  if (word_at(s, 1) != "=") {
    std::string text = text_from(s, 1);
    if (!s.broken) log_line(s, text);
    return;
  }
  std::string value = text_from(s, 2);
  if (s.broken) return;
  if (s.log_name.empty()) {
    s.log_name = plat::upper(value);
    if (s.log_name == "-1") s.log_name = s.dialect->log_file;
    if (s.log.open(s.log_name, plat::FileMode::kAppend) != 0) return fatal(s, 28);
    s.log_state = 1;
    ClockStamp now = clock_stamp();
    log_line(s, "LOGON: " + now.date + " " + now.time);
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
    std::string text = eval_text(s, &i);
    if (s.broken) return;
    show_message(s, text);
    if (word_at(s, i).empty()) return;
    show_raw(s, " ");
  }
}

void st_ring(Session& s) {
  long n = whole_number(operand_from(s, word_at(s, 1) == "=" ? 2 : 1));
  if (s.broken) return;
  for (;;) {
    --n;
    // The burst: five pairs of one-tick tones; here the terminal bell and
    // the same length of time.
    plat::con_putc('\a');
    plat::con_flush();
    plat::sleep_ms(static_cast<int>(10 * 1000 / plat::kTicksPerSecond));
    if (n == 0) return;
    int64_t until = plat::monotonic_ms() + kRingPauseMs;
    if (plat::key_wait(kRingPauseMs) >= 0) return;
    // No key can come any more: the pause is still kept.
    int64_t rest = until - plat::monotonic_ms();
    if (rest > 0) plat::sleep_ms(static_cast<int>(rest));
  }
}

void st_maxwait(Session& s) {
  size_t i = setting_index(s);
  if (s.broken) return;
  long seconds = whole_number(operand_from(s, i));
  if (!s.broken) s.maxwait = seconds;
}

// ----- sums ------------------------------------------------------------------------

void st_add(Session& s) {
  size_t i = 1;
  std::string a = eval_operand(s, &i);
  std::string b = eval_operand(s, &i);
  if (s.broken) return;
  Level& l = level(s);
  l.last_add = add_values(a, b, l.last_add);
  std::string name = expand_subscript(s, upper_word(s, 1));
  if (s.broken) return;
  if (!set_variable(s, name, l.last_add)) {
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
  if (!s.broken) plat::env_set(name, value);
}

namespace {

// A command to run; "" after the Break path for an empty one where the
// dialect has that rule.
std::string command_text(Session& s) {
  std::string command = text_from(s, 1);
  if (!s.broken && command.empty() && s.dialect->empty_command_breaks) fatal(s, 39);
  return command;
}

}  // namespace

namespace {

// A child the user stopped with Ctrl-C (typed while it ran, or its end by
// the interrupt signal) ends the session through the Break path, with the
// line hung up: Ctrl-C means stop, not the next client.
bool stopped_by_ctrl_c(Session& s, int code, const std::string& label, const std::string& text) {
  if ((code >> 8) != 1 && !plat::child_ctrl_c_typed()) return false;
  show_message(s, label + " " + text + ": stopped by Ctrl-C; the session ends");
  s.autoquit = "-1";  // the Break hangs up
  fatal(s, 32);
  return true;
}

}  // namespace

void st_shell(Session& s) {
  std::string command = command_text(s);
  if (s.broken) return;
  child_screen_placement(s);
  int code = 0;
  if (run_child_shell(s, "SHELL", command, command, &code) == plat::RunStatus::kRan)
    stopped_by_ctrl_c(s, code, "SHELL", command);
}

long exec_program(Session& s, const std::string& text, const std::string& label) {
  size_t blank = text.find(' ');
  std::string program = text.substr(0, blank);
  std::vector<std::string> args;
  if (blank != std::string::npos) {
    std::string rest = text.substr(blank);
    size_t p = 0;
    while ((p = rest.find_first_not_of(' ', p)) != std::string::npos) {
      size_t e = rest.find(' ', p);
      args.push_back(rest.substr(p, e == std::string::npos ? std::string::npos : e - p));
      p = e;
    }
  }
  int code = 0;
  if (run_child_program(s, label, text, program, args, &code) != plat::RunStatus::kRan) {
    show_message(s, "File not found");
    fatal(s, 30);
    return 0;
  }
  if (stopped_by_ctrl_c(s, code, label, text)) return 0;
  return code;
}

void st_exec(Session& s) {
  std::string text = command_text(s);
  if (s.broken) return;
  child_screen_placement(s);
  long code = exec_program(s, text, "EXEC");
  if (!s.broken) s.exit_code = code;
}

// ----- files -------------------------------------------------------------------------

void st_modify(Session& s) {
  size_t i = 1;
  std::string file = eval_operand(s, &i);
  std::string key = eval_operand(s, &i);
  std::string value = eval_text(s, &i);
  if (s.broken || !require_file(s, file)) return;
  std::FILE* in = plat::open_text(file);
  if (!in) return file_failure(s, "Cannot read", file, plat::kDosAccessDenied, 31);
  bool changed = false;
  std::string text, line;
  // Every line whole, however long, the last one without a line feed too.
  while (plat::read_text_line(in, &line)) {
    size_t at = changed ? std::string::npos : line.find(key);
    if (at != std::string::npos) {
      size_t end = at + key.size() + value.size();
      if (line.size() < end) line.resize(end, ' ');
      line.replace(at + key.size(), value.size(), value);
      for (size_t k = end; k < line.size() && line[k] != ' ' && line[k] != '#'; ++k) line[k] = ' ';
      changed = true;
    }
    text += line + "\r\n";
  }
  std::fclose(in);
  // The new file takes the old one's place in one step; a failure leaves
  // the old file and no temporary file.
  if (int e = plat::replace_file(file, text, kModifyTemp))
    return file_failure(s, "Cannot write", file, e, 33);
  if (!changed) show_message(s, "Warning: '" + key + "' not found in " + file);
}

void st_makefile(Session& s) { write_items(s, false); }
void st_appendfile(Session& s) { write_items(s, true); }

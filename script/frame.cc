// The frame of a run: screen and log output, the failure reaction, the
// Break path, the statement loop and the end of the run.
//
// How the Break path unwinds: `fatal` does everything the Break shows and
// writes at the moment of the error (the Break line, the files closed, the
// bell and the message), then sets `Session::broken`. It returns like any
// other call, and the interpreter's result style does the rest: every loop
// (the statement loop of each level, block skipping, expressions and
// conditions, item lists, key reads) tests the flag and ends, and every
// caller returns at once after a call that may have broken the run. Once
// the flag is set, the screen and the log take nothing more and a second
// `fatal` does nothing, so a caller that still finishes its line cannot add
// output. `end_run` then turns the flag into the exit code that `main`
// returns. No exception is used: statements of a runner (OPENTCP) and its
// start-up call `fatal` from outside this folder, and one error style holds
// across both.
#include "script/frame.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/names.h"
#include "platform/text.h"
#include "script/eval.h"
#include "script/session_log.h"
#include "script/splitter.h"
#include "script/values.h"

namespace {

// Closes every open file of the run (the log stays for the end).
void close_files(Session& s) {
  for (Level* l : s.levels) l->file.close();
  s.out_file.close();
}

// Children and output of their own move the cursor behind the screen
// layer's back: the size and position are taken from the terminal again.
void sync_cursor() { plat::con_sync(); }

bool carrier(Session& s) { return s.dialect->carrier && s.dialect->carrier(s); }

}  // namespace

ClockStamp clock_stamp() {
  plat::LocalTime t = plat::local_time();
  return ClockStamp{date_text(t, 0, true), time_text(t, 0)};
}

void show_raw(Session& s, const std::string& text) {
  if (s.broken) return;
  for (char c : text) {
    sys_putc(static_cast<unsigned char>(c));
    log_stream_byte(s, c);
  }
}

void show_message(Session& s, const std::string& text) {
  if (s.broken) return;
  if (!text.empty() && text.back() == ';') {
    show_raw(s, text.substr(0, text.size() - 1));
  } else if (!text.empty() && text.back() == '<') {
    // Written over by the next output: plain output keeps it as a count.
    std::string shown = text.substr(0, text.size() - 1);
    if (plat::con_is_terminal()) {
      plat::ConMark back = plat::con_mark();
      show_raw(s, shown);
      plat::con_back_to(back);
    } else {
      for (char c : shown) log_stream_byte(s, c);
      plat::con_counter(plat::con_col(), shown, true);
    }
  } else {
    show_raw(s, text + "\r\n");
  }
  plat::con_flush();
}

bool require_file(Session& s, const std::string& name) {
  if (plat::file_exists(name)) return true;
  show_raw(s, "'" + name + "' not found in " + plat::directory_looked_in(name) + "!\r");
  fatal(s, 1);
  return false;
}

bool on_failure(Session& s) {
  if (s.autoquit == "-1") {
    s.stop = true;
    if (s.dialect->hang_up) s.dialect->hang_up(s);
    return true;
  }
  if (s.autoquit == "0") return false;
  if (!require_file(s, s.autoquit)) return true;
  Level level;
  if (level.file.open(s.autoquit, plat::FileMode::kRead) != 0) {
    fatal(s, 2);
    return true;
  }
  run_script(s, level);
  level.file.close();
  s.stop = true;
  return true;
}

void child_screen_placement(Session&) {
  sync_cursor();
  if (plat::con_is_terminal()) {
    plat::con_goto(0, plat::con_rows() - 1);
    plat::con_set_cursor_shape(6, 7);
  } else if (plat::con_col() > 0) {
    plat::con_puts("\n");
  }
  plat::con_flush();
}

void fatal(Session& s, int diag) {
  if (s.broken) return;
  if (s.log_state != 0) {
    s.log_state = 1;
    // What the screen showed comes before the Break line, on a line of its
    // own (a message ended by a carriage return alone would glue them).
    if (!s.log_buffer.empty() && s.log_buffer.back() != '\n') s.log_buffer += "\r\n";
    log_flush_stream(s);
    ClockStamp now = clock_stamp();
    std::string line = "Break in Line " + number_text(s.current_line) + " at " + now.date;
    line.append(14 - line.size() % 14, ' ');
    log_line(s, line + now.time);
  }
  close_files(s);
  if (s.dialect->end_cleanup) s.dialect->end_cleanup(s);
  // Quiet (-q): what led to the Break, and the Break, reach the screen.
  plat::con_show_recent();
  plat::ConLoud loud;
  show_message(s, "\a");
  show_message(s, "Break in \"" + s.script_name + "\" Line" + number_text(s.current_line) + "/" +
                      number_text(diag));
  if (s.dialect->hang_up && s.autoquit != "0") s.dialect->hang_up(s);
  s.broken = true;
}

void run_script(Session& s, Level& level) {
  level.loops.assign(s.dialect->loop_slots, LoopSlot{});
  s.levels.push_back(&level);
  while (!s.stop && !s.broken && !level.ended && !level.file.at_end()) {
    ++level.line;
    s.current_line = level.line;
    if (!split_next_line(s, level)) break;
    if (s.word_count == 0) continue;
    const Statement* st = find_statement(*s.dialect, upper_word(s, 0));
    if (st) {
      (*st)(s);
    } else if (!assign_variable(s, 0)) {
      fatal(s, 3);
    }
  }
  if (!s.levels.empty() && s.levels.back() == &level) s.levels.pop_back();
}

int end_run(Session& s) {
  if (!s.broken) {
    if (s.log_state != 0) {
      s.log_state = 1;
      log_flush_stream(s);
      ClockStamp now = clock_stamp();
      log_line(s, "QUIT: " + now.date + " " + now.time);
    }
    close_files(s);
    if (s.dialect->end_cleanup) s.dialect->end_cleanup(s);
  }
  bool line_up = carrier(s);
  const ExitCodes& codes = s.dialect->exit_codes;
  int code = s.broken ? (line_up ? codes.break_carrier : codes.broken)
                      : (line_up ? codes.normal_carrier : codes.normal);
  if (!s.broken && s.exit_with >= 0) code = s.exit_with;
  log_flush_stream(s);
  s.log.close();
  sys_chdir(s.start_dir);
  sync_cursor();
  plat::con_summary(s.dialect->program + ": " + s.script_name + (s.broken ? " stopped at the Break" : " ended") +
                    "; exit code " + std::to_string(code) +
                    (s.log_name.empty() ? "" : " (the log: " + plat::lower(s.log_name) + ")"));
  return code;
}

// The runner's frame: start-up, the statement loop, screen and log output,
// the failure reaction, the Break path and the end of the run.
#include <cstdio>
#include <cstdlib>

#include "platform/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/names.h"
#include "runner/interp.h"

namespace {

// Carries one script run from start-up to process exit. run_session fixes the directories, fills
// the variable table and hands the first file to run_script, which gives each line's keyword to
// the dialect or tries the line as an assignment. Screen text goes out through show_raw, which
// also copies it into the log stream. The normal end and the Break path in fatal both finish in
// end_process, so neither returns to its caller.
std::string time_text() {
  plat::LocalTime t = plat::local_time();
  return plat::two_digits(t.hour) + ":" + plat::two_digits(t.minute) + ":" + plat::two_digits(t.second);
}

// Closes every open file of the run (the log stays for the caller).
void close_files(Session& s) {
  // The levels live on the stack of their callers, and std::exit does not destroy automatic
  // objects, so the files are closed here by hand.
  for (Level* l : s.levels) l->file.close();
  s.out_file.close();
}

void sync_cursor() { plat::con_flush(); }

[[noreturn]] void end_process(Session& s, int code) {
  // Buffered screen text must reach the log before it is closed, and it does so only while
  // log_state is above 0; both callers therefore raise a paused log to 1 first.
  log_flush_stream(s);
  s.log.close();
  sys_chdir(s.start_dir);
  sync_cursor();
  plat::con_flush();
  std::exit(code);
}

}  // namespace

void log_stream_byte(Session& s, char c) {
  // log_state is 0 with no log, 1 while screen bytes are copied and -1 while copying is paused;
  // log_line still writes at -1. The buffer goes out once it passes 256 bytes.
  if (s.log_state <= 0) return;
  s.log_buffer += c;
  if (s.log_buffer.size() > 256) log_flush_stream(s);
}

void log_flush_stream(Session& s) {
  if (s.log_state <= 0 || s.log_buffer.empty()) return;
  s.log.write(s.log_buffer);
  s.log.flush();
  s.log_buffer.clear();
}

void log_line(Session& s, const std::string& line) {
  if (s.log_state == 0) return;
  // Goes straight to the file, past log_buffer. A caller that needs earlier screen text ahead of
  // this line calls log_flush_stream first, as fatal does.
  s.log.write(line + "\r\n");
  s.log.flush();
}

void show_raw(Session& s, const std::string& text) {
  for (char c : text) {
    sys_putc(static_cast<unsigned char>(c));
    log_stream_byte(s, c);
  }
}

void show_message(Session& s, const std::string& text) {
  // The last character steers the cursor and is not shown: ";" leaves it behind the text, "<" puts
  // it back where the text began so that the next message overwrites it. Without either, a line
  // end follows; empty text gives just the line end.
  if (!text.empty() && text.back() == ';') {
    show_raw(s, text.substr(0, text.size() - 1));
  } else if (!text.empty() && text.back() == '<') {
    int col = plat::con_col(), row = plat::con_row();
    show_raw(s, text.substr(0, text.size() - 1));
    plat::con_goto(col, row);
  } else {
    show_raw(s, text + "\r\n");
  }
  plat::con_flush();
}

void require_file(Session& s, const std::string& name) {
  if (plat::file_exists(name)) return;
  show_raw(s, "'" + name + "' not found!\r");
  fatal(s, 1);
}

void hang_up(Session&) {
  // No modem port is set in this build: there is no line to drop.
}

bool on_failure(Session& s) {
  // autoquit "-1" stops the run, "0" lets the script go on after the failure, and other text names
  // a script that runs as the reaction, after which the run stops too. True means the run is
  // stopping.
  if (s.autoquit == "-1") {
    s.stop = true;
    hang_up(s);
    return true;
  }
  if (s.autoquit == "0") return false;
  require_file(s, s.autoquit);
  Level level;
  if (level.file.open(s.autoquit, plat::FileMode::kRead) != 0) fatal(s, 2);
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
    // Output that is not a terminal gets a line end only when a line is begun, so the child starts
    // in column 0 without an extra blank line.
    plat::con_puts("\n");
  }
  plat::con_flush();
}

void fatal(Session& s, int diag) {
  if (s.log_state != 0) {
    // A paused log is switched on again, since log_flush_stream and the copying of the messages
    // below need a state above 0.
    s.log_state = 1;
    log_flush_stream(s);  // what the screen showed comes before the Break line
    std::string line = "Break in Line " + number_text(s.current_line) + " at " + date_text(0, true);
    // Pads to the next multiple of 14, by at least one blank: 30 characters get 12 more, 28 get a
    // full 14.
    line.append(14 - line.size() % 14, ' ');
    log_line(s, line + time_text());
  }
  close_files(s);
  show_message(s, "\a");
  show_message(s, "Break in \"" + s.script_name + "\" Line" + number_text(s.current_line) + "/" +
                      number_text(diag));
  // No modem port is ever set here: the carrier counts as absent.
  end_process(s, 3);
}

void run_script(Session& s, Level& level) {
  // The caller owns `level` and must keep it alive until this returns, because s.levels holds its
  // address. Loop slots start empty for each script.
  level.loops.assign(s.dialect->loop_slots, LoopSlot{});
  s.levels.push_back(&level);
  // s.stop ends all nested levels, level.ended just this one. The file is looked at afresh on each
  // pass, so a JUMP that reopens it carries on in this same loop.
  while (!s.stop && !level.ended && !level.file.at_end()) {
    ++level.line;
    s.current_line = level.line;
    if (!split_line(s, level)) break;
    if (s.word_count == 0) continue;
    std::string keyword = upper_word(s, 0);
    auto st = s.dialect->statements.find(keyword);
    if (st != s.dialect->statements.end()) {
      st->second(s);
    } else if (!assign_variable(s, 0)) {
      fatal(s, 3);
    }
  }
  if (!s.levels.empty() && s.levels.back() == &level) s.levels.pop_back();
}

int run_session(const std::string& command_line) {
  Session s;
  s.dialect = &runner_dialect();
  sys_curdir(&s.start_dir);
  std::string self;
  sys_self_path(&self);
  s.program_dir = self.substr(0, self.rfind('/'));
  // A command line of blanks alone gives an empty argument, and with it the default script.
  std::string arg = command_line.substr(command_line.find_first_not_of(' ') == std::string::npos
                                            ? command_line.size()
                                            : command_line.find_first_not_of(' '));
  s.script_path = plat::normalize_name(arg.empty() ? "zm_run.cfg" : arg);
  // Taken before the default name is added, which stays valid as that name has no slash:
  // "/kit/jobs/" gives the directory "/kit/jobs" and, further down, the base "zm_run.cfg".
  size_t slash = s.script_path.rfind('/');
  s.script_dir = slash == std::string::npos ? "" : s.script_path.substr(0, slash);
  if (slash == 0) s.script_dir = "/";
  if (!s.script_path.empty() && s.script_path.back() == '/') s.script_path += "zm_run.cfg";
  if (s.script_dir.empty()) s.script_dir = s.program_dir;
  // The name as the messages show it; the path keeps its case for the system.
  s.script_name = plat::upper(arg.empty() ? "zm_run.cfg" : arg);
  if (!s.script_name.empty() && s.script_name.back() == '\\') s.script_name += "ZM_RUN.CFG";
  // Relative to the script's directory from here on.
  std::string base = s.script_path.substr(slash == std::string::npos ? 0 : slash + 1);

  s.vars.assign(s.dialect->variable_slots, Variable{});
  if (sys_chdir(s.script_dir) != 0) {
    show_message(s, s.script_dir + "  Path not found!");
    fatal(s, 4);
  }
  std::string cfgdir;
  // Read back after the change of directory, so $CFGDIR is the directory the script really runs
  // in. The spool directory is relative and depends on that change as well.
  sys_curdir(&cfgdir);
  if (!plat::dir_exists("spool") && plat::make_dir("spool") != 0) fatal(s, 5);
  s.script_path = base;
  require_file(s, base);
  // Fills the slots in the order of the dialect's list, which makes vars[0] the variable $0;
  // st_while relies on that. variable_slots must not be smaller than the list.
  for (size_t k = 0; k < s.dialect->predefined.size(); ++k)
    s.vars[k] = Variable{s.dialect->predefined[k], ""};
  set_variable(s, "ON", "-1");
  set_variable(s, "OFF", "0");
  set_variable(s, "$VEC", "0");
  set_variable(s, "$EXEDIR", s.program_dir + "/");
  set_variable(s, "$CFGDIR", (cfgdir == "/" ? "" : cfgdir) + "/");
  s.maxwait = 10;
  s.autoquit = "-1";
  s.echo = -1;

  Level first;
  if (first.file.open(base, plat::FileMode::kRead) != 0) fatal(s, 6);
  run_script(s, first);
  first.file.close();

  if (s.log_state != 0) {
    s.log_state = 1;
    log_flush_stream(s);
    log_line(s, "QUIT: " + date_text(0, true) + " " + time_text());
  }
  close_files(s);
  // No modem port is ever set in this build: no carrier, exit code 1.
  end_process(s, 1);
}

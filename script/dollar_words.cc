// The $-words: dates, times, text pieces, keys, file searches and entries.
#include "script/dollar_words.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/text.h"
#include "script/eval.h"
#include "script/frame.h"
#include "script/splitter.h"
#include "script/values.h"

namespace {

// A "+" or "-" and the word after it, as an offset (evaluated or as written).
long offset_after(Session& s, size_t* i, bool evaluate) {
  // Without a sign behind the $-word the index stays put, so the next word is left for the caller;
  // with one it ends on the last word the offset used.
  std::string sign = word_at(s, *i + 1);
  if (sign != "+" && sign != "-") return 0;
  *i += 2;
  std::string v = evaluate ? eval_word(s, i) : word_at(s, *i);
  // The sign is joined to the text before the conversion, so "-" followed by "3" gives -3.
  return whole_number(sign + v);
}

// The two words after the $-word, each evaluated.
void two_values(Session& s, size_t* i, std::string* a, std::string* b) {
  ++*i;
  *a = eval_word(s, i);
  // Steps on from wherever the first value ended, since a $-word there may have used several words
  // itself.
  ++*i;
  *b = eval_word(s, i);
}

std::string report_match(Session& s, int32_t size, const std::string& var_word) {
  std::string name = expand_subscript(s, plat::upper(var_word));
  if (s.broken) return "";
  // An empty file still counts as a match and returns "0"; no match returns "" and sets the
  // variable to "" as well.
  bool found = size != kNothingThere;
  if (!set_variable(s, name, found ? s.find.name : "")) {
    show_message(s, "Too Many variables!");
    fatal(s, 51);
    return "";
  }
  return found ? std::to_string(size) : "";
}

}  // namespace

std::string dollar_date(Session& s, size_t* i) {
  return date_text(static_cast<int>(offset_after(s, i, true)), false);
}

std::string dollar_today(Session& s, size_t* i) {
  return date_text(static_cast<int>(offset_after(s, i, true)), true);
}

std::string dollar_time(Session& s, size_t* i) {
  return time_text(plat::local_time(), offset_after(s, i, false));
}

std::string dollar_time_clock_offset(Session& s, size_t* i) {
  // Checked before the index moves, so a following word that is no clock offset stays unused.
  std::string next = word_at(s, *i + 1);
  if (!is_clock_offset(next)) return time_text(plat::local_time(), 0);
  ++*i;
  return time_after_clock_offset(plat::local_time(), next);
}

std::string dollar_errorlevel(Session& s, size_t*) { return std::to_string(s.exit_code); }

std::string dollar_instring(Session& s, size_t* i) {
  std::string a, b;
  two_values(s, i, &a, &b);
  // Positions count from 1, which leaves 0 for "not found": "CD" in "ABCD" gives 3.
  size_t at = a.find(b);
  return std::to_string(at == std::string::npos ? 0 : at + 1);
}

std::string dollar_left(Session& s, size_t* i) {
  std::string a, b;
  two_values(s, i, &a, &b);
  long n = whole_number(b);
  // The cast below would turn a negative count into a huge one, so it takes the Break path; a
  // count beyond the length returns the whole text.
  if (n < 0) {
    fatal(s, 50);
    return "";
  }
  return a.substr(0, static_cast<size_t>(n));
}

std::string dollar_right(Session& s, size_t* i) {
  std::string a, b;
  two_values(s, i, &a, &b);
  long n = whole_number(b);
  if (n <= 0 || static_cast<size_t>(n) > a.size()) return "";
  // The number is a starting position counted from 1: "ABCDE" with 2 gives "BCDE".
  return a.substr(static_cast<size_t>(n - 1));
}

std::string dollar_inkey(Session& s, size_t* i) {
  size_t at = *i;
  // The rest of the line is the prompt, shown as PRINT shows it.
  size_t p = at + 1;
  while (p < s.word_count && !s.broken) {
    show_message(s, eval_text(s, &p));
    // The blank goes only between two pieces of the prompt, not behind the last.
    if (word_at(s, p).empty()) break;
    show_raw(s, " ");
  }
  *i = s.words.size();
  if (s.broken) return "";
  std::string typed = read_key_line(s);
  if (s.broken || typed == "\x1b") return "";
  if (!typed.empty()) return typed;
  // Nothing typed: the value of the word two places before (the variable
  // being assigned keeps its value).
  if (at < 2) return "";
  // In "A = $INKEY" this word has index 2, so word 0 is A. assign_variable has already given A its
  // slot, so the lookup finds it.
  std::string name = expand_subscript(s, upper_word(s, at - 2));
  int k = find_variable(s, name);
  return k < 0 ? word_at(s, at - 2) : s.vars[static_cast<size_t>(k)].value;
}

std::string dollar_entry(Session& s, size_t* i) {
  size_t p = *i + 1;
  std::string file = eval_operand(s, &p);
  std::string key = eval_text(s, &p);
  *i = s.words.size();
  if (s.broken) return "";
  return read_entry(s, file, key);
}

std::string dollar_file(Session& s, size_t* i) {
  size_t p = *i + 1;
  s.find.pattern = eval_operand(s, &p);
  std::string var = word_at(s, p);
  *i = p;
  if (s.broken) return "";
  // The search state stays in s.find, where $NEXTFILE picks it up; report_match takes the matched
  // name from there.
  return report_match(s, sys_find_first(s.find, kFindNormalFiles), var);
}

std::string dollar_nextfile(Session& s, size_t* i) {
  ++*i;
  return report_match(s, sys_find_next(s.find), word_at(s, *i));
}

std::string read_key_line(Session& s) {
  std::string typed;
  int64_t noted = plat::monotonic_ms();
  for (;;) {
    int wait_ms = -1;
    if (s.maxwait > 0) {
      int64_t left = s.maxwait * 1000 - (plat::monotonic_ms() - noted);
      // With MAXWAIT 5 and 2000 ms gone, 3000 are left and the wait is 3001; the extra millisecond
      // keeps it above zero when nothing is left. Running out of time discards what was typed so
      // far.
      if (left < 0) return "";
      wait_ms = static_cast<int>(left + 1);
    }
    int k = plat::key_wait(wait_ms);
    // The time ran out, or no key can come any more: as if it had.
    if (k < 0) return "";
    // Each key restarts the span, so MAXWAIT limits the pause between keys and not the time for
    // the whole line.
    noted = plat::monotonic_ms();
    if (k == plat::kKeyEsc) {
      if (s.dialect->esc_at_inkey_breaks)
        fatal(s, 53);
      else
        on_failure(s);
      typed = "\x1b";
      break;
    }
    if (k > 31 && k < 256) {
      typed += static_cast<char>(k);
      sys_putc(k);
    } else if (k == 8 && !typed.empty()) {
      typed.pop_back();
      sys_putc(8);
      sys_putc(' ');
      sys_putc(8);
    } else if (k == plat::kKeyEnter) {
      break;
    }
    plat::con_flush();
  }
  if (s.broken) return "";
  sys_putc('\r');
  sys_putc('\n');
  return typed;
}

std::string read_entry(Session& s, const std::string& file, const std::string& key) {
  if (!require_file(s, file)) return "";
  plat::ByteFile f;
  if (f.open(file, plat::FileMode::kRead) != 0) {
    fatal(s, 18);
    return "";
  }
  std::string line;
  while (read_script_line(f, &line)) {
    // This is a prefix of the line, so a position found in it also holds in the line.
    std::string part = s.dialect->entry_key_in_comments ? line : line.substr(0, line.find('#'));
    size_t at = part.find(key);
    if (at == std::string::npos) continue;
    std::string v = plat::trim(line.substr(at + key.size()));
    // The first line with the key decides, even if its value is empty. For key "PORT=" the line
    // "PORT= 2 # modem" gives "2".
    v = v.substr(0, v.find('#'));
    return plat::trim(v);
  }
  return "";
}

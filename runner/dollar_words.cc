// The $-words: dates, times, text pieces, keys, file searches and entries.
#include <cmath>
#include <cstdio>

#include "platform/text.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "runner/interp.h"

Statement not_available(const std::string& keyword);

namespace {

// A "+" or "-" and the word after it, as an offset (evaluated or as written).
long offset_after(Session& s, size_t* i, bool evaluate) {
  // Without a sign the index stays on the $-word and the offset is 0. With one it ends on the last
  // word used, so eval_expr does not take this "+" for joining texts. Sign and word are joined
  // before they are read: "-" and "5" give -5.
  std::string sign = word_at(s, *i + 1);
  if (sign != "+" && sign != "-") return 0;
  *i += 2;
  std::string v = evaluate ? eval_word(s, i) : word_at(s, *i);
  return whole_number(sign + v);
}

std::string dollar_date(Session& s, size_t* i, bool ddmonyy) {
  return date_text(static_cast<int>(offset_after(s, i, true)), ddmonyy);
}

std::string dollar_time(Session& s, size_t* i) {
  plat::LocalTime t = plat::local_time();
  long secs = std::lround(t.hour * 3600 + t.minute * 60 + t.second + t.hundredths / 100.0);
  long sum = secs + offset_after(s, i, false);
  // The clock wraps within a day: 23:59:50 is 86390 s, and 20 more make 86410, which becomes 10,
  // shown as 00:00:10. Ten seconds past midnight less 20 is -10, which becomes 86390.
  if (sum < 0) sum += 86400;
  sum %= 86400;
  return plat::two_digits(sum / 3600 % 24) + ":" + plat::two_digits(sum / 60 % 60) + ":" + plat::two_digits(sum % 60);
}

// The two words after the $-word, each evaluated.
void two_values(Session& s, size_t* i, std::string* a, std::string* b) {
  ++*i;
  *a = eval_word(s, i);
  // eval_word leaves the index on the last word it used, so one step reaches the second value.
  ++*i;
  *b = eval_word(s, i);
}

std::string dollar_instring(Session& s, size_t* i) {
  std::string a, b;
  two_values(s, i, &a, &b);
  size_t at = a.find(b);
  // Positions count from 1, so 0 is free to mean "not found": "cd" in "abcd" gives 3.
  return std::to_string(at == std::string::npos ? 0 : at + 1);
}

std::string dollar_left(Session& s, size_t* i) {
  std::string a, b;
  two_values(s, i, &a, &b);
  long n = whole_number(b);
  // A negative count must stop here, as the cast below would turn it into a huge one and return
  // the whole text.
  if (n < 0) fatal(s, 50);
  return a.substr(0, static_cast<size_t>(n));
}

std::string dollar_right(Session& s, size_t* i) {
  std::string a, b;
  two_values(s, i, &a, &b);
  long n = whole_number(b);
  // The number is a start position, not a length: "abcd" with 3 gives "cd". Positions outside the
  // text give an empty result, and substr never sees a start past the end.
  if (n <= 0 || static_cast<size_t>(n) > a.size()) return "";
  return a.substr(static_cast<size_t>(n - 1));
}

std::string dollar_inkey(Session& s, size_t* i) {
  size_t at = *i;
  // The rest of the line is the prompt, shown as PRINT shows it.
  size_t p = at + 1;
  while (p < s.word_count) {
    show_message(s, eval_expr(s, &p));
    if (word_at(s, p).empty()) break;
    show_raw(s, " ");
  }
  std::string typed = read_key_line(s);
  *i = s.words.size();
  if (typed == "\x1b") return "";
  if (!typed.empty()) return typed;
  // Nothing typed: the value of the word two places before (the variable
  // being assigned keeps its value).
  if (at < 2) return "";
  std::string name = expand_subscript(s, upper_word(s, at - 2));
  int k = find_variable(s, name);
  // A name that has no slot in the table yet gives the word itself, as written.
  return k < 0 ? word_at(s, at - 2) : s.vars[static_cast<size_t>(k)].value;
}

std::string dollar_entry(Session& s, size_t* i) {
  size_t p = *i + 1;
  std::string file = eval_expr(s, &p);
  std::string key = eval_expr(s, &p);
  *i = s.words.size();
  return read_entry(s, file, key);
}

std::string report_match(Session& s, int32_t size, const std::string& var_word) {
  std::string name = expand_subscript(s, plat::upper(var_word));
  // An empty file gives "0" and no match gives "", so a script can tell them apart. The variable
  // is emptied when nothing matched.
  bool found = size != kNothingThere;
  if (!set_variable(s, name, found ? s.find.name : "")) {
    show_message(s, "Too Many variables!");
    fatal(s, 51);
  }
  return found ? std::to_string(size) : "";
}

std::string dollar_file(Session& s, size_t* i) {
  size_t p = *i + 1;
  s.find.pattern = eval_expr(s, &p);
  // The variable's word is taken as written, because it names the target and is not a value to
  // work out.
  std::string var = word_at(s, p);
  *i = p;
  return report_match(s, sys_find_first(s.find, kFindNormalFiles), var);
}

std::string dollar_nextfile(Session& s, size_t* i) {
  ++*i;
  // Goes on with the search held in s.find, so $FILE has to run first.
  return report_match(s, sys_find_next(s.find), word_at(s, *i));
}

DollarWord not_available_word(const std::string& word) {
  return [word](Session& s, size_t*) -> std::string {
    show_message(s, word + ": not available (no modem or packet driver support)");
    fatal(s, 52);
  };
}

}  // namespace

void add_dollar_words(Dialect& d) {
  d.dollar_words = {
      {"$ERRORLEVEL", [](Session& s, size_t*) { return std::to_string(s.exit_code); }},
      {"$DATE", [](Session& s, size_t* i) { return dollar_date(s, i, false); }},
      {"$TODAY", [](Session& s, size_t* i) { return dollar_date(s, i, true); }},
      {"$TIME", dollar_time},
      {"$INSTRING", dollar_instring},
      {"$LEFT", dollar_left},
      {"$RIGHT", dollar_right},
      {"$INKEY", dollar_inkey},
      {"$ENTRY", dollar_entry},
      {"$FILE", dollar_file},
      {"$NEXTFILE", dollar_nextfile},
  };
  // Must follow the assignment above, which replaces the whole map.
  for (const char* w : {"$CARRIER", "$ISPKTDRVR", "$INPUT"}) d.dollar_words[w] = not_available_word(w);
}

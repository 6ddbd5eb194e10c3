// The script language: lines, words, values, expressions and conditions.
#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/netfd.h"
#include "runner/interp.h"

namespace {

// A line and its line feed must fit in this many bytes to be read as text.
constexpr size_t kLineWindow = 160;

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A code list "{65,66}" from position `*i` (on the "{"); appends the codes.
void code_list(Session& s, const std::string& line, size_t* i, std::string* out) {
  // Leaves the index just after the "}", so "{65,66}" appends "AB" and the caller goes on with the
  // next character.
  size_t close = line.find('}', *i);
  if (close == std::string::npos) fatal(s, 11);
  std::string list = line.substr(*i + 1, close - *i - 1);
  size_t p = 0;
  for (;;) {
    size_t comma = list.find(',', p);
    std::string item = list.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
    // Items are read as numbers of the language, so "&h0D" gives 13. An empty item or one without
    // digits gives 0 and appends a zero byte.
    long code = whole_number(item);
    if (code < 0 || code > 255) fatal(s, 12);
    out->push_back(static_cast<char>(code));
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  *i = close + 1;
}

}  // namespace

// ----- numbers --------------------------------------------------------------

double numeric_value(const std::string& text) {
  // Spaces are dropped wherever they stand, so the leading space that number_text writes does no
  // harm.
  std::string t;
  for (char c : text)
    if (c != ' ') t += c;
  // Hexadecimal digits are read up to the first misfit: "&h1F" gives 1 * 16 + 15 = 31, and "&h"
  // alone gives 0. Callers can therefore put "&H" before a bare hexadecimal text.
  if (t.size() >= 2 && t[0] == '&' && (t[1] == 'h' || t[1] == 'H')) {
    double v = 0;
    for (size_t i = 2; i < t.size() && std::isxdigit(static_cast<unsigned char>(t[i])); ++i)
      v = v * 16 + std::stoi(std::string(1, t[i]), nullptr, 16);
    return v;
  }
  // Sign, digits, a decimal point, an exponent; stop at the first misfit.
  size_t i = 0;
  std::string num;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) num += t[i++];
  bool digits = false;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) num += t[i++], digits = true;
  if (i < t.size() && t[i] == '.') {
    num += t[i++];
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) num += t[i++], digits = true;
  }
  // A lone sign or point is not a number and counts as 0, as does any text that does not start
  // with one.
  if (!digits) return 0;
  // "D" serves as an exponent mark like "E": "1.5D2" becomes "1.5e2", which is 150. The mark
  // counts only when digits follow, so "5e" is 5.
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    std::string e = "e";
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) e += t[j++];
    bool ed = false;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) e += t[j++], ed = true;
    if (ed) num += e;
  }
  return std::strtod(num.c_str(), nullptr);
}

long whole_number(const std::string& text) {
  double v = numeric_value(text);
  // 2.5 gives 2 and 3.5 gives 4. The result is then held within 32 bits, also where long is wider,
  // so "1e999" gives 2147483647.
  std::fesetround(FE_TONEAREST);  // halves to the even neighbour
  double r = std::nearbyint(v);
  if (r > 2147483647.0) return 2147483647L;
  if (r < -2147483648.0) return -2147483647L - 1;
  return static_cast<long>(r);
}

std::string number_text(long n) { return (n < 0 ? "" : " ") + std::to_string(n); }

std::string plain_number(double v) {
  // The limit keeps the cast within range. Other values get seven significant digits: 7.5 stays
  // "7.5", and a third becomes "0.3333333".
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

// An index past the list gives an empty text, so callers can look ahead without checking the
// length first.
std::string word_at(const Session& s, size_t i) { return i < s.words.size() ? s.words[i].text : ""; }
std::string upper_word(const Session& s, size_t i) { return plat::upper(word_at(s, i)); }

// ----- lines and words -------------------------------------------------------

bool read_script_line(plat::ByteFile& f, std::string* line) {
  line->clear();
  int64_t start = f.tell();
  char buf[kLineWindow];
  long got = f.read(buf, sizeof buf);
  if (got <= 0) return false;
  const void* lf = std::memchr(buf, '\n', static_cast<size_t>(got));
  // The line stays empty and the position is not set back, so the next call reads on after this
  // window.
  if (!lf) return !f.at_end();  // no line end: an empty line (or the end)
  size_t k = static_cast<size_t>(static_cast<const char*>(lf) - buf);
  line->assign(buf, k);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  // The window usually reaches into later lines, so the position returns to the byte after the
  // line feed. With a start at 100 and the line feed at offset 5, the next line starts at 106.
  f.seek(start + static_cast<int64_t>(k) + 1);
  return true;
}

bool split_line(Session& s, Level& level) {
  // The list has a fixed length with empty words at its end, and it is cleared even when no line
  // is left. word_count tells how many words are in use.
  s.words.assign(s.dialect->max_words, Word{});
  std::string raw;
  if (!read_script_line(level.file, &raw)) return false;
  std::string line = plat::trim(raw);
  const SplitterRules& rules = s.dialect->splitter;
  size_t n = 0, i = 0;
  auto add = [&](const std::string& text, bool literal) {
    if (n < s.words.size()) s.words[n] = Word{text, literal};
    ++n;  // words beyond the list's room are dropped
  };
  while (i < line.size()) {
    char c = line[i];
    // Only a "#" outside quotes ends the line, because quoted words are consumed whole further
    // down.
    if (c == '#') break;
    if (std::strchr(rules.separators, c)) {
      ++i;
      continue;
    }
    // Only "<", ">" and "=" can extend an operator: "<=" is one word, while "-5" becomes "-" and
    // "5", the form in which the date and time offsets expect it.
    if (std::strchr(rules.operator_start, c)) {
      std::string w(1, c);
      ++i;
      while (i < line.size() && std::strchr("<>=", line[i])) w += line[i++];
      add(w, false);
      continue;
    }
    if (c == '"') {
      std::string w;
      ++i;
      while (i < line.size() && line[i] != '"') {
        // With brace_quotes_any, "{" before a quotation mark puts that mark into the word instead
        // of ending it, while "A{66}C" in quotes gives "ABC". A "{" that is the last character of
        // the line is kept as it is.
        bool quoting = line[i] == '{' && i + 1 < line.size() &&
                       (rules.brace_quotes_any
                            ? !std::strchr("&h0123456789ABCDEFabcdef", line[i + 1])
                            : line[i + 1] == '{');
        if (line[i] == '{' && !quoting && i + 1 < line.size()) {
          code_list(s, line, &i, &w);
          // After a code list the closing quote is required. A quoted word without one may run to
          // the end of the line.
          if (line.find('"', i) == std::string::npos) fatal(s, 13);
        } else if (quoting) {
          w += line[i + 1];
          i += 2;
        } else {
          w += line[i++];
        }
      }
      if (i < line.size()) ++i;  // the closing quote
      add(w, true);
      continue;
    }
    std::string w;
    // Characters in plain_word_end must be handled by one of the branches above. One that is not
    // would yield empty words without moving on, and the loop would not end.
    while (i < line.size() && !std::strchr(rules.plain_word_end, line[i])) {
      if (line[i] == '{')
        code_list(s, line, &i, &w);
      else
        w += line[i++];
    }
    std::string up = plat::upper(w);
    // Whether a plain word is a name is settled now, from the table as it stands before the line
    // runs. Other words count as literal text, except the element form "A(I)". eval_word returns
    // literals before it looks for $-words, so a $-word needs a slot in the table to be worked
    // out.
    bool element = w.find('(') != std::string::npos && !w.empty() && w.back() == ')';
    add(w, !(element || find_variable(s, up) >= 0));
  }
  s.word_count = n < s.words.size() ? n : s.words.size();
  return true;
}

int find_variable(const Session& s, const std::string& upper_name) {
  for (size_t k = 0; k < s.vars.size(); ++k) {
    // Slots are filled from the front, so the first free one ends the search. The comparison is
    // exact, and callers pass the name in upper case.
    if (s.vars[k].name.empty()) return -1;
    if (s.vars[k].name == upper_name) return static_cast<int>(k);
  }
  return -1;
}

// An array element is an ordinary variable whose name holds the subscript's value: with I = 3,
// "A(I)" becomes "A(3)". A subscript that names nothing stays as written, so "A(7)" is unchanged.
// Storing and looking up both come through here and so arrive at the same name.
std::string expand_subscript(Session& s, const std::string& name) {
  size_t open = name.find('(');
  if (open == std::string::npos) return name;
  size_t close = name.find(')');
  if (close == std::string::npos) return name;
  if (close < open) fatal(s, 14);
  std::string sub = name.substr(open + 1, close - open - 1);
  std::string up = plat::upper(sub);
  std::string value = sub;
  if (s.dialect->dollar_words.count(up) || find_variable(s, up) >= 0) {
    // Evaluated like a plain word naming a variable or a $-word.
    std::vector<Word> saved = s.words;
    // The list holds just this word for the moment, so a $-word used as subscript cannot take
    // words of the real line.
    s.words.assign(1, Word{sub, false});
    size_t i = 0;
    value = eval_word(s, &i);
    s.words = saved;
  }
  return name.substr(0, open + 1) + value + ")";
}

std::string eval_word(Session& s, size_t* i) {
  if (*i >= s.words.size()) return "";
  // A copy, because expand_subscript and the $-words may replace the word list while this word is
  // in use.
  const Word w = s.words[*i];
  if (w.text.empty() || w.literal) return w.text;
  std::string up = plat::upper(w.text);
  auto dw = s.dialect->dollar_words.find(up);
  // The $-word moves the index itself, to the last word it used. For other words the index stays
  // where it is.
  if (dw != s.dialect->dollar_words.end()) return dw->second(s, i);
  std::string name = expand_subscript(s, up);
  int k = find_variable(s, name);
  if (k < 0) {
    show_message(s, "'" + name + "' not found!");
    fatal(s, 15);
  }
  return s.vars[static_cast<size_t>(k)].value;
}

std::string eval_expr(Session& s, size_t* i) {
  std::string value;
  for (;;) {
    value += eval_word(s, i);
    size_t next = *i + 1;
    // "+" joins texts and does not add: "1" + "2" gives "12". A "+" with no word after it is not
    // consumed. On return the index is one past the expression.
    if (word_at(s, next) == "+" && next + 1 < s.word_count) {
      *i = next + 1;
      continue;
    }
    *i = next;
    return value;
  }
}

bool eval_compare(Session& s, size_t* i) {
  // Both sides are compared as upper-case text, not as numbers: "9" is greater than "10". "|" asks
  // whether the left side contains the right one, which is true for an empty right side.
  std::string left = plat::upper(eval_expr(s, i));
  std::string op = word_at(s, *i);
  ++*i;
  std::string right = plat::upper(eval_expr(s, i));
  int c = left.compare(right);
  if (op == "=") return c == 0;
  if (op == "<>" || op == "><") return c != 0;
  if (op == "<") return c < 0;
  if (op == "<=" || op == "=<") return c <= 0;
  if (op == ">") return c > 0;
  if (op == ">=" || op == "=>") return c >= 0;
  if (op == "|") return left.find(right) != std::string::npos;
  fatal(s, 16);
}

bool eval_condition(Session& s, size_t i) {
  bool result = false, joiner_and = false;
  for (;;) {
    bool c = eval_compare(s, &i);
    // Comparisons are joined from left to right without precedence: a OR b AND c means (a OR b)
    // AND c. Each one is evaluated even when the result is settled, so its $-words still run.
    result = joiner_and ? (result && c) : (result || c);
    std::string j = upper_word(s, i);
    ++i;
    if (j == "AND") joiner_and = true;
    else if (j == "OR") joiner_and = false;
    else return result;
  }
}

bool set_variable(Session& s, const std::string& name, const std::string& value) {
  for (size_t k = 0; k < s.vars.size(); ++k) {
    if (s.vars[k].name == name || s.vars[k].name.empty()) {
      s.vars[k].name = name;
      s.vars[k].value = value;
      return true;
    }
  }
  return false;
}

bool assign_variable(Session& s, size_t i) {
  std::string name = upper_word(s, i);
  if (word_at(s, i + 1) != "=") {
    show_raw(s, s.dialect->syntax_error);
    fatal(s, 17);
  }
  name = expand_subscript(s, name);
  // The slot is taken before the value is worked out, as the table search
  // comes first.
  int k = find_variable(s, name);
  if (k < 0) {
    for (size_t j = 0; j < s.vars.size(); ++j)
      if (s.vars[j].name.empty()) {
        k = static_cast<int>(j);
        break;
      }
  }
  if (k < 0) {
    show_message(s, "Too Many variables!");
    return false;
  }
  size_t e = i + 2;
  std::string value = eval_expr(s, &e);
  // The slot is written only after the value is known, which lets $INKEY find the old value.
  s.vars[static_cast<size_t>(k)] = Variable{name, value};
  return true;
}

// ----- dates, keys, entries ---------------------------------------------------

std::string date_text(int offset, bool ddmonyy) {
  plat::LocalTime t = plat::local_time();
  int year = t.year % 100, month = t.month, day = t.day + offset;
  // The year has two digits here, so year 00 counts as a leap year, which is right for 2000.
  auto length = [&](int m, int y) { return m == 2 && y % 4 == 0 ? 29 : kMonthDays[m - 1]; };
  if (day > 0) {
    if (day > length(month, year)) {
      day = 1;
      if (++month > 12) month = 1, year = (year + 1) % 100;
    }
  } else {
    // Adding 99 steps the year back without going negative: one day before 1 January 00 is 31
    // December 99.
    if (--month < 1) month = 12, year = (year + 99) % 100;
    day = length(month, year);
  }
  char buf[16];
  if (ddmonyy)
    std::snprintf(buf, sizeof buf, "%02d%s%02d", day, kMonths[month - 1], year);
  else
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", year, month, day);
  return buf;
}

std::string read_key_line(Session& s) {
  std::string typed;
  int64_t noted = plat::monotonic_ms();
  for (;;) {
    int k = plat::key_take();
    if (s.maxwait > 0) {
      // maxwait is in seconds and counts from the last key, not from the start. When it runs out,
      // what was typed so far is dropped. With 0 or less there is no limit.
      if (plat::monotonic_ms() - noted > s.maxwait * 1000) return "";
      if (k >= 0) noted = plat::monotonic_ms();
    }
    if (k < 0) {
      // No key can come any more: as if the time ran out.
      if (plat::key_fd() < 0 && plat::key_pending_ms() < 0) return "";
      // The short wait brings the loop back to the time check even when no key comes.
      plat::wait_input(-1, 50);
      continue;
    }
    if (k == plat::kKeyEsc) {
      on_failure(s);
      // Replaces what was typed. Codes below 32 are not added to the text, so this result can only
      // mean Esc.
      typed = "\x1b";
      break;
    }
    if (k > 31 && k < 256) {
      typed += static_cast<char>(k);
      sys_putc(k);
    } else if (k == 8 && !typed.empty()) {
      typed.pop_back();
      // Back, blank, back: wipes the character from the screen.
      sys_putc(8);
      sys_putc(' ');
      sys_putc(8);
    } else if (k == plat::kKeyEnter) {
      break;
    }
    plat::con_flush();
  }
  sys_putc('\r');
  sys_putc('\n');
  return typed;
}

std::string read_entry(Session& s, const std::string& file, const std::string& key) {
  require_file(s, file);
  plat::ByteFile f;
  if (f.open(file, plat::FileMode::kRead) != 0) fatal(s, 18);
  std::string line;
  while (read_script_line(f, &line)) {
    // The key is looked for only before a "#", but anywhere in that part and with exact case. The
    // first line that contains it wins.
    std::string part = line.substr(0, line.find('#'));
    size_t at = part.find(key);
    if (at == std::string::npos) continue;
    // Everything after the key is the value, so a "=" belongs in the key: with "HOST=" the line
    // "HOST= abc # main" gives "abc", with "HOST" it gives "= abc".
    std::string v = plat::trim(line.substr(at + key.size()));
    v = v.substr(0, v.find('#'));
    return plat::trim(v);
  }
  return "";
}

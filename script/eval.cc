// Evaluation: variables, words, expressions, comparisons, conditions and
// the assignment.
#include "script/eval.h"

#include <vector>

#include "platform/names.h"
#include "script/frame.h"
#include "script/values.h"

// Turns the words of a split script line into values, truth values and stored variables, moving an
// index that the caller passes along. eval_word gives the value at one word, from the dialect's
// $-words or the variable table; eval_argument builds the dialect's argument forms on it, and
// comparisons and assignments build on those. eval_word leaves the index on the last word used, an
// argument form leaves it behind the value. Errors go through fatal, so s.broken has to be checked
// before a result is relied on.
std::string word_at(const Session& s, size_t i) { return i < s.words.size() ? s.words[i].text : ""; }
std::string upper_word(const Session& s, size_t i) { return plat::upper(word_at(s, i)); }

int find_variable(const Session& s, const std::string& upper_name) {
  for (size_t k = 0; k < s.vars.size(); ++k) {
    // Slots are filled from the front, so the first one without a name ends the table's used part.
    if (s.vars[k].name.empty()) return -1;
    if (s.vars[k].name == upper_name) return static_cast<int>(k);
  }
  return -1;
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

std::string variable_value(const Session& s, const std::string& upper_name) {
  int k = find_variable(s, upper_name);
  return k < 0 ? "" : s.vars[static_cast<size_t>(k)].value;
}

std::string expand_subscript(Session& s, const std::string& name) {
  size_t open = name.find('(');
  if (open == std::string::npos) return name;
  size_t close = name.find(')');
  if (close == std::string::npos) return name;
  // A ")" before the "(" would make the length below wrap around, so it takes the Break path.
  if (close < open) {
    fatal(s, 14);
    return name;
  }
  std::string sub = name.substr(open + 1, close - open - 1);
  std::string up = plat::upper(sub);
  std::string value = sub;
  if (s.dialect->dollar_words.count(up) || find_variable(s, up) >= 0) {
    // Evaluated like a plain word naming a variable or a $-word.
    std::vector<Word> saved = s.words;
    // eval_word reads from s.words, so the subscript takes the line's place for one call. The line
    // must be put back even after a Break, and a $-word used here sees no words behind it.
    s.words.assign(1, Word{sub, false});
    size_t i = 0;
    value = eval_word(s, &i);
    s.words = saved;
  }
  return name.substr(0, open + 1) + value + ")";
}

std::string eval_word(Session& s, size_t* i) {
  if (s.broken || *i >= s.words.size()) return "";
  // A copy, because expand_subscript may replace s.words while this word is still needed for the
  // message below.
  const Word w = s.words[*i];
  if (w.text.empty() || w.literal) return w.text;
  std::string up = plat::upper(w.text);
  auto dw = s.dialect->dollar_words.find(up);
  // The $-word moves the index itself when it takes further words.
  if (dw != s.dialect->dollar_words.end()) return dw->second(s, i);
  std::string name = expand_subscript(s, up);
  if (s.broken) return "";
  int k = find_variable(s, name);
  if (k < 0) {
    // Looked up in capitals, named as written (with its subscript's value).
    size_t open = w.text.find('(');
    std::string shown =
        open == std::string::npos ? w.text : w.text.substr(0, open) + name.substr(open);
    show_message(s, "'" + shown + "' not found!");
    fatal(s, 15);
    return "";
  }
  return s.vars[static_cast<size_t>(k)].value;
}

std::string eval_expr(Session& s, size_t* i) {
  std::string value;
  for (;;) {
    value += eval_word(s, i);
    size_t next = *i + 1;
    // Values are joined as text, so "1" + "2" gives "12". A "+" with no word behind it is not
    // taken, and the index stops on it.
    if (!s.broken && word_at(s, next) == "+" && next + 1 < s.word_count) {
      *i = next + 1;
      continue;
    }
    *i = next;
    return value;
  }
}

std::string eval_rest(Session& s, size_t* i) {
  std::string value;
  while (*i < s.word_count && !s.broken) {
    value += eval_word(s, i);
    ++*i;
  }
  // After a Break the loop ends early; the index still moves to the end of the line.
  if (*i < s.word_count) *i = s.word_count;
  return value;
}

std::string eval_argument(Session& s, ArgumentForm form, size_t* i) {
  switch (form) {
    case ArgumentForm::kRestOfLine:
      return eval_rest(s, i);
    case ArgumentForm::kWord: {
      std::string v = eval_word(s, i);
      ++*i;
      return v;
    }
    case ArgumentForm::kExpression:
      break;
  }
  return eval_expr(s, i);
}

std::string eval_text(Session& s, size_t* i) { return eval_argument(s, s.dialect->text_argument, i); }
std::string eval_operand(Session& s, size_t* i) { return eval_argument(s, s.dialect->operand, i); }

bool eval_compare(Session& s, size_t* i) {
  std::string left = plat::upper(eval_operand(s, i));
  std::string op = word_at(s, *i);
  ++*i;
  std::string right = plat::upper(eval_operand(s, i));
  if (s.broken) return false;
  // The order is that of text and not of numbers: "10" comes before "9". Both sides are in
  // capitals, so case makes no difference.
  int c = left.compare(right);
  if (op == "=") return c == 0;
  if (op == "<>" || op == "><") return c != 0;
  if (op == "<") return c < 0;
  if (op == "<=" || op == "=<") return c <= 0;
  if (op == ">") return c > 0;
  if (op == ">=" || op == "=>") return c >= 0;
  if (op == "|" && s.dialect->contains_operator) return left.find(right) != std::string::npos;
  fatal(s, 16);
  return false;
}

bool eval_condition(Session& s, size_t i) {
  bool result = false, joiner_and = false;
  for (;;) {
    // Runs even when the result is already settled, because only this moves the index to the next
    // joiner.
    bool c = eval_compare(s, &i);
    if (s.broken) return false;
    // Strictly left to right, with no precedence for AND: true OR false AND false is (true OR
    // false) AND false, which is false. Starting from false with OR lets the first comparison
    // through unchanged.
    result = joiner_and ? (result && c) : (result || c);
    std::string j = upper_word(s, i);
    ++i;
    if (j == "AND") joiner_and = true;
    else if (j == "OR") joiner_and = false;
    else return result;
  }
}

// Returns false only when the table has no slot for a new name; a Break returns true, so the
// caller must look at s.broken too.
bool assign_variable(Session& s, size_t i) {
  std::string name = upper_word(s, i);
  if (word_at(s, i + 1) != "=") {
    // The designed message, and what it is about on the same line.
    show_raw(s, s.dialect->messages.syntax_error + " \"" + word_at(s, i) + "\" in line" +
                    number_text(s.current_line) + " is no statement, and no \"=\" follows it");
    fatal(s, 17);
    return true;
  }
  name = expand_subscript(s, name);
  if (s.broken) return true;
  // The slot takes its name before the value is worked out, so that a name
  // the value assigns on its way ($FILE's) gets a slot of its own.
  int k = find_variable(s, name);
  if (k < 0) {
    for (size_t j = 0; j < s.vars.size(); ++j)
      if (s.vars[j].name.empty()) {
        k = static_cast<int>(j);
        s.vars[j].name = name;
        break;
      }
  }
  if (k < 0) {
    if (!s.dialect->messages.too_many_variables.empty())
      show_message(s, s.dialect->messages.too_many_variables);
    return false;
  }
  size_t e = i + 2;
  std::string value = eval_text(s, &e);
  // After a Break the slot keeps its name and the value it had before.
  if (s.broken) return true;
  s.vars[static_cast<size_t>(k)] = Variable{name, value};
  // Called once the value is stored, so the hook can read it from the table.
  if (s.dialect->assigned) s.dialect->assigned(s, name);
  return true;
}

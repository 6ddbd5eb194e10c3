// The script language on any line: the line window, the splitter of both
// rule sets, and evaluation of the words as an expression and a condition.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fake_env.h"
#include "runner/runner.h"
#include "script/eval.h"
#include "script/splitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  env.clear_screen();
  const char* text = reinterpret_cast<const char*>(data);
  std::string line;
  size_t used = 0;
  cut_line(text, size < kLineWindow ? size : kLineWindow, &line, &used);

  std::string whole(text, size);
  SplitterRules remote;
  remote.separators = " ,+-";
  remote.operator_start = "<>=";
  remote.plain_word_end = " ,#<>=+-\"";
  remote.brace_quotes_any = false;
  std::vector<Word> words;
  size_t count = 0;
  auto never = [](const std::string&) { return false; };
  split_text(whole, remote, 31, never, &words, &count);

  // The runner's own rules, and the words evaluated as zm_run would.
  Session s;
  s.dialect = &runner_dialect();
  s.script_name = "FUZZ.SCR";
  s.vars.assign(s.dialect->variable_slots, Variable{});
  for (size_t k = 0; k < s.dialect->predefined.size(); ++k)
    s.vars[k] = Variable{s.dialect->predefined[k].first, s.dialect->predefined[k].second};
  Level level;
  level.loops.assign(s.dialect->loop_slots, LoopSlot{});
  s.levels.push_back(&level);
  set_variable(s, "A(1)", "x");
  set_variable(s, "I", "1");
  if (split_line(s, whole) && s.word_count > 1) {
    size_t i = 1;
    eval_expr(s, &i);
    if (!s.broken) eval_condition(s, 1);
  }
  return 0;
}

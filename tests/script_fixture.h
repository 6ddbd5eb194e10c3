// A session for unit tests of the script language: a dialect, its variable
// table filled as a start-up fills it, and lines split from text. Nothing
// is read from a file; what the screen shows is captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/fake_env.h"
#include "script/eval.h"
#include "script/session.h"
#include "script/splitter.h"

class ScriptSession {
 public:
  explicit ScriptSession(const Dialect& d) {
    s.dialect = &d;
    s.script_name = "T.SCR";
    sys_curdir(&s.start_dir);
    s.vars.assign(d.variable_slots, Variable{});
    for (size_t k = 0; k < d.predefined.size(); ++k)
      s.vars[k] = Variable{d.predefined[k].first, d.predefined[k].second};
    level_.loops.assign(d.loop_slots, LoopSlot{});
    s.levels.push_back(&level_);
  }

  void Set(const std::string& name, const std::string& value) {
    ASSERT_TRUE(set_variable(s, name, value));
  }

  // Splits `line` as the running line; false after the Break path.
  bool Line(const std::string& line) {
    s.current_line = ++level_.line;
    return split_line(s, line);
  }

  // The words of `line`, a looked-up (not literal) word marked by a "*".
  std::vector<std::string> Words(const std::string& line) {
    EXPECT_TRUE(Line(line)) << line;
    std::vector<std::string> out;
    for (size_t k = 0; k < s.word_count; ++k)
      out.push_back((s.words[k].literal ? "" : "*") + s.words[k].text);
    return out;
  }

  // Starts and ends the capture of what the screen shows: the bytes a
  // terminal of 25 rows gets, unless the test has an environment of its own.
  void Watch() {
    if (&plat::env() == &plat::posix_env()) watched_ = std::make_unique<Watched>();
    else testing::internal::CaptureStdout();
  }
  std::string Screen() {
    plat::con_flush();
    if (!watched_) return testing::internal::GetCapturedStdout();
    std::string shown = watched_->env.screen();
    watched_.reset();
    return shown;
  }

  Session s;

 private:
  struct Watched {
    Watched() : scoped(env) { env.set_terminal(25, 80, 0); }
    plat::FakeEnv env;
    plat::ScopedEnv scoped;
  };
  Level level_;
  std::unique_ptr<Watched> watched_;
};

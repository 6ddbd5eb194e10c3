#include "platform/env.h"

namespace plat {

void console_reset();  // console.cc: the screen state starts afresh

namespace {
Env* current = nullptr;
}  // namespace

Env& env() { return current ? *current : posix_env(); }

void con_end();  // console.h

void set_env(Env* e) {
  con_end();  // what the old environment's screen still holds goes there
  current = e;
  console_reset();
}

ScopedEnv::ScopedEnv(Env& e) : previous_(&env()) { set_env(&e); }
ScopedEnv::~ScopedEnv() { set_env(previous_ == &posix_env() ? nullptr : previous_); }

}  // namespace plat

// The ground of a client session run in the process: a fresh working
// directory with spool below it, a fake clock, keyboard and screen under a
// fault-injecting wrapper, and a link over a fake channel for the client's
// state.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "link/link.h"
#include "platform/channel.h"
#include "platform/console.h"
#include "platform/fake_env.h"
#include "tests/temp_dir.h"

class FakeSession : public ::testing::Test {
 protected:
  FakeSession() : fault_(env_), scoped_(fault_), channel_(&env_), link_(channel_) {
    std::filesystem::create_directory("spool");
  }
  ~FakeSession() override {
    plat::con_flush();  // the screen's last bytes still go to the fake
  }

  // The server's whole side, after which it closes.
  void Serve(const std::string& replies) {
    channel_.feed(replies);
    channel_.cut();
  }
  bool OnScreen(const std::string& text) const {
    return env_.screen().find(text) != std::string::npos;
  }

  TempDir dir_;
  plat::FakeEnv env_;
  plat::FaultEnv fault_;
  plat::ScopedEnv scoped_;
  plat::FakeChannel channel_;
  Link link_;
};

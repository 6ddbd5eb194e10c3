// The environment seam: the fake clock and keys, the recorded screen, and
// file faults injected under the real file functions.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/fake_env.h"
#include "platform/file.h"
#include "platform/keyboard.h"
#include "tests/temp_dir.h"

namespace {

TEST(FakeEnv, ClockMovesOnlyWhenTheProgramWaits) {
  plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  uint32_t t0 = plat::ticks();
  EXPECT_EQ(t0, plat::ticks());
  plat::sleep_ms(1000);
  EXPECT_EQ(t0 + 18, plat::ticks());
  env.advance_ticks(100);
  EXPECT_EQ(t0 + 118, plat::ticks());
  EXPECT_EQ(1000, env.waited_ms());
}

TEST(FakeEnv, KeyWaitEndsAtTheKeyOrTheTime) {
  plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  env.set_keyboard_open(true);
  int64_t start = env.now_ms();
  env.push_key_at(start + 2500, 'y');
  EXPECT_EQ('y', plat::key_wait(10000));
  EXPECT_EQ(start + 2500, env.now_ms());
  EXPECT_EQ(-1, plat::key_wait(3000));
  EXPECT_EQ(start + 5500, env.now_ms());
  // Standard input at its end: no key can come, no waiting.
  env.set_keyboard_open(false);
  EXPECT_EQ(-1, plat::key_wait(-1));
  EXPECT_EQ(start + 5500, env.now_ms());
}

TEST(FakeEnv, ScreenIsPlainText) {
  plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  plat::con_puts("ab");
  plat::con_goto(5, plat::con_row());
  plat::con_puts("c");
  plat::con_flush();
  EXPECT_EQ("ab   c", env.screen());
  EXPECT_FALSE(plat::con_is_terminal());
  EXPECT_EQ(25, plat::con_rows());
}

TEST(FakeEnv, LocalTimeFollowsTheClock) {
  plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  env.set_epoch_seconds(1798675199);  // 2026-12-30 23:59:59
  env.advance_ms(1000);
  plat::LocalTime t = plat::local_time();
  EXPECT_EQ(2026, t.year);
  EXPECT_EQ(12, t.month);
  EXPECT_EQ(31, t.day);
  EXPECT_EQ(0, t.hour);
  plat::LocalTime next = plat::local_time_offset_days(1);
  EXPECT_EQ(2027, next.year);
  EXPECT_EQ(1, next.day);
}

TEST(FaultEnv, DiskFullAfterSomeBytes) {
  TempDir t;
  plat::FaultEnv faults(plat::posix_env());
  plat::ScopedEnv scoped(faults);
  faults.fail_writes_to("full.dat", 5);
  plat::ByteFile f;
  ASSERT_EQ(0, f.open("full.dat", plat::FileMode::kWrite));
  EXPECT_EQ(0, f.write("abc", 3));
  EXPECT_EQ(plat::kDosDiskFull, f.write("defg", 4));
  EXPECT_EQ(plat::kDosDiskFull, f.write("h", 1));
  f.close();
  EXPECT_EQ("abcde", t.Read("full.dat"));  // what fitted is there, as on a full disk
  EXPECT_EQ(2, faults.failures());
  // Other files are not touched by the rule.
  plat::ByteFile g;
  ASSERT_EQ(0, g.open("other.dat", plat::FileMode::kWrite));
  EXPECT_EQ(0, g.write("fine", 4));
}

TEST(FaultEnv, ReplaceFileLeavesTheOldFileWhenAStepFails) {
  TempDir t;
  t.Write("keep.rc", "old\n");
  plat::FaultEnv faults(plat::posix_env());
  plat::ScopedEnv scoped(faults);
  faults.fail_writes_to("keep.rc");
  EXPECT_EQ(plat::kDosDiskFull, plat::replace_file("keep.rc", "new\n"));
  EXPECT_EQ("old\n", t.Read("keep.rc"));
  EXPECT_FALSE(t.Exists("keep.rc.$$$"));
  faults.clear();
  faults.fail_renames_to("keep.rc");
  EXPECT_EQ(plat::kDosAccessDenied, plat::replace_file("keep.rc", "new\n"));
  EXPECT_EQ("old\n", t.Read("keep.rc"));
  EXPECT_FALSE(t.Exists("keep.rc.$$$"));
  faults.clear();
  EXPECT_EQ(0, plat::replace_file("keep.rc", "new\n"));
  EXPECT_EQ("new\n", t.Read("keep.rc"));
}

// Given a writer that streams its file, it should leave the old file as it
// was until commit, and no temporary file when it gives up or fails.
TEST(FaultEnv, AtomicFileWholeOrNotAtAll) {
  TempDir t;
  t.Write("keep.rc", "old\n");
  {
    plat::AtomicFile f("keep.rc");
    ASSERT_EQ(0, f.open());
    EXPECT_EQ(0, f.write("new "));
    EXPECT_EQ("old\n", t.Read("keep.rc"));
  }  // given up by its end
  EXPECT_EQ("old\n", t.Read("keep.rc"));
  EXPECT_FALSE(t.Exists("keep.rc.$$$"));
  {
    plat::AtomicFile f("keep.rc", "zm_tmp.~~~");
    ASSERT_EQ(0, f.open());
    EXPECT_TRUE(t.Exists("zm_tmp.~~~"));
    f.write("new ");
    f.write("file\n");
    EXPECT_EQ(0, f.commit());
  }
  EXPECT_EQ("new file\n", t.Read("keep.rc"));
  EXPECT_FALSE(t.Exists("zm_tmp.~~~"));
  plat::FaultEnv faults(plat::posix_env());
  plat::ScopedEnv scoped(faults);
  faults.fail_writes_to("keep.rc");
  plat::AtomicFile f("keep.rc");
  ASSERT_EQ(0, f.open());
  EXPECT_EQ(plat::kDosDiskFull, f.write("lost\n"));
  EXPECT_EQ(plat::kDosDiskFull, f.commit());
  EXPECT_EQ("new file\n", t.Read("keep.rc"));
  EXPECT_FALSE(t.Exists("keep.rc.$$$"));
}

}  // namespace

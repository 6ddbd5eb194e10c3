/*
 * Checks the platform layer against real files, real child processes and fixed tables of input and
 * expected result. The layer gives DOS-style conventions (drive letters, backslashes, names in
 * either case, numeric error codes) on a POSIX system, and the expected values here pin down how
 * one maps onto the other. Tests that touch the disk create a TempDir first, because the relative
 * names that follow resolve inside it. Within such a test the steps build on each other, so a file
 * made or renamed early is what a later line looks up.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "platform/sys.h"
#include "platform/dirsearch.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/key_decoder.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/temp_dir.h"

namespace {

// Feeds the whole string before taking a key, so the result does not depend on when keys are
// collected. The flush settles a sequence still waiting for bytes: a lone ESC comes out as 27, and
// ESC [ as the two keys 27 and '['.
std::vector<int> Decode(const std::string& bytes) {
  plat::KeyDecoder d;
  for (char c : bytes) d.feed(static_cast<uint8_t>(c));
  d.flush();
  std::vector<int> keys;
  while (d.has_key()) keys.push_back(d.take());
  return keys;
}

// Extended keys are 256 plus a code, so ESC [ A gives 256 + 72 = 328. Different spellings of one
// key must agree: three of the rows yield 315. A complete but unknown sequence vanishes, leaving
// only the z of the last row, and CR LF counts as one Enter. Literals such as "\x1b" "e" are split
// because a hex escape takes in each hex digit that follows, and e, d and b are hex digits.
TEST(KeyDecoder, TableOfSequences) {
  struct Case {
    const char* bytes;
    std::vector<int> keys;
  } cases[] = {
      {"a", {'a'}},
      {"\x03", {3}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {256 + 72, 256 + 80, 256 + 77, 256 + 75}},
      {"\x1bOA\x1bOD", {256 + 72, 256 + 75}},
      {"\x1bOP", {315}},
      {"\x1b[11~", {315}},
      {"\x1b[[A", {315}},
      {"\x1b[2~\x1b[3~", {256 + 82, 256 + 83}},
      {"\x1bx\x1bX", {301, 301}},
      {"\x1bt\x1bq\x1b" "e\x1bh\x1b" "d\x1b" "b", {256 + 20, 256 + 16, 256 + 18, 256 + 35, 256 + 32, 256 + 48}},
      {"\x1b", {27}},
      {"\x1b\x1b", {27, 27}},
      {"\x1b[", {27, '['}},
      {"\r\n", {13}},
      {"ab\ncd\n", {'a', 'b', 13, 'c', 'd', 13}},
      {"\x7f", {8}},
      {"\x1b[99~z", {'z'}},
  };
  // The message skips the first byte, usually an unprintable ESC. This needs at least one byte in
  // each row; an empty string would make the pointer run past its end.
  for (const Case& c : cases) EXPECT_EQ(c.keys, Decode(c.bytes)) << "bytes: " << c.bytes + 1;
}

TEST(KeyDecoder, IncompleteSequenceWaitsForMoreBytes) {
  plat::KeyDecoder d;
  // No flush here: the decoder cannot yet tell the ESC key from the start of a sequence, so it
  // holds the byte back and reports -1, meaning no key.
  d.feed(27);
  EXPECT_TRUE(d.incomplete());
  EXPECT_EQ(-1, d.peek());
  d.feed('[');
  d.feed('A');
  EXPECT_EQ(256 + 72, d.take());
  EXPECT_EQ(-1, d.take());
}

struct NumberCase {
  const char* text;
  long min, max;
  int base;
  plat::NumberText result;
  long value;  // when a number
};

TEST(Numbers, WholeTextWithinItsRange) {
  using R = plat::NumberText;
  // Malformed text outranks a bad range: twenty nines followed by x is kNotANumber, although the
  // digits alone would overflow. The 0x prefix counts only in base 16 and needs a digit after it.
  // The rows with LONG_MIN and LONG_MAX assume a 64-bit long.
  const NumberCase cases[] = {
      {"0", 0, 10, 10, R::kNumber, 0},
      {"65535", 0, 65535, 10, R::kNumber, 65535},
      {"65536", 0, 65535, 10, R::kOutOfRange, 0},
      {"+7", 0, 10, 10, R::kNumber, 7},
      {"-7", -10, 10, 10, R::kNumber, -7},
      {"-7", 0, 10, 10, R::kOutOfRange, 0},
      {"-0", 0, 10, 10, R::kNumber, 0},
      {"99999999999999999999999999", 0, 2147483647L, 10, R::kOutOfRange, 0},
      {"-9223372036854775808", LONG_MIN, LONG_MAX, 10, R::kNumber, LONG_MIN},
      {"9223372036854775808", LONG_MIN, LONG_MAX, 10, R::kOutOfRange, 0},
      {"", 0, 10, 10, R::kNotANumber, 0},
      {"-", 0, 10, 10, R::kNotANumber, 0},
      {" 5", 0, 10, 10, R::kNotANumber, 0},
      {"5 ", 0, 10, 10, R::kNotANumber, 0},
      {"12x", 0, 100, 10, R::kNotANumber, 0},
      {"99999999999999999999x", 0, 100, 10, R::kNotANumber, 0},
      {"3f8", 0, 0xFFFF, 16, R::kNumber, 0x3f8},
      {"0x3F8", 0, 0xFFFF, 16, R::kNumber, 0x3f8},
      {"0x", 0, 0xFF, 16, R::kNotANumber, 0},
      {"0x100", 0, 0xFF, 16, R::kOutOfRange, 0},
      {"0x10", 0, 0xFF, 10, R::kNotANumber, 0},
  };
  for (const NumberCase& c : cases) {
    // A marker no row expects as a value: finding -42 afterwards proves that a failed parse leaves
    // the output untouched.
    long v = -42;
    EXPECT_EQ(plat::parse_number(c.text, c.min, c.max, &v, c.base), c.result) << c.text;
    EXPECT_EQ(v, c.result == R::kNumber ? c.value : -42) << c.text;
  }
}

TEST(Numbers, LeadingNumberAndReplyCode) {
  EXPECT_EQ(plat::leading_number("  42abc"), 42);
  EXPECT_EQ(plat::leading_number("-3 x"), -3);
  EXPECT_EQ(plat::leading_number("\t5"), 0);  // blanks only are skipped
  EXPECT_EQ(plat::leading_number("x5"), 0);
  // Reading stops before the value would pass the limit: 12345 fits within 99999, 123456 does not,
  // so the remaining digits are ignored.
  EXPECT_EQ(plat::leading_number("123456789", 99999), 12345);
  EXPECT_EQ(plat::reply_code("211 3 1 3 alt.test"), 211);
  EXPECT_EQ(plat::reply_code(""), 0);
  std::string l = "..x";
  plat::undo_dot_stuffing(&l);
  EXPECT_EQ(l, ".x");
  l = ".";
  plat::undo_dot_stuffing(&l);
  EXPECT_EQ(l, ".");
}

TEST(Names, SeparatorsDrivesAndCase) {
  TempDir t;
  t.Write("Spool/n0001.msg", "x");
  t.Write("dial.scr", "y");
  // Works on the text alone: the drive goes and the slash turns, but "spool" keeps its case
  // although the directory is "Spool". Matching against the disk is left to resolve_existing.
  EXPECT_EQ("spool/a", plat::normalize_name("C:spool\\a"));
  EXPECT_EQ("Spool/n0001.msg", plat::resolve_existing("SPOOL\\N0001.MSG"));
  EXPECT_EQ("dial.scr", plat::resolve_existing("DIAL.SCR"));
  // New files: all capitals become lower case, mixed case stays.
  EXPECT_EQ("Spool/m0002.out", plat::name_for_create("spool\\M0002.OUT"));
  EXPECT_EQ("Spool/Mixed.Out", plat::name_for_create("spool/Mixed.Out"));
  // An existing file of another case is replaced, not doubled.
  EXPECT_EQ("Spool/n0001.msg", plat::name_for_create("spool/N0001.MSG"));
  // A path that does not exist stays as given, so opening it fails.
  EXPECT_EQ("no/such/dir/f", plat::resolve_existing("no\\such\\dir\\f"));
}

TEST(Names, LookupSeesFilesMadeByOthersAndByUs) {
  TempDir t;
  std::filesystem::create_directory("d");
  // This miss comes first on purpose. If a lookup remembered it, the same question two lines down
  // would still not find the file.
  EXPECT_EQ("d/X.TXT", plat::resolve_existing("d/X.TXT"));  // absent
  t.Write("d/x.txt", "made by another program");
  EXPECT_EQ("d/x.txt", plat::resolve_existing("d/X.TXT"));
  plat::ByteFile f;
  // The name is all capitals, so the file is created as y.txt, which the mixed-case lookup below
  // then finds.
  ASSERT_EQ(0, f.open("d/Y.TXT", plat::FileMode::kWrite));
  f.close();
  EXPECT_EQ("d/y.txt", plat::resolve_existing("d/Y.txt"));
  // The target of a rename follows the rule for new files as well: Z.TXT lands on disk as z.txt.
  EXPECT_EQ(0, plat::rename_file("d/y.txt", "d/Z.TXT"));
  EXPECT_EQ("d/z.txt", plat::resolve_existing("d/z.TXT"));
  EXPECT_EQ("d/Y.txt", plat::resolve_existing("d/Y.txt"));  // gone
  EXPECT_EQ(0, plat::remove_file("D/Z.TXT"));
  EXPECT_FALSE(plat::file_exists("d/z.txt"));
}

TEST(ByteFile, EndOfFileOnlyAfterShortRead) {
  TempDir t;
  t.Write("f", "abcd");
  plat::ByteFile f;
  ASSERT_EQ(0, f.open("F", plat::FileMode::kRead));
  char b[8];
  EXPECT_EQ(4, f.read(b, 4));
  EXPECT_FALSE(f.at_end());  // took exactly the bytes left
  EXPECT_EQ(0, f.read(b, 1));
  EXPECT_TRUE(f.at_end());
  // The end mark records a read that fell short, not the position, so a seek has to clear it.
  EXPECT_EQ(0, f.seek(1));
  EXPECT_FALSE(f.at_end());
  EXPECT_EQ(4, f.length());
}

TEST(ByteFile, OpenFailuresAreCodes) {
  TempDir t;
  plat::ByteFile f;
  EXPECT_EQ(plat::kDosFileNotFound, f.open("missing", plat::FileMode::kRead));
  EXPECT_NE(0, f.open("no\\such\\dir\\f", plat::FileMode::kWrite));
  EXPECT_FALSE(f.is_open());
  std::filesystem::create_directory("d");
  // POSIX allows a directory to be opened for reading, so a bare open would succeed here; the
  // class has to refuse it.
  EXPECT_NE(0, f.open("d", plat::FileMode::kRead));
}

TEST(ByteFile, UpdateWritesBackAndSetLength) {
  TempDir t;
  plat::ByteFile f;
  ASSERT_EQ(0, f.open("g", plat::FileMode::kCreateUpdate));
  // Twelve bytes go out, HEAD overwrites the first four, and the cut to 10 drops "dy", which
  // leaves "HEAD....bo".
  f.write("........body");
  f.seek(0);
  f.write("HEAD");
  EXPECT_EQ(0, sys_set_length(f, 10));
  f.close();
  EXPECT_EQ("HEAD....bo", t.Read("g"));
}

// A replacement takes the mode of the file it replaces; a new file the
// usual mode, or its owner's alone when it holds a password.
TEST(ByteFile, ReplacementsKeepTheMode) {
  namespace fs = std::filesystem;
  TempDir t;
  auto mode = [](const char* name) { return static_cast<int>(fs::status(name).permissions()); };
  t.Write("probe", "");
  const int usual = mode("probe");  // what the file mode mask gives a new file
  struct Case {
    const char* name;
    int before;  // -1: no such file
    plat::NewFile new_file;
    int after;
  } const cases[] = {
      {"a.cfg", 0600, plat::NewFile::kUsual, 0600},   {"b.cfg", 0640, plat::NewFile::kPrivate, 0640},
      {"c.cfg", 0644, plat::NewFile::kUsual, 0644},   {"d.cfg", -1, plat::NewFile::kPrivate, 0600},
      {"e.cfg", -1, plat::NewFile::kUsual, usual},
  };
  for (const Case& c : cases) {
    // Modes are set explicitly because the process's mask would otherwise decide them.
    if (c.before >= 0) {
      t.Write(c.name, "old\n");
      fs::permissions(c.name, static_cast<fs::perms>(c.before));
    }
    // kPrivate matters only when there is no old file: b.cfg keeps its 0640, while d.cfg starts at
    // 0600.
    EXPECT_EQ(0, plat::replace_file(c.name, "new\n", "", c.new_file)) << c.name;
    EXPECT_EQ(c.after, mode(c.name)) << c.name;
    EXPECT_EQ("new\n", t.Read(c.name));
  }
  // A file renamed over another takes its mode too (the hand-written
  // temporary-file writers).
  t.Write("tmp", "x\n");
  // Relies on a.cfg left at 0600 by the first row. A plain rename would carry 0644 over with the
  // file.
  fs::permissions("tmp", static_cast<fs::perms>(0644));
  EXPECT_EQ(0, plat::rename_file("tmp", "a.cfg"));
  EXPECT_EQ(0600, mode("a.cfg"));
}

TEST(Process, CapturedOutput) {
  TempDir t;
  std::string out;
  int code = -1;
  EXPECT_EQ(plat::RunStatus::kRan, plat::run_capture("printf 'one\\ntwo\\n'; exit 3", &out, &code));
  EXPECT_EQ("one\ntwo\n", out);
  EXPECT_EQ(3, code);
  // The limit keeps ten bytes, but the rest must still be read and dropped: 100000 bytes exceed
  // the usual 64 KiB Linux pipe, so head could not finish with 0 otherwise. The earlier output is
  // replaced, not added to.
  EXPECT_EQ(plat::RunStatus::kRan, plat::run_capture("head -c 100000 /dev/zero", &out, &code, 10));
  EXPECT_EQ(std::string(10, '\0'), out);
  EXPECT_EQ(0, code);
  // The read meets end of file at once and leaves x empty; a command that inherited the terminal
  // would wait for typing.
  EXPECT_EQ(plat::RunStatus::kRan, plat::run_capture("read x; echo \"[$x]\"", &out, &code));
  EXPECT_EQ("[]\n", out) << "no input";
}

TEST(Find, NoMatchEmptyFileAndOrder) {
  TempDir t;
  t.Write("spool/m0010.msg", "12345");
  t.Write("spool/M0002.MSG", "");
  t.Write("spool/m0003.msg", "abc");
  t.Write("spool/.m0004.msg", "hidden");
  t.Write("spool/m0005.out", "other");
  // The name fits the pattern, yet a directory must not be reported as a file.
  std::filesystem::create_directory("spool/m0006.msg");

  FindRecord rec;
  rec.pattern = "spool\\m????.msg";
  std::vector<std::pair<std::string, int32_t>> seen;
  // A hit returns the file's size, so 0 is a valid result for the empty M0002.MSG, and the loop
  // must compare with kNothingThere. Results come in name order: m0010.msg was created first but
  // is listed last.
  for (int32_t r = sys_find_first(rec, 0); r != kNothingThere; r = sys_find_next(rec))
    seen.push_back({rec.name, r});
  std::vector<std::pair<std::string, int32_t>> want = {
      {"M0002.MSG", 0}, {"m0003.msg", 3}, {"m0010.msg", 5}};
  EXPECT_EQ(want, seen);

  rec.pattern = "spool\\x*.*";
  EXPECT_EQ(kNothingThere, sys_find_first(rec, 0));
  rec.pattern = "nodir\\*.*";
  EXPECT_EQ(kNothingThere, sys_find_first(rec, 0));
}

TEST(Wildcards, QuestionMarkIsExactlyOne) {
  EXPECT_TRUE(plat::wildcard_match("m????.msg", "M0001.MSG"));
  EXPECT_FALSE(plat::wildcard_match("m????.msg", "m001.msg"));
  EXPECT_FALSE(plat::wildcard_match("m????.msg", "m00001.msg"));
  EXPECT_TRUE(plat::wildcard_match("*.scr", "dial.SCR"));
  EXPECT_TRUE(plat::wildcard_match("*", "x"));
  EXPECT_FALSE(plat::wildcard_match("a*b", "ac"));
}

TEST(Directories, ChdirCurdirAndSelfPath) {
  TempDir t;
  std::filesystem::create_directory("Net");
  std::string before;
  ASSERT_EQ(0, sys_curdir(&before));
  // The drive letter is ignored and NET finds the directory Net.
  EXPECT_EQ(0, sys_chdir("d:NET"));
  std::string now;
  ASSERT_EQ(0, sys_curdir(&now));
  EXPECT_EQ(before + "/Net", now);
  EXPECT_EQ(plat::kDosPathNotFound, sys_chdir("nowhere\\deeper"));
  EXPECT_EQ(0, sys_chdir(".."));
  std::string self;
  // Unlike its neighbours, this call reports success with a nonzero value. The next check needs
  // "unit_tests" in the path of the test binary.
  EXPECT_NE(0, sys_self_path(&self));
  EXPECT_NE(std::string::npos, self.find("unit_tests"));
  EXPECT_GT(sys_disk_free(0), 0);
  EXPECT_EQ(kNothingThere, sys_disk_free(40));
}

TEST(Process, ExtensionRuleExitCodesAndShell) {
  TempDir t;
  t.Write("prog", "#!/bin/sh\nexit 7\n");
  std::filesystem::permissions("prog", std::filesystem::perms::owner_all);
  int code = -1;
  // The extension is dropped and the case ignored, so PROG.EXE runs the script prog, which needs
  // the execute bit set above.
  EXPECT_EQ(plat::RunStatus::kRan, plat::run_program("PROG.EXE", {}, &code));
  EXPECT_EQ(7, code);
  EXPECT_EQ(plat::RunStatus::kNotFound, plat::run_program("missing.exe", {}, &code));
  // No search path: a program of the system is not found by its bare name.
  EXPECT_EQ(plat::RunStatus::kNotFound, plat::run_program("true", {}, &code));
  // The leading lh is stripped before the shell sees the line; left in place, it would be an
  // unknown command and give 127 instead of 4.
  EXPECT_EQ(plat::RunStatus::kRan, plat::run_shell("lh exit 4", &code));
  EXPECT_EQ(4, code);
  // The shell signals itself. Ordinary exit codes arrive as plain values such as 7 or 4; a death
  // by signal shows in the bits above the low byte.
  EXPECT_EQ(plat::RunStatus::kRan, plat::run_shell("kill -TERM $$", &code));
  EXPECT_NE(0, code >> 8);  // ended by a signal: an abnormal end
  // Set in this process, the variable must reach the child's environment; the shell's test then
  // exits with 0.
  plat::env_set("ZM_TEST_VAR", "v1");
  EXPECT_EQ(plat::RunStatus::kRan, plat::run_shell("test \"$ZM_TEST_VAR\" = v1", &code));
  EXPECT_EQ(0, code);
}

TEST(Video, CursorShapeRoundTrip) {
  Regs r;
  r.ax = 0x0100;
  r.cx = 0x0007;
  sys_int(kVideoInterrupt, r);
  // Separate registers for the query, so the 0x0007 checked below comes from the interrupt and not
  // from what r still holds.
  Regs q;
  q.ax = 0x0300;
  sys_int(kVideoInterrupt, q);
  EXPECT_EQ(0x0007, q.cx);
}

}  // namespace

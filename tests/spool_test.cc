#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "spool/config.h"
#include "spool/group_file.h"
#include "spool/line_reader.h"
#include "spool/spool_names.h"
#include "tests/temp_dir.h"

namespace {

std::string NextName(const std::string& pattern) {
  std::string name;
  SpoolName r = spool_next_name(pattern, &name);
  return r == SpoolName::kOk ? name : r == SpoolName::kNoSpool ? "<no spool>" : "<exhausted>";
}

TEST(SpoolNextName, HighestPlusOneEmptyFilesCountGapsStay) {
  TempDir t;
  std::filesystem::create_directory("spool");
  EXPECT_EQ("m0001.msg", NextName("m????.msg"));
  EXPECT_EQ("n0001.msg", NextName("n????.msg"));
  t.Write("spool/m0003.msg", "a");
  t.Write("spool/M0007.MSG", "b");
  EXPECT_EQ("m0008.msg", NextName("m????.msg"));
  t.Write("spool/m0009.msg", "");
  EXPECT_EQ("m0010.msg", NextName("m????.msg"));
  // The pattern's capitalisation and its own width.
  t.Write("spool/mail00041.txt", "x");
  EXPECT_EQ("MAIL00042.TXT", NextName("MAIL?????.TXT"));
  // Only digits at the number's place count: a blank or a sign there is no number.
  t.Write("spool/m 123.msg", "x");
  t.Write("spool/m+999.msg", "x");
  t.Write("spool/m12ab.msg", "x");
  EXPECT_EQ("m0013.msg", NextName("m????.msg"));
  t.Write("spool/m9999.msg", "x");
  EXPECT_EQ("<exhausted>", NextName("m????.msg"));
  EXPECT_EQ("<exhausted>", NextName("mail.msg"));
}

// A run that stores many files: the same names as spool_next_name asked
// afresh before each file, from one listing of spool.
TEST(SpoolNextNames, ARunGetsTheNamesOfTheRuleFromOneListing) {
  TempDir t;
  t.Write("spool/m0003.msg", "a");
  t.Write("spool/m0009.msg", "");
  t.Write("spool/m12ab.msg", "x");
  SpoolNextNames names("m????.msg");
  for (int i = 0; i < 3; ++i) {
    std::string name;
    ASSERT_EQ(SpoolName::kOk, names.next(&name));
    EXPECT_EQ(NextName("m????.msg"), name);
    EXPECT_EQ(name, (names.next(&name), name)) << "asked again without taking it";
    t.Write("spool/" + name, "mail");
    names.taken();
  }
  EXPECT_TRUE(std::filesystem::exists("spool/m0015.msg"));  // after m12ab.msg
  // The listing was taken once: a file that something else puts there
  // meanwhile is not seen (the directory lock keeps others out).
  t.Write("spool/m0100.msg", "x");
  std::string name;
  ASSERT_EQ(SpoolName::kOk, names.next(&name));
  EXPECT_EQ("m0016.msg", name);
  t.Write("spool/m9999.msg", "x");
  SpoolNextNames full("m????.msg");
  EXPECT_EQ(SpoolName::kExhausted, full.next(&name));
  SpoolNextNames none("mail.msg");
  EXPECT_EQ(SpoolName::kExhausted, none.next(&name));
}

TEST(SpoolNextName, MissingSpoolIsReported) {
  TempDir t;
  EXPECT_EQ("<no spool>", NextName("m????.msg"));
  std::string name;
  SpoolCounters c;
  EXPECT_EQ(SpoolName::kNoSpool, spool_free_name(c, 'm', &name));
}

TEST(SpoolFreeName, FillsGapsReusesEmptyFilesSharedCounter) {
  TempDir t;
  t.Write("spool/m0000.out", "mail");
  t.Write("spool/m0001.out", "");
  t.Write("spool/m0003.out", "mail");
  SpoolCounters c;
  std::string name;
  ASSERT_EQ(SpoolName::kOk, spool_free_name(c, 'm', &name));
  EXPECT_EQ("m0001.out", name);
  ASSERT_EQ(SpoolName::kOk, spool_free_name(c, 'm', &name));
  EXPECT_EQ("m0002.out", name);
  ASSERT_EQ(SpoolName::kOk, spool_free_name(c, 'm', &name));
  EXPECT_EQ("m0004.out", name);
  ASSERT_EQ(SpoolName::kOk, spool_free_name(c, 'n', &name));
  EXPECT_EQ("n0000.out", name);
}

TEST(SpoolFreeName, StopsWhenEveryNumberIsTaken) {
  TempDir t;
  std::filesystem::create_directory("spool");
  SpoolCounters c;
  c.news = 9999;
  t.Write("spool/n9999.out", "x");
  std::string name;
  EXPECT_EQ(SpoolName::kExhausted, spool_free_name(c, 'n', &name));
}

// Names held by a directory or by a file of another case: both ways of
// choosing a name agree, and spool_create_free makes and opens the file.
TEST(SpoolFreeName, DirectoriesAndOtherCasesAreInUse) {
  TempDir t;
  std::filesystem::create_directories("spool/m0000.out");
  t.Write("spool/M0001.OUT", "mail");
  t.Write("spool/M0002.OUT", "");
  std::filesystem::create_directories("spool/M0003.OUT");
  for (bool create : {false, true}) {
    SCOPED_TRACE(create ? "spool_create_free" : "spool_free_name");
    SpoolCounters c;
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
      std::string name;
      plat::ByteFile out;
      int error = -1;
      SpoolName r = create ? spool_create_free(c, 'm', &name, &out, &error)
                           : spool_free_name(c, 'm', &name);
      ASSERT_EQ(SpoolName::kOk, r);
      if (create) {
        EXPECT_EQ(0, error);
        EXPECT_EQ(0, out.write(name));
      }
      names.push_back(name);
    }
    EXPECT_EQ((std::vector<std::string>{"m0002.out", "m0004.out"}), names);
  }
  // The empty file of another case was reused, not joined by a second one.
  std::vector<std::string> listing;
  for (const auto& e : std::filesystem::directory_iterator("spool"))
    listing.push_back(e.path().filename().string());
  std::sort(listing.begin(), listing.end());
  EXPECT_EQ((std::vector<std::string>{"M0001.OUT", "M0002.OUT", "M0003.OUT", "m0000.out", "m0004.out"}),
            listing);
  EXPECT_EQ("m0002.out", t.Read("spool/M0002.OUT"));
  EXPECT_EQ("m0004.out", t.Read("spool/m0004.out"));
}

// Spool is listed once a run, but a file listed then is looked at afresh:
// one that the run deleted (a converted source) is a free name again.
TEST(SpoolFreeName, AListedFileDeletedInTheRunIsFree) {
  TempDir t;
  t.Write("spool/m0001.out", "a source in spool");
  SpoolCounters c;
  std::string name;
  ASSERT_EQ(SpoolName::kOk, spool_free_name(c, 'm', &name));
  EXPECT_EQ("m0000.out", name);
  std::filesystem::remove("spool/m0001.out");
  ASSERT_EQ(SpoolName::kOk, spool_free_name(c, 'm', &name));
  EXPECT_EQ("m0001.out", name);
}

TEST(SpoolCreateFree, MissingSpoolThenTheFirstName) {
  TempDir t;
  SpoolCounters c;
  std::string name;
  plat::ByteFile out;
  int error = 0;
  EXPECT_EQ(SpoolName::kNoSpool, spool_create_free(c, 'n', &name, &out, &error));
  std::filesystem::create_directory("spool");
  EXPECT_EQ(SpoolName::kOk, spool_create_free(c, 'n', &name, &out, &error));
  EXPECT_EQ("n0000.out", name);
}

TEST(FileGetLine, LineEndsLongLinesAndEndOfFile) {
  TempDir t;
  std::string long_line(300, 'x');
  t.Write("out", "one\ntwo\r\n\n" + long_line + "\nlast");
  plat::ByteFile f;
  ASSERT_EQ(0, f.open("out", plat::FileMode::kRead));
  std::string line;
  EXPECT_EQ(4u, file_get_line(f, &line));
  EXPECT_EQ("one", line);
  EXPECT_EQ(5u, file_get_line(f, &line));
  EXPECT_EQ("two", line);
  EXPECT_EQ(1u, file_get_line(f, &line));
  EXPECT_EQ("", line);
  EXPECT_FALSE(f.at_end());
  EXPECT_EQ(0u, file_get_line(f, &line));  // 300 characters: no LF in the window
  EXPECT_EQ("", line);
  EXPECT_FALSE(f.at_end());  // the window was full, the file goes on
}

TEST(FileGetLine, LastLineWithoutLfAndEndState) {
  TempDir t;
  t.Write("a", "x\n");
  t.Write("b", "x\nlast");
  plat::ByteFile f;
  std::string line;
  ASSERT_EQ(0, f.open("a", plat::FileMode::kRead));
  EXPECT_EQ(2u, file_get_line(f, &line));
  EXPECT_FALSE(f.at_end());  // after the last complete line: not yet at the end
  EXPECT_EQ(0u, file_get_line(f, &line));
  EXPECT_TRUE(f.at_end());
  ASSERT_EQ(0, f.open("b", plat::FileMode::kRead));
  EXPECT_EQ(2u, file_get_line(f, &line));
  EXPECT_EQ(0u, file_get_line(f, &line));  // "last" has no LF
  EXPECT_TRUE(f.at_end());
  // A line of exactly 255 characters and its LF fit the window; 254 with CR LF.
  t.Write("c", std::string(255, 'a') + "\n" + std::string(254, 'b') + "\r\n");
  ASSERT_EQ(0, f.open("c", plat::FileMode::kRead));
  EXPECT_EQ(256u, file_get_line(f, &line));
  EXPECT_EQ(std::string(255, 'a'), line);
  EXPECT_EQ(256u, file_get_line(f, &line));
  EXPECT_EQ(std::string(254, 'b'), line);
}

std::string Cfg(const std::string& key) {
  std::string v;
  EXPECT_TRUE(cfg_get("zm_tcp.cfg", key, &v));
  return v;
}

TEST(CfgGet, KeysValuesCommentsAndHiding) {
  TempDir t;
  t.Write("zm_tcp.cfg",
          "TIMEOUT:30\r\n"
          "# the HELO: line below names this machine\n"
          "HELO: pc.example.org\n"
          "user:    joe@example.org    # who I am\n"
          "pass:\tsecret\t\n"
          "keepMail: yes\n"
          "x-mailer: Kit 1 #\n"
          "infile:\n"
          "ListOnly: list.txt\n"
          "  pop_server: indented\n");
  EXPECT_EQ("30", Cfg("timeout:"));
  EXPECT_EQ(30, cfg_number(Cfg("Timeout:")));
  EXPECT_EQ("", Cfg("HELO:"));  // hidden by the comment above it
  EXPECT_EQ("joe@example.org", Cfg("user:"));
  EXPECT_EQ("\tsecret\t", Cfg("pass:"));  // tabs are kept
  EXPECT_EQ(0, cfg_number(Cfg("keepmail:")));
  EXPECT_EQ("Kit 1", Cfg("x-mailer:"));
  EXPECT_EQ("", Cfg("infile:"));
  EXPECT_EQ("", Cfg("$msg_from:"));
  EXPECT_EQ("", Cfg("pop_server:"));  // not at the start of its line
  EXPECT_EQ("list.txt", Cfg("listonly:"));
  std::string v = "stale";
  EXPECT_FALSE(cfg_get("missing.cfg", "user:", &v));
  EXPECT_EQ("", v);
}

// The reader works on text; the file form is that text read whole.
TEST(CfgValue, TextAloneAsTheFileGivesIt) {
  const std::string text = "TIMEOUT:30\r\n# a HELO: mention\nHELO: pc\npass: \"a #b\"\nuser: joe # me";
  EXPECT_EQ("30", cfg_value(text, "timeout:"));
  EXPECT_EQ("", cfg_value(text, "helo:"));
  EXPECT_EQ("joe", cfg_value(text, "user:"));  // a last line without a line end
  EXPECT_EQ("a #b", cfg_secret_value(text, "pass:"));
  EXPECT_EQ("\"a", cfg_value(text, "pass:"));
  EXPECT_EQ("", cfg_value("", "user:"));
  TempDir t;
  t.Write("zm_tcp.cfg", text);
  for (const char* key : {"timeout:", "helo:", "user:", "pass:"}) {
    std::string v;
    EXPECT_TRUE(cfg_get("zm_tcp.cfg", key, &v));
    EXPECT_EQ(cfg_value(text, key), v) << key;
  }
  RcWalk walk;
  walk.start("zm_nntp.rc", "alt.test 5\r\n$xover: 1\nlast");
  std::string line;
  ASSERT_TRUE(walk.next(&line));
  EXPECT_EQ("alt.test 5", line);
  walk.keep("alt.test 9");
  EXPECT_EQ("alt.test 9\r\n", walk.kept());
  ASSERT_TRUE(walk.next(&line));
  EXPECT_EQ("$xover: 1", line);
  ASSERT_TRUE(walk.next(&line));
  EXPECT_EQ("last", line);
  EXPECT_FALSE(walk.next(&line));
}

TEST(CfgGetSecret, QuotedValuesStandAsWritten) {
  struct {
    const char* line;
    const char* want;
  } const cases[] = {
      {"pass: \"ab#cd ef\"  # comment", "ab#cd ef"},  // "#" and blanks inside quotes
      {"pass: \"\"", ""},
      {"pass: \" lead\"", " lead"},
      {"pass: ab#cd", "ab"},             // unquoted: the comment rule
      {"pass: \"unclosed#x", "\"unclosed"},  // no closing quote: unquoted
      {"pass: a\"b\"", "a\"b\""},         // quotes inside stay
  };
  for (const auto& c : cases) {
    TempDir t;
    t.Write("zm_tcp.cfg", std::string(c.line) + "\n");
    std::string v;
    EXPECT_TRUE(cfg_get_secret("zm_tcp.cfg", "pass:", &v));
    EXPECT_EQ(c.want, v) << c.line;
  }
}

TEST(CfgNumber, LeadingNumbers) {
  struct {
    const char* text;
    long value;
  } cases[] = {{"30", 30}, {"   30", 30}, {"30 # c", 30}, {"abc", 0}, {"", 0}, {"-5", -5}, {"12x", 12}};
  for (auto& c : cases) EXPECT_EQ(c.value, cfg_number(c.text)) << c.text;
  EXPECT_EQ(546u, seconds_to_ticks(30));
  EXPECT_EQ(18u, seconds_to_ticks(1));
}

}  // namespace

namespace {

TEST(FileReadWholeLine, LongLinesAndLastLineWithoutLf) {
  TempDir t;
  std::string long_line(300, 'x');
  t.Write("out", "one\r\n" + long_line + "\nlast");
  plat::ByteFile f;
  ASSERT_EQ(0, f.open("out", plat::FileMode::kRead));
  std::string line;
  bool lf;
  EXPECT_EQ(5u, file_read_whole_line(f, &line, &lf));
  EXPECT_EQ("one", line);
  EXPECT_EQ(301u, file_read_whole_line(f, &line, &lf));
  EXPECT_EQ(long_line, line);
  EXPECT_TRUE(lf);
  EXPECT_EQ(4u, file_read_whole_line(f, &line, &lf));
  EXPECT_EQ("last", line);
  EXPECT_FALSE(lf);
  EXPECT_EQ(0u, file_read_whole_line(f, &line, &lf));
  EXPECT_TRUE(f.at_end());
}

}  // namespace

TEST(CfgTimeoutTicks, OutOfRangeTakesTheNearestBoundWithAWarning) {
  struct Case {
    const char* value;
    unsigned ticks;
    const char* warning;
  } cases[] = {
      {"30", 546, ""},
      {"0", 0, ""},
      {"", 0, ""},
      {"3600", 65520, ""},
      {"99999", 65520, "Warning: timeout: 99999 is out of range; 3600 is taken"},
      {"-5", 0, "Warning: timeout: -5 is out of range; 0 is taken"},
      {"1e400", 18, ""},  // the number at its start is 1
  };
  for (const Case& c : cases) {
    std::string warning;
    EXPECT_EQ(c.ticks, cfg_timeout_ticks("timeout:", c.value, &warning)) << c.value;
    EXPECT_EQ(c.warning, warning) << c.value;
  }
}

// The extended news client in the process: its matcher and overview filter,
// its settings, its serial-port layer over a scripted channel, and whole
// sessions against a scripted server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "news_ext/int14.h"
#include "news_ext/kill.h"
#include "news_ext/overview.h"
#include "news_ext/session.h"
#include "news_ext/settings.h"
#include "news_ext/step.h"
#include "platform/channel.h"
#include "platform/console.h"
#include "platform/fake_env.h"
#include "platform/key_decoder.h"
#include "tests/temp_dir.h"

namespace {

// One row of the matcher table: the pattern, the text it is tried on, whether case counts, and the
// answer wild_match must give.
struct MatchCase {
  const char* pattern;
  const char* text;
  bool ignore_case;
  bool match;
};

// The rows fix the matcher's less usual rules. Ignoring case covers plain letters but not a
// bracket set: "[f]aq" does not take "FAQ" even with ignore_case, while "[Ff]aq" does. A pattern
// that runs out also matches where the text goes on with a slash, so "abc" takes "abc/def" but not
// "abcdef". A backslash makes the star after it a plain character.
TEST(NntpxMatch, DesignAnswers) {
  const MatchCase cases[] = {
      {"*make money*", "12\tMake money fast", false, false},
      {"*make money*", "12\tmake money fast", false, true},
      {"*make money*", "12\tMake money fast", true, true},
      {"*faq*", "1\tThe FAQ", true, true},
      {"*[Ff]aq*", "1\tThe FAQ", true, true},
      {"*[f]aq*", "1\tThe FAQ", true, false},
      {"*[Ff]AQ*", "1\tThe fAQ", false, true},
      {"[^a]bc", "xbc", false, true},
      {"[^a]bc", "abc", false, false},
      {"[a-c]x", "bx", false, true},
      {"[a-c]x", "dx", false, false},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"\\*x", "*x", false, true},
      {"\\*x", "ax", false, false},
      {"abc", "abc/def", false, true},
      {"abc", "abcdef", false, false},
      {"a*", "a", false, true},
      {"*", "", false, true},
      {"a**", "a", false, false},  // a star before more pattern never stands at the end
      {"*c", "abc", false, true},
      {"*b*d", "abcd", false, true},
      {"*b*d", "abce", false, false},
  };
  // Pattern and text are printed on a failure, since the line number is the same for the whole
  // table.
  for (const MatchCase& c : cases)
    EXPECT_EQ(nx::wild_match(c.pattern, c.text, c.ignore_case), c.match)
        << c.pattern << " against " << c.text;
}

// Ten stars over 20,000 equal letters: a matcher that tried each way of sharing the letters among
// the stars would not come to an end on the first pattern, whose final 'b' the line lacks. Nothing
// here measures time; such a matcher would show as a test that hangs. The last check adds the 'b'
// and expects a match, so giving up early does not pass either.
TEST(NntpxMatch, ManyStarsAgainstALongLineEnd) {
  std::string line(20000, 'a');
  EXPECT_FALSE(nx::wild_match("*a*a*a*a*a*a*a*a*a*a*b", line, false));
  EXPECT_TRUE(nx::wild_match("*a*a*a*a*a*a*a*a*a*a*", line, false));
  line += "b";
  EXPECT_TRUE(nx::wild_match("*a*a*a*a*a*a*a*a*a*a*b", line, false));
}

TEST(NntpxMatch, AKillEntryOfAnyNumberOfStarsLeavesTheStackAlone) {
  // Each star once took a level of recursion: 200,000 of them overflowed.
  const std::string stars(200000, '*');
  // An overview line with its eight tab-separated fields: number, subject, sender, date, id,
  // references (empty here), bytes and lines. It ends in 3, which is why the row ending in "3"
  // matches and the one ending in "4" does not.
  const std::string line = "7\tMake money fast\tspam@x\tdate\t<7@x>\t\t50\t3";
  // The strings are owned by the rows because the patterns are built at run time. The failing rows
  // matter as much as the matching ones: they make the matcher go through all its stars before it
  // can say no.
  const struct {
    std::string pattern, text;
    bool match;
  } cases[] = {
      {stars, line, true},
      {stars + "fast*", line, true},
      {stars + "money" + stars + "3", line, true},
      {stars + "money" + stars + "4", line, false},
      {stars + "?", "", false},
      {stars + "x", "x", true},
      {"a" + stars, "a", false},  // a star before more pattern never stands at the end
      {stars + "[^a]" + stars + "\\*", "ab*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.match, nx::wild_match(c.pattern, c.text, false))
        << c.pattern.size() << " against " << c.text;
  // The same kind of pattern once more through the kill rules, the way a line of a kill file
  // reaches the matcher. The sender field holds spam@x, so the entry hits and the line must not be
  // kept.
  nx::KillRules rules;
  rules.entries = {stars + "spam@x" + stars};
  EXPECT_FALSE(nx::judge_overview_line(line, rules).keep);
}

// Builds an overview line as a server sends it, without its line end. With no id given it is made
// from the number: ov(1201, "one", 10, 1) has the id <1201@x>, 10 bytes and 1 line. The references
// field stays empty, hence the two tabs after the id; dropping one would shift the byte and line
// counts.
std::string ov(long n, const std::string& subject, long bytes, long lines,
               const std::string& id = "") {
  std::string mid = id.empty() ? "<" + std::to_string(n) + "@x>" : id;
  return std::to_string(n) + "\t" + subject + "\tme@x\tdate\t" + mid + "\t\t" +
         std::to_string(bytes) + "\t" + std::to_string(lines);
}

// One row of the filter table: the kill entries, the case switch, the size limit in bytes, the
// overview line, and whether the line must survive.
struct FilterCase {
  std::vector<std::string> entries;
  bool ignore_case;
  long bytes_over;
  std::string line;
  bool keep;
};

// A plain entry kills what it matches and one starting with '!' rescues it: "make money FAQ" is
// hit by the first entry of money and kept by the second. %L and %B compare the line and byte
// counts, and the limit itself still passes: with %L500 a line count of 500 is kept and 501 is
// killed.
TEST(NntpxFilter, KillEntriesSizesAndCase) {
  const std::vector<std::string> money = {"*make money*", "!*FAQ*"};
  const std::vector<std::string> lines500 = {"%L500", "!%L500"};
  const FilterCase cases[] = {
      {money, false, 0, ov(1, "make money fast", 100, 5), false},
      {money, false, 0, ov(2, "make money FAQ", 100, 5), true},
      {money, false, 0, ov(3, "hello", 100, 5), true},
      {{"%L500"}, false, 0, ov(4, "long", 100, 501), false},
      {{"%L500"}, false, 0, ov(5, "short", 100, 500), true},
      {lines500, false, 0, ov(6, "long", 100, 501), true},
      {{"%B1000"}, false, 0, ov(7, "big", 1001, 5), false},
      {{}, false, 20000, ov(8, "big", 20001, 5), false},
      {{}, false, 20000, ov(9, "fits", 20000, 5), true},
      {{"*faq*"}, true, 0, ov(10, "the FAQ", 1, 1), false},
      {{"*[f]aq*"}, true, 0, ov(11, "the FAQ", 1, 1), true},
  };
  for (const FilterCase& c : cases) {
    nx::KillRules rules;
    rules.entries = c.entries;
    rules.ignore_case = c.ignore_case;
    // Zero sets no limit, as the rows with 100 bytes and a zero here show. With 20000 an article
    // of 20000 bytes is kept and one of 20001 is dropped.
    rules.bytes_over = c.bytes_over;
    nx::OverviewVerdict v = nx::judge_overview_line(c.line, rules);
    EXPECT_EQ(v.keep, c.keep) << c.line;
    // The number is wanted for killed lines too, not just for those kept.
    EXPECT_GT(v.number, 0);
  }
  // Rules as constructed, with no entries: this part looks only at how the fields are taken from
  // the line, with an id of its own in place of the made-up one.
  nx::OverviewVerdict v = nx::judge_overview_line(ov(12, "s", 7, 3, "<id@h>"), nx::KillRules());
  EXPECT_EQ(v.message_id, "<id@h>");
  EXPECT_EQ(v.bytes, 7);
  EXPECT_EQ(v.lines, 3);
  // A line that does not start with a number reports zero or less, which is how a caller tells it
  // from a real article.
  EXPECT_LE(nx::judge_overview_line("x\tno number", nx::KillRules()).number, 0);
}

// Kill entries lose comment lines, empty lines, trailing blanks and the CR, but keep their leading
// '!'. An overview entry is the line folded in three: the tabs after the subject and after the
// date become line feeds, and an empty line closes it.
TEST(NntpxFilter, KillFileAndOverviewEntry) {
  EXPECT_EQ(nx::kill_entries("# c\n\n*a*  \r\n!*b*\n"),
            (std::vector<std::string>{"*a*", "!*b*"}));
  EXPECT_EQ(nx::overview_entry("1\tsubj\tfrom\tdate\t<m>\trefs\t10\t2"),
            "1\tsubj\nfrom\tdate\n<m>\trefs\t10\t2\n\n");
  // Folding swaps two tabs for two line feeds and so leaves the length alone; only the two line
  // feeds at the end add to it. The sum shows that a subject of 3000 characters is not cut.
  std::string long_line = "1\t" + std::string(3000, 's') + "\tf\td\t<m>\t\t1\t1";
  EXPECT_EQ(nx::overview_entry(long_line).size(), long_line.size() + 2);
}

TEST(NntpxSettings, LookupAndBounds) {
  TempDir dir;
  // The file mixes what the lookup must cope with: the name inside a comment, a longer name that
  // starts with "timeout", both '=' and ':', a remark after a value, and a name with no value at
  // all.
  dir.Write("a.cfg", "# timeout is set below\nTIMEOUT=30 # seconds\ntimeoutx = 7\nnewsrc: my.rc\n"
                     "cmd_stack=12\nt_max: 0\nlogfile\n");
  std::string v;
  bool opened = false;
  ASSERT_TRUE(nx::setting_lookup("a.cfg", "timeout", &v, &opened));
  EXPECT_TRUE(opened);
  EXPECT_EQ(v, "30");
  ASSERT_TRUE(nx::setting_lookup("a.cfg", "NEWSRC", &v, &opened));
  EXPECT_EQ(v, "my.rc");
  // A setting named without a value is found and gives an empty string, which differs from getfile
  // below: that one is not in the file and is not found.
  ASSERT_TRUE(nx::setting_lookup("a.cfg", "logfile", &v, &opened));
  EXPECT_EQ(v, "");
  EXPECT_FALSE(nx::setting_lookup("a.cfg", "getfile", &v, &opened));
  // The opened flag tells a missing file from a missing setting, as the lookup returns false for
  // both.
  EXPECT_FALSE(nx::setting_lookup("missing.cfg", "getfile", &v, &opened));
  EXPECT_FALSE(opened);
  // Ticks run at about 18.17 a second: 60 seconds give 1090 and 30 give half of that. 100000
  // seconds would come to some 1.8 million, so the result is held at 65535.
  EXPECT_EQ(nx::timeout_ticks(30), 545);
  EXPECT_EQ(nx::timeout_ticks(60), 1090);
  EXPECT_EQ(nx::timeout_ticks(100000), 65535);

  plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  plat::FakeChannel ch(&env);
  nx::State s(ch, {});
  nx::read_settings_from(s, "a.cfg", false);
  // Values out of range are brought to a usable one and do not fail the run: a cmd_stack of 12
  // becomes 8 and a t_max of 0 becomes 7200. The file does not set getfile, which therefore keeps
  // its default.
  EXPECT_EQ(s.settings.cmd_stack, 8);
  EXPECT_EQ(s.settings.t_max, 7200);
  EXPECT_EQ(s.settings.newsrc, "my.rc");
  EXPECT_EQ(s.settings.getfile, "get");
  // Flushed here, while scoped and env still exist; both are destroyed at the end of the test.
  plat::con_flush();
}

// The GROUP reply as the server gives it; a count, first or last article
// that is not a number within 32 bits reads as not given, never in part or
// past the range.
TEST(NntpxGroup, ReplyNumbers) {
  // The reply and the three numbers expected from it: count, first and last article.
  struct Case {
    const char* reply;
    long n, f, l;
  };
  // Reading stops at the first number that is not accepted, and that one and those after it are 0.
  // In "211 3 1x 12 g" the count 3 stands, 1x is refused whole, not read as 1, and the good 12
  // behind it is not used. Several blanks between numbers count as one.
  const Case cases[] = {
      {"211 50 1201 1250 alt.test", 50, 1201, 1250},
      {"211 0 5 4 alt.test", 0, 5, 4},
      {"211 3 1", 3, 1, 0},
      {"211", 0, 0, 0},
      {"211  7   8  9 g", 7, 8, 9},
      {"211 3 -5 12 g", 3, 0, 0},
      {"211 3 1 99999999999999999999 g", 3, 1, 0},
      {"211 3 1x 12 g", 3, 0, 0},
  };
  for (const Case& c : cases) {
    // Started at -1 so that a 0 in the results must have been written by group_numbers and is not
    // just left over.
    long n = -1, f = -1, l = -1;
    nx::group_numbers(c.reply, &n, &f, &l);
    EXPECT_EQ(n, c.n) << c.reply;
    EXPECT_EQ(f, c.f) << c.reply;
    EXPECT_EQ(l, c.l) << c.reply;
  }
}

// The timeout is 5 seconds and the characters come 3 seconds apart, so the line takes 30 seconds
// in all. It is still read whole, because the wait starts again with each character.
TEST(NntpxInt14, TimeoutRunsPerCharacter) {
  plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  plat::FakeChannel ch(&env);
  nx::Int14 port(ch);
  port.set_timeout_ticks(nx::timeout_ticks(5));
  const std::string text = "200 slow\r\n";
  // The first character is due after 3 seconds and the tenth, the line feed, after 30.
  for (size_t i = 0; i < text.size(); ++i)
    ch.feed_at(env.now_ms() + 3000 * static_cast<int64_t>(i + 1), text.substr(i, 1));
  std::string line;
  // The result is the length without CR and LF: ten characters were fed and 8 are counted.
  EXPECT_EQ(port.read_line(&line), 8);
  EXPECT_EQ(line, "200 slow");
  EXPECT_EQ(port.wait_read(), nx::kStatusTimeout);
  // What arrived before the cut is still handed out; only the read after it reports that the
  // connection is gone. Were the order reversed, the end of a server's last reply would be lost.
  ch.feed("x");
  ch.cut();
  EXPECT_EQ(port.wait_read(), 'x');
  EXPECT_EQ(port.wait_read(), nx::kStatusGone);
  EXPECT_LT(nx::kStatusTimeout, -8192);
}

// Runs a whole session in a temporary directory against a reply script written beforehand. Members
// are built in the order they are declared, and this order is needed: fault_ wraps env_, scoped_
// installs fault_, and channel_ takes its time from env_. The directory comes first, so it is
// there before the constructor's body writes into it and goes last.
class NntpxSession : public ::testing::Test {
 protected:
  // Each test starts with an empty spool and a settings file that names the log, which Log() reads
  // back. The path "spool" is relative, so it depends on dir_ having made its directory the
  // current one.
  NntpxSession() : fault_(env_), scoped_(fault_), channel_(&env_) {
    std::filesystem::create_directory("spool");
    dir_.Write("zm_tcp.cfg", "logfile: nx.log\ntimeout: 5\n");
  }
  // The body runs before the members are destroyed, so the flush still finds the environment
  // installed.
  ~NntpxSession() override { plat::con_flush(); }
  // The whole script is fed before the client starts and the connection is cut behind it, so
  // replies are matched to requests by order alone: a test must list them in the order the client
  // asks. Once the script is used up the client meets a closed connection. The channel is shared
  // by all runs of a test, and what was sent adds up unless it is cleared.
  int Run(const std::string& server, std::vector<std::string> args = {}) {
    channel_.feed(server);
    channel_.cut();
    nx::State s(channel_, std::move(args));
    int code = nx::run(s);
    plat::con_flush();
    return code;
  }
  std::string Log() const { return dir_.Read("nx.log"); }
  // A full ARTICLE reply. The body goes in as it travels: the caller gives it CRLF ends and
  // doubles a leading dot himself, and only the closing dot line is added.
  static std::string Article(const std::string& id, const std::string& body) {
    return "220 0 " + id + " article\r\nMessage-ID: " + id + "\r\nSubject: s\r\n\r\n" + body +
           ".\r\n";
  }

  TempDir dir_;
  plat::FakeEnv env_;
  plat::FaultEnv fault_;
  plat::ScopedEnv scoped_;
  plat::FakeChannel channel_;
};

// Even when the greeting refuses service the client takes its leave with QUIT before it ends, and
// the server's own words reach the log.
TEST_F(NntpxSession, GreetingRefusedEndsWith255AfterQuit) {
  EXPECT_EQ(Run("400 go away\r\n"), 255);
  EXPECT_EQ(channel_.sent(), "QUIT\n");
  EXPECT_NE(Log().find("400 go away"), std::string::npos);
}

// A complete XOVER reply around lines made by ov(), with the closing dot line.
std::string overview(const std::vector<std::string>& lines) {
  std::string s = "224 overview\r\n";
  for (const std::string& l : lines) s += l + "\r\n";
  return s + ".\r\n";
}

// Four overview lines take the four ways through the client: 1201 is fetched, 1202 is in the
// history, 1203 is killed, and 1204 is killed by one entry and rescued by the other. Only 1201 and
// 1204 are asked for.
TEST_F(NntpxSession, GroupFetchedWithOverviewKillAndHistory) {
  dir_.Write("zm_nntp.rc", "$xover: 1\n%killfile kill.txt\nalt.test 1201\n");
  dir_.Write("kill.txt", "*make money*\n!*FAQ*\n");
  dir_.Write("history", "<1202@x>\n");
  std::string server = "201 hello\r\n211 50 1201 1250 alt.test\r\n" +
                       overview({ov(1201, "one", 10, 1), ov(1202, "dup", 10, 1),
                                 ov(1203, "make money", 10, 1), ov(1204, "make money FAQ", 10, 1)}) +
                       Article("<1201@x>", "..dot\r\nbody\r\n") + Article("<1204@x>", "b\r\n") +
                       "205 bye\r\n";
  EXPECT_EQ(Run(server), 0);
  EXPECT_EQ(channel_.sent(),
            "GROUP alt.test\nXOVER 1201-1250\nARTICLE 1201\nARTICLE 1204\nQUIT\n");
  std::string batch = dir_.Read("spool/n0001.msg");
  // An entry's header is 20 bytes: nine of "#! rnews ", ten digits and a line feed. That fixed
  // width lets the test step from the overview entry, which comes first, to the articles behind
  // it.
  ASSERT_EQ(batch.compare(0, 9, "#! rnews "), 0);
  long first = std::atol(batch.c_str() + 9);
  EXPECT_EQ(batch[19], '\n');
  std::string entry = batch.substr(20, static_cast<size_t>(first));
  EXPECT_EQ(entry.compare(0, 39, "Newsgroups: alt.test\nFrom: NNTP\nSubject"), 0);
  EXPECT_NE(entry.find("1203\tmake money\nme@x\tdate\n<1203@x>"), std::string::npos);
  std::string rest = batch.substr(20 + static_cast<size_t>(first));
  // The counts are of the text as stored, with LF ends and the doubled dot undone: 21 bytes of
  // Message-ID line, 11 of Subject, 1 empty line, 5 of ".dot" and 5 of "body" make 43.
  EXPECT_EQ(rest, "#! rnews 0000000043\nMessage-ID: <1201@x>\nSubject: s\n\n.dot\nbody\n"
                  "#! rnews 0000000035\nMessage-ID: <1204@x>\nSubject: s\n\nb\n");
  EXPECT_EQ(dir_.Read("history"), "<1202@x>\n<1201@x>\n<1204@x>\n");
  EXPECT_EQ(dir_.Read("spool/active"), "n0001\talt.test\tun\n");
  // The pointer goes to 1250, the last article GROUP named, not to 1204, the last one fetched: the
  // overview covered the whole range. The setting and kill file lines are kept, with CRLF ends.
  EXPECT_EQ(dir_.Read("zm_nntp.rc"), "$xover: 1\r\n%killfile kill.txt\r\nalt.test 1250\r\n");
  EXPECT_NE(Log().find("News duplicate: <1202@x>"), std::string::npos);
}

// The script ends inside article 11. What came of it must not reach the batch or the history, and
// the pointer must stand at 11 so that the next run asks for it again.
TEST_F(NntpxSession, CutArticleIsFetchedAgainNextRun) {
  dir_.Write("zm_nntp.rc", "alt.test 10\n");
  std::string server = "201 hello\r\n211 3 10 12 alt.test\r\n" +
                       overview({ov(10, "a", 1, 1), ov(11, "b", 1, 1), ov(12, "c", 1, 1)}) +
                       Article("<10@x>", "ten\r\n") + "220 0 <11@x>\r\nSubject: half\r\n";
  EXPECT_EQ(Run(server), 0);
  EXPECT_EQ(dir_.Read("history"), "<10@x>\n");
  EXPECT_EQ(dir_.Read("zm_nntp.rc"), "alt.test 11\r\n");
  std::string batch = dir_.Read("spool/n0001.msg");
  EXPECT_EQ(batch.find("half"), std::string::npos);
  // The batch must end exactly where its last entry does: start of the header, plus 20, plus the
  // count in it.
  size_t tail = batch.rfind("#! rnews ");
  EXPECT_EQ(batch.size(), tail + 20 + static_cast<size_t>(std::atol(batch.c_str() + tail + 9)));
}

TEST_F(NntpxSession, FullDiskMidArticleKeepsItForNextRun) {
  dir_.Write("zm_nntp.rc", "alt.test 10\nalt.next\n");
  std::string server = "201 hello\r\n211 3 10 12 alt.test\r\n" +
                       overview({ov(10, "a", 1, 1), ov(11, "b", 1, 1), ov(12, "c", 1, 1)}) +
                       Article("<10@x>", "ten\r\n") +
                       Article("<11@x>", std::string(5000, 'x') + "\r\n") +
                       Article("<12@x>", "twelve\r\n") + "411 no such group\r\n";
  // Only the batch being written runs out of room, after 3000 bytes, so the 5000 characters of
  // article 11 cannot fit while the history and the news configuration can still be saved.
  fault_.fail_writes_to("newsx.$$$", 3000);
  EXPECT_EQ(Run(server), 0);
  fault_.clear();
  EXPECT_EQ(dir_.Read("history"), "<10@x>\n");
  // Article 10 is kept and 11 waits for the next run. Article 12 was already on its way, so it is
  // read and thrown away; otherwise its text would be taken for the reply to GROUP alt.next.
  EXPECT_EQ(dir_.Read("zm_nntp.rc"), "alt.test 11\r\nalt.next\r\n");
  std::string batch = dir_.Read("spool/n0001.msg");
  EXPECT_EQ(batch.find("xxxx"), std::string::npos);
  EXPECT_NE(batch.find("\n\nten\n"), std::string::npos);
  // The batch ends with article 10: nothing stands after the six characters of "\n\nten\n".
  EXPECT_EQ(batch.size() - batch.find("\n\nten\n"), 6u);
  EXPECT_NE(Log().find("Discarding 1 articles..."), std::string::npos);
  EXPECT_NE(channel_.sent().find("GROUP alt.next\n"), std::string::npos);
}

TEST_F(NntpxSession, EntryLeftHalfWrittenIsCutOffNextRun) {
  std::string whole = "#! rnews 0000000006\nabcde\n";
  std::string other = "#! rnews 6                      \nabcde\n";  // the other client's form
  // The broken tail has twenty blanks where a header would stand, and then a piece of an article.
  // Both header forms in front of it must be accepted as whole, or the repair would cut off good
  // entries with the tail.
  dir_.Write("spool/n0003.msg", whole + other + std::string(20, ' ') + "Subject: half");
  dir_.Write("spool/n0004.msg", whole);
  EXPECT_EQ(Run("201 hello\r\n"), 0);
  EXPECT_EQ(dir_.Read("spool/n0003.msg"), whole + other);
  // A batch with no broken tail is left as it was.
  EXPECT_EQ(dir_.Read("spool/n0004.msg"), whole);
  EXPECT_NE(Log().find("!Warning: cut entry removed from 'spool/n0003.msg'"), std::string::npos);
}

// With a msg_max of 1 and two requests under way, article 11 has already been asked for when the
// limit is reached. It is read and discarded, 12 is not requested, and the pointer stays at 10 so
// that 11 is offered again. The session then goes on with the next group.
TEST_F(NntpxSession, MsgMaxLeavesPointerAtLastStored) {
  dir_.Write("cfg2", "msg_max: 1\ncmd_stack: 2\n");
  dir_.Write("zm_nntp.rc", "alt.test 10\nalt.next\n");
  std::string server = "201 hello\r\n211 3 10 12 alt.test\r\n" +
                       overview({ov(10, "a", 1, 1), ov(11, "b", 1, 1), ov(12, "c", 1, 1)}) +
                       Article("<10@x>", "ten\r\n") + Article("<11@x>", "eleven\r\n") +
                       "411 no such group\r\n";
  EXPECT_EQ(Run(server, {"-p2", "cfg2"}), 0);
  EXPECT_NE(Log().find("!Warning: more than msg_max (1) articles"), std::string::npos);
  EXPECT_NE(Log().find("Discarding 1 articles..."), std::string::npos);
  EXPECT_EQ(dir_.Read("zm_nntp.rc"), "alt.test 10\r\nalt.next\r\n");
  EXPECT_NE(channel_.sent().find("GROUP alt.next\n"), std::string::npos);
}

// Escape and then S leaves the group but not the session. The overview lists ten articles and the
// script answers only five: four of them are discarded, and the pointer ends at 5. This differs
// from the stop at msg_max, where the pointer does not pass a discarded article.
TEST_F(NntpxSession, EscapeThenSDrainsAndGoesOn) {
  dir_.Write("zm_nntp.rc", "alt.test 1\nalt.next\n");
  std::vector<std::string> lines;
  std::string articles;
  for (int i = 1; i <= 10; ++i) {
    lines.push_back(ov(i, "s", 1, 1));
    if (i <= 5) articles += Article("<" + std::to_string(i) + "@x>", "b\r\n");
  }
  env_.push_key(plat::kKeyEsc);
  // The second key comes a second later on the fake clock, so the client has to wait for it after
  // Escape.
  env_.push_key_at(env_.now_ms() + 1000, 'S');
  std::string server = "201 hello\r\n211 10 1 10 alt.test\r\n" + overview(lines) + articles +
                       "411 no\r\n";
  EXPECT_EQ(Run(server), 0);
  EXPECT_NE(Log().find("Discarding 4 articles..."), std::string::npos);
  EXPECT_NE(dir_.Read("zm_nntp.rc").find("alt.test 5\r\n"), std::string::npos);
  EXPECT_NE(channel_.sent().find("GROUP alt.next\n"), std::string::npos);
}

// Escape, Enter, 8, Enter makes 8 the next article to ask for. Article 2 is requested all the
// same, then 8, 9 and 10; 3 to 7 are skipped, and the pointer still ends at 10.
TEST_F(NntpxSession, EnterMovesTheNextRequest) {
  dir_.Write("cfg2", "cmd_stack: 1\n");
  dir_.Write("zm_nntp.rc", "alt.test 1\n");
  std::vector<std::string> lines;
  for (int i = 1; i <= 10; ++i) lines.push_back(ov(i, "s", 1, 1));
  std::string articles;
  // Replies for just the articles expected to be requested, in that order.
  for (int i : {1, 2, 8, 9, 10}) articles += Article("<" + std::to_string(i) + "@x>", "b\r\n");
  env_.push_key(plat::kKeyEsc);
  env_.push_key_at(env_.now_ms() + 1000, plat::kKeyEnter);
  env_.push_key_at(env_.now_ms() + 2000, '8');
  env_.push_key_at(env_.now_ms() + 3000, plat::kKeyEnter);
  EXPECT_EQ(Run("201 hello\r\n211 10 1 10 alt.test\r\n" + overview(lines) + articles, {"cfg2"}), 0);
  EXPECT_EQ(channel_.sent(), "GROUP alt.test\nXOVER 1-10\nARTICLE 1\nARTICLE 2\nARTICLE 8\n"
                             "ARTICLE 9\nARTICLE 10\nQUIT\n");
  EXPECT_EQ(dir_.Read("zm_nntp.rc"), "alt.test 10\r\n");
}

// Escape and then q ends the session: the reply to article 2 is still read, 3 is not requested,
// and alt.next is not visited. Its line goes back with its blanks untouched, only the line end
// becoming CRLF.
TEST_F(NntpxSession, EscapeThenQCopiesTheRestUnchanged) {
  dir_.Write("cfg2", "cmd_stack: 1\n");
  dir_.Write("zm_nntp.rc", "alt.test 1\n  alt.next   7  \n");
  std::vector<std::string> lines;
  for (int i = 1; i <= 3; ++i) lines.push_back(ov(i, "s", 1, 1));
  env_.push_key(plat::kKeyEsc);
  env_.push_key_at(env_.now_ms() + 1000, 'q');
  std::string server = "201 hello\r\n211 3 1 3 alt.test\r\n" + overview(lines) +
                       Article("<1@x>", "b\r\n") + "430 gone\r\n";
  EXPECT_EQ(Run(server, {"cfg2"}), 0);
  EXPECT_EQ(channel_.sent(), "GROUP alt.test\nXOVER 1-3\nARTICLE 1\nARTICLE 2\nQUIT\n");
  EXPECT_EQ(dir_.Read("zm_nntp.rc"), "alt.test 2\r\n  alt.next   7  \r\n");
}

// %overview saves a group's overview lines to a file and moves its number to the group's last
// article, here from 5 to 12. %newgroups asks from 15 minutes before the time on its line, 114500
// for 120000, so that the two spans overlap, and then puts the fake clock's time on the line.
TEST_F(NntpxSession, OverviewAndNewgroupsCommands) {
  dir_.Write("zm_nntp.rc", "%overview alt.test 5 ov.txt\n%newgroups 950601 120000 ng.txt\n");
  std::string server = "201 hello\r\n211 8 5 12 alt.test\r\n" +
                       overview({ov(5, "a", 1, 1), ov(12, "b", 1, 1)}) +
                       "231 new groups\r\nalt.new 1 1 y\r\n.\r\n";
  EXPECT_EQ(Run(server), 0);
  EXPECT_EQ(channel_.sent(),
            "GROUP alt.test\nXOVER 5-12\nNEWGROUPS 950601 114500\nQUIT\n");
  EXPECT_EQ(dir_.Read("ov.txt"), ov(5, "a", 1, 1) + "\n" + ov(12, "b", 1, 1) + "\n");
  EXPECT_EQ(dir_.Read("ng.txt"), "alt.new 1 1 y\n");
  std::string rc = dir_.Read("zm_nntp.rc");
  // The first line with its CRLF is 30 characters long, so position 30 is the '%' that opens the
  // second; both checks include it.
  EXPECT_EQ(rc.substr(0, 31), "%overview alt.test 12 ov.txt\r\n%");
  EXPECT_EQ(rc.substr(30), "%newgroups 261222 120000 ng.txt\r\n");
}

// A $ line with a setting is kept as it is, while a $ command that was carried out comes back
// behind a '#', so that the next run does not send it again. An unknown % line is reported in the
// log but stays in the file.
TEST_F(NntpxSession, CommandsSettingsAndPercentLines) {
  const std::string kill_name = "kill-" + std::string(120, 'k') + ".txt";  // a long line, whole
  dir_.Write(kill_name, "*x*\n");
  dir_.Write("zm_nntp.rc", "$max_len: 10000\n$XHDR subject 1-10 >x.txt\n%bogus\n%killignorecase\n"
                           "%killfile " + kill_name + "\n");
  std::string server = "201 hello\r\n221 headers\r\n1 one\r\n.\r\n";
  EXPECT_EQ(Run(server), 0);
  EXPECT_EQ(channel_.sent(), "XHDR subject 1-10\nQUIT\n");
  EXPECT_EQ(dir_.Read("x.txt"), "1 one\n");
  EXPECT_EQ(dir_.Read("zm_nntp.rc"),
            "$max_len: 10000\r\n#$XHDR subject 1-10 >x.txt\r\n%bogus\r\n%killignorecase\r\n"
            "%killfile " + kill_name + "\r\n");
  EXPECT_EQ(Log().find("could not open killfile"), std::string::npos);
  EXPECT_NE(Log().find("!Error: unknown command '%bogus'"), std::string::npos);
}

// An id that was fetched is marked "#Got:", a refused one stays as a bare id for the next run,
// without its "Message-ID:" prefix, and a line that holds no id is dropped.
TEST_F(NntpxSession, GetfileFetchedAndRefusedRewritten) {
  dir_.Write("get", "<a@x>\nMessage-ID: <b@x>\njunk\n");
  std::string server = "201 hello\r\n" + Article("<a@x>", "A\r\n") + "430 no such article\r\n";
  EXPECT_EQ(Run(server), 0);
  EXPECT_EQ(dir_.Read("get"), "#Got: <a@x>\r\n<b@x>\r\n");
  EXPECT_EQ(dir_.Read("spool/active"), "n0001\tgetfile\tun\n");
  EXPECT_NE(dir_.Read("spool/n0001.msg").find("\n\nA\n"), std::string::npos);
}

// Only Subject, From, References and Newsgroups are sent on; Message-ID and Date are left out, and
// so is the continuation line of References. Leading dots in the body are doubled, or the line
// holding a single dot would end the post early.
TEST_F(NntpxSession, PostingPassesFourFieldsAndKeepsTheRest) {
  std::string a1 = "Subject: one\nFrom: me@x\nMessage-ID: <m1@x>\nReferences: <r1@x>\n\t<r2@x>\n"
                   "Date: today\nNewsgroups: alt.test\n\n.\n...\nbody\n";
  std::string a2 = "Subject: two\nNewsgroups: alt.test\n\nbody2\n";
  dir_.Write("spool/n0001.out", "#! rnews " + std::to_string(a1.size()) + "\n" + a1 +
                                    "#! rnews " + std::to_string(a2.size()) + "\n" + a2);
  std::string server = "200 hello\r\n340 send\r\n240 ok\r\n340 send\r\n441 refused\r\n";
  EXPECT_EQ(Run(server), 0);
  EXPECT_EQ(channel_.sent(),
            "POST\nSubject: one\nFrom: me@x\nReferences: <r1@x>\nNewsgroups: alt.test\n\n..\n"
            "....\nbody\n.\nPOST\nSubject: two\nNewsgroups: alt.test\n\nbody2\n.\nQUIT\n");
  // The accepted article is gone from the file and the refused one stays, with its header, to be
  // sent again.
  EXPECT_EQ(dir_.Read("spool/n0001.out"), "#! rnews " + std::to_string(a2.size()) + "\n" + a2);
}

// Given the texts of $ command lines, it should write each reply file as the
// text reader gives it: CRs dropped, doubled leading dots undone, LF ends.
TEST_F(NntpxSession, ReplyFilesHoldTheTextWithLineFeeds) {
  // A command with no '>' leaves its reply in zm_nntp.rsp; the other names its own file.
  dir_.Write("zm_nntp.rc", "$HELP\n$LIST >groups.txt\n");
  std::string server = "201 hello\r\n100 help\r\nHELP\r\n..dot\r\n\r\n.\r\n"
                       "215 list\r\nalt.test 12 1 y\r\nalt.new 3 1 m\r\n.\r\n";
  EXPECT_EQ(Run(server), 0);
  EXPECT_EQ(channel_.sent(), "HELP\nLIST\nQUIT\n");
  EXPECT_EQ(dir_.Read("zm_nntp.rsp"), "HELP\n.dot\n\n");
  EXPECT_EQ(dir_.Read("groups.txt"), "alt.test 12 1 y\nalt.new 3 1 m\n");
  EXPECT_EQ(dir_.Read("zm_nntp.rc"), "#$HELP\r\n#$LIST >groups.txt\r\n");
}

// Given a news configuration file and a getfile with mixed line ends, a
// comment line with trailing blanks and no line end at the end, it should
// keep each as it was, byte for byte, in ZM_NNTP.BAK and GET.BAK (created
// as zm_nntp.bak and get.bak).
TEST_F(NntpxSession, BackupsAreTheOldFilesByteForByte) {
  const std::string rc = "# news  \r\nalt.test 5\nalt.none";
  const std::string get = "<a@x>\r\n# wanted  \n<b@x>";
  dir_.Write("zm_nntp.rc", rc);
  dir_.Write("get", get);
  // The script's order shows the order of work: the ids of the getfile first, then the groups.
  std::string server = "201 hello\r\n" + Article("<a@x>", "A\r\n") + "430 no\r\n" +
                       "211 0 5 4 alt.test\r\n" + "411 no such group\r\n";
  EXPECT_EQ(Run(server), 0);
  EXPECT_EQ(dir_.Read("zm_nntp.bak"), rc);
  EXPECT_EQ(dir_.Read("get.bak"), get);
  // The new getfile no longer has the comment line, so the backup is the one place where it is
  // still found.
  EXPECT_EQ(dir_.Read("get"), "#Got: <a@x>\r\n<b@x>\r\n");
}

// Given a posting whose counts run on a terminal line, it should log plain
// lines: each count's last value, and no carriage return.
TEST_F(NntpxSession, LogHoldsPlainLinesWithTheLastCounts) {
  std::string a = "Subject: one\nNewsgroups: alt.test\n\nbody\nmore\n";
  std::string count = std::to_string(a.size());
  dir_.Write("spool/n0001.out", "#! rnews " + count + "\n" + a);
  EXPECT_EQ(Run("200 hello\r\n340 send\r\n240 ok\r\n"), 0);
  std::string log = Log();
  EXPECT_EQ(log.find('\r'), std::string::npos);
  // The count in the log equals the size of the whole article, and the server's reply starts a
  // line of its own.
  EXPECT_NE(log.find("Sent: " + count + "/" + count + " ...\n240 ok\n"), std::string::npos) << log;
  // 13 is the length of "Subject: one" with its line feed, the count after the first line: a
  // passing value that must not be logged.
  EXPECT_EQ(log.find("Sent: 13/"), std::string::npos) << log;
}

// The header promises 50 bytes more than the file holds. The entry cannot be told from a torn one,
// so the file is left as it was and the error is logged; the script has no reply for a POST.
TEST_F(NntpxSession, ShortEntryCountIsKept) {
  std::string a1 = "Subject: one\n\nbody\n";
  std::string file = "#! rnews " + std::to_string(a1.size() + 50) + "\n" + a1;
  dir_.Write("spool/n0001.out", file);
  EXPECT_EQ(Run("200 hello\r\n"), 0);
  EXPECT_EQ(dir_.Read("spool/n0001.out"), file);
  EXPECT_NE(Log().find("!Error"), std::string::npos);
}

}  // namespace

namespace {

// Given numbers the group's range does not hold, from GROUP or from the
// overview, the pointer never moves to them: a GROUP reply past 32 bits
// leaves the line as it was, and an overview line outside the range is
// not asked for.
TEST_F(NntpxSession, PointerStaysInsideTheGroupsRange) {
  // Thirty digits, far past 32 bits, for an overview line that must be passed over and not read in
  // part.
  const std::string nines(30, '9');
  const struct {
    const char* what;
    std::string server;
    std::string sent;
    std::string rc;
  } cases[] = {
      {"20-digit GROUP numbers",
       "201 hello\r\n211 99999999999999999999 1 99999999999999999999 alpha.test\r\n",
       "GROUP alpha.test\nQUIT\n", "alpha.test 5\r\n"},
      {"overview numbers past the last article",
       "201 hello\r\n211 2 5 6 alpha.test\r\n" +
           overview({ov(5, "a", 1, 1), ov(6, "b", 1, 1), ov(999999, "c", 1, 1), nines + "\tx\ta\td\t<n@x>\t\t1\t1"}) +
           Article("<5@x>", "five\r\n") + Article("<6@x>", "six\r\n"),
       "GROUP alpha.test\nXOVER 5-6\nARTICLE 5\nARTICLE 6\nQUIT\n", "alpha.test 6\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, because a run rewrites the file; the list of sent lines is
    // cleared for the same reason, as both cases share one channel.
    dir_.Write("zm_nntp.rc", "alpha.test 5\n");
    channel_.clear_sent();
    EXPECT_EQ(Run(c.server), 0);
    EXPECT_EQ(channel_.sent(), c.sent);
    EXPECT_EQ(dir_.Read("zm_nntp.rc"), c.rc);
  }
}

// Given an ARTICLE reply without a message-id, and one whose id is 200
// characters long, both ids reach the history (the first from the
// overview), so the group's last article is not fetched again.
TEST_F(NntpxSession, HistoryTakesLongIdsAndTheOverviewsId) {
  // 1 + 196 + 3 characters make the 200.
  const std::string long_id = "<" + std::string(196, 'l') + "@x>";
  dir_.Write("zm_nntp.rc", "alpha.test 5\n");
  std::string server = "201 hello\r\n211 2 5 6 alpha.test\r\n" +
                       overview({ov(5, "a", 1, 1, "<five@x>"), ov(6, "b", 1, 1, long_id)}) +
                       "220 5 article\r\nSubject: s\r\n\r\nfive\r\n.\r\n" + Article(long_id, "six\r\n");
  EXPECT_EQ(Run(server), 0);
  EXPECT_EQ(dir_.Read("history"), "<five@x>\n" + long_id + "\n");
  EXPECT_EQ(dir_.Read("zm_nntp.rc"), "alpha.test 6\r\n");
}

}  // namespace

namespace {

// Given the record of a step a killed run left, it should complete it at
// the start: the batch named and listed, the history and zm_nntp.rc
// written; and when the batch's name was taken meanwhile (by the other
// news client), the batch takes the next free one and the other stays.
TEST_F(NntpxSession, AKilledRunsStepIsCompletedAtTheStart) {
  // The entry of the unfinished batch, with a count that fits its text, so that it is whole by the
  // same measure as a stored one.
  const std::string entry = "#! rnews 0000000006\nabcde\n";
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "its name taken" : "its name free");
    // The first pass leaves a batch and a list behind; the second needs an empty spool to start
    // from.
    std::filesystem::remove_all("spool");
    std::filesystem::create_directory("spool");
    dir_.Write("zm_nntp.rc", "alpha.test 1\n");
    dir_.Write("history", "<old@x>\n");
    nx::Step step;
    step.file = "zm_nntp.rc";
    step.content = "alpha.test 7\r\n";
    step.batch = "n0004.msg";
    step.active = "n0004\talpha.test\tun\n";
    step.history = "history";
    // One of the two ids is in the history already, as it would be if the killed run had got that
    // far. Completing the step must add only the missing one.
    step.ids = {"<new@x>", "<old@x>"};
    dir_.Write(nx::kStepRecord, nx::step_record(step));
    dir_.Write(nx::kBatchInProgress, entry);
    const std::string other = "#! rnews 5                      \nxxxx\n";
    if (taken) dir_.Write("spool/n0004.msg", other);
    // The script holds only a greeting, so GROUP gets no answer and the pointer of 7 can have come
    // only from the record.
    EXPECT_EQ(Run("201 hello\r\n"), 0);
    EXPECT_EQ(dir_.Read("zm_nntp.rc"), "alpha.test 7\r\n");
    EXPECT_EQ(dir_.Read("history"), "<old@x>\n<new@x>\n");
    // When the name is taken the line for the list must change along with the file, or it would
    // name the other client's batch.
    EXPECT_EQ(dir_.Read("spool/active"), taken ? "n0005\talpha.test\tun\n" : "n0004\talpha.test\tun\n");
    EXPECT_EQ(dir_.Read(taken ? "spool/n0005.msg" : "spool/n0004.msg"), entry);
    if (taken) {
      EXPECT_EQ(dir_.Read("spool/n0004.msg"), other);
    }
    // Both files must be gone at the end: a record left behind would be carried out again at the
    // next start.
    EXPECT_FALSE(std::filesystem::exists(nx::kStepRecord));
    EXPECT_FALSE(std::filesystem::exists(nx::kBatchInProgress));
  }
}

}  // namespace

namespace {

// Given a spool/active that names n0007 (its packet taken, the file gone)
// and n0003.msg in spool, the next batch should be n0008: no number is
// used twice.
TEST_F(NntpxSession, ANumberActiveNamesIsNotUsedAgain) {
  // The next number is one above the greatest found in either place: 7 in the list against 3 in
  // the directory gives 8. Going by the files alone would give 4 and, later on, 7 a second time.
  dir_.Write("spool/active", "n0007\talt.old\tun\n");
  dir_.Write("spool/n0003.msg", "#! rnews 0000000006\nabcde\n");
  dir_.Write("get", "<a@x>\n");
  EXPECT_EQ(Run("201 hello\r\n" + Article("<a@x>", "A\r\n")), 0);
  EXPECT_EQ(dir_.Read("spool/active"), "n0007\talt.old\tun\nn0008\tgetfile\tun\n");
  EXPECT_NE(dir_.Read("spool/n0008.msg").find("\n\nA\n"), std::string::npos);
}

}  // namespace

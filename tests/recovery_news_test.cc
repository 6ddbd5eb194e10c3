// The news client across cuts, stalls, full disks and kills: whole sessions
// (posting, then two groups, by the overview and by the step way) against a
// model server in the process, the connection cut after every byte the
// server sends, the process killed before each write, or the disk full
// after n bytes; then one clean run. After it every article is in a listed
// batch exactly once and whole, no batch is listed twice or left unlisted,
// and every outgoing article was posted once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "client/exit_code.h"
#include "link/link.h"
#include "news/config.h"
#include "news/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_env.h"
#include "spool/batch.h"
#include "tests/model_server.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// An article as the batch holds it (LF lines).
std::string Article(const std::string& group, long n) {
  std::string id = "<" + group + "-" + std::to_string(n) + "@x>";
  return "Message-ID: " + id + "\nSubject: " + group + " " + std::to_string(n) + "\n\n" +
         (n % 2 ? ".dotted\n" : "") + "body " + std::to_string(n) + "\n";
}

struct ModelGroup {
  std::string name;
  std::vector<long> numbers;  // the articles it holds
  long first, last;           // as GROUP reports them
};

const std::vector<ModelGroup>& Groups() {
  static const std::vector<ModelGroup> groups = {
      {"g.one", {1, 2, 3}, 1, 3},
      {"g.two", {5, 7, 8}, 5, 8},  // 6 is gone
  };
  return groups;
}

// An NNTP server over the groups above. Posted articles go to the file
// nntp.posted as each 240 is sent, so that they outlive a killed client.
class NntpModel : public ModelChannel {
 public:
  explicit NntpModel(long cut_after) : ModelChannel(cut_after) { send("200 ready\r\n"); }

 protected:
  void on_line(const std::string& line) override {
    if (posting_) {
      if (line == ".") {
        posting_ = false;
        WriteFile("nntp.posted", ReadFile("nntp.posted") + post_ + ".\n");
        send("240 posted\r\n");
      } else {
        post_ += line + "\n";
      }
      return;
    }
    std::string cmd = line.substr(0, line.find(' '));
    long arg = line.size() > cmd.size() ? std::atol(line.c_str() + cmd.size() + 1) : 0;
    if (cmd == "POST") {
      posting_ = true;
      post_.clear();
      send("340 go\r\n");
    } else if (cmd == "GROUP") {
      group_ = nullptr;
      for (const ModelGroup& g : Groups())
        if (line.substr(6) == g.name) group_ = &g;
      if (!group_) return send("411 no such group\r\n");
      current_ = group_->first;
      send("211 " + std::to_string(group_->numbers.size()) + " " + std::to_string(group_->first) +
           " " + std::to_string(group_->last) + " " + group_->name + "\r\n");
    } else if (cmd == "XOVER" && group_) {
      long to = std::atol(line.c_str() + line.find('-') + 1);
      std::string out = "224 overview\r\n";
      for (long n : group_->numbers)
        if (n >= arg && n <= to)
          out += std::to_string(n) + "\ts\ta\td\t<id>\t\t" +
                 std::to_string(Article(group_->name, n).size()) + "\t3\r\n";
      send(out + ".\r\n");
    } else if (cmd == "STAT" && group_) {
      if (!has(arg)) return send("423 no such article\r\n");
      current_ = arg;
      send("223 " + std::to_string(arg) + " <id> status\r\n");
    } else if (cmd == "NEXT" && group_) {
      for (long n : group_->numbers)
        if (n > current_) {
          current_ = n;
          return send("223 " + std::to_string(n) + " <id> next\r\n");
        }
      send("421 no next article\r\n");
    } else if (cmd == "ARTICLE" && group_) {
      long n = arg ? arg : current_;
      if (!has(n)) return send("423 no such article\r\n");
      current_ = n;
      std::string text = Article(group_->name, n), out = "220 " + std::to_string(n) + " <id>\r\n";
      for (size_t p = 0; p < text.size();) {
        size_t e = text.find('\n', p);
        std::string l = text.substr(p, e - p);
        out += (l.compare(0, 1, ".") == 0 ? "." : "") + l + "\r\n";
        p = e + 1;
      }
      send(out + ".\r\n");
    } else if (cmd == "QUIT") {
      send("205 bye\r\n");
      close();
    } else {
      send("500 what\r\n");
    }
  }

 private:
  bool has(long n) const {
    return std::find(group_->numbers.begin(), group_->numbers.end(), n) != group_->numbers.end();
  }
  const ModelGroup* group_ = nullptr;
  long current_ = 0;
  bool posting_ = false;
  std::string post_;
};

const char* const kPosts[][2] = {
    {"n0001.out", "Newsgroups: g.one\r\nSubject: post one\r\n\r\nfirst post\r\n"},
    {"n0002.out", "Newsgroups: g.two\r\nSubject: post two\r\n\r\nsecond post\r\n"},
};

// Each case runs the overview way and the step way, with two requests in
// flight and with the stack that adapts to the line (no $cmd_stack: line).
class NewsRecoveryTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  NewsRecoveryTest() : fault_(env_), scoped_(fault_) {}
  ~NewsRecoveryTest() override { plat::con_flush(); }

  void Reset() {
    fs::remove_all("spool");
    fs::create_directory("spool");
    for (const auto& p : kPosts) WriteFile(fs::path("spool") / p[0], p[1]);
    fs::remove("nntp.posted");
    WriteFile("zm_nntp.rc", std::string("$xover: ") + (std::get<0>(GetParam()) ? "1" : "0") +
                                (std::get<1>(GetParam()) ? "\r\n" : "\r\n$cmd_stack: 2\r\n") +
                                "g.one 0\r\ng.two 0\r\n");
    WriteFile("zm_nntp.grp", "new_groups:\r\n");
  }

  ExitCode Run(long cut_after) {
    NntpModel server(cut_after);
    Link link(server);
    NewsState s(link);
    s.start_ms = plat::monotonic_ms();
    s.last_article_ms = s.start_ms;
    read_settings(s);
    ClientError e = news_session(s);
    s.status.note(e);
    last_total_ = server.sent_total();
    return s.status.code();
  }

  // The entries of every listed batch, each batch whole and listed once.
  std::vector<std::string> Entries(const std::string& where) {
    std::vector<std::string> entries, listed;
    std::string active = ReadFile("spool/active");
    for (size_t p = 0; p < active.size();) {
      size_t e = active.find('\n', p);
      listed.push_back(active.substr(p, active.find('\t', p) - p) + ".msg");
      p = e + 1;
    }
    for (const std::string& b : listed) {
      EXPECT_EQ(1, std::count(listed.begin(), listed.end(), b)) << where << ": " << b;
      std::string batch = ReadFile(fs::path("spool") / b);
      EXPECT_FALSE(batch.empty()) << where << ": " << b << " listed but empty or missing";
      for (size_t p = 0; p < batch.size();) {
        std::string header = batch.substr(p, kBatchHeaderBytes);
        EXPECT_EQ(0u, header.find("#! rnews ")) << where << ": " << b << " at " << p;
        size_t n = static_cast<size_t>(std::atol(header.c_str() + 9));
        if (header.find("#! rnews ") != 0 || p + kBatchHeaderBytes + n > batch.size()) {
          ADD_FAILURE() << where << ": torn entry in " << b;
          break;
        }
        entries.push_back(batch.substr(p + kBatchHeaderBytes, n));
        p += kBatchHeaderBytes + n;
      }
    }
    for (const auto& e : fs::directory_iterator("spool")) {
      std::string name = e.path().filename().string();
      bool batch = name.size() == 9 && name.substr(5) == ".msg";
      EXPECT_TRUE(!batch || std::count(listed.begin(), listed.end(), name) == 1)
          << where << ": " << name << " not listed";
    }
    return entries;
  }

  void ExpectEverythingOnce(const std::string& where, bool post_may_repeat) {
    std::vector<std::string> got = Entries(where), want;
    for (const ModelGroup& g : Groups())
      for (long n : g.numbers) want.push_back(Article(g.name, n));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got) << where;
    EXPECT_FALSE(fs::exists(kBatchInProgress)) << where;
    std::string posted = ReadFile("nntp.posted");
    for (const char* subject : {"Subject: post one\n", "Subject: post two\n"}) {
      long times = 0;
      for (size_t p = posted.find(subject); p != std::string::npos; p = posted.find(subject, p + 1))
        ++times;
      EXPECT_TRUE(times == 1 || (times == 2 && post_may_repeat)) << where << ": " << subject;
    }
    EXPECT_FALSE(fs::exists("spool/n0001.out")) << where;
    EXPECT_FALSE(fs::exists("spool/n0002.out")) << where;
  }

  plat::FakeEnv env_;
  TempDir dir_;
  plat::FaultEnv fault_;
  plat::ScopedEnv scoped_;
  long last_total_ = 0;
};

TEST_P(NewsRecoveryTest, CleanRunFetchesEverythingOnce) {
  Reset();
  EXPECT_EQ(kExitOk, Run(-1));
  ExpectEverythingOnce("clean run", false);
  EXPECT_NE(std::string::npos, ReadFile("zm_nntp.rc").find("g.two  8\r\n"));
  // A second run finds nothing new.
  std::string active = ReadFile("spool/active");
  EXPECT_EQ(kExitOk, Run(-1));
  EXPECT_EQ(active, ReadFile("spool/active"));
}

TEST_P(NewsRecoveryTest, CutAfterEveryByte) {
  Reset();
  ASSERT_EQ(kExitOk, Run(-1));
  const long total = last_total_;
  for (long n = 0; n < total; ++n) {
    Reset();
    std::string where = "cut after byte " + std::to_string(n);
    ExitCode code = Run(n);
    EXPECT_TRUE(code == kExitLink || n >= total - 9) << where << ": " << code;
    EXPECT_EQ(kExitOk, Run(-1)) << where;
    // Only a cut inside a 240 leaves the client not knowing that its post
    // was taken.
    ExpectEverythingOnce(where, true);
  }
}

TEST_P(NewsRecoveryTest, DiskFullAfterNBytes) {
  for (int64_t bytes = 0; bytes < 600; bytes += 11) {
    Reset();
    std::string where = "disk full after " + std::to_string(bytes) + " bytes";
    fault_.fail_writes_to("spool/", bytes);
    ExitCode code = Run(-1);
    fault_.clear();
    EXPECT_TRUE(code == kExitOk || code == kExitLocal) << where << ": " << code;
    EXPECT_EQ(kExitOk, Run(-1)) << where;
    ExpectEverythingOnce(where, false);
  }
}

// An outgoing article that cannot be read to its end is not posted torn:
// the run stops with the reason before the article's end line, the file
// stays, and the next run posts both articles once.
TEST_P(NewsRecoveryTest, AnArticleReadFailingInTheMiddleIsNotPostedTorn) {
  int64_t whole = read_fault_sweep(
      env_, fault_, "spool/n0002.out", kPosts[1][1], 7, [&] { Reset(); }, [&] { return Run(-1); },
      [&](const std::string& where) {
        EXPECT_EQ(std::string::npos, ReadFile("nntp.posted").find("post two")) << where;
        EXPECT_EQ(kExitOk, Run(-1)) << where;
        ExpectEverythingOnce(where, false);
      });
  EXPECT_GT(whole, 50);
}

TEST_P(NewsRecoveryTest, KilledBeforeEachWrite) {
  kill_sweep(
      env_, [&] { Reset(); }, [&] { Run(-1); },
      [&](const std::string& where) {
        EXPECT_EQ(kExitOk, Run(-1)) << where;
        // A kill between a post's 240 and the removal of its file posts it
        // again: the client cannot tell.
        ExpectEverythingOnce(where, true);
      });
}

INSTANTIATE_TEST_SUITE_P(BothWays, NewsRecoveryTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& i) {
                           return std::string(std::get<0>(i.param) ? "Overview" : "Step") +
                                  (std::get<1>(i.param) ? "AdaptedStack" : "Stack2");
                         });

}  // namespace

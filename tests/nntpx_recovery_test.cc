// The extended news client across cuts, full disks and kills: a whole
// session (two outgoing batches, a getfile of two ids, two groups by their
// overview) against a model server in the process, the connection cut
// after every byte the server sends, the disk full after n bytes, or the
// process killed before each write; then one clean run. After the faulty
// run no history line and no pointer stands past an article that is not in
// a listed batch; after the clean run every article is in a listed batch
// exactly once and whole, every batch is listed once, and every outgoing
// article was posted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "news_ext/session.h"
#include "news_ext/state.h"
#include "news_ext/step.h"
#include "platform/console.h"
#include "platform/fake_env.h"
#include "tests/model_server.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct ModelArticle {
  long number;  // 0: only by its id (the getfile's)
  std::string id;
  bool id_in_reply;  // the ARTICLE reply names the id
};

struct ModelGroup {
  std::string name;
  long first, last;
  std::vector<ModelArticle> articles;
};

// g.two's last article has an id of 150 characters, and its ARTICLE reply
// names none: the history takes it from the overview.
const std::string& LongId() {
  static const std::string id = "<" + std::string(146, 'l') + "@x>";
  return id;
}

const std::vector<ModelGroup>& Groups() {
  static const std::vector<ModelGroup> groups = {
      {"g.one", 1, 3, {{1, "<g1-1@x>", true}, {2, "<g1-2@x>", true}, {3, "<g1-3@x>", true}}},
      {"g.two", 5, 8, {{5, "<g2-5@x>", true}, {7, "<g2-7@x>", true}, {8, LongId(), false}}},
      {"", 0, 0, {{0, "<old-1@x>", true}, {0, "<old-2@x>", true}}},  // the getfile's
  };
  return groups;
}

// An article as the batch holds it (LF lines, dots undone).
std::string Text(const ModelArticle& a) {
  return "Message-ID: " + a.id + "\nSubject: " + a.id.substr(0, 12) + "\n\n" +
         (a.number % 2 ? ".dotted\n" : "") + "body of " + a.id + "\n";
}

// An NNTP server over the groups above. Posted articles go to the file
// nntp.posted as each 240 is sent, so that they outlive a killed client.
class NntpxModel : public ModelChannel {
 public:
  explicit NntpxModel(long cut_after) : ModelChannel(cut_after) { send("200 ready\r\n"); }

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
    std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
    if (cmd == "POST") {
      posting_ = true;
      post_.clear();
      send("340 go\r\n");
    } else if (cmd == "GROUP") {
      group_ = nullptr;
      for (const ModelGroup& g : Groups())
        if (!g.name.empty() && arg == g.name) group_ = &g;
      if (!group_) return send("411 no such group\r\n");
      send("211 " + std::to_string(group_->articles.size()) + " " + std::to_string(group_->first) +
           " " + std::to_string(group_->last) + " " + group_->name + "\r\n");
    } else if (cmd == "XOVER" && group_) {
      long from = std::atol(arg.c_str()), to = std::atol(arg.c_str() + arg.find('-') + 1);
      std::string out = "224 overview\r\n";
      for (const ModelArticle& a : group_->articles)
        if (a.number >= from && a.number <= to)
          out += std::to_string(a.number) + "\ts\ta\td\t" + a.id + "\t\t" +
                 std::to_string(Text(a).size()) + "\t3\r\n";
      send(out + ".\r\n");
    } else if (cmd == "ARTICLE") {
      const ModelArticle* found = nullptr;
      for (const ModelGroup& g : Groups())
        for (const ModelArticle& a : g.articles)
          if ((arg[0] == '<' && a.id == arg) ||
              (arg[0] != '<' && &g == group_ && a.number == std::atol(arg.c_str())))
            found = &a;
      if (!found) return send("423 no such article\r\n");
      std::string text = Text(*found);
      std::string out = "220 " + std::to_string(found->number) +
                        (found->id_in_reply ? " " + found->id : std::string()) + " article\r\n";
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
  const ModelGroup* group_ = nullptr;
  bool posting_ = false;
  std::string post_;
};

std::string Entry(const std::string& article) {
  return "#! rnews " + std::to_string(article.size()) + "\n" + article;
}

const char* const kPosts[] = {
    "Newsgroups: g.one\nSubject: post one\n\nfirst post\n",
    "Newsgroups: g.two\nSubject: post two\n\nsecond post\n",
    "Newsgroups: g.two\nSubject: post three\n\nthird post\n",
};

class NntpxRecoveryTest : public ::testing::Test {
 protected:
  NntpxRecoveryTest() : fault_(env_), scoped_(fault_) {}
  ~NntpxRecoveryTest() override { plat::con_flush(); }

  void Reset() {
    for (const char* f : {"nntp.posted", "history", "get", "zm_nntp.rc", "nx.log"}) fs::remove(f);
    fs::remove_all("spool");
    fs::create_directory("spool");
    WriteFile("spool/n0001.out", Entry(kPosts[0]) + Entry(kPosts[1]));
    WriteFile("spool/n0002.out", Entry(kPosts[2]));
    WriteFile("zm_tcp.cfg", "logfile: nx.log\ntimeout: 5\ncmd_stack: 2\n");
    WriteFile("zm_nntp.rc", "g.one 0\r\ng.two 0\r\n");
    WriteFile("get", "<old-1@x>\r\nMessage-ID: <old-2@x>\r\n");
  }

  int Run(long cut_after) {
    NntpxModel server(cut_after);
    nx::State s(server, {});
    int code = nx::run(s);
    plat::con_flush();
    last_total_ = server.sent_total();
    return code;
  }

  // The articles of every listed batch (overview articles left out), each
  // batch whole and listed once, every batch listed.
  std::multiset<std::string> Stored(const std::string& where) {
    std::multiset<std::string> entries;
    std::vector<std::string> listed;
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
        std::string header = batch.substr(p, 20);
        bool good = header.size() == 20 && header.compare(0, 9, "#! rnews ") == 0 && header[19] == '\n' &&
                    std::all_of(header.begin() + 9, header.begin() + 19, ::isdigit);
        size_t n = good ? static_cast<size_t>(std::atol(header.c_str() + 9)) : 0;
        if (!good || p + 20 + n > batch.size()) {
          ADD_FAILURE() << where << ": torn entry in " << b << " at " << p;
          break;
        }
        std::string entry = batch.substr(p + 20, n);
        if (entry.find("\nFrom: NNTP\n") == std::string::npos) entries.insert(entry);
        p += 20 + n;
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

  // After any run: nothing stands past an article that is not stored (the
  // history names stored articles only, a group's pointer is at or before
  // its first article not stored), and nothing is stored twice.
  void ExpectNothingPastUnstored(const std::string& where) {
    std::multiset<std::string> got = Stored(where);
    std::set<std::string> ids;
    for (const std::string& e : got) {
      EXPECT_EQ(1u, got.count(e)) << where << ": stored twice: " << e.substr(0, 40);
      ids.insert(e.substr(12, e.find('\n') - 12));
    }
    std::string history = ReadFile("history");
    for (size_t p = 0; p < history.size();) {
      size_t e = history.find('\n', p);
      std::string id = history.substr(p, e - p);
      EXPECT_EQ(1u, ids.count(id)) << where << ": history names " << id << ", not stored";
      p = e + 1;
    }
    std::string rc = ReadFile("zm_nntp.rc");
    for (const ModelGroup& g : Groups()) {
      if (g.name.empty()) continue;
      size_t at = rc.find(g.name + " ");
      ASSERT_NE(std::string::npos, at) << where << "\n" << rc;
      long pointer = std::atol(rc.c_str() + at + g.name.size() + 1);
      for (const ModelArticle& a : g.articles) {
        if (a.number >= pointer) continue;
        EXPECT_EQ(1u, ids.count(a.id)) << where << ": " << g.name << " " << pointer << " past "
                                        << a.number;
      }
    }
  }

  void ExpectEverythingOnce(const std::string& where, bool post_may_repeat) {
    std::multiset<std::string> got = Stored(where), want;
    for (const ModelGroup& g : Groups())
      for (const ModelArticle& a : g.articles) want.insert(Text(a));
    EXPECT_TRUE(want == got) << where << ": " << got.size() << " stored of " << want.size();
    EXPECT_FALSE(fs::exists(nx::kBatchInProgress)) << where;
    EXPECT_FALSE(fs::exists(nx::kStepRecord)) << where;
    std::string posted = ReadFile("nntp.posted");
    for (const char* subject : {"Subject: post one\n", "Subject: post two\n", "Subject: post three\n"}) {
      long times = 0;
      for (size_t p = posted.find(subject); p != std::string::npos; p = posted.find(subject, p + 1))
        ++times;
      EXPECT_TRUE(times == 1 || (times == 2 && post_may_repeat)) << where << ": " << subject << times;
    }
    EXPECT_FALSE(fs::exists("spool/n0001.out")) << where;
    EXPECT_FALSE(fs::exists("spool/n0002.out")) << where;
    ExpectNothingPastUnstored(where);
  }

  plat::FakeEnv env_;
  TempDir dir_;
  plat::FaultEnv fault_;
  plat::ScopedEnv scoped_;
  long last_total_ = 0;
};

TEST_F(NntpxRecoveryTest, CleanRunFetchesEverythingOnceAndTheNextNothing) {
  Reset();
  EXPECT_EQ(0, Run(-1));
  ExpectEverythingOnce("clean run", false);
  EXPECT_EQ("g.one 3\r\ng.two 8\r\n", ReadFile("zm_nntp.rc"));
  EXPECT_NE(std::string::npos, ReadFile("history").find(LongId() + "\n"));
  EXPECT_EQ("#Got: <old-1@x>\r\n#Got: <old-2@x>\r\n", ReadFile("get"));
  EXPECT_EQ(0, Run(-1));
  ExpectEverythingOnce("second run", false);
}

TEST_F(NntpxRecoveryTest, CutAfterEveryByte) {
  Reset();
  ASSERT_EQ(0, Run(-1));
  const long total = last_total_;
  for (long n = 0; n < total; ++n) {
    Reset();
    std::string where = "cut after byte " + std::to_string(n);
    int code = Run(n);
    EXPECT_TRUE(code == 0 || code == nx::kExitRefused) << where << ": " << code;
    ExpectNothingPastUnstored(where);
    EXPECT_EQ(0, Run(-1)) << where;
    // Only a cut inside a 240 leaves the client not knowing that its post
    // was taken.
    ExpectEverythingOnce(where, true);
  }
}

TEST_F(NntpxRecoveryTest, DiskFullAfterNBytes) {
  for (const char* part : {"spool/", ""}) {
    for (int64_t bytes = 0; bytes < 2400; bytes += 61) {
      Reset();
      std::string where = "disk full (" + std::string(part) + ") after " + std::to_string(bytes) + " bytes";
      fault_.fail_writes_to(part, bytes);
      Run(-1);
      fault_.clear();
      ExpectNothingPastUnstored(where);
      EXPECT_EQ(0, Run(-1)) << where;
      ExpectEverythingOnce(where, false);
    }
  }
}

TEST_F(NntpxRecoveryTest, KilledBeforeEachWrite) {
  kill_sweep(
      env_, [&] { Reset(); }, [&] { Run(-1); },
      [&](const std::string& where) {
        EXPECT_EQ(0, Run(-1)) << where;
        // A kill between a post's 240 and the rewrite of its file posts it
        // again: the client cannot tell.
        ExpectEverythingOnce(where, true);
      });
}

}  // namespace

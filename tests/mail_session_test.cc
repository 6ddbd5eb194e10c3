// The mail fetcher's session in the process, on a fake channel and a fake
// clock, with the disk made to fail under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/sasl.h"
#include "mail_fetch/fetcher.h"
#include "tests/fake_session.h"

namespace {

// A server without CAPA and UIDL: each mail is asked for in turn, and the
// DELEs go once both are whole on the disk.
const std::string kMailbox =
    "+OK ready\r\n-ERR\r\n+OK\r\n+OK logged in\r\n+OK\r\n+OK 2 400\r\n"
    "+OK\r\n1 3032\r\n2 40\r\n.\r\n-ERR no unique ids\r\n"
    "+OK message follows\r\nFrom: a@b\r\nSubject: one\r\n\r\n" + std::string(3000, 'x') +
    "\r\n.\r\n"
    "+OK message follows\r\nFrom: c@d\r\nSubject: two\r\n\r\nbody\r\n.\r\n"
    "+OK deleted\r\n+OK deleted\r\n+OK bye\r\n";

class MailSessionTest : public FakeSession {
 protected:
  MailSessionTest() {
    dir_.Write("zm_tcp.cfg", "user: joe@example.org\npass: pw\n");
    std::filesystem::permissions("zm_tcp.cfg", std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);
  }
  ClientError Run(const std::string& replies = kMailbox) {
    Serve(replies);
    Pop3State s(link_);
    s.config_file = "zm_tcp.cfg";
    ClientError e = read_settings(s);
    if (e == ClientError::kNone) e = pop3_session(s);
    return e;
  }
};

TEST_F(MailSessionTest, BothMailsStoredThenDeleted) {
  EXPECT_EQ(ClientError::kNone, Run());
  EXPECT_EQ("From unknown sender\nFrom: a@b\nSubject: one\n\n" + std::string(3000, 'x') + "\n",
            dir_.Read("spool/m0001.msg"));
  EXPECT_EQ("From unknown sender\nFrom: c@d\nSubject: two\n\nbody\n", dir_.Read("spool/m0002.msg"));
  EXPECT_EQ("CAPA\r\nUSER joe\r\nPASS pw\r\nRSET\r\nSTAT\r\nLIST\r\nUIDL\r\nRETR 1\r\nRETR 2\r\nDELE 1\r\n"
            "DELE 2\r\nQUIT\r\n",
            channel_.sent());
}

// Given a disk that runs full inside the first mail, the fetch ends with
// "Error in program!" (shown by main), no torn mail file is left and nothing
// is deleted on the server.
TEST_F(MailSessionTest, DiskFullLeavesNoTornMailAndDeletesNothing) {
  fault_.fail_writes_to("spool/m0001", 1000);
  EXPECT_EQ(ClientError::kProgram, Run());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "spool"));
  EXPECT_EQ("CAPA\r\nUSER joe\r\nPASS pw\r\nRSET\r\nSTAT\r\nLIST\r\nUIDL\r\nRETR 1\r\n", channel_.sent());
}

// Each local failure says what failed and why before "Error in program!".
struct CauseCase {
  const char* what;
  void (*arrange)(plat::FaultEnv& fault, TempDir& dir);
  const char* replies;  // the server's side; nullptr: the usual mailbox
  const char* cause;
};

const CauseCase kCauseCases[] = {
    {"disk full", [](plat::FaultEnv& f, TempDir&) { f.fail_writes_to("spool/m0001", 10); }, nullptr,
     "Cannot write spool/m0001.msg.$$$: disk full"},
    {"no configuration file", [](plat::FaultEnv&, TempDir&) { std::filesystem::remove("zm_tcp.cfg"); },
     nullptr, "Cannot read zm_tcp.cfg"},
    {"infile without ?",
     [](plat::FaultEnv&, TempDir& d) { d.Write("zm_tcp.cfg", "user: joe\npass: pw\ninfile: mail.txt\n"); },
     nullptr, "infile: mail.txt holds no \"?\" for the number of a mail"},
    {"no spool", [](plat::FaultEnv&, TempDir&) { std::filesystem::remove("spool"); }, nullptr,
     "Cannot store mail: the directory spool is missing"},
    {"short STAT reply", [](plat::FaultEnv&, TempDir&) {},
     "+OK ready\r\n-ERR\r\n+OK\r\n+OK logged in\r\n+OK\r\n+OK 2\r\n+OK bye\r\n",
     "STAT reply without message count and size: +OK 2"},
};

class MailCauseTest : public MailSessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(MailCauseTest, LocalFailureNamesItsCause) {
  const CauseCase& c = kCauseCases[GetParam()];
  SCOPED_TRACE(c.what);
  c.arrange(fault_, dir_);
  EXPECT_EQ(ClientError::kProgram, Run(c.replies ? c.replies : kMailbox));
  plat::con_flush();
  EXPECT_TRUE(OnScreen(c.cause)) << env_.screen();
}

INSTANTIATE_TEST_SUITE_P(Causes, MailCauseTest,
                         ::testing::Range(0, static_cast<int>(sizeof kCauseCases / sizeof kCauseCases[0])));

// Mail left on the server (keepMail) is fetched once, however many mails
// the mailbox holds: the record keeps every unique id the server still has.
TEST_F(MailSessionTest, KeptMailOfALargeMailboxIsFetchedOnce) {
  dir_.Write("zm_tcp.cfg", "user: joe@example.org\npass: pw\nkeepMail: 1\n");
  std::filesystem::permissions("zm_tcp.cfg", std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write);
  const int kOld = 2100;
  std::string record, list, uidl;
  for (int n = 1; n <= kOld; ++n) {
    record += "uid joe@:0 100 u" + std::to_string(n) + "\r\n";
    list += std::to_string(n) + " 100\r\n";
    uidl += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
  }
  dir_.Write(kStoredRecord, record);
  const std::string count = std::to_string(kOld + 1);
  EXPECT_EQ(ClientError::kNone,
            Run("+OK ready\r\n-ERR\r\n+OK\r\n+OK logged in\r\n+OK\r\n+OK " + count + " 9999\r\n+OK\r\n" +
                list + count + " 20\r\n.\r\n+OK\r\n" + uidl + count +
                " unew\r\n.\r\n+OK message follows\r\nFrom: n@x\r\n\r\nnew\r\n.\r\n+OK bye\r\n"));
  EXPECT_EQ("From unknown sender\nFrom: n@x\n\nnew\n", dir_.Read("spool/m0001.msg"));
  EXPECT_NE(std::string::npos, channel_.sent().find("RETR " + count + "\r\n"));
  EXPECT_EQ(std::string::npos, channel_.sent().find("RETR 1\r\n"));
  // Every id is still recorded: the next run fetches nothing.
  std::string kept = dir_.Read(kStoredRecord);
  EXPECT_NE(std::string::npos, kept.find("uid joe@:0 100 u1\r\n"));
  EXPECT_NE(std::string::npos, kept.find("uid joe@:0 20 unew\r\n"));
}

// Given a server whose SCRAM challenge does not carry the client's nonce,
// the login is given up with "*" and nothing else is sent but QUIT.
TEST_F(MailSessionTest, ASaslExchangeThatMakesNoSenseIsGivenUp) {
  dir_.Write("zm_tcp.cfg", "user: joe\npass: pw\npop_auth: SCRAM-SHA-256\n");
  EXPECT_EQ(ClientError::kNone,
            Run("+OK ready\r\n-ERR\r\n+ " + base64("r=notyours,s=QUJD,i=4096") +
                "\r\n-ERR cancelled\r\n+OK bye\r\n"));
  const std::string& sent = channel_.sent();
  ASSERT_EQ(0u, sent.find("CAPA\r\nAUTH SCRAM-SHA-256 ")) << sent;
  EXPECT_NE(std::string::npos, sent.find("\r\n*\r\nQUIT\r\n")) << sent;
  EXPECT_TRUE(OnScreen("AUTH: SCRAM-SHA-256 given up: the server's SCRAM challenge makes no sense"));
}

// A token too long for the AUTH line (255 octets) goes as the answer to the
// server's first, empty challenge.
TEST_F(MailSessionTest, ALongTokenWaitsForTheFirstChallenge) {
  const std::string token(300, 't');
  dir_.Write("zm_tcp.cfg", "user: joe\noauth_token_command: printf '%s\\n' " + token +
                               "\npop_auth: XOAUTH2\npop_auth_plaintext: allow-INSECURE\n");
  EXPECT_EQ(ClientError::kNone,
            Run("+OK ready\r\n-ERR\r\n+ \r\n+OK logged in\r\n+OK\r\n+OK 0 0\r\n+OK\r\n.\r\n+OK\r\n.\r\n"
                "+OK bye\r\n"));
  EXPECT_EQ("CAPA\r\nAUTH XOAUTH2\r\n" + base64("user=joe\x01" "auth=Bearer " + token + "\x01\x01") +
                "\r\nRSET\r\nSTAT\r\nLIST\r\nUIDL\r\nQUIT\r\n",
            channel_.sent());
  EXPECT_FALSE(OnScreen(token));
}

}  // namespace

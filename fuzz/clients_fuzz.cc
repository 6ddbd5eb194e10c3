// The three line-protocol clients against a server that sends anything: a
// whole session of zm_nntp, zm_inbox (fetching, or listing with ListOnly)
// or zm_smtp (the first byte chooses)
// on a fake channel that plays the rest of the input as the server's side.
// Every reply parser (greetings, GROUP, XOVER lines, ARTICLE and STAT
// replies, STAT, UIDL, LIST and TOP of POP3, SMTP replies) meets it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "link/link.h"
#include "mail_fetch/fetcher.h"
#include "mail_send/sender.h"
#include "news/config.h"
#include "news/session.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_env.h"

namespace {

void write_file(const char* name, const std::string& text) {
  std::FILE* f = std::fopen(name, "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A fresh working directory of this process, made current once.
void fresh_directory() {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/zmfuzz-clients-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::filesystem::current_path(dir);
  }
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
  std::filesystem::create_directory("spool");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  env.clear_screen();
  fresh_directory();
  plat::FakeChannel channel(&env);
  channel.feed(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  channel.cut();
  Link link(channel);
  switch (data[0] % 4) {
    case 0: {
      write_file("zm_nntp.rc", "$xover: 1\r\n$cmd_stack: 3\r\n$time_out: 2\r\ngrp 0\r\nother -2\r\n");
      write_file("zm_nntp.grp", "new_groups:261201 000000\r\n");
      write_file("spool/n0000.out", "Newsgroups: grp\nSubject: x\n\nbody\n.\n");
      NewsState s(link);
      s.start_ms = plat::monotonic_ms();
      s.last_article_ms = s.start_ms;
      read_settings(s);
      news_session(s);
      break;
    }
    case 1:
    case 3: {
      write_file("zm_tcp.cfg", data[0] % 4 == 1 ? "user: joe\npass: pw\ntimeout: 2\n"
                                                : "user: joe\npass: pw\ntimeout: 2\nListOnly: list.txt\n");
      Pop3State s(link);
      s.config_file = "zm_tcp.cfg";
      if (read_settings(s) == ClientError::kNone) pop3_session(s);
      break;
    }
    default: {
      write_file("zm_tcp.cfg", "user: joe\npop_server: example.org\nHELO: pc\ntimeout: 2\n");
      write_file("spool/m0001.out", "To: a@b, \"C, D\" <c@d>\nCc: e@f\nBcc: g@h\n\nbody\n.\n");
      SmtpState s(link);
      s.config_file = "zm_tcp.cfg";
      if (read_settings(s) == ClientError::kNone) smtp_session(s);
      break;
    }
  }
  plat::con_flush();
  return 0;
}

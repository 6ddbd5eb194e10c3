// zm_nntpx [-p...] [SETTINGS FILE]
//
// The extended news client: one session with the news server on the link it
// inherited. Posts the rnews batches spool/n????.out, fetches the articles
// the getfile names, then the groups of zm_nntp.rc through their overview,
// a kill file and the message-id history, into spool/n????.msg (listed in
// spool/active), and quits; -S only checks the set-up (greeting, TLS, login,
// CAPABILITIES, QUIT). Exit code 0, 255 when the server refused the
// session or there is no network link, 5 when another session holds the
// directory's lock, 4 for an unknown option or a TLS or login key that is not
// understood; TLS failing or a refused login is 255.
#include <string>
#include <vector>

#include <cstdio>

#include "news_ext/session.h"
#include "platform/channel.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/link_env.h"
#include "platform/lock.h"
#include "platform/netfd.h"

namespace {

const char kUsage[] =
    "Usage: zm_nntpx [-p...] [FILE]\n"
    "The extended news client (kill file, history, overview articles, getfile, log)\n"
    "in one NNTP session over the network link that tcpport hands over:\n"
    "tcpport SERVER 119 zm_nntpx [-p...] [FILE].\n"
    "  -p...           skipped (any argument starting with -p or -P)\n"
    "  FILE            the settings file instead of zm_tcp.cfg for all but logfile:\n"
    "                  and timeout: (the last such argument counts)\n"
    "  -S, --check     checks the set-up: connects, TLS, logs in, shows what the\n"
    "                  server offers (CAPABILITIES), quits; nothing is posted or\n"
    "                  fetched, no file but the log written, no lock\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "TLS and login keys of zm_tcp.cfg: tls: (starttls, implicit, off), tls_ca:,\n"
    "tls_fingerprint:, tls_host:, tls_verify:, authinfo_user:, authinfo_pass:,\n"
    "authinfo_pass_command:, authinfo_plaintext:;\n"
    "port 563 or a tls:HOST address starts TLS with the first byte.\n"
    "Reads zm_tcp.cfg, zm_nntp.rc, kill files, history, get, spool/n????.out; writes\n"
    "spool/n????.msg, spool/active, history, zm_nntp.rc (ZM_NNTP.BAK), get (GET.BAK),\n"
    "newgrps, reply files and the log (debug.log); holds zm.lck while it runs.\n"
    "Exit codes: 0 done, 255 the server refused the session, TLS or the login\n"
    "failed, or no network link; 5 another session works here; 4 unknown option\n"
    "or a TLS or login key not understood.\n";

bool skipped_option(const std::string& arg) {
  return arg.size() >= 2 && arg[0] == '-' && (arg[1] == 'p' || arg[1] == 'P');
}

constexpr int kExitFailed = nx::kExitRefused;

}  // namespace

int main(int argc, char** argv) {
  argc = take_quiet_option(argc, argv, argc - 1);
  bool check = false;  // -S: the set-up checked, nothing posted or fetched
  argc = take_flag(argc, argv, argc - 1, "-S", "--check", &check);
  int usage = check_command_line("zm_nntpx", kUsage, argc - 1, argv, skipped_option);
  if (usage >= 0) return usage;
  // One session a directory (run from a zm_run script it works under the
  // runner's lock).
  // A check writes nothing: it needs no lock (and runs beside a session).
  plat::DirLock lock;
  std::string holder;
  plat::DirLock::Result r = check ? plat::DirLock::Result::kTaken : lock.take("zm_nntpx", &holder);
  if (r != plat::DirLock::Result::kTaken) {
    plat::ConLoud loud;
    plat::con_puts(plat::lock_message(r, holder) + "\n");
    plat::con_flush();
    return r == plat::DirLock::Result::kHeld ? plat::kLockedExitCode : kExitFailed;
  }
  if (!link_present("zm_nntpx", 119, false)) return kExitFailed;
  plat::FdChannel channel(plat::inherited_link_fd());
  std::vector<std::string> args(argv + 1, argv + argc);
  nx::State state(channel, args);
  state.check = check;
  int code = nx::run(state);
  plat::con_summary("zm_nntpx: exit code " + std::to_string(code));
  return code;
}

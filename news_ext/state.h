// The extended news client's state for one run, which every part of it
// receives, and the small text helpers the parts share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/tls_start.h"
#include "link/tls_channel.h"
#include "news_ext/history.h"
#include "news_ext/int14.h"
#include "news_ext/kill.h"
#include "news_ext/settings.h"
#include "platform/clock.h"
#include "platform/file.h"

class RcWalk;

namespace nx {

enum class KeyState { kNone, kSkip, kQuit };

// One entry of the fetch list: an article the overview left to fetch.
struct Wanted {
  long number;
  long bytes;
  std::string id;
};

struct State {
  State(plat::Channel& channel, std::vector<std::string> arguments)
      : link(channel), args(std::move(arguments)) {}

  Int14 link;                     // the serial-port layer over the inherited link
  std::vector<std::string> args;  // the command line, the program's name left out
  std::string cfg = "zm_tcp.cfg";
  bool check = false;  // -S: greeting, TLS, login, what the server offers; nothing posted or fetched
  Settings settings;
  plat::ByteFile log;      // the log file, when open
  std::string log_count;   // the last value of a running count, not yet logged
  History history;

  // TLS and the login (zm_tcp.cfg).
  TlsSettings tls;
  std::unique_ptr<TlsChannel> tls_channel;  // between the link layer and the connection
  std::string auth_user, auth_pass;
  bool auth_without_tls = false;  // the password may go in plain text

  int64_t start_ms = 0;     // monotonic; the run may pass midnight
  int64_t start_epoch = 0;  // local time at the start, as seconds since 1970
  std::string start_text;   // "Fri Dec 25 16:08:43 2026"
  KeyState keys = KeyState::kNone;

  int articles = 0;  // entries stored this run, the overview articles included
  long bytes = 0;    // their bytes
  int batch_number = 0;
  std::string last_batch;  // the batch of the last group or getfile
  RcWalk* walk = nullptr;  // the walk through zm_nntp.rc, while it goes on
  std::string status;      // shown in the line of every stored article

  // The overview filter and the fetch list it leaves.
  KillRules rules;
  std::string overview_header;
  std::vector<Wanted> fetch_list;
  long group_n = 0, group_f = 0, group_l = 0;  // the GROUP reply
  long start_article = 0;  // the first article the last XOVER asked for
  bool link_failed = false;  // the last get_article lost the link
};

// Seconds since the start of the run.
int64_t seconds_running(const State& s);

// The blank- or tab-separated words of `s`.
std::vector<std::string> words(const std::string& s);
// A group's short name: its first letter and the letter behind every ".",
// "-" and "_" ("-" and "_" kept): comp.os.msdos.misc gives comm, alt.foo-bar af-b.
std::string abbreviation(const std::string& group);
// Local time as seconds since 1970 and back.
int64_t epoch_of(const plat::LocalTime& t);
plat::LocalTime local_of(int64_t epoch);

}  // namespace nx

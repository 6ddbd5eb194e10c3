// zm_conv SOURCE /OPTION
//
// Splits reply files into outgoing spool files (/un, /bn, /bm), makes the
// SOUP packet for the offline reader (/ms) and converts its reply packet
// (/sr: a directory, or the zipped packet the reader leaves). Every run that
// works ends with one summary line. Exit codes: 0 done, 3 something kept
// for the next run, 4 a local failure or an unknown option, 5 another
// session works in this directory.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/text.h"
#include "converter/commit.h"
#include "converter/convert.h"
#include "converter/messages.h"
#include "converter/soup.h"
#include "converter/spool_list.h"
#include "platform/sys.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "platform/names.h"

namespace {

// Shown for a command line that names no conversion.
const char kUsage[] =
    "Usage: zm_conv <sourcefile/dir> /option\n"
    "option=  un = unix 'rnews' files  -> spool\\n????.out, mail files -> spool\\m????.out\n"
    "         bn = binary news files   -> spool\\n????.out\n"
    "         bm = binary mail files   -> spool\\m????.out\n"
    "         ms = make soup files\n"
    "         sr = send soup replies\n"
    "         the filenames may contain ??? as wildcards\n";

// The help adds the files and the exit codes.
const char kHelpMore[] =
    "  /ls             lists the spool with no network: each outgoing mail's To\n"
    "                  and Subject, each article's Newsgroups and Subject, the\n"
    "                  news batches and mails fetched, sizes (reads only: no lock)\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "Works below the current directory: /ms packs spool/m????.msg into\n"
    "spool/inmail.msg and spool/active into spool/areas; /sr reads replies and\n"
    "*.msg of the reply directory (default: the current one) or of the reader's\n"
    "zipped reply packet (zm_conv soup.rep /sr); /sr, /un, /bn and\n"
    "/bm write spool/n????.out and spool/m????.out and delete what they converted;\n"
    "holds zm.lck while it runs.\n"
    "Exit codes: 0 done (a pattern that matches nothing too), 3 something kept\n"
    "for the next run (a damaged item, an unknown reply type, a packet not taken\n"
    "yet), 4 a local failure (a file that cannot be read or written, no spool, a\n"
    "source that does not exist) or an unknown option, 5 another session works here.\n";

void usage() {
  plat::con_puts(kUsage);
  plat::con_flush();
}

bool known_option(const std::string& o) {
  for (const char* k : {"UM", "UN", "BN", "BM", "MS", "SR", "LS"})
    if (o == k) return true;
  return false;
}

// Converts every file the source pattern matches, in directory order;
// returns the run's summary (after "zm_conv /xx: ").
std::string convert_matches(ConvState& state, const std::string& source, ConvertMode mode) {
  FindRecord rec;
  rec.pattern = source;
  std::vector<std::string> files;
  for (int32_t r = sys_find_first(rec, kFindNormalFiles); r != kNothingThere; r = sys_find_next(rec)) {
    // The source's directory part and the name found (for a pattern as long
    // as the names it matches, this is the source text with its last
    // characters replaced by the name).
    std::string norm = plat::normalize_name(source);
    size_t slash = norm.rfind('/');
    size_t keep = slash == std::string::npos ? 0 : slash + 1;
    files.push_back(norm.substr(0, keep) + rec.name);
  }
  if (files.empty()) {
    std::string dir, base;
    plat::split_name(plat::normalize_name(source), &dir, &base);
    std::string why = !dir.empty() && !plat::dir_exists(dir) ? "the directory " + dir + " does not exist"
                                                             : "no file matches";
    say(source + ": " + why);
    say("Inputfile not found!");
    // A pattern that matches nothing is nothing to do; a name is a mistake.
    if (source.find_first_of("?*") == std::string::npos || why != "no file matches")
      note_outcome(kConvFailed);
    return "nothing converted: " + source + ": " + why;
  }
  int converted = 0, kept = 0;
  std::string stopped;
  for (const std::string& f : files) {
    ConvertResult r = convert_file(state, f, mode);
    if (r == ConvertResult::kFailed) {
      stopped = "; stopped at " + f + " (see above), " + count_of(static_cast<int>(files.size()) - converted - kept,
                                                                 "file", "files") + " left as they were";
      break;
    }
    ++(r == ConvertResult::kDone ? converted : kept);
  }
  std::string line = count_of(converted, "file", "files") + " converted into " + describe_counts(state.made);
  if (kept > 0)
    line += "; kept " + count_of(kept, "file", "files") + " holding a damaged item (the rest from it on)";
  return line + stopped;
}

// /sr with a pattern: every reply packet it names, oldest first (a reader
// that names its packets by day and time does not sort across a month's
// end); one line for each, then the run's summary.
std::string send_reply_packets(const std::string& pattern) {
  std::string dir, base;
  plat::split_name(plat::normalize_name(pattern), &dir, &base);
  std::vector<std::pair<int64_t, std::string>> packets;
  for (const plat::FoundFile& f : plat::find_files(pattern)) {
    std::string path = dir.empty() ? f.name : (dir == "/" ? "/" : dir + "/") + f.name;
    packets.push_back({plat::file_modified(path), path});
  }
  if (packets.empty()) {
    say(pattern + ": no reply packet waits");
    return "nothing converted: no file matches " + pattern;
  }
  std::stable_sort(packets.begin(), packets.end());
  for (const auto& p : packets) {
    ConvState one;
    say(p.second + ": " + send_replies(one, p.second));
  }
  return count_of(static_cast<int>(packets.size()), "reply packet", "reply packets") + " taken (" +
         (run_outcome() == 0 ? std::string("all converted") : std::string("see above")) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string help = std::string(kUsage) + kHelpMore;
  argc = take_quiet_option(argc, argv, argc - 1);
  int shown = check_command_line("zm_conv", help.c_str(), argc - 1, argv);
  if (shown >= 0) return shown;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  // The option follows the first "/". Names on Linux may hold "/" too, so a
  // last "/" that is followed by a known option is taken first.
  size_t cut = line.rfind('/');
  if (cut == std::string::npos) {
    usage();
    return 0;
  }
  if (!known_option(plat::upper(plat::trim(line.substr(cut + 1), " \t")))) cut = line.find('/');
  std::string source = plat::trim(line.substr(0, cut), " \t");
  std::string option = plat::upper(plat::trim(line.substr(cut + 1), " \t"));

  ConvState state;
  if (option == "LS") {
    // Reads only: no lock, no journal to finish.
    bool failed = false;
    std::string summary = list_spool(&failed);
    plat::ConLoud loud;
    say("zm_conv /ls: " + summary);
    return failed ? kConvFailed : 0;
  }
  bool works = option == "MS" || option == "SR" || (!source.empty() && known_option(option));
  // One session a directory: a conversion waits for no one, it says who
  // holds the directory and ends (run from a zm_run script it works under
  // the runner's lock).
  plat::DirLock lock;
  if (works) {
    std::string holder;
    plat::DirLock::Result r = lock.take("zm_conv", &holder);
    if (r != plat::DirLock::Result::kTaken) {
      plat::ConLoud loud;
      say(plat::lock_message(r, holder));
      return r == plat::DirLock::Result::kHeld ? plat::kLockedExitCode : kConvFailed;
    }
  }
  if (works && !finish_interrupted_change()) {
    say("zm_conv /" + plat::lower(option) + ": nothing done: the change an interrupted run had begun "
        "cannot be finished (see above)");
    return kConvFailed;
  }
  // Every run that works ends with one line of what it did.
  std::string summary;
  if (option == "MS") {
    summary = make_packet();
  } else if (option == "SR" && source.find_first_of("?*") != std::string::npos) {
    summary = send_reply_packets(source);
  } else if (option == "SR") {
    summary = send_replies(state, source);
  } else if (!source.empty() && (option == "UM" || option == "UN")) {
    summary = convert_matches(state, source, ConvertMode::kUnix);
  } else if (!source.empty() && option == "BN") {
    summary = convert_matches(state, source, ConvertMode::kBinaryNews);
  } else if (!source.empty() && option == "BM") {
    summary = convert_matches(state, source, ConvertMode::kBinaryMail);
  } else {
    usage();
  }
  plat::ConLoud loud;  // the summary line shows when quiet too
  if (!summary.empty()) say("zm_conv /" + plat::lower(option) + ": " + summary);
  return run_outcome();
}

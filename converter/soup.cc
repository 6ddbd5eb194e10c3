#include "converter/soup.h"

#include <functional>
#include <set>
#include <vector>

#include "converter/commit.h"
#include "converter/messages.h"
#include "converter/reply_zip.h"
#include "platform/sys.h"
#include "platform/dos_error.h"
#include "platform/names.h"
#include "platform/text.h"
#include "platform/file.h"
#include "spool/line_reader.h"
#include "spool/spool_names.h"

namespace {

constexpr const char* kInmail = "spool/inmail.msg";
constexpr const char* kAreas = "spool/areas";
constexpr const char* kActive = "spool/active";
constexpr const char* kMailArea = "inmail\tmail\tbn\n";


// Appends one mail file as a record to `inmail`; false when it does not
// begin with "From" (it stays where it is). `*error` is set on a failure.
bool pack_one(plat::ByteFile& inmail, const std::string& path, int* error) {
  plat::ByteFile m;
  if ((*error = m.open(path, plat::FileMode::kRead)) != 0) return false;
  char head[4];
  if (m.read(head, 4) != 4 || std::string(head, 4) != "From") return false;
  int64_t len = m.length();
  unsigned char prefix[4] = {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
                             static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
  if ((*error = inmail.write(prefix, 4)) != 0) return false;
  m.seek(0);
  char buf[65536];
  int64_t left = len;
  while (left > 0) {
    long n = m.read(buf, sizeof buf);
    if (n <= 0) {
      *error = plat::kDosReadFault;
      return false;
    }
    if ((*error = inmail.write(buf, static_cast<size_t>(n))) != 0) return false;
    left -= n;
  }
  return true;
}

// A mail file packed, or the area list copied: gone once the packet is made.
std::string packed_note(const std::string& path) {
  return "Cannot delete " + path + " (it is in the packet now)";
}

// Names for a summary: all of them up to three, else the first three and
// how many more.
std::string listed(const std::vector<std::string>& names) {
  std::string r;
  for (size_t i = 0; i < names.size() && i < 3; ++i) r += (i ? ", " : "") + names[i];
  if (names.size() > 3) r += " and " + std::to_string(names.size() - 3) + " more";
  return r;
}

// The number of articles in the rnews batch `path`, counted by its headers;
// -1 when it is missing or not a whole batch.
long count_articles(const std::string& path) {
  plat::ByteFile f;
  if (f.open(path, plat::FileMode::kRead) != 0) return -1;
  const int64_t length = f.length();
  int64_t pos = 0;
  long n = 0;
  while (pos < length) {
    char head[kLineWindow];
    if (f.seek(pos) != 0) return -1;
    long got = f.read(head, sizeof head);
    if (got <= 0) return -1;
    std::string line(head, static_cast<size_t>(got));
    size_t lf = line.find('\n');
    if (lf == std::string::npos || line.compare(0, 8, "#! rnews") != 0) return -1;
    size_t digits = line.find_first_not_of(' ', 8);
    if (digits == std::string::npos || digits >= lf || line[digits] < '0' || line[digits] > '9') return -1;
    pos += static_cast<int64_t>(lf + 1) + plat::leading_number(line.substr(digits, lf - digits), 0x7FFFFFFFL);
    ++n;
  }
  return pos == length ? n : -1;
}

// The lines of `active` whose batch is whole go to `*whole`, the others to
// `*kept` (their paths to `*unsure`); `*articles` counts the articles of
// the whole ones.
void sort_batches(const std::string& active, std::string* whole, std::string* kept,
                  std::vector<std::string>* unsure, int* batches, long* articles) {
  for (size_t at = 0; at < active.size();) {
    size_t lf = active.find('\n', at);
    std::string raw = active.substr(at, lf == std::string::npos ? std::string::npos : lf + 1 - at);
    at = lf == std::string::npos ? active.size() : lf + 1;
    std::string line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    if (raw.back() != '\n') raw += '\n';
    std::string batch = spool_path(line.substr(0, line.find('\t')) + ".msg");
    long n = count_articles(batch);
    if (n < 0) {
      unsure->push_back(batch);
      *kept += raw;
    } else {
      ++*batches;
      *articles += n;
      *whole += raw;
    }
  }
}

// "2 news batches (7 articles)".
std::string describe_batches(int batches, long articles) {
  if (batches == 0) return "no news batch";
  return count_of(batches, "news batch", "news batches") + " (" +
         count_of(static_cast<int>(articles), "article", "articles") + ")";
}

// A name from a replies line, with NUL characters shown as "^@".
std::string shown_nul(const std::string& name) {
  std::string r;
  for (char c : name) r += c == '\0' ? std::string("^@") : std::string(1, c);
  return r;
}

}  // namespace

// How it works: the new inmail.msg (the old records and the new ones) and
// areas are written under temporary names; one FileChange puts them in place
// and removes the packed mail files and active, so that a kill packs nothing
// twice.
std::string make_packet() {
  if (int64_t size = plat::file_size(kAreas); size > 0) {
    say_kept(std::string(kAreas) + " holds " + std::to_string(size) +
        " bytes: the packet made before has not been taken yet");
    say("AREAS exists already!");
    return "nothing packed: AREAS exists already; zip the packet for the reader, then clear its files "
           "(spool/areas, spool/inmail.msg and the batches areas names) before the next /ms";
  }
  if (!plat::dir_exists(kSpoolDir)) {
    say_failed("Cannot make the packet: the directory spool is missing");
    return "nothing packed: the directory spool is missing";
  }
  const std::string failed = "nothing packed: a file operation failed (see above); spool is as it was";
  const std::string inmail_tmp = std::string(kInmail) + ".$$$";
  plat::ByteFile inmail;
  int error = inmail.open(inmail_tmp, plat::FileMode::kWrite);
  const int64_t old_length = plat::file_size(kInmail);
  if (error == 0 && old_length > 0) {
    // The records of earlier runs come first.
    plat::ByteFile old;
    int e = old.open(kInmail, plat::FileMode::kRead);
    char buf[65536];
    long n = 0;
    while (e == 0 && error == 0 && (n = old.read(buf, sizeof buf)) > 0)
      error = inmail.write(buf, static_cast<size_t>(n));
    if (e == 0 && n < 0) e = plat::kDosReadFault;
    if (e != 0) {
      say_failed(std::string("Cannot read ") + kInmail + ": " + describe_error(e));
      inmail.close();
      plat::remove_file(inmail_tmp);
      return failed;
    }
  }
  std::vector<std::string> packed;
  std::vector<std::string> not_mail;  // mail files that do not begin with "From"
  FindRecord rec;
  rec.pattern = "spool/m????.msg";
  for (int32_t r = error ? kNothingThere : sys_find_first(rec, kFindNormalFiles); r != kNothingThere;
       r = sys_find_next(rec)) {
    std::string path = spool_path(rec.name);
    if (pack_one(inmail, path, &error)) {
      packed.push_back(path);
    } else if (error) {
      say_failed("Cannot pack " + path + ": " + describe_error(error));
      break;
    } else {
      not_mail.push_back(path);
    }
  }
  if (error == 0) error = inmail.close();
  if (error != 0) {
    // Nothing of this run goes into the packet; every mail file stays.
    inmail.close();
    plat::remove_file(inmail_tmp);
    say_failed(std::string("Cannot write ") + kInmail + ": " + describe_error(error));
    return failed;
  }

  std::string areas;
  if (!packed.empty()) areas = kMailArea;
  std::string active;
  bool has_active = plat::file_size(kActive) > 0;
  bool active_kept = false;
  if (has_active) {
    if (int e = read_whole(kActive, &active)) {
      say_failed(std::string("Cannot read ") + kActive + ": " + describe_error(e) + "; it stays for the next packet");
      has_active = false;
      active_kept = true;
    }
  }
  // A batch that is missing or not whole is never announced: its line
  // stays in spool/active.
  std::string whole, kept;
  std::vector<std::string> unsure;
  int batches = 0;
  long articles = 0;
  sort_batches(active, &whole, &kept, &unsure, &batches, &articles);
  areas += whole;
  FileChange change;
  if (!areas.empty()) {
    const std::string areas_tmp = std::string(kAreas) + ".$$$";
    if (int e = write_synced(areas_tmp, areas)) {
      plat::remove_file(inmail_tmp);
      say_failed(std::string("Cannot write ") + kAreas + ": " + describe_error(e));
      return failed;
    }
  }
  // areas announces the packet: it is put in place last, after the mail it
  // lists, so that a reader (or zip -m) that takes the packet as soon as
  // areas exists finds inmail.msg whole.
  if (!packed.empty()) {
    change.rename(inmail_tmp, kInmail, std::string("Cannot write ") + kInmail);
  } else {
    plat::remove_file(inmail_tmp);
    if (old_length == 0) change.remove(kInmail, false, std::string("Cannot delete ") + kInmail);
  }
  if (!areas.empty())
    change.rename_last(std::string(kAreas) + ".$$$", kAreas, std::string("Cannot write ") + kAreas);
  for (const std::string& p : packed) change.remove(p, false, packed_note(p));
  if (has_active && !kept.empty() && !whole.empty()) {
    const std::string active_tmp = std::string(kActive) + ".$$$";
    if (int e = write_synced(active_tmp, kept)) {
      change.discard();
      plat::remove_file(inmail_tmp);
      say(std::string("Cannot write ") + kActive + ": " + describe_error(e));
      return failed;
    }
    change.rename(active_tmp, kActive, std::string("Cannot write ") + kActive);
  } else if (has_active && kept.empty()) {
    change.remove(kActive, false, packed_note(kActive));
  }
  if (!change.empty() && !change.commit()) return failed;

  std::string line;
  if (areas.empty()) {
    line = "nothing to pack: no mail file beginning with \"From\" and no news in spool/active";
  } else {
    line = "packed " + (packed.empty() ? std::string("no mail") : count_of(static_cast<int>(packed.size()), "mail", "mails")) +
           " and " + describe_batches(batches, articles) + " into the packet (spool/areas)";
  }
  if (!unsure.empty())
    line += "; left out " + listed(unsure) + ", missing or not a whole batch (" +
            (unsure.size() == 1 ? "its line stays" : "their lines stay") + " in spool/active)";
  if (!not_mail.empty())
    line += "; kept " + count_of(static_cast<int>(not_mail.size()), "mail file", "mail files") +
            " in spool that " + (not_mail.size() == 1 ? "does" : "do") + " not begin with \"From\" (" +
            listed(not_mail) + ")";
  if (active_kept) line += "; spool/active kept for the next packet (it cannot be read)";
  // spool/areas was cleared without the mail file of its packet.
  if (old_length > 0)
    line += packed.empty()
                ? "; spool/inmail.msg of an earlier packet stays, and no area names it (clear it with areas)"
                : "; spool/inmail.msg already held the mail of an earlier packet, which this packet "
                  "holds again (clear it with areas)";
  return line;
}

bool reply_type_mode(const std::string& type, ConvertMode* mode) {
  if (type == "b" || type == "bn") {
    *mode = ConvertMode::kBinaryMail;
  } else if (type == "B" || type == "BN" || type == "Bn") {
    *mode = ConvertMode::kBinaryNews;
  } else if (type == "u" || type == "un") {
    *mode = ConvertMode::kUnix;
  } else {
    return false;
  }
  return true;
}

namespace {

// What one run of "sr" did with the replies.
struct ReplyRun {
  int converted = 0;   // replies wholly converted
  int damaged = 0;     // converted up to a damaged item; the rest kept
  int unknown = 0;     // of a type with no conversion; kept
  int not_plain = 0;   // a name that is no plain name; kept
  int not_found = 0;   // message file missing; the line dropped
  bool corrupt = false;
  bool failed = false;
  std::string list;    // the lines left to do (kept, and from a bad line on)
  std::set<std::string> consumed;  // message files wholly converted (resolved)
};

// The replies that `data` (the list `replies_path`) names in `dir`, converted.
// Names in messages are shown by `shown` (a file name of the reply directory
// in, its name for the user out). With `whole`, every conversion goes into
// that change and nothing takes effect; otherwise each reply takes effect
// with the rewritten list on its own.
void convert_replies(ConvState& state, const std::string& dir, const std::string& replies_path,
                     const std::string& data, const std::function<std::string(const std::string&)>& shown,
                     FileChange* whole, ReplyRun* run) {
  std::string kept;         // lines whose message file was not wholly converted
  std::string disk = data;  // what `replies` holds now
  const std::string list_name = shown(replies_path.substr(dir.size()));
  size_t pos = 0;
  for (int number = 1; pos < data.size(); ++number) {
    size_t lf = data.find('\n', pos);
    size_t end = lf == std::string::npos ? data.size() : lf;
    std::string line = data.substr(pos, end - pos);
    const size_t line_start = pos;
    pos = lf == std::string::npos ? data.size() : lf + 1;
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::string where = list_name + " line " + std::to_string(number);
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab < 2) {
      say_kept(where + (tab == std::string::npos
                       ? ": no tab after the prefix"
                       : ": the prefix \"" + shown_nul(line.substr(0, tab)) + "\" is shorter than two characters"));
      say("REPLIES is corrupt!");
      run->corrupt = true;
      run->list = kept + data.substr(line_start);
      return;  // this line and the rest stay listed
    }
    std::string prefix = line.substr(0, tab);
    size_t tab2 = line.find('\t', tab + 1);
    std::string type = line.substr((tab2 == std::string::npos ? tab : tab2) + 1);
    if (prefix.find_first_of("/\\:") != std::string::npos) {
      say_kept("REPLIES line \"" + shown_nul(prefix) + "\": the name leads outside the reply directory; skipped");
      kept += line + "\n";
      ++run->not_plain;
      continue;
    }
    if (prefix.find('\0') != std::string::npos) {
      say_kept("REPLIES line \"" + shown_nul(prefix) + "\": the name holds a NUL character; skipped");
      kept += line + "\n";
      ++run->not_plain;
      continue;
    }
    std::string message = dir + prefix + ".msg";
    if (!plat::file_exists(message)) {
      say_kept(where + ": " + (plat::dir_exists(message) ? "the message file is a directory"
                                                    : "the message file does not exist"));
      say(shown(prefix + ".msg") + " not found!");
      ++run->not_found;
      continue;
    }
    ConvertMode mode;
    if (!reply_type_mode(type, &mode)) {
      say_kept("REPLIES line \"" + prefix + "\": unknown type \"" + type + "\"; " + shown(prefix + ".msg") +
          " is kept, not converted");
      kept += line + "\n";
      ++run->unknown;
      continue;
    }
    FileChange own;
    FileChange& change = whole ? *whole : own;
    const std::string resolved = plat::resolve_existing(message);
    ConvertResult r = prepare_conversion(state, message, mode, &change, shown(prefix + ".msg"));
    if (r == ConvertResult::kFailed) {  // shown; this and the remaining lines stay
      run->failed = true;
      run->list = kept + data.substr(line_start);
      return;
    }
    std::string now_kept = kept + (r == ConvertResult::kTailKept ? line + "\n" : "");
    std::string list = now_kept + data.substr(pos);
    if (!whole && list != disk) {
      if (list.empty()) {
        change.remove(replies_path, true, "Cannot update " + list_name);
      } else {
        const std::string tmp = replies_path + ".$$$";
        if (int e = write_synced(tmp, list)) {
          say_failed("Cannot update " + list_name + ": " + describe_error(e));
          change.discard();
          state.pending_dropped();
          run->failed = true;
          run->list = kept + data.substr(line_start);
          return;
        }
        change.rename(tmp, replies_path, "Cannot update " + list_name);
      }
    }
    if (!whole) {
      if (!change.empty() && !change.commit()) {
        state.pending_dropped();
        run->failed = true;
        run->list = kept + data.substr(line_start);
        return;
      }
      state.pending_made();
      disk = list;
    }
    ++(r == ConvertResult::kDone ? run->converted : run->damaged);
    if (r == ConvertResult::kDone) run->consumed.insert(resolved);
    kept = now_kept;
  }
  run->list = kept;
  if (whole || kept == disk) return;
  int e = kept.empty() ? plat::remove_file(replies_path) : plat::replace_file(replies_path, kept);
  if (e != 0) say_failed("Cannot update " + list_name + ": " + describe_error(e));
}

// The summary of a run of "sr" (after the packet's own part).
std::string describe_run(const ReplyRun& run, const ConvState& state) {
  std::string line = count_of(run.converted, "reply", "replies") + " converted into " +
                     describe_counts(state.made);
  std::vector<std::string> kept;
  if (run.damaged) kept.push_back("the rest of " + count_of(run.damaged, "reply", "replies") + " from a damaged item on");
  if (run.unknown) kept.push_back(count_of(run.unknown, "reply", "replies") + " of an unknown type");
  if (run.not_plain) kept.push_back(count_of(run.not_plain, "line", "lines") + " whose name is no plain file name");
  for (size_t i = 0; i < kept.size(); ++i) line += (i == 0 ? "; kept " : ", ") + kept[i];
  if (run.not_found) line += "; " + count_of(run.not_found, "listed reply", "listed replies") + " not found";
  if (run.corrupt) line += "; stopped: REPLIES is corrupt, the bad line and those after it stay listed";
  if (run.failed) line += "; stopped: a file operation failed (see above), the replies not reached stay";
  return line;
}

// The replies of the zipped packet `packet`. How it works: the packet is
// unpacked into kUnpackDir and its replies converted there, all in one
// change together with the packet itself: removed when nothing of it is
// left, else written anew with what is left (the lines kept and the files
// not converted, a damaged one as its rest), as the directory would be left.
// So the packet's replies take effect whole or not at all, and a killed run
// converts nothing twice.
std::string send_zipped_replies(ConvState& state, const std::string& packet) {
  if (!plat::dir_exists(kSpoolDir)) {
    say_failed("Cannot unpack " + packet + ": the directory spool is missing");
    return "nothing converted: the directory spool is missing";
  }
  std::vector<PacketFile> files;
  std::string why = unpack_packet(packet, kUnpackDir, &files);
  if (!why.empty()) {
    say_failed(packet + ": " + why);
    if (why.rfind("it is not a zip", 0) == 0) say("REPLIES missing!");
    return "nothing converted: " + packet + " is kept as it was";
  }
  auto shown = [&](const std::string& name) { return packet + "(" + name + ")"; };
  const PacketFile* list_file = nullptr;
  for (const PacketFile& f : files)
    if (plat::equal_nocase(f.name, "replies")) list_file = &f;
  if (!list_file) {
    say_failed(packet + ": it holds no REPLIES");
    say("REPLIES missing!");
    remove_tree(kUnpackDir);
    return "nothing converted: " + packet + " is kept as it was";
  }
  std::string data;
  if (int e = read_whole(list_file->path, &data)) {
    say_failed("Cannot read " + shown(list_file->name) + ": " + describe_error(e));
    remove_tree(kUnpackDir);
    return "nothing converted: " + packet + " is kept as it was";
  }
  const std::string dir = std::string(kUnpackDir) + "/";
  FileChange change;
  ReplyRun run;
  // A name in the unpacked directory shown as the packet's entry.
  auto entry = [&](const std::string& name) {
    for (const PacketFile& f : files)
      if (plat::equal_nocase(f.name, name)) return shown(f.name);
    return shown(name);
  };
  convert_replies(state, dir, list_file->path, data, entry, &change, &run);
  if (run.failed) {
    change.discard();
    state.pending_dropped();
    remove_tree(kUnpackDir);
    return "nothing converted: a file operation failed (see above); " + packet + " is kept as it was";
  }
  // What is left of the packet: the lines kept, the files not converted (a
  // damaged one as its rest).
  std::vector<PacketFile> left;
  bool changed = run.not_found > 0 || run.list != data;
  for (const PacketFile& f : files) {
    if (&f == list_file) {
      if (!run.list.empty()) left.push_back(f);
    } else if (run.consumed.count(f.path) != 0) {
      changed = true;
    } else if (const std::string rest = f.path + ".$$$"; plat::file_exists(rest)) {
      left.push_back({f.name, rest});
      changed = true;
    } else {
      left.push_back(f);
    }
  }
  if (changed && !run.list.empty() && run.list != data) {
    if (int e = plat::replace_file(list_file->path, run.list)) {
      say_failed("Cannot update " + shown(list_file->name) + ": " + describe_error(e));
      run.failed = true;
    }
  }
  std::string outcome;
  if (!changed) {
    outcome = packet + " is kept as it was";
    change.discard();
  } else if (!run.failed) {
    if (left.empty()) {
      change.remove(packet, true, "Cannot delete " + packet);
      outcome = packet + " removed";
    } else {
      const std::string tmp = packet + ".$$$";
      if (std::string e = write_packet(tmp, left); !e.empty()) {
        say_failed("Cannot update " + packet + ": " + e);
        run.failed = true;
      } else {
        change.rename(tmp, packet, "Cannot update " + packet);
        outcome = packet + " now holds what is left (" + count_of(static_cast<int>(left.size()), "file", "files") + ")";
      }
    }
  }
  // The unpacked directory goes as a whole once the change is made.
  change.forget_under(kUnpackDir);
  if (run.failed) {
    change.discard();
    state.pending_dropped();
    remove_tree(kUnpackDir);
    return "nothing converted: a file operation failed (see above); " + packet + " is kept as it was";
  }
  if (!change.empty() && !change.commit()) {
    // Taken back, or (a file replaced already) left to the journal.
    state.pending_dropped();
    remove_tree(kUnpackDir);
    if (plat::file_exists(kJournal))
      return "stopped: a file operation failed (see above); the next run of zm_conv finishes the change";
    return "nothing converted: a file operation failed (see above); " + packet + " is kept as it was";
  }
  state.pending_made();
  remove_tree(kUnpackDir);
  return describe_run(run, state) + "; " + outcome;
}

}  // namespace

// How it works: `replies` is read whole and its lines taken one by one,
// whatever their length; a last line without a line end is a line too, and
// an empty line names no reply and is passed over. Each reply's conversion
// takes effect together with the rewritten list (the lines kept and those
// not yet reached), so that after a kill `replies` names exactly what is
// left to do. A file (not a directory) is the zipped packet.
std::string send_replies(ConvState& state, const std::string& source) {
  if (!source.empty() && plat::file_exists(source)) return send_zipped_replies(state, source);
  std::string dir = plat::normalize_name(source);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string replies_path = dir + "replies";
  if (!plat::file_exists(replies_path)) {
    say_failed(replies_path + ": " +
        (plat::dir_exists(replies_path)           ? "it is a directory"
         : !dir.empty() && !plat::dir_exists(dir) ? "the directory " + dir + " does not exist"
                                                  : "no such file"));
    say("REPLIES missing!");
    return "nothing converted: no replies in " + (dir.empty() ? std::string("this directory") : dir);
  }
  std::string data;
  if (int e = read_whole(replies_path, &data)) {
    say_failed("Cannot read " + replies_path + ": " + describe_error(e));
    return "nothing converted: " + replies_path + " cannot be read";
  }
  ReplyRun run;
  convert_replies(state, dir, replies_path, data, [&](const std::string& name) { return dir + name; },
                  nullptr, &run);
  return describe_run(run, state);
}

#include "converter/soup.h"

#include <vector>

#include "converter/commit.h"
#include "link/sys.h"
#include "platform/dos_error.h"
#include "platform/names.h"
#include "platform/file.h"
#include "spool/line_reader.h"
#include "spool/spool_names.h"

namespace {

constexpr const char* kInmail = "spool/inmail.msg";
constexpr const char* kAreas = "spool/areas";
constexpr const char* kActive = "spool/active";
constexpr const char* kMailArea = "inmail\tmail\tbn\n";

// Reads the whole file; 0 or the DOS error code.
int read_whole(const std::string& name, std::string* out) {
  plat::ByteFile f;
  if (int e = f.open(name, plat::FileMode::kRead)) return e;
  out->clear();
  char buf[65536];
  long n;
  while ((n = f.read(buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  return n == 0 ? 0 : plat::kDosReadFault;
}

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

// A name from a replies line, with NUL characters shown as "^@".
std::string shown(const std::string& name) {
  std::string r;
  for (char c : name) r += c == '\0' ? std::string("^@") : std::string(1, c);
  return r;
}

}  // namespace

// How it works: the new inmail.msg (the old records and the new ones) and
// areas are written under temporary names; one FileChange puts them in place
// and removes the packed mail files and active, so that a kill packs nothing
// twice.
void make_packet() {
  if (int64_t size = plat::file_size(kAreas); size > 0) {
    say(std::string(kAreas) + " holds " + std::to_string(size) +
        " bytes: the packet made before has not been taken yet");
    say("AREAS exists already!");
    return;
  }
  if (!plat::dir_exists(kSpoolDir)) {
    say("Cannot make the packet: the directory spool is missing");
    return;
  }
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
      say(std::string("Cannot read ") + kInmail + ": " + describe_error(e));
      inmail.close();
      plat::remove_file(inmail_tmp);
      return;
    }
  }
  std::vector<std::string> packed;
  FindRecord rec;
  rec.pattern = "spool/m????.msg";
  for (int32_t r = error ? kNothingThere : sys_find_first(rec, kFindNormalFiles); r != kNothingThere;
       r = sys_find_next(rec)) {
    std::string path = spool_path(rec.name);
    if (pack_one(inmail, path, &error)) {
      packed.push_back(path);
    } else if (error) {
      say("Cannot pack " + path + ": " + describe_error(error));
      break;
    }
  }
  if (error == 0) error = inmail.close();
  if (error != 0) {
    // Nothing of this run goes into the packet; every mail file stays.
    inmail.close();
    plat::remove_file(inmail_tmp);
    say(std::string("Cannot write ") + kInmail + ": " + describe_error(error));
    return;
  }

  std::string areas;
  if (!packed.empty()) areas = kMailArea;
  std::string active;
  bool has_active = plat::file_size(kActive) > 0;
  if (has_active) {
    if (int e = read_whole(kActive, &active)) {
      say(std::string("Cannot read ") + kActive + ": " + describe_error(e) + "; it stays for the next packet");
      has_active = false;
    }
  }
  areas += active;
  FileChange change;
  if (!areas.empty()) {
    const std::string areas_tmp = std::string(kAreas) + ".$$$";
    if (int e = write_synced(areas_tmp, areas)) {
      plat::remove_file(inmail_tmp);
      say(std::string("Cannot write ") + kAreas + ": " + describe_error(e));
      return;
    }
    change.rename(areas_tmp, kAreas, std::string("Cannot write ") + kAreas);
  }
  if (!packed.empty()) {
    change.rename(inmail_tmp, kInmail, std::string("Cannot write ") + kInmail);
  } else {
    plat::remove_file(inmail_tmp);
    if (old_length == 0) change.remove(kInmail, false, std::string("Cannot delete ") + kInmail);
  }
  for (const std::string& p : packed) change.remove(p, false, packed_note(p));
  if (has_active) change.remove(kActive, false, packed_note(kActive));
  if (!change.empty()) change.commit();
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

// How it works: `replies` is read whole and its lines taken one by one,
// whatever their length; a last line without a line end is a line too, and
// an empty line names no reply and is passed over. Each reply's conversion
// takes effect together with the rewritten list (the lines kept and those
// not yet reached), so that after a kill `replies` names exactly what is
// left to do.
void send_replies(ConvState& state, const std::string& source) {
  std::string dir = plat::normalize_name(source);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string replies_path = dir + "replies";
  if (!plat::file_exists(replies_path)) {
    say(replies_path + ": " +
        (plat::dir_exists(replies_path)           ? "it is a directory"
         : !dir.empty() && !plat::dir_exists(dir) ? "the directory " + dir + " does not exist"
                                                  : "no such file"));
    say("REPLIES missing!");
    return;
  }
  std::string data;
  if (int e = read_whole(replies_path, &data)) {
    say("Cannot read " + replies_path + ": " + describe_error(e));
    return;
  }
  std::string kept;        // lines whose message file was not wholly converted
  std::string disk = data;  // what `replies` holds now
  size_t pos = 0;
  for (int number = 1; pos < data.size(); ++number) {
    size_t lf = data.find('\n', pos);
    size_t end = lf == std::string::npos ? data.size() : lf;
    std::string line = data.substr(pos, end - pos);
    pos = lf == std::string::npos ? data.size() : lf + 1;
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::string where = replies_path + " line " + std::to_string(number);
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab < 2) {
      say(where + (tab == std::string::npos
                       ? ": no tab after the prefix"
                       : ": the prefix \"" + shown(line.substr(0, tab)) + "\" is shorter than two characters"));
      say("REPLIES is corrupt!");
      return;  // this line and the rest stay listed
    }
    std::string prefix = line.substr(0, tab);
    size_t tab2 = line.find('\t', tab + 1);
    std::string type = line.substr((tab2 == std::string::npos ? tab : tab2) + 1);
    if (prefix.find_first_of("/\\:") != std::string::npos) {
      say("REPLIES line \"" + shown(prefix) + "\": the name leads outside the reply directory; skipped");
      kept += line + "\n";
      continue;
    }
    if (prefix.find('\0') != std::string::npos) {
      say("REPLIES line \"" + shown(prefix) + "\": the name holds a NUL character; skipped");
      kept += line + "\n";
      continue;
    }
    std::string message = dir + prefix + ".msg";
    if (!plat::file_exists(message)) {
      say(where + ": " + (plat::dir_exists(message) ? "the message file is a directory"
                                                    : "the message file does not exist"));
      say(message + " not found!");
      continue;
    }
    ConvertMode mode;
    if (!reply_type_mode(type, &mode)) {
      say("REPLIES line \"" + prefix + "\": unknown type \"" + type + "\"; " + message +
          " is kept, not converted");
      kept += line + "\n";
      continue;
    }
    FileChange change;
    ConvertResult r = prepare_conversion(state, message, mode, &change);
    if (r == ConvertResult::kFailed) return;  // shown; this and the remaining lines stay
    std::string now_kept = kept + (r == ConvertResult::kTailKept ? line + "\n" : "");
    std::string list = now_kept + data.substr(pos);
    if (list != disk) {
      if (list.empty()) {
        change.remove(replies_path, true, "Cannot update " + replies_path);
      } else {
        const std::string tmp = replies_path + ".$$$";
        if (int e = write_synced(tmp, list)) {
          say("Cannot update " + replies_path + ": " + describe_error(e));
          change.discard();
          return;
        }
        change.rename(tmp, replies_path, "Cannot update " + replies_path);
      }
    }
    if (!change.empty() && !change.commit()) return;
    kept = now_kept;
    disk = list;
  }
  if (kept == disk) return;
  int e = kept.empty() ? plat::remove_file(replies_path) : plat::replace_file(replies_path, kept);
  if (e != 0) say("Cannot update " + replies_path + ": " + describe_error(e));
}

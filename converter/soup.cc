#include "converter/soup.h"

#include <vector>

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

bool read_whole(const std::string& name, std::string* out) {
  plat::ByteFile f;
  if (f.open(name, plat::FileMode::kRead)) return false;
  out->clear();
  char buf[65536];
  long n;
  while ((n = f.read(buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  return n == 0;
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

// Cuts `inmail` back to the length it had before this run (removing it when
// it was empty) and closes it.
void take_back(plat::ByteFile& inmail, int64_t old_length) {
  int e = inmail.set_length(old_length);
  if (e == 0) e = inmail.sync();
  inmail.close();
  if (e != 0) {
    say(std::string("Cannot restore ") + kInmail + ": " + describe_error(e));
    return;
  }
  if (old_length == 0) plat::remove_file(kInmail);
}

// Removes a file whose content is now in the packet.
void remove_packed(const std::string& path) {
  if (int e = plat::remove_file(path))
    say("Cannot delete " + path + " (it is in the packet now): " + describe_error(e));
}

}  // namespace

void make_packet() {
  if (plat::file_size(kAreas) > 0) {
    say("AREAS exists already!");
    return;
  }
  if (!plat::dir_exists(kSpoolDir)) {
    say("Cannot make the packet: the directory spool is missing");
    return;
  }
  plat::ByteFile inmail;
  if (int e = inmail.open(kInmail, plat::FileMode::kCreateUpdate)) {
    say(std::string("Cannot open ") + kInmail + ": " + describe_error(e));
    return;
  }
  const int64_t old_length = inmail.length();
  std::vector<std::string> packed;
  FindRecord rec;
  rec.pattern = "spool/m????.msg";
  int error = 0;
  for (int32_t r = sys_find_first(rec, kFindNormalFiles); r != kNothingThere; r = sys_find_next(rec)) {
    std::string path = spool_path(rec.name);
    int64_t before = inmail.tell();
    if (pack_one(inmail, path, &error)) {
      packed.push_back(path);
    } else if (error) {
      say("Cannot pack " + path + ": " + describe_error(error));
      inmail.set_length(before);
      break;
    }
  }
  if (error == 0) error = inmail.sync();
  if (error != 0) {
    // Nothing of this run stays in the packet; every mail file stays in spool.
    take_back(inmail, old_length);
    say(std::string("Cannot write ") + kInmail + ": " + describe_error(error));
    return;
  }
  const int64_t inmail_length = inmail.length();

  std::string areas;
  if (!packed.empty()) areas = kMailArea;
  std::string active;
  bool has_active = plat::file_size(kActive) > 0;
  if (has_active && !read_whole(kActive, &active)) {
    say(std::string("Cannot read ") + kActive);
    has_active = false;
  }
  areas += active;
  if (!areas.empty()) {
    if (int e = plat::replace_file(kAreas, areas)) {
      // Without an area list the records are no packet: they are taken out
      // of inmail.msg again, and the mail files stay for the next run (which
      // would otherwise pack them a second time).
      take_back(inmail, old_length);
      say(std::string("Cannot write ") + kAreas + ": " + describe_error(e));
      return;
    }
  }
  inmail.close();
  for (const std::string& p : packed) remove_packed(p);
  if (has_active) remove_packed(kActive);
  if (packed.empty() && inmail_length == 0) plat::remove_file(kInmail);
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

void send_replies(ConvState& state, const std::string& source) {
  std::string dir = plat::normalize_name(source);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string replies_path = dir + "replies";
  if (!plat::file_exists(replies_path)) {
    say("REPLIES missing!");
    return;
  }
  plat::ByteFile replies;
  if (int e = replies.open(replies_path, plat::FileMode::kRead)) {
    say("Cannot open " + replies_path + ": " + describe_error(e));
    return;
  }
  // Lines whose message file was not wholly converted stay in `replies`.
  std::string kept;
  std::string line;
  for (;;) {
    int64_t at = replies.tell();
    if (file_get_line(replies, &line) == 0) {
      // The end of the list, or a last line without a line end; a line
      // longer than the line window is no reply line: the list is damaged
      // there and it stays, as for any other bad line.
      if (replies.length() - at >= static_cast<int64_t>(kLineWindow)) {
        replies.close();
        say("REPLIES is corrupt!");
        return;
      }
      break;
    }
    if (line.empty()) break;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab < 2) {
      replies.close();
      say("REPLIES is corrupt!");
      return;
    }
    std::string prefix = line.substr(0, tab);
    size_t tab2 = line.find('\t', tab + 1);
    std::string type = line.substr((tab2 == std::string::npos ? tab : tab2) + 1);
    if (prefix.find('/') != std::string::npos || prefix.find('\\') != std::string::npos) {
      say("REPLIES line \"" + prefix + "\": the name leads outside the reply directory; skipped");
      kept += line + "\n";
      continue;
    }
    std::string message = dir + prefix + ".msg";
    if (!plat::file_exists(message)) {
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
    ConvertResult r = convert_file(state, message, mode);
    if (r == ConvertResult::kFailed) {
      replies.close();
      return;  // the failure is shown; this and the remaining lines stay
    }
    if (r == ConvertResult::kTailKept) kept += line + "\n";
  }
  replies.close();
  int e = kept.empty() ? plat::remove_file(replies_path) : plat::replace_file(replies_path, kept);
  if (e != 0) say("Cannot update " + replies_path + ": " + describe_error(e));
}

/*
 * Prints what the spool directory holds and returns a one-line summary of the counts. For files
 * found by name pattern, list_spool reads the start with head_of and lets message_head pick the
 * header fields to show. Fetched news goes by the lines of spool/active instead, and
 * articles_in_file counts the entries of each batch named there. Nothing is kept between calls.
 */
#include "converter/spool_list.h"

#include <cstdlib>

#include "converter/commit.h"
#include "converter/messages.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/names.h"

namespace {

constexpr size_t kHeadBytes = 16384;  // enough of a file for its header

// The value of a header line "Key: value" when its key is `key` (any case).
bool field(const std::string& line, const char* key, std::string* value) {
  // The size test keeps line[n] in range. The colon must follow the key at once, so "To" does not
  // match "Total: 1".
  size_t n = std::char_traits<char>::length(key);
  if (line.size() <= n || !plat::equal_nocase(line.substr(0, n), key) || line[n] != ':') return false;
  // A key with nothing after its colon still matches and gives an empty value.
  size_t start = line.find_first_not_of(" \t", n + 1);
  *value = start == std::string::npos ? "" : line.substr(start);
  return true;
}

// The first bytes of a file (its header), "" when it cannot be read.
std::string head_of(const std::string& path) {
  plat::ByteFile f;
  if (f.open(path, plat::FileMode::kRead) != 0) return "";
  std::string text(kHeadBytes, '\0');
  // Cut to what was really read, so a short file leaves no NUL padding and a failed read gives "".
  long n = f.read(&text[0], text.size());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::string spool_file(const std::string& name) { return "spool/" + name; }

// A negative size, as a failed size lookup may give, shows as 0 bytes.
std::string size_text(int64_t bytes) { return std::to_string(bytes < 0 ? 0 : bytes) + " bytes"; }

// "a, b" with an empty part left out.
std::string joined(const std::vector<std::string>& parts) {
  // Parts stand two spaces apart: "a", "" and "b" give "a  b".
  std::string r;
  for (const std::string& p : parts)
    if (!p.empty()) r += (r.empty() ? "" : "  ") + p;
  return r;
}

std::string plural(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The articles of the batch file `path`, walked entry by entry.
long articles_in_file(const std::string& path) {
  plat::ByteFile f;
  if (f.open(path, plat::FileMode::kRead) != 0) return 0;
  long count = 0;
  int64_t pos = 0, size = plat::file_size(path);
  char buf[300];
  while (pos < size && f.seek(pos) == 0) {
    long n = f.read(buf, sizeof buf - 1);
    if (n <= 0) break;
    buf[n] = '\0';
    std::string line(buf, static_cast<size_t>(n));
    size_t lf = line.find('\n');
    // The walk ends at the first place that is not an entry line with its line end inside the
    // bytes read; the entries counted so far stand.
    if (line.compare(0, 9, "#! rnews ") != 0 || lf == std::string::npos) break;
    long length = std::strtol(line.c_str() + 9, nullptr, 10);
    if (length < 0) break;
    ++count;
    // For "#! rnews 500" the line end is at index 12, so the next entry starts 12 + 1 + 500 = 513
    // bytes on. The step is at least the entry line itself, so the loop ends even with lengths of
    // 0.
    pos += static_cast<int64_t>(lf) + 1 + length;
  }
  return count;
}

}  // namespace

MessageHead message_head(const std::string& text) {
  MessageHead h;
  size_t at = 0;
  // An rnews batch: the first article's header.
  if (text.compare(0, 9, "#! rnews ") == 0) {
    size_t lf = text.find('\n');
    // With no line end there is no article header to look at, and all fields stay empty.
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    std::string line = text.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    // Without this, the empty line of a CR LF file would not end the header and body lines could
    // pass for fields.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    std::string v;
    // A repeated field overwrites the earlier one, so the last wins.
    if (field(line, "To", &v)) h.to = v;
    else if (field(line, "Subject", &v)) h.subject = v;
    else if (field(line, "Newsgroups", &v)) h.newsgroups = v;
    else if (field(line, "From", &v)) h.from = v;
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  return h;
}

std::string list_spool(bool* failed) {
  *failed = !plat::dir_exists("spool");
  if (*failed) {
    say_failed("Cannot look at the spool: the directory spool is missing");
    return "nothing to show: no spool in this directory";
  }
  long mails_out = 0, articles_out = 0, batches = 0, articles_in = 0, mails_in = 0;
  say("Waiting to be sent:");
  for (const char* pattern : {"spool/m????.out", "spool/n????.out"}) {
    // "spool/" takes indexes 0 to 5, so index 6 is the m or n that tells mail from news.
    bool news = pattern[6] == 'n';
    for (const plat::FoundFile& f : plat::find_files(pattern)) {
      if (f.size == 0) continue;  // an empty file counts as free
      MessageHead h = message_head(head_of(spool_file(f.name)));
      // The labels keep these parts from being empty, so a message without a subject still shows
      // "Subject: ".
      say("  " + joined({spool_file(f.name), size_text(f.size),
                          news ? "Newsgroups: " + h.newsgroups : "To: " + h.to, "Subject: " + h.subject}));
      ++(news ? articles_out : mails_out);
    }
  }
  if (mails_out + articles_out == 0) say("  nothing");
  say("Fetched:");
  // The batches as spool/active lists them (name, group).
  std::string active;
  read_whole("spool/active", &active);
  for (size_t at = 0; at < active.size();) {
    size_t lf = active.find('\n', at);
    std::string line = active.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    at = lf == std::string::npos ? active.size() : lf + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string batch = spool_file(line.substr(0, tab) + ".msg");
    // The group ends at a second tab if there is one, otherwise it is the rest of the line.
    size_t tab2 = line.find('\t', tab + 1);
    std::string group = line.substr(tab + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab - 1);
    // A batch that cannot be opened is still listed, with 0 articles.
    long n = articles_in_file(batch);
    say("  " + joined({"news " + group, batch, plural(n, "article", "articles"), size_text(plat::file_size(batch))}));
    ++batches;
    articles_in += n;
  }
  // The pattern does not match inmail.msg, so the packet is not counted as a mail.
  for (const plat::FoundFile& f : plat::find_files("spool/m????.msg")) {
    MessageHead h = message_head(head_of(spool_file(f.name)));
    say("  " + joined({"mail " + spool_file(f.name), size_text(f.size), "From: " + h.from, "Subject: " + h.subject}));
    ++mails_in;
  }
  if (batches + mails_in == 0) say("  nothing");
  int64_t areas = plat::file_size("spool/areas");
  if (areas > 0)
    say("The packet for the reader is made and not taken yet: spool/areas, spool/inmail.msg (" +
        size_text(plat::file_size("spool/inmail.msg")) + ") and the batches areas names");
  return plural(mails_out, "mail", "mails") + " and " + plural(articles_out, "article", "articles") +
         " wait to be sent; " + plural(batches, "news batch", "news batches") + " (" +
         plural(articles_in, "article", "articles") + ") and " + plural(mails_in, "mail", "mails") +
         " fetched" + (areas > 0 ? "; a packet waits for the reader" : "");
}

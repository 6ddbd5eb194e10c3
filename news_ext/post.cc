#include "news_ext/post.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "news_ext/exchange.h"
#include "news_ext/log.h"
#include "news_ext/state.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/text.h"

namespace nx {

void post_outgoing(State& s) {
  for (const plat::FoundFile& found : plat::find_files("spool/n????.out")) {
    std::string path = "spool/" + found.name;
    log_line(s, "Posting '%s'\n", path.c_str());
    post_batch(s, path);
  }
}

int post_batch(State& s, const std::string& path) {
  std::FILE* f = plat::open_text(path);
  if (!f) return 200;
  std::vector<std::string> lines;
  std::string l;
  // Whole lines, carriage returns kept (read_text_line drops them: put back).
  {
    std::string all;
    char buf[8192];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, got);
    std::fclose(f);
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size() - 1;
      lines.push_back(all.substr(start, end - start + 1));
      start = end + 1;
    }
  }
  static const char* const kPassed[] = {"SUBJECT", "FROM", "NEWSGROUPS", "REFERENCES"};
  int last = 200;
  size_t i = 0;
  size_t posted = 0;
  bool bad = false;
  while (i < lines.size()) {
    std::string head = lines[i];
    while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
    if (head.compare(0, 2, "#!") != 0) {
      bad = true;
      break;
    }
    size_t entry_start = i;
    ++i;
    long count = head.size() > 9 ? plat::leading_number(head.substr(9)) : 0;
    // The entry's lines: as many as its count covers.
    size_t end = i;
    long taken = 0;
    while (end < lines.size() && taken < count) taken += static_cast<long>(lines[end++].size());
    if (taken != count) {
      bad = true;
      i = entry_start;
      break;
    }
    send_cmd(s, "POST");
    std::string reply;
    get_cmd(s, &reply);
    if (reply.empty() || reply[0] != '3') {
      log_line(s, "%s\n", reply.c_str());
      last = plat::reply_code(reply);
      i = entry_start;
      break;
    }
    bool in_header = true;
    long sent = 0;
    std::string last_name;
    for (size_t k = i; k < end; ++k) {
      std::string raw = lines[k];
      sent += static_cast<long>(raw.size());
      std::string text = raw;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (in_header) {
        log_line(s, "Sent: %ld/%ld\r", sent, count);
        bool folded = !text.empty() && (text[0] == ' ' || text[0] == '\t');
        std::string t = plat::trim(text);
        size_t colon = t.find(':');
        if (folded && !t.empty()) continue;  // a continuation: not passed on
        if (colon != std::string::npos) {
          std::string name = t.substr(0, colon);
          bool pass = false;
          for (const char* p : kPassed)
            if (!name.empty() && name.size() <= std::strlen(p) && plat::begins_nocase(p, name)) pass = true;
          if (pass) send_cmd(s, t);
          continue;
        }
        if (!t.empty() && t[0] == '<') continue;
        in_header = false;
        send_cmd(s, t);
        continue;
      }
      log_line(s, "Sent: %ld/%ld ...\r", sent, count);
      std::string body = raw;
      if (!body.empty() && body.back() == '\n') body.pop_back();
      if (!body.empty() && body[0] == '.') body = "." + body;
      if (send_cmd(s, body) < 0) break;  // the link has gone: the entry stays
    }
    send_cmd(s, ".");
    get_cmd(s, &reply);
    log_line(s, "%s\n", reply.c_str());
    last = plat::reply_code(reply);
    if (reply.empty() || reply[0] != '2') {
      i = entry_start;
      break;
    }
    ++posted;
    i = end;
  }
  if (bad) log_line(s, "!Error: '%s' is not a batch of whole entries: kept\n", path.c_str());
  if (posted > 0 && s.settings.keepbuf == 0) {
    if (i >= lines.size() && !bad) {
      log_line(s, "Deleting: %s\n", path.c_str());
      plat::remove_file(path);
    } else {
      // The entries posted are not posted again: the file keeps the rest.
      std::string rest;
      for (size_t k = i; k < lines.size(); ++k) rest += lines[k];
      if (plat::replace_file(path, rest) != 0) log_line(s, "!Error creating '%s'\n", path.c_str());
    }
  }
  return last;
}

}  // namespace nx

/*
 * Wraps the link's write and line read; a status below -8192 is logged here, other failures show
 * only in the return value.
 */
#include "news_ext/exchange.h"

#include "news_ext/log.h"
#include "news_ext/state.h"

namespace nx {

int send_cmd(State& s, const std::string& text) {
  int r = s.link.write(text + "\n");
  if (r < -8192) log_line(s, "!Error: timeout in send_cmd: 0x%s\n", hex4(r).c_str());
  return r;
}

int get_cmd(State& s, std::string* reply) {
  // Cleared first, so a failed read leaves no older reply.
  reply->clear();
  std::string line;
  int r = s.link.read_line(&line);
  if (r < 0) {
    if (r < -8192) log_line(s, "!Error: timeout in get_cmd: 0x%s\n", hex4(r).c_str());
    return r;
  }
  *reply = line;
  return r;
}

}  // namespace nx

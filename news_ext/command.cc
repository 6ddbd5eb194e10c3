/*
 * Runs one "$" line: splits it into command and reply file, sends the command, and for a reply
 * code that brings text copies that text to the file up to the lone ".". The line is then
 * commented out, so a later run does not send it again.
 */
#include "news_ext/command.h"

#include "news_ext/exchange.h"
#include "news_ext/log.h"
#include "news_ext/state.h"
#include "platform/file.h"
#include "platform/text.h"
#include "spool/group_file.h"

namespace nx {

bool other_clients_setting(const std::string& line) { return rc_setting_key(rc_key(line)); }

void execute_cmd(State& s, std::string* line) {
  std::string body = line->substr(1);
  std::string reply_file = "zm_nntp.rsp";
  size_t gt = body.find('>');
  std::string command = body;
  // Only a ">" with a blank before it names a file: "$LIST >a.txt" writes a.txt, while in
  // "$LIST>a.txt" the ">" stays part of the command.
  if (gt != std::string::npos && gt > 0 && body[gt - 1] == ' ') {
    std::vector<std::string> after = words(body.substr(gt + 1));
    if (!after.empty()) reply_file = after[0];
    command = body.substr(0, gt);
  }
  command = plat::trim(command);
  log_line(s, "Executing command: '%s'\n", command.c_str());
  send_cmd(s, command);
  std::string reply;
  get_cmd(s, &reply);
  log_line(s, "%s\n", reply.c_str());
  int code = plat::reply_code(reply);
  if (code == 100 || code == 215 || code == 220 || code == 221 || code == 222 || code == 230 ||
      code == 231) {
    log_line(s, "Writing to: '%s'\n", reply_file.c_str());
    plat::ByteFile f;
    if (f.open(reply_file, plat::FileMode::kWrite) != 0) {
      log_line(s, "!Error creating '%s'\n", reply_file.c_str());
      return;
    }
    long total = 0;
    std::string l;
    for (;;) {
      int r = s.link.read_line(&l);
      if (r < 0) {
        log_line(s, "!Error: timeout in execute_cmd: 0x%s\n", hex4(r).c_str());
        break;
      }
      // Tested before the dot-stuffing is undone: a text line sent as ".." becomes "." and would
      // otherwise end the text early.
      if (l == ".") break;
      plat::undo_dot_stuffing(&l);
      l += '\n';
      f.write(l);
      total += static_cast<long>(l.size());
      show_running(total);
    }
    f.close();
  }
  *line = "#" + *line;
}

}  // namespace nx

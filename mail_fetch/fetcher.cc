#include "mail_fetch/fetcher.h"

#include "platform/names.h"
#include "spool/config.h"
#include "spool/spool_names.h"

namespace {

void send(Pop3State& s, const std::string& line) {
  if (!send_line(line)) pop3_fail(s, ClientError::kDataLink);
}

std::string receive(Pop3State& s) {
  std::string line;
  if (!read_line(&line)) pop3_fail(s, ClientError::kDataLink);
  return line;
}

void write(Pop3State& s, const std::string& text) {
  if (s.file.write(text) != 0) pop3_fail(s, ClientError::kProgram);
}

void listing(Pop3State& s, const std::string& remainder) {
  if (s.file.open(s.list_file, plat::FileMode::kWrite) != 0) pop3_fail(s, ClientError::kProgram);
  write(s, remainder + "\r\n");
  for (long n = 1; n <= s.count; ++n) {
    send(s, "LIST " + std::to_string(n));
    std::string reply = receive(s);
    if (!positive(reply)) break;
    write(s, reply + "\r\n");
    // RFC 1939 servers require the line count; 0 asks for the header only.
    send(s, "TOP " + std::to_string(n) + " 0");
    if (!positive(receive(s))) break;
    std::string first = receive(s);
    write(s, first + "\r\n");
    for (std::string line = first; line != ".";) line = receive(s);
  }
  if (s.file.close() != 0) pop3_fail(s, ClientError::kProgram);
}

void fetch(Pop3State& s) {
  for (long n = 1; n <= s.count; ++n) {
    send(s, "RETR " + std::to_string(n));
    std::string reply = receive(s);
    if (!positive(reply)) {
      show("RETR:" + reply);
      return;
    }
    show(reply);
    std::string line = receive(s);
    show(line);
    std::string name;
    if (spool_next_name(s.pattern, &name) != SpoolName::kOk) pop3_fail(s, ClientError::kProgram);
    if (s.file.open(spool_path(name), plat::FileMode::kWrite) != 0)
      pop3_fail(s, ClientError::kProgram);
    if (plat::upper(line.substr(0, 5)) != "FROM ") write(s, "From unknown sender\n");
    long chars = 0;
    while (line != ".") {
      if (line.compare(0, 2, "..") == 0) line.erase(0, 1);
      write(s, line + "\n");
      chars += static_cast<long>(line.size());
      show_column1();
      show_text(std::to_string(chars));
      line = receive(s);
    }
    // The message is complete on the disk before the server may delete it.
    if (s.file.sync() != 0 || s.file.close() != 0) pop3_fail(s, ClientError::kProgram);
    if (!s.keep_mail) {
      send(s, "DELE " + std::to_string(n));
      reply = receive(s);
      show(" " + reply);
      if (!positive(reply)) return;
    } else {
      show("");
    }
  }
}

}  // namespace

bool positive(const std::string& reply) { return plat::upper(reply.substr(0, 3)) == "+OK"; }

void pop3_fail(Pop3State& s, ClientError e) {
  s.file.close();
  show("");
  error_display(e);
}

void mailbox_dialogue(Pop3State& s) {
  send(s, "USER " + s.login);
  std::string reply = receive(s);
  if (!positive(reply)) {
    show("User:" + s.login);
    show(reply);
    return;
  }
  send(s, "PASS " + s.password);
  reply = receive(s);
  if (!positive(reply)) {
    show("Pass:");
    show(reply);
    return;
  }
  show(reply);
  send(s, "RSET");
  show(receive(s));
  send(s, "STAT");
  reply = receive(s);
  if (!positive(reply)) {
    show("STAT:" + reply);
    return;
  }
  // Status word, message count, and the rest (the mailbox size); the reply
  // must hold a blank after its second word.
  size_t b1 = reply.find_first_not_of(' ');
  size_t e1 = reply.find(' ', b1);
  size_t b2 = e1 == std::string::npos ? e1 : reply.find_first_not_of(' ', e1);
  size_t e2 = b2 == std::string::npos ? b2 : reply.find(' ', b2);
  if (e2 == std::string::npos) pop3_fail(s, ClientError::kProgram);
  std::string count = reply.substr(b2, e2 - b2);
  std::string rest = reply.substr(e2 + 1);
  s.count = cfg_number(count);
  if (!s.list_file.empty())
    listing(s, rest);
  else
    fetch(s);
}

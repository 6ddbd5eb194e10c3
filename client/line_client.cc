#include "client/line_client.h"

#include <cstring>

#include "link/link.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/wait.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kQuitEchoTicks = 500;
constexpr int kLineBytes = 1024;
constexpr size_t kEndLineBytes = 2;  // "." and LF

}  // namespace

bool reply_goes_on(const std::string& line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos || line.size() < i + 4 || line[i + 3] != '-') return false;
  for (size_t k = i; k < i + 3; ++k)
    if (line[k] < '0' || line[k] > '9') return false;
  return true;
}

bool LineClient::flush() {
  if (out_.empty()) return true;
  // The write waits no longer than the link timeout (set with it).
  bool ok = link_write(link_, out_.data(), out_.size()) == 0;
  out_.clear();
  return ok;
}

bool LineClient::put(const std::string& text) {
  out_ += text;
  out_ += line_end_;
  return out_.size() < kQueueBytes || flush();
}

bool LineClient::queue(const std::string& text) {
  link_note_command(link_, text);
  return put(text);
}

bool LineClient::queue_stuffed(const std::string& line) {
  if (line.compare(0, 1, ".") == 0) out_ += '.';
  return put(line);
}

bool LineClient::send(const std::string& text) { return queue(text) && flush(); }

bool LineClient::send_stuffed(const std::string& line) { return queue_stuffed(line) && flush(); }

bool LineClient::read_reply(std::string* last, std::vector<std::string>* lines) {
  if (lines) lines->clear();
  do {
    if (!read_line(last)) return false;
    if (lines) lines->push_back(*last);
  } while (reply_goes_on(*last));
  return true;
}

void LineClient::set_line_max(const std::string& key, const std::string& value,
                              const std::string& file) {
  std::string warning;
  set_line_max(plat::line_max_setting(key, value, &warning), key + " in " + file);
  if (!warning.empty()) show(warning);
}

bool LineClient::read_line(std::string* line) {
  if (!flush()) return false;
  // The reader fills its buffer and reports the line as going on; the rest
  // follows in the next calls. A line of exactly the buffer's size ends with
  // a call that reads only its LF.
  char buf[kLineBytes];
  line->clear();
  for (;;) {
    int n = link_read_line(link_, buf, kLineBytes);
    if (n < 0) return false;
    line->append(buf, static_cast<size_t>(n));
    if (line->size() > static_cast<size_t>(line_max_)) {
      // A server that sends more is not waited for: the session ends here,
      // as after a cut, and what it listed stays on it.
      link_fail(link_, plat::line_too_long("server", line_max_, line_max_setting_));
      line->clear();
      return false;
    }
    if (n < kLineBytes) return true;
  }
}

TextLine LineClient::read_text_line(std::string* line) {
  if (!read_line(line)) return TextLine::kFailed;
  if (*line == ".") return TextLine::kEnd;
  plat::undo_dot_stuffing(line);
  return TextLine::kLine;
}

TextLine LineClient::read_text_line(std::string* line, size_t limit, bool* too_long) {
  if (!flush()) return TextLine::kFailed;
  char buf[kLineBytes];
  line->clear();
  *too_long = false;
  for (;;) {
    int n = link_read_line(link_, buf, kLineBytes);
    if (n < 0) return TextLine::kFailed;
    size_t room = limit + 2 > line->size() ? limit + 2 - line->size() : 0;  // the dot, and one more
    size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    line->append(buf, take);
    if (take < static_cast<size_t>(n)) *too_long = true;
    if (n < kLineBytes) break;
  }
  if (*line == ".") return TextLine::kEnd;
  plat::undo_dot_stuffing(line);
  if (line->size() > limit) {
    line->resize(limit);
    *too_long = true;
  }
  return TextLine::kLine;
}

TextEnd LineClient::read_text(const std::function<void(const char*, size_t)>& piece,
                              Progress* progress) {
  // The end line may straddle two pieces: the last two bytes are held back
  // until the next piece shows that they are text.
  if (!flush()) return TextEnd::kCutShort;
  char buf[kTextPieceBytes + kEndLineBytes];
  size_t held = 0;
  for (;;) {
    int stored = 0;
    int r = link_read_text(link_, buf + held, kTextPieceBytes, &stored);
    if (r < kLinkTextFailureBelow) {
      piece(buf, held + static_cast<size_t>(stored));
      return TextEnd::kCutShort;
    }
    size_t have = held + static_cast<size_t>(r < 0 ? -r : r);
    if (r <= 0) {
      size_t text = have >= kEndLineBytes ? have - kEndLineBytes : 0;
      piece(buf, text);
      // The count shown last is the text's whole length, without its end line.
      if (progress) progress->add_and_show(static_cast<long>(text));
      return TextEnd::kEnded;
    }
    held = have < kEndLineBytes ? have : kEndLineBytes;
    piece(buf, have - held);
    if (progress) progress->add(static_cast<long>(have - held));
    std::memmove(buf, buf + have - held, held);
  }
}

void LineClient::quit(const std::string& banner, bool sent) {
  plat::WaitLimit limit(kQuitEchoTicks, plat::WaitKeys::kAnyKey);
  show_text(banner);
  if (!sent) (void)send("QUIT");  // nothing more depends on it
  for (;;) {
    int c = link_getc(link_);
    if (c > 0) {
      plat::con_putc(c);
      continue;
    }
    if (c == 0) continue;
    if (!limit.go_on()) break;
    // Nothing more can arrive once the server has closed: on a paid line
    // every second counts.
    if (link_peer_closed(link_)) break;
    link_wait_tick(link_);
  }
  plat::con_flush();
}

void LineClient::quit_quietly() {
  if (!send("QUIT")) return;
  drain(static_cast<int>(link_timeout(link_)) * 55);
}

void LineClient::drain(int ms) {
  (void)flush();
  int64_t last = plat::monotonic_ms();
  // A server that never stops sending is left after the closing step's time.
  plat::WaitLimit limit(kQuitEchoTicks, plat::WaitKeys::kAnyKey);
  for (;;) {
    if (limit.timed_out()) break;
    int c = link_getc(link_);
    if (c >= 0) {
      last = plat::monotonic_ms();
      continue;
    }
    if (link_peer_closed(link_) || plat::monotonic_ms() - last >= ms) break;
    if (limit.key_ends()) break;
    link_wait_tick(link_);
  }
}


bool show_offers(LineClient& net, const std::string& command, const std::string& positive) {
  std::string line;
  if (!net.send(command) || !net.read_line(&line)) return false;
  if (line.compare(0, positive.size(), positive) != 0) {
    show("The server offers no list (" + command + ": " + line + ")");
    return true;
  }
  show("The server offers:");
  for (;;) {
    switch (net.read_text_line(&line)) {
      case TextLine::kFailed: return false;
      case TextLine::kEnd: return true;
      case TextLine::kLine: show("  " + line); break;
    }
  }
}

// The line protocol that the three clients (news, mail sender, mail fetcher)
// speak over the network link: commands, reply lines of any length, texts
// ended by a line of one full stop (read line by line or in pieces, the dot
// rule applied here once), dot-stuffed text lines, and the closing QUIT.
//
// No call ends the program: a failure of the link (a reply that does not
// come within the link timeout, Ctrl-C, a closed connection) is a false or
// kFailed result, which the client returns up to its main.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/screen.h"
#include "link/link.h"
#include "platform/text.h"  // reply_code

// The mailer text the news and mail clients put in what they send, unless
// a setting names another.
constexpr const char* kDefaultMailer = "zember 2.2";

// The pieces in which a text is moved from the link.
constexpr int kTextPieceBytes = 1024;
// What is gathered for one write at the most.
constexpr size_t kQueueBytes = 64 * 1024;

// Whether `line` is a line of a reply that goes on: three digits and "-".
bool reply_goes_on(const std::string& line);

enum class TextLine { kLine, kEnd, kFailed };
enum class TextEnd { kEnded, kCutShort };

class LineClient {
 public:
  // Over `link`, which must stay live while the client is in use;
  // `line_end` ends every line sent: CR LF, or LF alone (the news client).
  explicit LineClient(Link& link, const char* line_end = "\r\n")
      : link_(link), line_end_(line_end) {}

  // The link the protocol runs over.
  Link& link() { return link_; }

  // Sends `text` and the line end, together with what was queued before.
  // False when the link failed.
  [[nodiscard]] bool send(const std::string& text);
  // Sends one line of a text: a leading "." is doubled. False when the link
  // failed.
  [[nodiscard]] bool send_stuffed(const std::string& line);
  // The longest line read_line takes (kDefaultLineMax until set) and the
  // setting that sets it, named in the refusal.
  void set_line_max(long bytes, const std::string& setting) {
    line_max_ = bytes;
    line_max_setting_ = setting;
  }
  long line_max() const { return line_max_; }
  // The same from the setting `key` of the file `file`, whose text is
  // `value` (plat::line_max_setting); a value out of range is shown as a
  // warning.
  void set_line_max(const std::string& key, const std::string& value, const std::string& file);

  // Queue `text` and the line end (a leading "." doubled: queue_stuffed)
  // to go out with the next write: a text of many lines, or a group of
  // pipelined commands, leaves in large writes instead of one segment a
  // line. What is queued goes out at the latest when kQueueBytes have
  // gathered, at the next send or flush, and before every read: a command
  // whose reply is awaited is never held back. False when the link failed.
  [[nodiscard]] bool queue(const std::string& text);
  [[nodiscard]] bool queue_stuffed(const std::string& line);
  // Sends what is queued. False when the link failed.
  [[nodiscard]] bool flush();
  // Reads one line, whole however long up to the line maximum (CRs dropped,
  // the LF not stored). False on a link failure, and for a line past the
  // maximum: the link then fails as a cut one does, its fault saying why,
  // and nothing more of the line is read.
  [[nodiscard]] bool read_line(std::string* line);
  // Reads one reply whole: its continuation lines (three digits and "-",
  // as SMTP writes a reply of several lines) and the last line. `*last`
  // receives the last line, whose code is the reply's; `*lines`, when
  // given, every line in order. False on a link failure.
  [[nodiscard]] bool read_reply(std::string* last, std::vector<std::string>* lines = nullptr);
  // Reads the next line of a text line by line: kLine with the line (a
  // leading ".." made "."), kEnd at the end line ".", kFailed on a link
  // failure.
  TextLine read_text_line(std::string* line);
  // The same, keeping at most `limit` bytes of the line: `*too_long` tells
  // that more came (read and dropped).
  TextLine read_text_line(std::string* line, size_t limit, bool* too_long);
  // Reads a text up to its end line in pieces of at most kTextPieceBytes,
  // handing `piece` the bytes (lines ended by LF, doubled leading dots
  // undone, the end line left out) and adding every byte handed on to
  // `progress` when given, whose last drawing is the text's whole length.
  // kCutShort on a link failure; the bytes that arrived before it have been
  // handed on, the last piece's too.
  TextEnd read_text(const std::function<void(const char*, size_t)>& piece,
                    Progress* progress = nullptr);

  // The closing step: shows `banner` (as given, line ends included), sends
  // QUIT and shows what the server sends until 500 ticks have passed, a key
  // is pressed (and taken), or the server has closed the connection and
  // nothing is left to show. With `sent`, QUIT went out before (pipelined
  // behind the last command) and is not sent again.
  void quit(const std::string& banner, bool sent = false);
  // The closing step after a failure: sends QUIT and reads what the server
  // still sends (the rest of a text in transit, the reply) without showing
  // it, until the server has closed the connection or the link timeout has
  // passed without a byte, and at the most for the closing step's 500 ticks.
  // A key ends it too.
  void quit_quietly();
  // Reads and drops what arrives until nothing came for `ms` milliseconds,
  // the server has closed the connection, a key is pressed, or 500 ticks
  // have passed (a server that never stops sending).
  void drain(int ms);

 private:
  // Queues a line (a text line: not noted as the last command).
  [[nodiscard]] bool put(const std::string& text);
  Link& link_;
  const char* line_end_;
  long line_max_ = plat::kDefaultLineMax;
  std::string line_max_setting_ = "maxLine: in zm_tcp.cfg";
  std::string out_;  // queued, not yet written
};

// A check of a set-up (-S): sends `command` (POP3 CAPA, NNTP CAPABILITIES),
// whose positive reply (a first line starting with `positive`) is a list
// ended by "."; shows the list as the server's offers, or that it gave
// none. False when the link failed.
[[nodiscard]] bool show_offers(LineClient& net, const std::string& command, const std::string& positive);

// What the line-protocol clients (news, mail sender, mail fetcher) share: the
// screen lines, sending and reading protocol lines, reply codes, the error
// display and the closing step.
#pragma once

#include <cstdint>
#include <string>

constexpr int kReplyBufferSize = 1024;

// The messages of the error display.
enum class ClientError {
  kProgram = 0,         // "Error in program!"
  kDataLink = 1,        // "Data Link Error!"
  kHelo = 2,            // "Check 'HELO: ...' in zm_tcp.cfg!"
  kUnexpectedReply = 3, // "Unexpected Server response!"
};

// A screen line (text and line end) / text without line end.
void show(const std::string& line);
void show_text(const std::string& text);
// Moves the cursor to column 1 of the current line (plain output: a CR).
void show_column1();

// Sends `text` and the line end (CR LF unless told otherwise; the news
// client ends its commands with LF alone); false when the link failed.
bool send_line(const std::string& text, const char* line_end = "\r\n");
// Reads one server line (up to 1024 bytes); false on a timeout, Ctrl-C or a
// closed link.
bool read_line(std::string* line);

// The reply code of a server line: blanks at its start dropped, the numeric
// value of the text up to its first blank; 0 for a line without a blank.
int reply_code(const std::string& line);

// The error display: the bell on a line of its own, the message, "Press any
// key to continue ..." and a countdown from 10 that a key cuts short. The
// caller has closed its files. Ends the program with exit code 0.
[[noreturn]] void error_display(ClientError error);

// The closing step: shows `banner` (as given, line ends included), sends
// QUIT and shows what the server sends until 500 ticks have passed, a key is
// pressed (and taken), or the server has closed the connection and nothing
// is left to show.
void closing_step(const std::string& banner, const char* line_end = "\r\n");

// A running count shown at column 1 of the current line, redrawn at most
// once a tick so that a fast transfer does not flood the screen.
class RunningCount {
 public:
  void add(long n);
  void show_now();
  long total() const { return total_; }

 private:
  long total_ = 0;
  uint32_t shown_at_ = 0;
};

// The network link: byte, line and dot-terminated text reads with timeouts
// counted in BIOS ticks, and byte and block writes, over a channel (the
// connection the redirector hands to the client, or a test's fake).
//
// A Link holds the link state: the channel, the modes, the timeout (1638
// ticks until a program sets its own), the clock start of the current
// interval, the receive buffer and the text history of the text reader, which
// carries over from call to call. The link_* operations are the programs'
// interface; each works on the link it is given, which `main` (or a test)
// makes and hands to the program's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "platform/wait.h"

// Result of the two readers on a timeout and on Ctrl-C alike (hex C0C8).
constexpr int kLinkTimeoutCode = -16184;
// Callers of link_read_text treat any result below this as the timeout code.
constexpr int kLinkTextFailureBelow = -8192;
constexpr uint16_t kDefaultTimeoutTicks = 1638;  // about 90 seconds
constexpr int kMaxTextCapacity = 8192;

// Line status bits, in the high byte of a status word.
constexpr int kStatusTimeout = 0x8000;      // the call failed / link unusable
constexpr int kStatusTxEmpty = 0x2000;      // sending works
constexpr int kStatusBreak = 0x1000;
constexpr int kStatusDataReady = 0x0100;    // a byte waits
// Mode bits of link_init, in the low byte of its status word.
constexpr int kModeBinaryOff = 1;
constexpr int kModeLocalEcho = 2;

class Link {
 public:
  // Over `channel`, which must stay live while the link is in use; `modes`
  // as link_init reports them (kModeBinaryOff, kModeLocalEcho).
  explicit Link(plat::Channel& channel, int modes = 0);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Each as the link_* operation of the same name below.
  int getc();
  int read_text(char* buf, int capacity, int* stored = nullptr);
  int read_line(char* buf, int capacity);
  void set_timeout(uint16_t ticks) { limit_.set_limit(ticks); }
  uint16_t timeout() const { return static_cast<uint16_t>(limit_.limit()); }
  int putc(uint8_t b);
  int write(const char* buf, size_t count);
  void set_write_timeout_ms(int ms) { channel_->set_write_timeout_ms(ms); }
  int init(int parameter);
  int status();
  bool peer_closed();
  void wait_tick();
  bool poll();
  void clock_start();
  // Puts `filter` (which runs over the current channel) between the link
  // and its channel, from the next byte on: bytes already received and not
  // yet read go to the filter first. The caller keeps ownership; the filter
  // must stay live while the link is in use.
  void push_filter(plat::FilterChannel& filter);
  // The same for a filter the link keeps until it goes.
  void push_filter(std::unique_ptr<plat::FilterChannel> filter);
  plat::Channel& channel() { return *channel_; }
  // The client's last command, for the cause of a failure (see
  // link_note_command).
  void note_command(const std::string& command);
  // Why the last read or write failed, in words (see link_failure_cause).
  std::string failure_cause() const;
  // Why the channel closed when the other side did not close it (see
  // plat::Channel::fault); empty otherwise.
  std::string fault() const { return channel_->fault(); }

 private:
  enum class TextHistory { kLineStart, kLeadingDot, kInLine };
  // What ended the last read or write that failed.
  enum class Stop { kNone, kTimeout, kCtrlC, kClosed, kWriteFailed };
  static constexpr size_t kReceiveBuffer = 65536;

  bool fill();
  bool wait_for_bytes();
  int line_status();
  int status_word();
  bool send_bytes(const char* data, size_t n);

  plat::Channel* channel_;
  bool peer_gone_ = false;
  int modes_ = 0;
  // The timeout and the Ctrl-C test of the readers.
  plat::WaitLimit limit_{kDefaultTimeoutTicks, plat::WaitKeys::kCtrlC};
  TextHistory history_ = TextHistory::kLineStart;
  std::unique_ptr<unsigned char[]> rx_;
  std::vector<std::unique_ptr<plat::FilterChannel>> filters_;
  size_t rpos_ = 0, rlen_ = 0;
  Stop stop_ = Stop::kNone;
  std::string first_bytes_;  // the first bytes the server sent (a few)
  std::string last_command_;
};

// The next byte (0 to 255), or -1 when nothing has arrived. One receive
// attempt: no timeout, no Ctrl-C test.
int link_getc(Link& link);

// Reads a text that ends with a line of one full stop, undoing the doubled
// leading full stop, into `buf` (capacity 1 to 8192). Returns the capacity
// when the buffer was filled and the text goes on; minus the number of bytes
// stored when the text ended in this call (the end line "." LF is the last
// thing stored); kLinkTimeoutCode when no byte came for longer than the
// timeout (the clock restarts at every line feed), on Ctrl-C, and at once when
// the server has closed the connection and nothing is left to read. Carriage
// returns are dropped. On a failure the bytes stored before it stay in `buf`;
// when `stored` is given it receives their number (else they go unreported).
int link_read_text(Link& link, char* buf, int capacity, int* stored = nullptr);

// Reads one line (ended by LF, not stored; CRs dropped) into `buf`. Returns
// the number of bytes stored, the capacity when the line goes on (the rest is
// read by the next call), or kLinkTimeoutCode as for the text reader, with the
// clock running from the start of the call.
int link_read_line(Link& link, char* buf, int capacity);

// Sets the timeout of both readers in ticks; 0 switches the limit off
// (Ctrl-C still aborts).
void link_set_timeout(Link& link, uint16_t ticks);
uint16_t link_timeout(Link& link);

// Sends one byte. Non-negative on success (line status in the high byte, the
// byte in the low byte); a negative status word when the link is unusable.
int link_putc(Link& link, uint8_t b);
// Sends `count` bytes exactly as given. 0 when all were sent; otherwise the
// (negative) status word read after the failure. A count of 0 sends nothing
// and returns the current status word.
int link_write(Link& link, const char* buf, size_t count);
// The longest time a write may wait without the connection taking a byte;
// 0 or less: no limit (the default).
void link_set_write_timeout_ms(Link& link, int ms);

// Notes the command a client sends (its verb, and its argument unless the
// line may carry a secret: PASS, AUTH, AUTHINFO PASS and the lines of a
// login), so that a failure can say to which command no reply came.
void link_note_command(Link& link, const std::string& command);
// Why the last read or write of the link in use failed, in one line: "no
// reply within 60 s to ARTICLE 1234", "no greeting within 30 s", "stopped by
// Ctrl-C", "the server closed the connection (after QUIT)", "the server
// stopped reading (at DATA)", or a TLS record where a plain greeting was due
// (with the advice to write tls:HOST). Empty when nothing failed.
std::string link_failure_cause(Link& link);

// Why the link failed when it was not a timeout, Ctrl-C or a close by the
// server (a corrupt compressed stream, a failed certificate check); empty
// otherwise. One line for the screen.
std::string link_fault(Link& link);

// The initialise call: parameter 0 changes nothing, 1 switches binary mode
// over, 2 switches local echo over, 3 both. Returns the status word, whose low
// two bits are the modes (kModeBinaryOff, kModeLocalEcho).
int link_init(Link& link, int parameter);
// The status word (line status high, modem status low).
int link_status(Link& link);

// Whether the server has closed the connection and nothing is left to read
// (or there never was a connection).
bool link_peer_closed(Link& link);

// Sleeps until a byte arrives, a key is pressed, or the next tick is due.
void link_wait_tick(Link& link);
// The terminal on the link now has `cols` by `rows` characters: the channel
// tells the other side, where it can (a telnet server that asked).
void link_window_size(Link& link, int cols, int rows);

// The timeout and Ctrl-C test made before every receive attempt of the two
// readers: false (stop) when the timeout has run out or Ctrl-C is the next
// key (which is then taken).
bool link_poll(Link& link);
// Starts a new timeout interval.
void link_clock_start(Link& link);

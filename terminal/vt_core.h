// The VT side of the terminals: a byte-driven parser of what the host sends
// that follows the cursor as a VT102 screen would move it (cursor moves, line
// feeds, the scrolling region, origin mode, wrap at the last column, saved
// cursor, tab stops) and gives the replies a VT host waits for:
//
//   ESC [ c, ESC [ 0 c, ESC Z   device attributes: ESC [ ? 6 c (a VT102)
//   ESC [ 5 n                   status: ESC [ 0 n (no malfunction)
//   ESC [ 6 n                   cursor position: ESC [ row ; col R
//   ESC [ 0 x, ESC [ 1 x        terminal parameters: ESC [ 2 (or 3) ;1;1;128;128;1;0 x
//   ENQ                         the answerback text, when one is set
//
// Other queries (secondary attributes, other status reports, mode requests,
// and the control strings that ask for a color, a setting or a capability)
// are taken in and not answered, as a VT102 does; they never reach the
// screen, whose own answer would come back as typed keys. Every other byte and sequence is passed
// on to be shown, unchanged and in order; the bytes of a sequence that is not
// complete yet are held back until it is (a query must not reach the screen).
// A byte 0 is dropped. Pure: no system calls; the caller waits for bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VtOutput {
  std::string reply;  // to send to the host
  std::string show;   // to write to the screen
  // The host asked for the cursor position (ESC [ 6 n): the caller gives
  // the reply with VtCore::cursor_report, from the screen's own answer when
  // it has one.
  bool wants_cursor = false;
};

// A cursor position, rows and columns counted from 1.
struct CursorPos {
  int row = 1, col = 1;
};

// ESC [ row ; col R, the numbers in decimal.
std::string vt_cursor_report(CursorPos pos);

class VtCore {
 public:
  static constexpr int kDefaultRows = 25, kDefaultCols = 80;
  explicit VtCore(int rows = kDefaultRows, int cols = kDefaultCols);

  // Takes one byte from the host; what to send and show is appended to `*out`.
  void feed(uint8_t b, VtOutput* out);
  // Whether a sequence is open: its bytes are held back until the next ones.
  bool in_sequence() const { return holding() && !followed_open_; }
  // The wait for the next byte was given up (or the host went): the bytes
  // held back, to be shown; the sequence is closed.
  std::string abandon();

  // Text the screen gets that is not the host's (the terminal's help, its
  // local echo, bytes in binary mode): the cursor follows it, no replies. A
  // sequence it leaves open goes on in feed() as it began: shown, not
  // answered (its start is on the screen already).
  void follow(const std::string& shown);

  // The screen's new size: the cursor stays within it, the scrolling region
  // becomes the whole screen again.
  void resize(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // The cursor position report. Given the screen's own answer (`screen`,
  // counted as the host counts, so from the scrolling region's top in origin
  // mode), that is reported and the cursor noted there; else the followed
  // position.
  std::string cursor_report(const CursorPos* screen = nullptr);
  // Where the cursor is as the host counts it (from the region's top in
  // origin mode).
  CursorPos cursor() const;
  // Whether the host set origin mode (rows counted from the region's top).
  bool origin_mode() const { return origin_; }

  // Modes the host set that change what keys send.
  bool cursor_keys_application() const { return cursor_keys_app_; }
  bool newline_mode() const { return newline_mode_; }

  // The text ENQ is answered with (empty: ENQ gets no answer).
  void set_answerback(const std::string& text) { answerback_ = text; }

 private:
  enum class State {
    kGround, kEscape, kEscapeIntermediate, kCsi, kCsiIgnore,
    kString, kStringEscape,  // a control string, held until it ends
    kStringPass              // one too long to hold: shown as it comes
  };
  struct Saved {
    int row = 0, col = 0;
    bool origin = false, wrap_pending = false;
  };

  void step(uint8_t b, VtOutput* out);
  bool holding() const { return state_ != State::kGround && state_ != State::kStringPass; }
  void string_byte(uint8_t b, VtOutput* out);
  bool string_query() const;
  void control(uint8_t b, VtOutput* out);
  void printable();
  void escape_final(uint8_t b, VtOutput* out);
  void csi_final(uint8_t b, VtOutput* out);
  bool csi_query(uint8_t b, VtOutput* out);
  void set_mode(bool private_mode, int mode, bool on);
  int param(size_t i, int fallback) const;
  void end_sequence(bool taken, VtOutput* out);

  void index();
  void reverse_index();
  void move_to_row(int row);  // row as the host counts it (origin mode)
  void set_col(int col);
  void tab_forward(int n);
  void tab_back(int n);
  void reset();
  // The saved cursor back; `with_modes` also its origin mode and wrap state.
  void restore(bool with_modes);
  int region_top() const { return origin_ ? top_ : 0; }
  int region_bottom() const { return origin_ ? bottom_ : rows_ - 1; }

  int rows_, cols_;
  int row_ = 0, col_ = 0;  // from 0, on the whole screen
  bool wrap_pending_ = false;  // a character stands in the last column
  int top_ = 0, bottom_ = 0;   // the scrolling region
  bool origin_ = false, autowrap_ = true;
  bool cursor_keys_app_ = false, newline_mode_ = false;
  Saved saved_;
  std::vector<bool> tabs_;
  std::string answerback_;

  State state_ = State::kGround;
  bool followed_open_ = false;  // the open sequence began in followed text
  std::string held_;      // the bytes of the open sequence
  std::string controls_;  // control bytes inside it, shown even when it is taken
  std::string params_;    // its parameter bytes
  char private_ = 0;      // ? > = < before the parameters
  std::string intermediates_;
  char string_kind_ = 0;  // ] P X ^ _ of the control string
};

// What a key sends to the host: the bytes of a VT220 keyboard, or the PC
// codes of the design's binary mode. Pure: a key code (key_decoder.h) in,
// bytes out.
#pragma once

#include <string>

struct VtKeyModes {
  bool application_cursor = false;  // the host set cursor-key application mode
  bool newline = false;             // the host set new-line mode: Enter sends CR LF
  // Backspace sends DEL, as a VT220's and the erase character of a Unix
  // host; else BS (a modem's command line edits with BS).
  bool backspace_del = true;
};

// The bytes a VT220 sends for `key`: Up, Down, Right and Left as ESC [ A to
// D (ESC O A to D in cursor-key application mode), Home, Insert, Delete,
// End, Page Up and Page Down as ESC [ 1 ~ to ESC [ 6 ~, F1 to F4 as ESC O P
// to S, F5 to F12 as ESC [ 15 ~ to ESC [ 24 ~, Alt and a letter as ESC and
// the letter, Backspace as DEL (or BS), a character key as itself (Enter as
// CR, or CR LF in new-line mode). Empty for a key that sends nothing.
std::string vt_key_bytes(int key, VtKeyModes modes);

// The PC codes: a character key as itself; Up, Left, Right, Down, Insert and
// Delete as 0 and the extended code. Empty for any other extended key.
std::string pc_key_bytes(int key);

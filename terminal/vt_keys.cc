/*
 * Turns one key code into the bytes to send and keeps no state between calls. Both functions pass
 * a code below plat::kKeyExtended on as one character, apart from the VT modes for Enter and
 * Backspace, and subtract that base from higher ones to match scan codes; a negative or unmatched
 * key gives an empty string.
 */
#include "terminal/vt_keys.h"

#include "platform/key_decoder.h"

namespace {

constexpr int kCodeF1 = 59, kCodeF5 = 63, kCodeF6 = 64, kCodeF10 = 68, kCodeF11 = 133,
              kCodeF12 = 134;
constexpr int kBackspace = 8;
constexpr int kPcCursorCodes[] = {72, 75, 77, 80, 82, 83};  // Up Left Right Down Ins Del

// The letter of an Alt key's scan code, 0 when it is none.
char alt_letter(int code) {
  // Inverts plat::alt_scan_code by trying each letter, so no second table has to agree with it.
  for (char l = 'a'; l <= 'z'; ++l)
    if (plat::alt_scan_code(static_cast<uint8_t>(l)) == code) return l;
  return 0;
}

}  // namespace

std::string vt_key_bytes(int key, VtKeyModes modes) {
  if (key < 0) return "";
  if (key < plat::kKeyExtended) {
    if (key == plat::kKeyEnter && modes.newline) return "\r\n";
    if (key == kBackspace && modes.backspace_del) return "\x7f";
    return std::string(1, static_cast<char>(key));
  }
  const char* cursor = modes.application_cursor ? "\x1bO" : "\x1b[";
  switch (key) {
    case plat::kKeyUp: return std::string(cursor) + "A";
    case plat::kKeyDown: return std::string(cursor) + "B";
    case plat::kKeyRight: return std::string(cursor) + "C";
    case plat::kKeyLeft: return std::string(cursor) + "D";
    case plat::kKeyHome: return "\x1b[1~";
    case plat::kKeyIns: return "\x1b[2~";
    case plat::kKeyDel: return "\x1b[3~";
    case plat::kKeyEnd: return "\x1b[4~";
    case plat::kKeyPgUp: return "\x1b[5~";
    case plat::kKeyPgDn: return "\x1b[6~";
    default: break;
  }
  int code = key - plat::kKeyExtended;
  if (code >= kCodeF1 && code < kCodeF5) return std::string("\x1bO") + static_cast<char>('P' + code - kCodeF1);
  if (code == kCodeF5) return "\x1b[15~";
  // F6 to F10 run without a gap, 64 giving 17 and 68 giving 21; the numbers 16 and 22 are skipped,
  // so F5 and F11 stand apart.
  if (code >= kCodeF6 && code <= kCodeF10) return "\x1b[" + std::to_string(17 + code - kCodeF6) + "~";
  if (code == kCodeF11) return "\x1b[23~";
  if (code == kCodeF12) return "\x1b[24~";
  if (char l = alt_letter(code)) return std::string("\x1b") + l;
  return "";
}

std::string pc_key_bytes(int key) {
  if (key < 0) return "";
  if (key < plat::kKeyExtended) return std::string(1, static_cast<char>(key));
  int code = key - plat::kKeyExtended;
  // The zero byte is built by count, since a "\0" literal would convert to an empty string.
  for (int c : kPcCursorCodes)
    if (c == code) return std::string(1, '\0') + static_cast<char>(code);
  return "";
}

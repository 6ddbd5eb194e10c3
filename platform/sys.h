// Small system services: the tick clock, a key read that never waits, console
// output of one character, the two BIOS video functions the kit uses, file
// search with sizes, file length, free space, the current directory, the
// program's own path and the change of directory.
//
// None of them shows anything on the screen; results are the kit's codes:
// -1 when nothing is there, otherwise a DOS error code where one applies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/file.h"

constexpr int32_t kNothingThere = -1;

// BIOS ticks (about 18.2 a second); the low 16 bits serve the link timeouts.
uint32_t sys_ticks();

// -1 when no key waits; else the character code (1 to 255), or 256 plus the
// scan code of an extended key (Alt-X 301, F1 315). Never waits.
int sys_key();

// Writes one character to the console.
void sys_putc(int c);

// Register values of a BIOS call.
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};
constexpr int kVideoInterrupt = 0x10;
// Performs a BIOS video call in `r`: function 3 (AH) reads the cursor: DH row,
// DL column, CH/CL the cursor shape; function 1 sets the shape from CH/CL.
// Other calls leave the registers unchanged.
void sys_int(int interrupt, Regs& r);

// A file search in progress. Set `pattern` (a DOS pattern, directory allowed),
// then call sys_find_first; the record then holds the name found (as stored)
// and its size.
struct FindRecord {
  std::string pattern;
  std::string name;
  int32_t size = 0;
  // Internal: the matches and the next one to report.
  std::vector<plat::FoundFile> matches;
  size_t next = 0;
};
constexpr int kFindNormalFiles = 0;
// Size of the first match (0 for an empty file), or -1 when none matches.
int32_t sys_find_first(FindRecord& rec, int attributes);
// Size of the next match, or -1 when there is no further one.
int32_t sys_find_next(FindRecord& rec);

// Makes `pos` the length of the open file; 0 or the DOS error code.
int sys_set_length(plat::ByteFile& f, int64_t pos);

// Free bytes on the disk of the current directory. Drives do not exist, so
// every drive number (0 current, 1 A: .. 26 Z:) names it; -1 for any other
// number or when unknown.
int64_t sys_disk_free(int drive);

// `*out` receives the current directory (as the system names it). Returns 0,
// or the DOS error code when it could not be read.
int sys_curdir(std::string* out);

// 0 when the program file cannot be found (out untouched); else non-zero and
// `*out` holds the full path of the running program file.
int sys_self_path(std::string* out);

// Changes the current directory; a leading drive is dropped. 0 on success,
// else the DOS error code.
int sys_chdir(const std::string& path);

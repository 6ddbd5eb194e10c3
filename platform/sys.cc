/*
 * Thin layer between programs and the plat services: calls pass straight through, and results are
 * turned into the kit's codes. A search collects its matches at sys_find_first, and both find
 * calls then draw from that list through one shared step, so the record must be kept between
 * calls. The video call unpacks and repacks 16-bit registers.
 */
#include "platform/sys.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/keyboard.h"

uint32_t sys_ticks() { return plat::ticks(); }

int sys_key() { return plat::key_take(); }

void sys_putc(int c) { plat::con_putc(c); }

void sys_int(int interrupt, Regs& r) {
  if (interrupt != kVideoInterrupt) return;
  int function = r.ax >> 8;
  if (function == 3) {
    int start, end;
    plat::con_cursor_shape(&start, &end);
    // Start line in the high byte, end line in the low: 6 and 7 give 0x0607.
    r.cx = static_cast<uint16_t>((start << 8) | (end & 0xFF));
    r.dx = static_cast<uint16_t>((plat::con_row() << 8) | (plat::con_col() & 0xFF));
  } else if (function == 1) {
    plat::con_set_cursor_shape(r.cx >> 8, r.cx & 0xFF);
  }
}

static int32_t report(FindRecord& rec) {
  if (rec.next >= rec.matches.size()) return kNothingThere;
  const plat::FoundFile& f = rec.matches[rec.next++];
  rec.name = f.name;
  // Held at INT32_MAX, so a huge file cannot turn negative and look like kNothingThere.
  rec.size = f.size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(f.size);
  return rec.size;
}

int32_t sys_find_first(FindRecord& rec, int /*attributes*/) {
  rec.matches = plat::find_files(rec.pattern);
  rec.next = 0;
  return report(rec);
}

int32_t sys_find_next(FindRecord& rec) { return report(rec); }

int sys_set_length(plat::ByteFile& f, int64_t pos) { return f.set_length(pos); }

int64_t sys_disk_free(int drive) {
  if (drive < 0 || drive > 26) return kNothingThere;
  return plat::disk_free(".");
}

int sys_curdir(std::string* out) {
  std::string d = plat::current_dir();
  if (d.empty()) return plat::kDosPathNotFound;
  *out = d;
  return 0;
}

int sys_self_path(std::string* out) {
  std::string p = plat::self_path();
  if (p.empty()) return 0;
  *out = p;
  return 1;
}

int sys_chdir(const std::string& path) { return plat::change_dir(path); }

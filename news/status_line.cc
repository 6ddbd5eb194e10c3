#include "news/status_line.h"

#include "client/screen.h"
#include "platform/clock.h"
#include "platform/console.h"

void status_line(NewsState& s) {
  long seconds = static_cast<long>((plat::monotonic_ms() - s.start_ms) / 1000);
  if (seconds <= 0) return;
  std::string text = "Art.:" + num(s.articles) + "/" + num(s.remaining) + " Bytes:" +
                     num(s.bytes) + " Time:" + num(seconds) + " (" + num(s.bytes / seconds) +
                     "/sec)";
  if (plat::con_is_terminal()) {
    int col = plat::con_col(), row = plat::con_row();
    plat::con_goto(14, plat::con_rows() - 1);
    show_text(text);
    plat::con_clear_eol();
    plat::con_goto(col, row);
  } else {
    show("");
    show_text(text);
  }
}

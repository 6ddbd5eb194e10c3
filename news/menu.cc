/*
 * Decides after an article reply whether the fetch goes on, and leaves the answer in the fetch
 * control, which the overview loop tests before it requests more. The run limits come first, then
 * one waiting key; just Escape stops to ask. A listing in progress is held to the time limit
 * alone.
 */
#include "news/menu.h"

#include "client/screen.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/text.h"

namespace {

constexpr int kBackspace = 8;

long read_number_from_keys() {
  std::string typed;
  for (;;) {
    int k = plat::key_wait(-1);
    if (k < 0 || k == plat::kKeyEnter) break;
    // With nothing typed, a backspace fails this test and the next one, so it is ignored and
    // cannot erase the prompt.
    if (k == kBackspace && !typed.empty()) {
      typed.pop_back();
      show_text("\b \b");
    } else if ((k >= '0' && k <= '9') || (k == '-' && typed.empty())) {
      typed += static_cast<char>(k);
      plat::con_putc(k);
    }
    plat::con_flush();
  }
  return plat::leading_number(typed);
}

// Whole seconds are compared: with t_max 60 the limit trips at 61000 ms, not at 60001.
bool out_of_time(const NewsState& s) { return (plat::monotonic_ms() - s.start_ms) / 1000 > s.t_max; }

// Whether a limit of the run has been reached (said on the screen).
bool limit_reached(NewsState& s) {
  const char* what = nullptr;
  if (s.articles > s.msg_max)
    what = "ARTICLELIMIT EXCEEDED!";
  else if (out_of_time(s))
    what = "TIMELIMIT EXCEEDED!";
  if (!what) return false;
  show("\a");
  show(what);
  return true;
}

}  // namespace

bool listing_out_of_time(NewsState& s) {
  if (!out_of_time(s)) return false;
  show("");
  show("\a");
  show("TIMELIMIT EXCEEDED!");
  s.control = FetchControl::kQuit;
  s.status.note(kExitUndone);
  s.quit_quietly = true;
  return true;
}

void check_keys_and_limits(NewsState& s, long* ptr, long first, long last) {
  if (s.control == FetchControl::kQuit) return;  // a failure already ended the fetch
  if (limit_reached(s)) {
    s.control = FetchControl::kQuit;
    s.status.note(kExitUndone);
    return;
  }
  // Another key is swallowed here, and the reset keeps an earlier choice from carrying over.
  if (plat::key_take() != plat::kKeyEsc) {
    s.control = FetchControl::kNone;
    return;
  }
  show("");
  show_text("Press Q(uit news),S(kip group),F(irst),L(ast) or ENTER...");
  int k = plat::key_wait(-1);
  show("");
  switch (k) {
    case 's': case 'S': s.control = FetchControl::kSkip; break;
    case 'q': case 'Q': case plat::kKeyEsc: s.control = FetchControl::kQuit; break;
    // The pointer is the last article already dealt with, so fetching resumes at `first`.
    case 'f': case 'F': *ptr = first - 1; s.control = FetchControl::kNewPointer; break;
    case 'l': case 'L': *ptr = last; s.control = FetchControl::kNewPointer; break;
    case plat::kKeyEnter: {
      show_text("Articlenumber (positiv) or Articlecount (negative)");
      long n = read_number_from_keys();
      show("");
      if (n > 0) {
        *ptr = n;
        s.control = FetchControl::kNewPointer;
      } else if (n < 0) {
        *ptr = last + n;
        s.control = FetchControl::kNewPointer;
      } else {
        s.control = FetchControl::kNone;
      }
      break;
    }
    default:
      bell();
      s.control = FetchControl::kNone;
  }
}

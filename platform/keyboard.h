// The keyboard: keys from standard input, decoded to PC key codes.
//
// When standard input is a terminal it is put in raw mode (no echo, Ctrl-C
// arrives as key 3) on first use and restored on every way out, signals
// included. When it is a pipe the same decoding runs on the byte stream; the
// end of the input means no further key, never an error.
#pragma once

namespace plat {

// The next key without taking it, -1 when none waits. Never waits.
int key_peek();
// Takes the next key, -1 when none waits. Never waits.
int key_take();
// The descriptor to wait on for keys, -1 when no more keys can come.
int key_fd();
// Milliseconds until a half-received escape sequence must be taken as typed
// keys, -1 when none is pending. A waiter uses it as its poll limit.
int key_pending_ms();
// Waits until a key arrives or `ms` milliseconds have passed (a negative `ms`:
// no limit), flushing the screen first. Returns the key, taken, or -1 when
// the time ran out or no key can come any more (standard input ended).
int key_wait(int ms);
// Whether a key may still come (standard input has not ended, or a half-read
// sequence is pending).
bool key_may_come();
// Puts the terminal back as it was (before a child program runs, and at exit).
void key_suspend();
// Raw mode again after key_suspend (only when it was in use).
void key_resume();

}  // namespace plat

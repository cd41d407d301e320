// The terminal front end of vorn: one executable with two modes over the portable shell.
//
// `--tty` draws the 80 x 24 screen in the host terminal and reads the keyboard raw; `--headless`
// draws nothing, takes its keys from standard input and prints the final screen when the run
// ends. Both only translate: keys into key_latch, the menu key into menu_command(), elapsed time
// into minute_tick(); the start-up, run loop and ending are shell_run's. Keys are handed to the
// guest one at a time, each only after the guest has read the one before, so fast typing, pasted
// text and piped input all arrive whole.
#pragma once

#include <cstdint>
#include <string>

#include "shell/options.h"


// The menu key: Ctrl-] followed by one of the letters below. Ctrl-] twice sends one Ctrl-].
constexpr uint8_t MENU_KEY = 0x1D;
struct MenuLetter {
    char letter;
    int cmd;
    const char* name;
};
extern const MenuLetter menu_letters[9];
// The command for a letter (either case), or 0 when the letter names none.
int menu_letter_command(uint8_t letter);

// How a cell's character is shown on a host terminal: control codes would move the host's
// cursor, so they show as '?'.
inline char display_char(uint8_t cell) {
    uint8_t ch = cell & 0x7F;
    return (ch < 0x20 || ch == 0x7F) ? '?' : static_cast<char>(ch);
}

// Elapsed-time checks made on every event poll: the minute timer and the --max-seconds limit.
struct Timers {
    int64_t next_minute_ms = 0;  // 0 until the shell starts the timer
    int64_t deadline_ms = 0;     // 0: no limit
    bool deadline_passed = false;
    void start_minute();
    // True when a minute tick was run (that counts as one handled event).
    bool minute_due(int64_t now);
    bool deadline_due(int64_t now);
};
extern Timers timers;
// The FrontEnd's start_timer of both modes: starts timers' minute.
void start_minute_timer();

// A termination signal (INT, TERM, HUP) arrived; the front end treats it as the window closing.
// Later ones never cut the ending short.
extern volatile int quit_signal;
void install_quit_signals();

// Which mode owns the host calls; set before shell_run.
extern bool tty_active;
// host_notice lines held back while the tty screen was up; printed once it is put away.
void print_held_notices();
// Text for standard error that waits with them.
void hold_for_stderr(const std::string& text);
// A host_notice line for the tty screen: shown in the status line or the notice row (the title
// in a terminal of 24 rows) until a key is typed.
void tty_notice(const std::string& line);

int run_headless(const Options& options);
int run_tty(const Options& options);

// Tty mode's drawing, called by refresh_screen.
void tty_draw();

// host_wait_event of each mode: wait on standard input, at most max_ms, unless a key is due.
void tty_wait_event(int max_ms);
void headless_wait_event(int max_ms);

// The portable application shell: start-up order, banner, run loop, ending and menu commands.
//
// Every front end (Win32, FLTK, terminal, headless) only translates its platform's events into
// these calls; none of the logic lives twice. A front end creates its window, calls
// shell_window_created() as the window is created, shows the window, then hands control
// to shell_run(), which boots the guest, starts the minute timer, prints the banner, runs the loop
// and performs the ending. Menu commands come back through menu_command().
#pragma once

#include <cstdint>
#include <string>

// The menu commands. The Win32 program's menu resource gives its items the same numbers.
constexpr int CMD_EXIT = 40001;
constexpr int CMD_ABORT = 40002;
constexpr int CMD_RESET = 40003;
constexpr int CMD_FLUSH = 40007;
constexpr int CMD_SUSPEND = 40008;
constexpr int CMD_ABOUT = 40009;
constexpr int CMD_CAPSWITCH = 40011;
constexpr int CMD_AUTODATE = 40012;

// Exit statuses of the programs; the Win32 one ends with EXIT_NORMAL, EXIT_BOOT_FAILED or
// EXIT_NOT_SAVED.
constexpr int EXIT_NORMAL = 0;
constexpr int EXIT_BOOT_FAILED = 1;
constexpr int EXIT_TIME_LIMIT = 2;
constexpr int EXIT_BAD_START = 3;
constexpr int EXIT_NOT_SAVED = 4;  // a drive's changes did not reach its image file (unsaved_at_exit)
constexpr int EXIT_REPLAY_DIFFERS = 5;  // --replay met a difference (replay_differed)
// Set by the debugger when a --replay found the run differing from its recording.
extern bool replay_differed;
// Set by the debugger: the loop ends as if the window had been closed (a replayed run that
// ended so).
extern bool close_requested;

// The status a run ends with, given shell_run's result, whether a time limit ended it and the
// signal that did (0 for none): a failed boot first, then lost drive changes, which a script
// must hear of also when the time limit or a signal ended the run, then a replay that differed;
// signal N gives 128 + N.
int run_exit_status(int boot_code, bool time_limit_passed, int quit_signal);

constexpr int VERSION_MAJOR = 1;
constexpr int VERSION_MINOR = 33;
constexpr int RELEASE_MONTH = 5;
constexpr int RELEASE_DAY = 31;
constexpr int RELEASE_YEAR = 1996;
extern const char* const month_names[13];
extern const char* const day_suffixes[32];

// The longest the loop waits for an event after a slice the guest spent polling an empty console
// in Suspend mode; short enough that the minute timer and a typed key are never held up.
constexpr int IDLE_WAIT_MS = 10;

// Whether the guest spent the last slice waiting for a key (slice_was_idle), for front ends that
// act on it between slices.
extern bool last_slice_idle;

// Slices run since the start, and how many of them the guest spent waiting for a key; a front
// end samples the two to show the guest's speed. Counted per slice, never per instruction.
extern uint64_t slices_run;
extern uint64_t idle_slices_run;

enum class EventResult {
    none,     // nothing was waiting
    handled,  // one event was taken and handled
    quit,     // the window has been closed, or the front end is told to end
};

struct FrontEnd {
    EventResult (*take_event)();  // take one waiting event, if any, and handle it; never blocks
    void (*start_timer)();        // start the 60-second minute timer (may be null)
    bool (*key_source)() = nullptr;  // the next waiting key (key_source); null: hand_over_key
};

// Saved states reach the loop through these (null unless the front end offers states):
// restore_hook runs once after a good boot and the banner; close_hook runs when the window has
// been closed and returns true when it froze the machine, which then keeps its drives' changes
// in the state instead of writing them back.
extern void (*restore_hook)();
extern bool (*close_hook)();
// Runs as the banner clears the screen for the run proper (the transcript starts there).
extern void (*banner_hook)();

// Set by the Win32 program: a closed window gets a drive report of its own before the shutdown's,
// which then finds every drive released. Elsewhere the shutdown's report is the only one, as after
// Exit, so no drive reads as not logged in after it was written back.
extern bool report_drives_at_close;

// The debugger, for the front ends that have it (all but Win32): while *armed is set the loop
// runs the guest through the debugger's stepping loop in place of run_slice, and runs nothing
// while the guest is stopped. Null: run_slice, always.
struct SliceDebugger {
    const bool* armed;
    bool (*stopped)();
    void (*run_slice)();
    int (*pace_wait_ms)();  // after run_slice: how long the speed limit wants to wait
    void (*guest_booted)();
    void (*run_ending)();  // the loop is over, the guest not yet shut down
};
extern const SliceDebugger* slice_debugger;

// A second source of events, asked before the front end's on every turn of the loop (between
// slices, never inside one): the debug adapter's requests. Null while no adapter runs.
extern EventResult (*adapter_events)();

// The portable half of creating the window: fill the screen with spaces.
void shell_window_created();

// Boot, failure shutdown, timer, banner, run loop, ending. Returns the boot's result code.
int shell_run(const FrontEnd& front_end);

// shell_run in three pieces, for a front end that cannot block (the browser page): it calls
// shell_begin once, then shell_step as often as it likes, waiting for an event itself after
// `idle`, and shell_end once a step says `ended`.
enum class StepResult {
    ran,    // handled an event or ran a slice; call again
    idle,   // the guest spent the slice waiting for a key in Suspend mode: wait for an event
    ended,  // the loop is over: call shell_end
};
int shell_begin(const FrontEnd& front_end);  // boot, timer, banner; returns the boot's code
StepResult shell_step();                     // every waiting event, then one slice
int shell_end();                             // the ending; returns the boot's code

// Once shell_run has returned: the lines its ending printed (the shutdown line and the drive
// report), each ended by '\n'; a line the terminal wrapped is one line again.
std::string ending_text();

// Drive n (0-3) holds changes its file does not have yet.
bool drive_unsaved(int n);

void show_banner();

// A menu command by number. Returns true when the front end must now show the About box.
// After a toggle the front end sets the item's check mark from menu_checked(cmd).
bool menu_command(int cmd);
bool menu_checked(int cmd);

// The minute timer fired (timer id 1): refresh the guest date when Autodate is on.
void minute_tick();

// "Version 1.33 - May 31st, 1996" as the About box formats it; buf holds at least 80 chars.
void about_version_text(char* buf);

// Full redraws while output streams. Every carriage return asks for one; a front end whose
// redraw is dear draws in refresh_screen only when refresh_now() says so (at most one per
// REFRESH_INTERVAL_MS) and owes the others. Between slices it draws when owed_refresh_due(false)
// says the interval is over, and before it waits or ends when owed_refresh_due(true) says a
// redraw is owed at all, so the last state is always shown.
constexpr int REFRESH_INTERVAL_MS = 20;
bool refresh_now();
bool owed_refresh_due(bool at_once);
void refresh_limit_reset();  // tests: nothing owed, the next request draws
int64_t monotonic_ms();      // a clock that costs no system call to read

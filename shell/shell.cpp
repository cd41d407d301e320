// The portable shell: what every front end does the same way between window creation and exit.
#include "shell/shell.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include "cpu/machine.h"
#include "host/host.h"
#include "services/services.h"
#include "shell/typing.h"
#include "terminal/terminal.h"

const char* const month_names[13] = {
    "huh?",   "January", "February", "March",    "April",   "May",      "June",
    "July",   "August",  "September", "October", "November", "December",
};

const char* const day_suffixes[32] = {
    "huh?",                                                      // 0
    "st", "nd", "rd", "th", "th", "th", "th", "th", "th", "th",  // 1-10
    "th", "th", "th", "th", "th", "th", "th", "th", "th", "th",  // 11-20
    "st", "nd", "rd", "th", "th", "th", "th", "th", "th", "th",  // 21-30
    "st",                                                        // 31
};

int run_exit_status(int boot_code, bool time_limit_passed, int quit_signal) {
    if (boot_code != 0) return EXIT_BOOT_FAILED;
    if (unsaved_at_exit) return EXIT_NOT_SAVED;
    if (replay_differed) return EXIT_REPLAY_DIFFERS;
    if (time_limit_passed) return EXIT_TIME_LIMIT;
    if (quit_signal) return 128 + quit_signal;
    return EXIT_NORMAL;
}

void shell_window_created() { screen_fill_spaces(); }

void show_banner() {
    clear_screen();
    if (banner_hook) banner_hook();
    cur_attr = 0x80;
    term_puts("\r\nWin95 Vorn emulation");
    term_puts("\r\nA 6809 machine for the desktop, terminal and scripts");
    char version[80];
    about_version_text(version);
    term_puts("\r\n");
    term_puts(version);
    cur_attr = 0x00;
}

bool last_slice_idle = false;
bool replay_differed = false;
bool close_requested = false;
void (*restore_hook)() = nullptr;
bool (*close_hook)() = nullptr;
void (*banner_hook)() = nullptr;
bool report_drives_at_close = false;
uint64_t slices_run = 0;
uint64_t idle_slices_run = 0;
const SliceDebugger* slice_debugger = nullptr;
EventResult (*adapter_events)() = nullptr;

// One slice, or what the debugger makes of it; false when the guest is to wait for an event
// instead: it is stopped, or the speed limit says it is ahead of time.
static bool run_one_slice() {
    if (!slice_debugger || !*slice_debugger->armed) {
        run_slice();
        return true;
    }
    if (slice_debugger->stopped()) return false;
    slice_debugger->run_slice();
    return slice_debugger->pace_wait_ms() == 0;
}

namespace {
const FrontEnd* running_front_end = nullptr;
int running_boot_code = 0;
bool window_closed = false;
// Where the ending began: the cursor's row and the count of rows scrolled off by then.
int ending_row = 0;
uint32_t ending_scrolled = 0;
}  // namespace

int shell_begin(const FrontEnd& front_end) {
#ifdef SIGPIPE
    // A closed standard error or output (a bell, a notice, the final screen) must not end the
    // run before the drives are written back, nor a file size limit end it inside a write-back:
    // the write fails, the failure is reported, and the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (std::string why = raise_file_size_limit(); !why.empty()) host_notice(why.c_str());
    running_front_end = &front_end;
    key_source = front_end.key_source ? front_end.key_source : hand_over_key;
    window_closed = false;
    running_boot_code = guest_boot();
    if (running_boot_code != 0) guest_shutdown(running_boot_code);
    if (front_end.start_timer) front_end.start_timer();
    show_banner();
    if (running_boot_code != 0) {
        // The banner wiped the shutdown's line: it stands under the banner too, and goes where
        // it outlives the screen, naming the file. An image named on the command line is named
        // on the screen as well, by its file name.
        std::string image = boot_image_name;
        image = image == "vorn.bin" ? "VORN.BIN" : image.substr(image.find_last_of("/\\") + 1);
        term_puts(("\r\n" + boot_failure_text(running_boot_code, image.c_str())).c_str());
        std::string notice = boot_failure_text(running_boot_code, boot_image_name);
        if (running_boot_code == BOOT_SHORT_HEADER || running_boot_code == BOOT_SHORT_IMAGE)
            notice += " (an image is 8 header bytes and the 16384 bytes of 0xC000-0xFFFF)";
        host_notice(notice.c_str());
    }
    if (running_boot_code == 0 && restore_hook) restore_hook();
    if (slice_debugger && running_boot_code == 0) slice_debugger->guest_booted();
    return running_boot_code;
}

// Every waiting event is handled before the guest runs again; the guest runs only while none
// is waiting, one slice at a time, and an exit request is seen after the slice.
StepResult shell_step() {
    EventResult event = adapter_events ? adapter_events() : EventResult::none;
    if (event == EventResult::none) event = running_front_end->take_event();
    if (event == EventResult::handled) return StepResult::ran;
    if (event == EventResult::quit || close_requested) {
        window_closed = true;
        return StepResult::ended;
    }
    if (running_boot_code != 0) return StepResult::ended;
    bool ran = run_one_slice();
    if (close_requested) {
        window_closed = true;
        return StepResult::ended;
    }
    if (exit_request) return StepResult::ended;
    if (!ran) return StepResult::idle;
    // Yielding on every poll returns at once when nothing else wants the processor; a guest
    // that spent a whole slice finding no key waits for the next event instead. Events are
    // still handled only by take_event, between slices.
    last_slice_idle = slice_was_idle();
    ++slices_run;
    idle_slices_run += last_slice_idle;
    return last_slice_idle && suspend_mode ? StepResult::idle : StepResult::ran;
}

int shell_end() {
    if (slice_debugger && running_boot_code == 0 && slice_debugger->run_ending) slice_debugger->run_ending();
    ending_row = cursor_row;
    ending_scrolled = lines_scrolled;
    // A state frozen on close keeps the drives' changes; the Win32 program's closed window gets
    // its drive report first. A failed boot was shut down already.
    bool frozen = window_closed && close_hook && close_hook();
    if (window_closed && !frozen && report_drives_at_close) exit_report();
    if (running_boot_code == 0) guest_shutdown(0);
    return running_boot_code;
}

int shell_run(const FrontEnd& front_end) {
    shell_begin(front_end);
    for (;;) {
        StepResult step = shell_step();
        if (step == StepResult::ended) break;
        if (step == StepResult::idle) host_wait_event(IDLE_WAIT_MS);
    }
    return shell_end();
}

// Every line of the ending starts with a new line, so the row the cursor was on is not part of
// it. A row filled to its last column was wrapped there by the terminal and runs on.
std::string ending_text() {
    long first = ending_row + 1 - static_cast<long>(lines_scrolled - ending_scrolled);
    std::string text;
    for (long row = first < 0 ? 0 : first; row <= cursor_row; ++row) {
        std::string line = row_text(&screen_buf[row * SCREEN_COLS]);
        text += line;
        if (line.size() < SCREEN_COLS || row == cursor_row) text += '\n';
    }
    return text;
}

bool drive_unsaved(int n) { return drive_table[n].logged_in && drive_table[n].changed; }

// Guest memory exists only from a good boot until the shutdown; Reset and the date refresh
// arriving outside that time do nothing rather than touch freed memory.
static bool guest_running() { return guest_memory_present(); }

static void toggle(int& mode) { mode = mode ? 0 : 1; }

bool menu_command(int cmd) {
    if (cmd != CMD_ABOUT && machine_observer) machine_observer->input(InputKind::menu, cmd);
    switch (cmd) {
    case CMD_EXIT:
        exit_request = 1;
        break;
    case CMD_ABORT:
        exit_request = 1;
        abort_request = 1;
        break;
    case CMD_RESET:
        if (guest_running()) cpu_regs.PC = mem_read16(0xFFFE);
        break;
    case CMD_FLUSH:
        flush_all_drives();
        cpu_regs.PC = 0xCD03;
        break;
    case CMD_SUSPEND:
        toggle(suspend_mode);
        break;
    case CMD_CAPSWITCH:
        toggle(capswitch_mode);
        break;
    case CMD_AUTODATE:
        toggle(autodate_mode);
        break;
    case CMD_ABOUT:
        return true;
    }
    return false;
}

bool menu_checked(int cmd) {
    switch (cmd) {
    case CMD_SUSPEND: return suspend_mode != 0;
    case CMD_CAPSWITCH: return capswitch_mode != 0;
    case CMD_AUTODATE: return autodate_mode != 0;
    }
    return false;
}

void minute_tick() {
    if (autodate_mode && guest_running() && !inputs_held) set_guest_date();
}

void about_version_text(char* buf) {
    std::snprintf(buf, 80, "Version %d.%02d - %s %d%s, %d", VERSION_MAJOR, VERSION_MINOR,
                  month_names[RELEASE_MONTH], RELEASE_DAY, day_suffixes[RELEASE_DAY],
                  RELEASE_YEAR);
}

namespace {
int64_t last_refresh_ms = 0;
bool refresh_owed = false;
bool refreshed_yet = false;
}  // namespace

// The coarse clock is a memory read on Linux; elsewhere the steady clock is cheap enough.
int64_t monotonic_ms() {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
#endif
}

bool refresh_now() {
    int64_t now = monotonic_ms();
    if (refreshed_yet && now - last_refresh_ms < REFRESH_INTERVAL_MS) {
        refresh_owed = true;
        return false;
    }
    refreshed_yet = true;
    last_refresh_ms = now;
    refresh_owed = false;
    return true;
}

bool owed_refresh_due(bool at_once) {
    if (!refresh_owed) return false;
    int64_t now = monotonic_ms();
    if (!at_once && now - last_refresh_ms < REFRESH_INTERVAL_MS) return false;
    last_refresh_ms = now;
    refresh_owed = false;
    return true;
}

void refresh_limit_reset() {
    refresh_owed = false;
    refreshed_yet = false;
}

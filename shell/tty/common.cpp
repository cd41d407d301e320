// What both modes share: the host calls, the menu letters, the clock and the quit signals.
#include <csignal>
#include <ctime>
#include <sched.h>
#include <string>
#include <unistd.h>

#include "host/host.h"
#include "host/yield_window.h"
#include "services/services.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "shell/tty/front_end.h"

const MenuLetter menu_letters[9] = {
    {'r', CMD_RESET, "Reset"},         {'f', CMD_FLUSH, "Flush"},
    {'a', CMD_ABORT, "Abort"},         {'x', CMD_EXIT, "Exit"},
    {'s', CMD_SUSPEND, "Suspend"},     {'c', CMD_CAPSWITCH, "CapSwitch"},
    {'d', CMD_AUTODATE, "Autodate"},   {'h', CMD_ABOUT, "About"},
    {'w', CMD_SAVE_STATE, "Save"},
};

int menu_letter_command(uint8_t letter) {
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<uint8_t>(letter + 0x20);
    for (const MenuLetter& item : menu_letters)
        if (item.letter == letter) return item.cmd;
    return 0;
}

Timers timers;

void Timers::start_minute() { next_minute_ms = monotonic_ms() + 60000; }

void start_minute_timer() { timers.start_minute(); }

bool Timers::minute_due(int64_t now) {
    if (next_minute_ms == 0 || now < next_minute_ms) return false;
    next_minute_ms += 60000;
    minute_tick();
    return true;
}

bool Timers::deadline_due(int64_t now) {
    if (deadline_ms == 0 || now < deadline_ms) return false;
    deadline_passed = true;
    return true;
}

volatile int quit_signal = 0;

namespace {

volatile sig_atomic_t later_signals = 0;

void write_stderr(const char* text) {
    size_t length = 0;
    while (text[length]) ++length;
    (void)!write(STDERR_FILENO, text, length);
}

// Once the first signal has begun the orderly end, the drives' changes are on their way to their
// files: a further signal (a closed terminal sends HUP twice, an impatient user presses Ctrl-C
// again) must not kill vorn half-way through. From the third on, it says what it is doing.
void on_quit_signal(int sig) {
    if (!quit_signal) {
        quit_signal = sig;
        return;
    }
    later_signals = later_signals + 1;
    if (later_signals < 2) return;
    const char* path = writing_back_now;
    if (path) {
        write_stderr("vorn: still writing the changes back to ");
        write_stderr(path);
        write_stderr("; vorn ends by itself once they are saved\n");
    } else {
        write_stderr("vorn: ending; vorn stops by itself once the drives are written back\n");
    }
}

}  // namespace

void install_quit_signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {};
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        // A write interrupted by a later signal carries on rather than failing with EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(sig, &action, nullptr);
    }
}

bool tty_active = false;

void refresh_screen() {
    if (tty_active && refresh_now()) tty_draw();
}

void host_beep() {
    // Headless keeps standard output for the screen dump, so the bell goes to standard error.
    static const char bell = '\a';
    ssize_t ignored = write(tty_active ? STDOUT_FILENO : STDERR_FILENO, &bell, 1);
    (void)ignored;
}

namespace {
std::string held_notices;  // lines for standard error, which the tty screen would draw over
}  // namespace

void host_notice(const char* line) {
    std::string text = std::string("vorn: ") + line + "\n";
    if (tty_active) {
        held_notices += text;  // the screen shows it now, standard error keeps it
        tty_notice(line);
    } else
        (void)!write(STDERR_FILENO, text.data(), text.size());
}

void hold_for_stderr(const std::string& text) { held_notices += text; }

void print_held_notices() {
    (void)!write(STDERR_FILENO, held_notices.data(), held_notices.size());
    held_notices.clear();
}

void host_yield() { yield_when_useful([] { sched_yield(); }); }

void host_wait_event(int max_ms) {
    if (tty_active)
        tty_wait_event(max_ms);
    else
        headless_wait_event(max_ms);
}

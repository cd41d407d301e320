// vorn-fltk: the emulator in a native Linux window. Creates the window, then hands the program
// to the portable shell; the functions below are all it needs from this front end.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <FL/x.H>
#include <poll.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "host/yield_window.h"
#include "services/services.h"
#include "shell/fltk/window.h"
#include "shell/shell.h"

// Drawing is dear here (the whole terminal through X), so a stream of carriage returns is
// drawn at most once per REFRESH_INTERVAL_MS; what is owed is drawn between slices.
void refresh_screen() {
    if (refresh_now()) draw_terminal_now();
}

void host_beep() { fl_beep(FL_BEEP_DEFAULT); }

void host_yield() { yield_when_useful([] { sched_yield(); }); }

namespace {

// Set when a wait saw something arrive, so the next event check looks at once.
bool look_now = false;
int64_t last_look_ms = -1;

}  // namespace

// Whatever is drawn goes out first; then the X connection is watched, not serviced, so the
// events are still taken by take_event between slices. Fl::ready() covers events Xlib has
// already read into its queue and timeouts that are due.
void host_wait_event(int max_ms) {
    if (owed_refresh_due(true)) draw_terminal_now();
    Fl::flush();
    pollfd fd = {ConnectionNumber(fl_display), POLLIN, 0};
    if (Fl::ready() || poll(&fd, 1, max_ms) > 0) look_now = true;
}

namespace {

constexpr double MINUTE_SECONDS = 60.0;

void on_minute(void*) {
    minute_tick();
    Fl::repeat_timeout(MINUTE_SECONDS, on_minute);
}

void start_minute_timer() { Fl::add_timeout(MINUTE_SECONDS, on_minute); }

// Runs between every two slices, so it asks first. Events Xlib has queued are a memory read
// away; Fl::ready() (the X socket and the timers) costs a system call, so it is asked once per
// tick of the coarse clock, or at once after a wait saw something arrive.
EventResult take_event() {
    if (!main_window_open()) return EventResult::quit;
    if (owed_refresh_due(false)) draw_terminal_now();
    if (Fl::damage()) Fl::flush();
    if (XQLength(fl_display) == 0 && !look_now) {
        int64_t now = monotonic_ms();
        if (now == last_look_ms) return EventResult::none;
        last_look_ms = now;
    }
    look_now = false;
    if (!Fl::ready()) return EventResult::none;
    Fl::check();
    return main_window_open() ? EventResult::handled : EventResult::quit;
}

// The X server went away (logout, a crash): keep what the guest wrote, as closing the window
// would, instead of the toolkit's plain exit. Xlib must not be called again from here.
int on_display_lost(Display*) {
    forget_main_window();
    exit_report();
    std::fprintf(stderr, "vorn-fltk: the display was lost; the drives were written back\n");
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

int main() {
    Fl_Window* window = create_main_window();
    XSetIOErrorHandler(on_display_lost);
    shell_window_created();
    window->show();
    Fl::flush();

    int boot_code = shell_run(FrontEnd{take_event, start_minute_timer});
    if (owed_refresh_due(true)) draw_terminal_now();  // the shutdown lines
    if (boot_code == 3 || boot_code == 4)
        std::fprintf(stderr, "vorn-fltk: vorn.bin in the current directory is too short for a guest "
                             "system image (8 header bytes and 16384 bytes of 0xC000-0xFFFF)\n");
    else if (boot_code != 0)
        std::fprintf(stderr, "vorn-fltk: the guest could not boot (code %d)\n", boot_code);
    return boot_code;
}

// vorn-fltk: the emulator in a native Linux window. Creates the window, then hands the program
// to the portable shell; the functions below are all it needs from this front end.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <FL/x.H>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/yield_window.h"
#include "dap/dap.h"
#include "debug/debugger.h"
#include "services/services.h"
#include "shell/fltk/debugger_window.h"
#include "shell/fltk/window.h"
#include "shell/options.h"
#include "shell/shell.h"
#include "shell/typing.h"

// Drawing is dear here (the whole terminal through X), so a stream of carriage returns is
// drawn at most once per REFRESH_INTERVAL_MS; what is owed is drawn between slices.
void refresh_screen() {
    if (refresh_now()) draw_terminal_now();
}

void host_beep() { fl_beep(FL_BEEP_DEFAULT); }

void host_notice(const char* line) { std::fprintf(stderr, "vorn-fltk: %s\n", line); }

void host_yield() { yield_when_useful([] { sched_yield(); }); }

namespace {

// Set when a wait saw something arrive, so the next event check looks at once.
bool look_now = false;
int64_t last_look_ms = -1;
int64_t last_key_ms = 0;

// How long until the paste pace lets the next key go: 0 now.
int key_pace_wait_ms() {
    int pace = paste_pace_ms();
    if (pace <= 0) return 0;
    int64_t wait = last_key_ms + pace - monotonic_ms();
    return wait > 0 ? static_cast<int>(wait) : 0;
}

// The next waiting key, once the paste pace lets it go: also the console's key_source, which
// asks as soon as the guest has read the key before.
bool paced_key() {
    if (key_pace_wait_ms() != 0 || !hand_over_key()) return false;
    if (paste_pace_ms() > 0) last_key_ms = monotonic_ms();
    return true;
}

}  // namespace

// Whatever is drawn goes out first; then the X connection is watched, not serviced, so the
// events are still taken by take_event between slices. Fl::ready() covers events Xlib has
// already read into its queue and timeouts that are due.
void host_wait_event(int max_ms) {
    if (owed_refresh_due(true)) draw_terminal_now();
    Fl::flush();
    // The next key is due as soon as the guest polls, or once the paste pace lets it go.
    if (keys_waiting() != 0) {
        if (key_pace_wait_ms() == 0) return;
        max_ms = std::min(max_ms, key_pace_wait_ms());
    }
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
    // Paused: no slice runs; the window goes on answering until Pause is chosen again.
    if (window_paused()) {
        Fl::wait(0.25);
        return main_window_open() ? EventResult::handled : EventResult::quit;
    }
    if (paced_key()) return EventResult::handled;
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

// The user chose to start again with another system image: the same command line, with that
// image and without a state to resume, from the directory the program was started in.
void restart(char** argv, const std::string& start_directory, const std::string& image) {
    std::vector<std::string> words = {argv[0]};
    for (int i = 1; argv[i]; ++i) {
        std::string word = argv[i];
        bool with_value = word == "--image" || word == "--load-state";
        if (with_value) {
            if (argv[i + 1]) ++i;
            continue;
        }
        if (word.rfind("--image=", 0) == 0 || word.rfind("--load-state=", 0) == 0) continue;
        words.push_back(word);
    }
    words.push_back("--image");
    words.push_back(image);
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    if (chdir(start_directory.c_str()) != 0) {
        std::fprintf(stderr, "vorn-fltk: cannot return to %s: %s\n", start_directory.c_str(), std::strerror(errno));
        return;
    }
    exec_front_end("vorn-fltk", pointers.data());
    std::fprintf(stderr, "vorn-fltk: cannot start again: %s\n", std::strerror(errno));
}

// --max-seconds: the run ends as if the window were closed.
bool deadline_passed = false;

void on_deadline(void* window) {
    deadline_passed = true;
    static_cast<Fl_Window*>(window)->hide();
    forget_main_window();
}

}  // namespace

int main(int argc, char** argv) {
    char start_directory[4096];
    if (!getcwd(start_directory, sizeof start_directory)) start_directory[0] = '\0';
    static Options options;  // the run uses its names in place
    options.program = "vorn-fltk";
    if (int status = parse_options(argc, argv, options); status >= 0) return status;
    // The terminal and headless front ends are vorn's, and so is the choice when no window can
    // open; the options mean the same there.
    // So is --dap, whose protocol runs on standard input and output.
    Display* display = options.front_end == FrontEndChoice::tty ||
                               options.front_end == FrontEndChoice::headless || options.dap
                           ? nullptr
                           : XOpenDisplay(nullptr);
    if (!display && (options.front_end != FrontEndChoice::window || options.dap)) {
        exec_front_end("vorn", argv);
        std::fprintf(stderr, "vorn-fltk: cannot start vorn: %s\n", std::strerror(errno));
        return EXIT_BAD_START;
    }
    if (!display) {
        std::fprintf(stderr, "vorn-fltk: --window: cannot open the display '%s'\n",
                     XDisplayName(nullptr));
        return EXIT_BAD_START;
    }
    fl_open_display(display);
    if (int status = start_options(options)) return status;

    debug_interactive = true;
    debug_on_stop = debug_window_stopped;
    Fl_Window* window = create_main_window();
    XSetIOErrorHandler(on_display_lost);
    shell_window_created();
    window->show();
    main_window_shown();
    Fl::flush();
    if (options.max_seconds > 0) Fl::add_timeout(static_cast<double>(options.max_seconds), on_deadline, window);

    int boot_code = shell_run(FrontEnd{take_event, start_minute_timer, paced_key});
    if (owed_refresh_due(true)) draw_terminal_now();  // the shutdown lines
    remember_window_size();
    // A script (--max-seconds) ends unattended; its status says it all.
    if (unsaved_at_exit && !deadline_passed) show_ending_report(ending_text());
    int status = run_exit_status(boot_code, deadline_passed, 0);
    dap_finish(status);
    finish_options();
    if (!restart_image().empty() && status == EXIT_NORMAL && start_directory[0]) {
        window->hide();
        Fl::flush();
        restart(argv, start_directory, restart_image());
    }
    return status;
}

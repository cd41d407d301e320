// vorn: the one command. It picks the front end (the desktop window where a display opens and
// the window program is built, else this terminal, else headless) unless told which.
//
// The window is a program of its own, vorn-fltk, started in place of this one with the same
// arguments: vorn itself then needs neither FLTK nor X, and runs on a machine that has neither.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "dap/dap.h"
#include "services/services.h"
#include "shell/shell.h"
#include "shell/tty/front_end.h"

namespace {

constexpr char WINDOW_PROGRAM[] = "vorn-fltk";
constexpr char TEST_PROGRAM[] = "vorn-test";

// Whether an X display can be reached, asked of Xlib loaded only for the question, so vorn does
// not need it to start.
bool display_opens() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!xlib) return false;
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    auto open_display = reinterpret_cast<OpenDisplay>(dlsym(xlib, "XOpenDisplay"));
    auto close_display = reinterpret_cast<CloseDisplay>(dlsym(xlib, "XCloseDisplay"));
    bool opens = false;
    if (open_display && close_display) {
        if (void* connection = open_display(nullptr)) {
            opens = true;
            close_display(connection);
        }
    }
    dlclose(xlib);
    return opens;
}

bool window_program_built() { return access(front_end_path(WINDOW_PROGRAM).c_str(), X_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
    // `vorn test FILE...` is the test runner, a program of its own beside this one.
    if (argc > 1 && std::strcmp(argv[1], "test") == 0) {
        exec_front_end(TEST_PROGRAM, argv + 1);
        std::fprintf(stderr, "vorn test: cannot start %s: %s\n", TEST_PROGRAM, std::strerror(errno));
        return 2;
    }
    static Options options;  // the run uses its names in place
    if (int status = parse_options(argc, argv, options); status >= 0) return status;

    if (options.dap) {
        // Standard input and output carry the protocol: no terminal to draw in, no window
        // program to hand them to (an editor attaches to either through --dap-port).
        if (options.front_end == FrontEndChoice::tty || options.front_end == FrontEndChoice::window) {
            std::fprintf(stderr, "vorn: --dap talks on standard input and output and runs headless; "
                                 "give --dap-port N to the terminal or the window\n");
            return EXIT_BAD_START;
        }
        if (int status = dap_launch_session(options); status >= 0) return status;
    }
    if (options.front_end == FrontEndChoice::window) {
        if (!display_opens()) {
            std::fprintf(stderr, "vorn: --window: no display can be opened (DISPLAY is '%s')\n",
                         std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
            return EXIT_BAD_START;
        }
        exec_front_end(WINDOW_PROGRAM, argv);
        std::fprintf(stderr, "vorn: --window: cannot start %s: %s\n", WINDOW_PROGRAM,
                     std::strerror(errno));
        return EXIT_BAD_START;
    }
    if (options.front_end == FrontEndChoice::automatic) {
        if (window_program_built() && display_opens()) exec_front_end(WINDOW_PROGRAM, argv);
        options.front_end = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)
                                ? FrontEndChoice::tty
                                : FrontEndChoice::headless;
    }

    if (int status = start_options(options)) return status;
    shell_window_created();
    int status = options.front_end == FrontEndChoice::tty ? run_tty(options) : run_headless(options);
    dap_finish(status);
    finish_options();
    return status;
}

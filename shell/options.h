// The command line of vorn and of the window program: one record of every option's value and
// one parser, so each front end (all but Win32, which takes no command line) accepts the same
// options with the same meaning, help and errors.
//
// A front end calls parse_options() first and ends with the status it returns when the run must
// not go on (--help, --version, a bad option); then, once its window or terminal is ready,
// start_options() changes directory, names the files and sets the modes and drives as asked.
// Adding an option: a field below and one line in define_options() (options.cpp); a front end
// that acts on it reads the field.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"  // the exit statuses

enum class FrontEndChoice {
    automatic,  // the window where a display opens, else the terminal, else headless
    window,
    tty,
    headless,
};

struct DriveMount {
    int drive;         // 0-3
    std::string path;  // absolute: taken where the program was started
};

struct Options {
    std::string program = "vorn";  // the name messages start with
    FrontEndChoice front_end = FrontEndChoice::automatic;
    bool attrs = false;
    long max_seconds = 0;  // 0: no limit
    // Files named on the command line are made absolute at once, so --dir does not move them.
    std::string dir;
    bool demo = false;  // run in the user's own copy of the demo guest
    std::string image;
    std::string printer;
    std::string transcript;
    std::string save_state;  // frozen into on a close instead of ending; the menu's Save State
    std::string load_state;  // resumed at start
    std::vector<DriveMount> mounts;
    std::string keymap;  // the bytes the cursor and function keys send (shell/keymap.h)
    // The three modes at start, 0/1 like the run flags.
    int capswitch = 1;
    int suspend = 1;
    int autodate = 1;
    // The debugger and the guest's clock.
    bool debug = false;        // stopped at the first instruction
    std::string debug_script;  // commands run whenever the guest stops
    std::string debug_log;     // "": standard error
    double speed_mhz = 0;      // 0: as fast as the host goes
    std::string symbols;       // --symbols FILE: a listing, debug info or NAME VALUE lines
    std::string profile;       // --profile FILE
    std::string coverage;      // --coverage FILE
    bool history = false;      // the debugger keeps the machine's past from the start
    std::string record;        // the run's inputs and hashes written here
    std::string replay;        // a recorded run given again and checked
    // The editor's debug adapter: on standard input and output (a launch), or on a port of
    // 127.0.0.1 that an editor attaches to (-1: none; 0: any free port, named on standard error).
    bool dap = false;
    int dap_port = -1;
};

// Parses argv into options. Returns -1 when the program is to run; otherwise the status to exit
// with: 0 after --help or --version (printed on standard output), EXIT_BAD_START after a bad
// command line (one line on standard error names the option).
int parse_options(int argc, char** argv, Options& options);

// The help text, as --help prints it.
std::string options_help(const Options& options);

// Carries out the options that shape the run: the directory, the image and printer names, the
// three modes, the drives to mount, the transcript and the debugger. Returns 0, or EXIT_BAD_START after saying
// why on standard error. The options must outlive the run (the names are used in place).
int start_options(const Options& options);

// The directory `vorn --demo` runs in: $XDG_DATA_HOME/vorn/demo, else ~/.local/share/vorn/demo.
std::string demo_directory();

// The front end `name` (vorn or vorn-fltk) in this program's own directory.
std::string front_end_path(const char* name);
// Replaces this process with the front end `name` (vorn or vorn-fltk) from this program's own
// directory, handing it the same arguments. Returns only when that fails (errno says why).
void exec_front_end(const char* name, char** argv);

// Ends what start_options began and the run leaves open: the transcript's last line is written.
void finish_options();

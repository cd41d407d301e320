// Saved states: the whole machine frozen into one file and resumed later, exactly where it stood.
//
// A state holds the registers, all 64 KiB of guest memory and its tags, the terminal (cells,
// cursor, attribute, escape state), the console (latch, pending type-ahead, the lazy-refresh
// poll count), the modes, the control-word matchers, the current drive, each drive's file name
// (and, for a drive with unsaved changes, its whole image) and the printer's name. Nothing of the
// host is in it: the printer and the drives' files are opened again on loading.
//
// The file: "VORNSTAT", a format version, the vorn version, then sections (a four-letter tag and
// a length each) and a 64-bit checksum over everything before it. Loading checks the whole file
// before it changes anything, so a refused file leaves the machine as it was. Writing goes to a
// temporary beside the file ("NAME.partial", made new, never through a link; a leftover one
// is removed at the next save or load), synced, then renamed over it: never a half-written state.
#pragma once

#include <string>
#include <vector>

constexpr unsigned STATE_FORMAT_VERSION = 1;

// Writes the machine's state to `path`. Empty on success, else why not (one line).
std::string save_state(const char* path);

// Replaces the machine's state with the one in `path` (the guest must be booted). Empty on
// success, else why the file was refused, with the machine unchanged (also while a drive has
// unsaved changes). A drive whose file has changed or gone since the save, or that names a file
// outside the guest's directory the user did not name, is left empty, with one line on the screen
// saying so; its frozen changes go on into every later save (into a recovery copy, named, once
// the drive holds another image). A file that holds exactly the state's changes is taken: the
// run that saved went on and wrote them back. Every field is range-checked before anything
// changes, and a printer outside those places is not used.
std::string load_state(const char* path);
// Whether a loaded state's notes (a drive left empty, a printer not used) are also printed on the
// guest's screen, the window's place for them. The terminal shows them on its own status line
// instead, so the restored screen and its cursor stay as they were saved.
extern bool state_notes_on_screen;

// The window was closed with a state to save: freezes the machine into `path`. On success each
// drive is released without being written back (its changes are in the state) and the report
// says so; true. On failure nothing is released (the caller writes the drives back as usual).
bool freeze_into_state(const char* path);

// The files of the command line. `save` (may be empty) is frozen into on a close and written by
// save_state_now; `load` (may be empty) is read and checked now, before the boot, and resumed
// once the guest has booted; `default_save` is where save_state_now writes without `save` (the
// start directory's DEFAULT_STATE_FILE, absolute); `named` are the files the user named (drives,
// printer), which a state may use besides those of the guest's directory. Returns why `load`
// cannot be loaded (the run must not start), else empty; sets the shell's hooks.
struct StateFiles {
    std::string save, load, default_save;
    std::vector<std::string> named;
};
std::string use_state_files(const StateFiles& files);

// The menu's Save State: writes the state now, while the guest runs on, to state_save_path().
// Returns the line to show, which names the file in full.
constexpr char DEFAULT_STATE_FILE[] = "vorn.state";
constexpr int CMD_SAVE_STATE = 40101;  // the front ends' own menu command for it
std::string save_state_now();
// Where a Save State goes: the --save-state file, else DEFAULT_STATE_FILE in the directory the
// program was started in, so that "--load-state vorn.state" given there finds it. Absolute once
// the options have been carried out; a window's dialog offers it as the name to save under.
std::string state_save_path();

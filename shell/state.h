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
// temporary beside the file, synced, then renamed over it: never a half-written state.
#pragma once

#include <string>

constexpr unsigned STATE_FORMAT_VERSION = 1;

// Writes the machine's state to `path`. Empty on success, else why not (one line).
std::string save_state(const char* path);

// Replaces the machine's state with the one in `path` (the guest must be booted). Empty on
// success, else why the file was refused, with the machine unchanged (also while a drive has
// unsaved changes). A drive whose file has changed or gone since the save is left empty, with one
// line on the screen saying so.
std::string load_state(const char* path);

// The window was closed with a state to save: freezes the machine into `path`. On success each
// drive is released without being written back (its changes are in the state) and the report
// says so; true. On failure nothing is released (the caller writes the drives back as usual).
bool freeze_into_state(const char* path);

// The files named on the command line: `save` (may be empty) for a close and for
// save_state_now, `load` (may be empty) resumed once the guest has booted. Sets the shell's hooks.
void use_state_files(const std::string& save, const std::string& load);

// The menu's Save State: writes the state now, while the guest runs on, to the --save-state file
// or else DEFAULT_STATE_FILE in the current directory. Returns the line to show.
constexpr char DEFAULT_STATE_FILE[] = "vorn.state";
constexpr int CMD_SAVE_STATE = 40101;  // the front ends' own menu command for it
std::string save_state_now();
// The file save_state_now writes: the --save-state file, else DEFAULT_STATE_FILE.
std::string state_save_path();

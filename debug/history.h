// The machine's past, for going back in the debugger and for recording and replaying runs.
//
// Time is the count of guest instructions run while the history is kept. The history holds a
// snapshot of the whole machine every SNAPSHOT_EVERY instructions (registers, memory, terminal,
// console, modes, the drives' bookkeeping) and, between snapshots, everything that came from
// outside with the count it came at: keys, menu commands, the date; the sectors written (before
// and after, so an image can be wound either way) and the bytes printed. Any past count is then
// reached by putting back the snapshot before it and running the guest on to it, which gives the
// same machine because the guest is deterministic once its inputs arrive where they did.
//
// The furthest count reached is the frontier. Below it the inputs come from the history and the
// front ends hold theirs back (inputs_held); the printer does not get its bytes a second time.
// A change made in the past (a poke, a menu command, a key) drops what lay beyond it.
//
// Nothing here runs per instruction on the plain path: the history is fed by the debugger's loop
// and by the services' observer (services.h), both only while it is kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "services/services.h"

// The guest instructions run while the debugger counted (debugger.cpp).
extern uint64_t debug_instructions;

constexpr uint64_t SNAPSHOT_EVERY = 1 << 20;
// How far back the history reaches at least: older snapshots go once a newer one covers this.
constexpr uint64_t HISTORY_WINDOW = 12 * SNAPSHOT_EVERY;

bool history_kept();
// Starts keeping the history with a snapshot of the machine as it is now (the guest booted), or
// drops it.
void history_start();
void history_stop();

uint64_t history_oldest();    // the earliest count that can be reached
uint64_t history_frontier();  // the furthest count reached so far
bool history_in_past();       // debug_instructions < frontier

// The next count at which history_reached must be called (UINT64_MAX: none); the debugger's loop
// calls it before running the instruction at that count. Kept up to date by every call here and
// by the observer (a mount makes it due at once).
extern uint64_t history_due_at;
// At debug_instructions: the logged inputs of this count put in again (in the past), a snapshot
// taken when one is due, a deferred restart after a mount done.
void history_reached();
// The guest stopped at debug_instructions: the logged inputs of this count put in, as they
// were when it first stood here.
void history_catch_up();
// After the loop ran on: moves the frontier, lets the front ends' inputs through at it.
void history_ran();

// Puts back the latest snapshot at or before `count` (count >= history_oldest()): the machine,
// debug_instructions and the drives' images. The caller runs the guest on from there.
void history_restore(uint64_t count);
// The counts of the snapshots from the latest at or before `count` back to the oldest.
std::vector<uint64_t> history_snapshots_before(uint64_t count);

// The machine was changed at debug_instructions from outside its inputs (the debugger's set,
// poke, fill, load, reset): what lay beyond is dropped and a snapshot holds the change.
void history_changed_here();

// About the memory the history holds, for the `history` command.
std::string history_summary();

// ---- hashes of the machine, for recordings ----

// The parts of the machine a recording compares, each hashed on its own so that a difference
// can be named.
struct MachineHash {
    uint16_t pc, d, x, y, u, s, dp;
    uint8_t cc;
    uint32_t memory[16];  // 4 KiB each
    uint32_t terminal, console, modes;
    uint32_t drives[4];
    uint32_t printer;
};
MachineHash machine_hash();
std::string hash_line(const MachineHash& h);
// Reads hash_line's text; false when it is not one.
bool parse_hash_line(const std::string& text, MachineHash& h);
// What differs between the recorded hash and this one, in words ("" when nothing).
std::string hash_difference(const MachineHash& recorded, const MachineHash& now);

// ---- recording and replaying ----

constexpr uint64_t CHECKPOINT_EVERY = 1000000;

// --record FILE: every input from now on is written with its count, and a hash every
// `every` instructions. Empty on success, else why not.
std::string record_start(const std::string& path, uint64_t every = CHECKPOINT_EVERY);
// --replay FILE: the recording's inputs are given to the guest at their counts and its hashes
// compared. Empty on success, else why the file was refused.
std::string replay_start(const std::string& path);
// Writes what is left and the end line; called when the run ends.
void recording_finish();
bool replaying();
bool recording();  // --record's file is being written
// Set when the replay found a difference or reached its end; the debugger stops or ends then.
struct ReplayOutcome {
    bool differs = false, ended = false;
    std::string text;
};
ReplayOutcome replay_outcome();
// The run is ending while the replay has not reached its end: compared with the recording's
// last hash (empty text when the replay had ended already).
ReplayOutcome replay_finish();

// The profiler and coverage: what the guest spent its cycles on, and which addresses it ran, read
// and wrote.
//
// Both live on the debugger's stepping loop, never on the plain path: arming either arms the
// debugger (debug_armed), which then calls profile_step after each instruction with the cycles the
// cycle table gives it, and coverage sees every access because the debugger routes all of memory
// to its observer while coverage is on (slow, and only then). Off, nothing here runs.
//
// The profile is kept per call: a JSR, BSR, LBSR, SWI, SWI2 or SWI3 opens a frame named after the
// address it went to (its symbol where one is known), and the frame closes once S rises above the
// return address the call pushed (the RTS, RTI or PULS PC that leaves it, or a stack reset). A
// frame's exclusive cycles are those of its own instructions, the return included; the call
// instruction is its caller's. The frames form a tree of call paths, written as collapsed stacks
// ("MAIN;DOLINE;GETHEX 1234", one line a path) for flame-graph tools.
//
// The coverage map (coverage_map_text) is the file vorn-dis reads to tell code from data:
//   vorn coverage map 1
//   CD00-CD02 xo
//   BC00 rw
// a line per run of addresses with the same marks, ascending, unmarked addresses left out: x an
// instruction started there, o a later byte of an executed instruction, r read as data, w written.
#pragma once

#include <cstdint>
#include <string>

namespace vasm {
struct DebugInfo;
}

// Whether an instruction is a call (JSR, BSR, LBSR, SWI, SWI2, SWI3): its first two bytes.
bool instruction_calls(const uint8_t* bytes);

extern bool profiling;
extern bool covering;

// Starts a fresh profile from where the guest stands; stops it (the figures stay for the report).
void profile_start();
void profile_stop();
void profile_clear();
// A new run of the same program (the test runner's next case): the open frames close and a new
// root opens where the guest stands; the figures so far stay.
void profile_new_root();
// Goes on counting after a profile_stop, from a new root where the guest stands.
void profile_resume();
// The debugger's call command: a frame for the routine at `address`, as a JSR would open it.
void profile_enter(uint16_t address, uint16_t return_at);
// After each instruction run under the debugger: the instruction's first bytes (3) and its cycles.
void profile_step(const uint8_t* bytes, int cycles);
// The per-symbol table, sorted by inclusive cycles; the collapsed stacks, sorted by path.
std::string profile_report();
std::string profile_folded();
// A profile as text that profile_merge adds into this one (for runs made in other processes).
std::string profile_dump();
bool profile_merge(const std::string& dump);

// The marks of the coverage map.
constexpr uint8_t COVER_EXECUTED = 1, COVER_OPERAND = 2, COVER_READ = 4, COVER_WRITTEN = 8;
void coverage_start();
void coverage_stop();
void coverage_clear();
// Before each instruction: where it starts, how long it is (its bytes are fetches, not reads),
// whether it is a call (the next instruction is then a routine's entry, counted for lcov) and
// whether it counts (false: it runs again after going back, and was counted the first time).
void coverage_instruction(uint16_t pc, int length, bool call, bool count);
// The debugger's call command: the routine at `address` is entered as a JSR would enter it.
void coverage_enter(uint16_t address);
// Every guest access while covering, from the debugger's observer.
void coverage_access(uint16_t address, bool write);
uint8_t coverage_marks(uint16_t address);
std::string coverage_map_text();
bool coverage_merge_map(const std::string& text);
// lcov tracefile records: a line of a source counts as hit when an instruction made from it ran;
// a routine (a label a JSR, BSR or LBSR names, or one a call reached) is a function with its calls.
// The program's bytes are read from the guest's memory.
std::string coverage_lcov(const vasm::DebugInfo& info);
// The sources coverage_lcov is written against: an assembly the test runner made, or a debug-info
// file the debugger read; null when none is known.
extern const vasm::DebugInfo* coverage_sources;

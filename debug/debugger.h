// The debugger: it stands outside the guest, stops it between two instructions, shows and
// changes its state, and changes nothing unless asked.
//
// A front end hands it a line of text (debug_command) and shows the text it returns; the
// terminal draws it on its debugger screen, the window in panes, a script writes it to a log.
// While nothing is armed (no breakpoint, watchpoint, catch, trace, speed limit or stop) the shell
// calls run_slice exactly as it would without a debugger; while something is, it calls
// debug_run_slice, a stepping loop that checks between instructions. Watchpoints see accesses
// through the tag map: a watched address is routed out of line (mem_route) to the port observer.
// Portable: no window-system header, no host call but standard C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True while the shell must run the guest through debug_run_slice. Read once per slice.
extern bool debug_armed;

struct DebugSettings {
    bool stop_at_start = false;  // --debug
    std::string script;          // --debug-script FILE: commands run whenever the guest stops
    std::string log;             // --debug-log FILE: commands and their output; "" for stderr
    double speed_mhz = 0;        // --speed MHZ; 0 runs as fast as the host goes
    std::string symbols;         // --symbols FILE: names, and source lines from debug info
    std::string profile;         // --profile FILE: the profile from the start, written at the end
    std::string coverage;        // --coverage FILE: the coverage from the start, likewise
    bool history = false;        // --history: the machine's past kept from the start
    std::string record;          // --record FILE: the run's inputs and hashes
    std::string replay;          // --replay FILE: a recorded run again, checked
};

// Takes the command line's settings before the guest boots; false, with a one-line message in
// `error`, when a file cannot be opened or the speed is out of range.
bool debug_configure(const DebugSettings& settings, std::string& error);
// The shell calls it once the guest has booted: the stop at the first instruction, if asked.
void debug_guest_booted();

// Set by a front end that can take commands at a stop (terminal, window). Without one, a stop
// that the script does not answer lets the guest go on.
extern bool debug_interactive;
// Called when the guest has stopped, for an interactive front end to show the debugger.
extern void (*debug_on_stop)();
// Takes the log when no --debug-log file is named; unset, it goes to standard error. The
// terminal front end holds it back, as standard error is the screen it draws on.
extern void (*debug_log_fallback)(const std::string& text);

bool debug_stopped();
// Stop before the next instruction (the menu key's g, the Debug menu's Break). Between slices.
void debug_break();
// Runs one command line and returns its output (several lines, each ending in '\n').
std::string debug_command(const std::string& line);
// Runs up to SLICE_INSTRUCTIONS instructions, checking between them; returns early at a stop,
// at an exit request or when the speed limit says the guest is ahead of time.
void debug_run_slice();
// After debug_run_slice: milliseconds until the speed limit lets the guest run again (0: now).
int debug_pace_wait_ms();

// For the front ends' panes.
std::string debug_registers_text();  // "PC=CD17 A=48 B=00 X=... CC=.F.I.Z.."
struct DisassemblyLine {
    uint16_t address;
    std::string text;  // address, bytes, mnemonic and operand, as the trace shows them
    bool is_pc, has_breakpoint;
    bool is_data = false;  // bytes before the first instruction start found, three a line
};
std::vector<DisassemblyLine> debug_disassembly(uint16_t around, int before, int after);
std::string debug_stop_reason();  // why the guest last stopped, one line
// A value as the commands read one: hex ($ and 0x allowed), #decimal or a known symbol, up to
// `most`; -1 when it is none of them (the editor's adapter reads addresses the same way).
long debug_parse_value(const std::string& text, long most = 0xFFFF);
std::vector<std::string> debug_breakpoint_list();
double debug_speed_mhz();
// The speed limit of --speed, changed while the guest runs (0: as fast as the host goes); false,
// and nothing changed, outside 0-10000 MHz.
bool debug_set_speed(double mhz);
uint64_t debug_cycles();  // guest cycles counted while armed

// The number forms the commands take (hex, #decimal, $hex, 0x hex, a known symbol); -1 when the
// text is none of them or the value is above `most`.
long debug_parse_number(const std::string& text, long most = 0xFFFF);
// Stops the guest once debug_cycles() reaches `cycle` (a time-out in guest cycles, so the result
// never depends on the host); UINT64_MAX: never. The stop's reason starts "Time-out".
void debug_stop_at_cycle(uint64_t cycle);
// At the end of a run: writes the --profile and --coverage files; empty, or lines saying what
// could not be written.
std::string debug_finish();
// Going back, while the history is kept (history on; --history, --debug, --debug-script,
// --record and --replay keep it from the start). The guest must be stopped; each returns what the command
// shows: the reason, the registers and the instruction at PC, or "Error: ..." on a refusal.
// Going forward again afterwards gives the machine it would have had without going back.
bool debug_history_kept();
std::string debug_back(uint64_t n);           // back [N]
std::string debug_reverse_next();             // rnext
std::string debug_reverse_finish();           // rfinish
std::string debug_reverse_continue();         // rcontinue
std::string debug_last_write(uint16_t address);  // last-write ADDR
// Guest instructions run since the debugger began counting: the history's clock.
uint64_t debug_instruction_count();
// The run's loop is over (the shell calls it before the guest shuts down): a recording gets its
// last hash and its end.
void debug_run_ending();

// Hands the shell's loop to the debugger (shell/shell.h's slice_debugger).
void debug_attach_to_shell();

// Tests: forget every breakpoint, watch, catch, trace, history and setting.
void debug_reset();

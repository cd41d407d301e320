// The debugger's state, its stepping loop and its command language.
#include "debug/debugger.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "asm/debug_info.h"
#include "cpu/handlers.h"
#include "cpu/machine.h"
#include "cpu/opcodes.h"
#include "debug/disassembly.h"
#include "debug/profile.h"
#include "debug/history.h"
#include "debug/trace.h"
#include "host/host.h"
#include "services/services.h"
#include "shell/shell.h"
#include "terminal/terminal.h"

// Derived by update_armed from the rest of the state, so code that changes a point, the mode, the
// trace or the speed has to call it afterwards.
bool debug_armed = false;
// The clock that going back is measured by: a place in the past is a value of this count, and
// running again from a snapshot brings it up to that value.
uint64_t debug_instructions = 0;
static bool keep_history = false;  // from the start: --history, --debug, --debug-script, --record, --replay
bool debug_interactive = false;
void (*debug_on_stop)() = nullptr;
// Receives log text when no log file is open; with neither, the text goes to standard error.
void (*debug_log_fallback)(const std::string&) = nullptr;

namespace {

// Thrown from any depth of a command. debug_command and the functions that go back turn it into a
// line starting "Error: ", and debug_configure into its own error text.
struct CommandError {
    std::string message;
};

// ---- what is set ----

enum class Register { A, B, D, X, Y, U, S, PC, DP, CC };
struct RegisterName {
    const char* name;
    Register reg;
};
constexpr RegisterName register_names[] = {
    {"A", Register::A}, {"B", Register::B}, {"D", Register::D},   {"X", Register::X},   {"Y", Register::Y},
    {"U", Register::U}, {"S", Register::S}, {"PC", Register::PC}, {"DP", Register::DP}, {"CC", Register::CC},
};

unsigned register_value(Register r) {
    switch (r) {
    case Register::A: return cpu_regs.A;
    case Register::B: return cpu_regs.B;
    case Register::D: return cpu_regs.D;
    case Register::X: return cpu_regs.X;
    case Register::Y: return cpu_regs.Y;
    case Register::U: return cpu_regs.U;
    case Register::S: return cpu_regs.S;
    case Register::PC: return cpu_regs.PC;
    // The direct page is kept as the address it starts at, so dp_base 2000 is shown as DP=20; the
    // set command shifts the other way.
    case Register::DP: return cpu_regs.dp_base >> 8;
    case Register::CC: return cpu_regs.CC;
    }
    return 0;
}

bool is_byte_register(Register r) {
    return r == Register::A || r == Register::B || r == Register::DP || r == Register::CC;
}

// One side of a comparison: a register, a memory byte or a number.
struct Operand {
    enum Kind { number, reg, byte } kind = number;
    unsigned value = 0;
    Register reg_name = Register::A;
    // Evaluated afresh at each test, so a condition sees the registers and memory of the moment
    // the breakpoint is reached, not those of the moment it was set.
    unsigned eval() const {
        switch (kind) {
        case reg: return register_value(reg_name);
        case byte: return mem_direct_read(static_cast<uint16_t>(value));
        default: return value;
        }
    }
};
enum class Compare { eq, ne, lt, gt, le, ge };
struct Term {
    Operand left, right;
    Compare op;
    bool holds() const {
        // Both sides are unsigned: a byte FF counts as 255, so A<0 can never hold and A>7F is true
        // for it.
        unsigned l = left.eval(), r = right.eval();
        switch (op) {
        case Compare::eq: return l == r;
        case Compare::ne: return l != r;
        case Compare::lt: return l < r;
        case Compare::gt: return l > r;
        case Compare::le: return l <= r;
        case Compare::ge: return l >= r;
        }
        return false;
    }
};
// Terms joined by && in each group, groups by ||; no groups: always.
using Condition = std::vector<std::vector<Term>>;
// A==1&&B==2||X>C000 is held as two groups, {A==1, B==2} and {X>C000}; one group whose terms all
// hold is enough.
bool holds(const Condition& c) {
    if (c.empty()) return true;
    for (const auto& group : c)
        if (std::all_of(group.begin(), group.end(), [](const Term& t) { return t.holds(); })) return true;
    return false;
}

enum class PointKind { breakpoint, watch, catch_swi, catch_port };
struct Point {
    int id = 0;
    PointKind kind = PointKind::breakpoint;
    // Both ends are included. They are equal for a breakpoint, a port catch and a watch on one
    // byte, and unused by catch swi.
    uint16_t first = 0, last = 0;
    bool on_read = false, on_write = false;
    Condition condition;
    std::string condition_text;
};

// The list is what the user set; stop_flags, watch_flags, catch_swi and the memory routing are
// derived from it, so a change here must be followed by rebuild_flags.
std::vector<Point> points;
// Starts at 1, which lets break_reason use 0 for "none found". A deleted number is not given out
// again before debug_reset.
int next_point_id = 1;

// STOP_BREAK follows the list of points and is rebuilt from it. STOP_TARGET is the temporary mark
// of next and until, and is wiped at the next stop.
constexpr uint8_t STOP_BREAK = 1, STOP_TARGET = 2;
// One byte per address, so the stepping loop looks at a single entry before each instruction and
// walks the list of points just where something is set.
uint8_t stop_flags[EMU_MEM_SIZE];
constexpr uint8_t WATCH_READ = 1, WATCH_WRITE = 2;
uint8_t watch_flags[EMU_MEM_SIZE];
bool catch_swi = false;

// ---- how the guest runs ----

enum class Mode { free, steps, next, finish, until };
// How far a resumed guest may go. stop_here puts it back to free, so a step, next, finish or until
// that is interrupted by a breakpoint is over.
Mode mode = Mode::free;
uint64_t steps_left = 0;
uint16_t target_stack = 0;  // next: the S of the call; finish: the S the routine started with
bool stopped = false;
bool skip_first_check = false;  // resuming at a stop: the instruction there runs unchecked
std::string stop_reason;
// Kept between calls: a slice cut short by a stop or by the pace carries on with what is left of
// it, so the slices keep their length in instructions.
int slice_left = SLICE_INSTRUCTIONS;

// The difference of the two is what the cycles command gives as spent since the last stop; resume
// sets the second to the first.
uint64_t cycles_total = 0, cycles_at_stop = 0;


// Field by field: a copy of the whole register file would load across the narrow stores the
// instruction just made, which the host cannot forward (it halved the armed rate).
struct HistoryEntry {
    uint16_t pc, d, x, y, u, s, dp_base;
    uint8_t cc, cycles;
    void take(uint16_t at, int n) {
        // The address is passed in because PC has already moved on when the entry is taken. The
        // other registers are stored as the instruction left them.
        pc = at, d = cpu_regs.D, x = cpu_regs.X, y = cpu_regs.Y, u = cpu_regs.U, s = cpu_regs.S;
        dp_base = cpu_regs.dp_base, cc = cpu_regs.CC, cycles = static_cast<uint8_t>(n);
    }
    CpuRegs after() const {
        CpuRegs r{};
        r.D = d, r.X = x, r.Y = y, r.U = u, r.S = s, r.PC = 0, r.dp_base = dp_base, r.CC = cc;
        return r;
    }
};
// The size of a ring. history_count keeps growing and the slot is the count modulo 4096: after
// 5000 instructions the next goes into slot 904, over the oldest one.
constexpr size_t HISTORY_SIZE = 4096;
constexpr size_t MAX_SCRIPT_BYTES = 1u << 20;  // a debugger script is typed by hand
constexpr size_t MAX_SYMBOLS_BYTES = 16u << 20;  // a listing of a whole 64 KiB is far less
// Allocated by update_armed the first time anything is armed. run_checked writes to it without a
// test, so the loop must not run before that.
std::unique_ptr<HistoryEntry[]> history;
uint64_t history_count = 0;

// The trace: lines gathered and written a block at a time.
FILE* trace_file = nullptr;
std::string trace_name;
constexpr size_t TRACE_BUFFER = 1 << 16;
std::unique_ptr<char[]> trace_buffer;
size_t trace_used = 0;

void trace_flush() {
    if (trace_file && trace_used) std::fwrite(trace_buffer.get(), 1, trace_used, trace_file);
    trace_used = 0;
}

// The speed limit: cycles allowed so far from the time the pace started.
double speed_hz = 0;
using Clock = std::chrono::steady_clock;
Clock::time_point pace_start;
uint64_t pace_start_cycles = 0;
// The cycle count at which run_checked hands control back for the speed limit; UINT64_MAX means no
// limit.
uint64_t pace_limit = UINT64_MAX;
// Milliseconds the guest is ahead of its speed, for debug_pace_wait_ms; 0 when it may run at once.
int pace_wait = 0;
// debug_stop_at_cycle: the count at which the guest stops, for a time-out in guest cycles.
uint64_t cycle_stop = UINT64_MAX;
// --profile and --coverage: written by debug_finish.
std::string profile_path, coverage_path;

// The watch that fired during the instruction just run.
struct WatchHit {
    // One access per instruction is kept, the first that matches. It stays set until the loop
    // clears it, and meanwhile note_access ignores further ones.
    bool hit = false;
    int id;
    bool is_catch, write, port;
    uint16_t address;
    uint8_t before, after;
} watch_hit;

// ---- script and log ----

std::vector<std::string> script_lines;
// The next line to run. It lives outside run_script because the script is taken up again from here
// at each later stop.
size_t script_next = 0;
// in_script is true while a script line is being carried out; stop_here uses it to keep a stop
// inside a command from starting the script a second time.
bool in_script = false, script_given = false;
FILE* log_file = nullptr;
bool log_given = false;

void log_text(const std::string& text) {
    if (!log_file && debug_log_fallback) return debug_log_fallback(text);
    FILE* f = log_file ? log_file : stderr;
    std::fputs(text.c_str(), f);
    // Flushed each time, so the log is complete up to the last message even if the process ends
    // abruptly.
    std::fflush(f);
}

// `digits` is the least width, not a limit: hex(0x1F, 4) gives 001F, while hex(0x10000, 1) gives
// 10000.
std::string hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// ---- arming ----

uint8_t observed_read(uint16_t address);
void observed_write(uint16_t address, uint8_t value);
const PortObserver observer = {observed_read, observed_write};
// The observer that was installed before ours. Port accesses are passed on to it, and update_armed
// puts it back when the last watch or port catch goes and coverage is off.
const PortObserver* outer_observer = nullptr;

// Works out everything that depends on whether something is being watched: the port observer,
// catch_swi and debug_armed. It may be called any number of times, since the observer is swapped
// just when its state has to change.
void update_armed() {
    bool watching = covering || std::any_of(points.begin(), points.end(), [](const Point& p) {
        return p.kind == PointKind::watch || p.kind == PointKind::catch_port;
    });
    // An observer already there (a test's recorder) still sees every real port access.
    if (watching && port_observer != &observer) outer_observer = port_observer, port_observer = &observer;
    if (!watching && port_observer == &observer) port_observer = outer_observer, outer_observer = nullptr;
    catch_swi = std::any_of(points.begin(), points.end(), [](const Point& p) { return p.kind == PointKind::catch_swi; });
    debug_armed = stopped || mode != Mode::free || !points.empty() || trace_file || speed_hz > 0 || profiling ||
                  covering || cycle_stop != UINT64_MAX ||
                  history_kept();
    // The ring must exist before the checked loop can run, and this is the one place that
    // allocates it; it is then kept until debug_reset, even while nothing is armed.
    if (debug_armed && !history) history = std::make_unique<HistoryEntry[]>(HISTORY_SIZE);
}

// Rebuilds the per-address flags and routing from the list.
void rebuild_flags() {
    for (uint32_t a = 0; a < EMU_MEM_SIZE; ++a) {
        // Just the breakpoint bit goes: the target of a next or until under way survives when a
        // point is added or deleted in the meantime.
        stop_flags[a] &= ~STOP_BREAK;
        // Coverage sees every access: all of memory goes through the observer while it is on.
        if (guest_memory_present()) mem_route(static_cast<uint16_t>(a), covering);
        watch_flags[a] = 0;
    }
    for (const Point& p : points) {
        if (p.kind == PointKind::breakpoint) stop_flags[p.first] |= STOP_BREAK;
        if (p.kind != PointKind::watch && p.kind != PointKind::catch_port) continue;
        // The counter is wider than an address on purpose. With a range ending at FFFF, a 16-bit
        // one would wrap to 0000 and the loop would not end.
        for (uint32_t a = p.first; a <= p.last; ++a) {
            // Flags are joined, so overlapping watches add up: r on 2000-20FF and w on 2080 leave
            // both bits at 2080.
            watch_flags[a] |= (p.on_read ? WATCH_READ : 0) | (p.on_write ? WATCH_WRITE : 0);
            if (guest_memory_present()) mem_route(static_cast<uint16_t>(a), true);
        }
    }
    update_armed();
}

void note_access(uint16_t address, bool write, uint8_t before, uint8_t after) {
    // The flags turn away most accesses without a walk through the list. Once a hit is kept, later
    // accesses of the same instruction are ignored, so a 16-bit store across two watched bytes is
    // reported for the first.
    if (watch_hit.hit || !(watch_flags[address] & (write ? WATCH_WRITE : WATCH_READ))) return;
    // The flags tell that some point matches but not which one, so the list is searched; with
    // overlapping points, the one set earliest is reported.
    for (const Point& p : points) {
        if ((p.kind != PointKind::watch && p.kind != PointKind::catch_port) || address < p.first || address > p.last) continue;
        if (write ? !p.on_write : !p.on_read) continue;
        watch_hit = {true, p.id, p.kind == PointKind::catch_port, write, !mem_routed(address), address, before, after};
        return;
    }
}

uint8_t observed_read(uint16_t address) {
    // Being observed does not make an address a port: memory under a watch or coverage is routed
    // here too and gives its own byte. A real port goes to the observer that was there before, or
    // else to the port itself.
    uint8_t value = mem_routed(address) ? mem_routed_byte(address)
                  : outer_observer        ? outer_observer->read(address)
                                          : port_read(address);
    if (covering) coverage_access(address, false);
    note_access(address, false, value, value);
    return value;
}

void observed_write(uint16_t address, uint8_t value) {
    if (covering) coverage_access(address, true);
    if (!mem_routed(address)) {
        if (outer_observer) outer_observer->write(address, value);
        else port_write(address, value);
        // A port has no earlier content to compare with, so the value written is passed as both
        // before and after.
        note_access(address, true, value, value);
        return;
    }
    uint8_t& byte = mem_routed_byte(address);
    uint8_t before = byte;
    // Other kinds of memory keep their byte, as the guest expects. The access is still noted, and
    // its report then shows the same value on both sides of the arrow.
    if (mem_routed_tag(address) == TAG_RAM) byte = value;
    note_access(address, true, before, byte);
}

// ---- stopping ----

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string current_line() { return "=> " + trimmed(instruction_column(cpu_regs.PC)) + "\n"; }

// Declared ahead because the two call each other: a stop runs the script, and a script command can
// run the guest to another stop.
void run_script();

// The one way into the stopped state for a running guest. It ends the current mode, reports, and
// then asks the script and after it the front end what to do, so on return the guest may already
// have been resumed; callers have to look at `stopped`.
void stop_here(const std::string& reason) {
    history_catch_up();
    stopped = true;
    mode = Mode::free;
    // Targets are cleared over the whole of memory, since next and until do not record where they
    // put theirs. One left behind would stop a later next or until at the wrong place.
    for (uint32_t a = 0; a < EMU_MEM_SIZE; ++a) stop_flags[a] &= ~STOP_TARGET;
    stop_reason = reason;
    // Written out now, so that a trace file read while the guest is stopped holds the lines up to
    // this stop.
    trace_flush();
    update_armed();
    // An interactive front end shows the stop itself; a log the user named gets it too.
    if (in_script || !debug_interactive || log_given)
        log_text(reason + "\n" + debug_registers_text() + "\n" + current_line());
    // The script is already being run further up the call chain; its loop sees the guest stopped
    // and goes on to its next line.
    if (in_script) return;
    run_script();
    // A script line such as continue has set the guest going again, so the front end is not told
    // of a stop that is over.
    if (!stopped) return;
    if (debug_interactive) {
        if (debug_on_stop) debug_on_stop();
    } else {
        // Nobody to ask: the guest goes on.
        stopped = false;
        // Without this the guest would meet the same breakpoint at once and never get past it.
        skip_first_check = true;
        update_armed();
    }
}

// A stop met while an instruction is being run or checked: true while the guest stays stopped;
// false when the script let it go on, and the loop carries on where it was.
bool stop_and_ask(const std::string& reason) {
    stop_here(reason);
    if (stopped) return true;
    // resume asked for the next check to be skipped, but the caller is already past the check of
    // the instruction at hand. Left set, the flag would let a breakpoint on the following
    // instruction slip by.
    skip_first_check = false;
    return false;
}

// Marks the guest as running and returns; the instructions themselves are run later by
// debug_run_slice, or at once by run_to_stop for step. Targets and target_stack are set by the
// caller beforehand.
void resume(Mode how) {
    stopped = false;
    mode = how;
    skip_first_check = true;
    cycles_at_stop = cycles_total;
    update_armed();
}

// SWI, SWI2, SWI3 or an undefined opcode at `bytes`? Its name for the report, or nullptr.
const char* swi_like(const uint8_t* bytes) {
    const uint8_t* operand;
    const OpcodeRow* row = decode_row(bytes, &operand);
    // An opcode the table does not know counts as a software interrupt here, so catch swi also
    // stops a guest that has run into data.
    if (!row) return "an undefined opcode";
    if (row->mode == AddrMode::INH && (row->mnemonic[0] == 'S' && row->mnemonic[1] == 'W')) return row->mnemonic;
    return nullptr;
}

// RTS, RTI or PULS with PC: what leaves a routine.
bool is_return(const uint8_t* bytes) {
    // Bit 7 of the PULS operand stands for PC: 35 86 pulls A, B and PC and so returns, while 35 06
    // pulls just A and B.
    return bytes[0] == 0x39 || bytes[0] == 0x3B || (bytes[0] == 0x35 && (bytes[1] & 0x80));
}

// A breakpoint whose condition holds, or a caught SWI, before the instruction at PC: why it
// stops there, or "".
std::string break_reason(uint16_t pc, const uint8_t* bytes) {
    // Several breakpoints may share an address, each with its own condition; the earliest one
    // whose condition holds gives its number to the report.
    if (stop_flags[pc] & STOP_BREAK) {
        int id = 0;
        for (const Point& p : points)
            if (p.kind == PointKind::breakpoint && p.first == pc && holds(p.condition)) id = id ? id : p.id;
        if (id) return "Breakpoint " + std::to_string(id) + " at " + hex(pc, 4);
    }
    // Tested after the breakpoints, so a breakpoint on an SWI is reported as a breakpoint.
    if (catch_swi)
        if (const char* what = swi_like(bytes)) return "Caught " + std::string(what) + " at " + hex(pc, 4);
    return {};
}

// Whatever stops the guest before the instruction at PC: a breakpoint whose condition holds,
// the target of next or until, a caught SWI.
bool stop_before(uint16_t pc, const uint8_t* bytes) {
    // next also asks for S to be back where it was. If the routine calls itself through the same
    // JSR, the inner call returns to the same address with a lower S, say 7FFC instead of 8000,
    // and is passed over. until takes the address alone.
    if ((stop_flags[pc] & STOP_TARGET) && (mode == Mode::until || cpu_regs.S >= target_stack))
        return stop_and_ask(mode == Mode::until ? "Reached " + hex(pc, 4) : "Next: stepped over the call");
    std::string why = break_reason(pc, bytes);
    // The text is made before the stop, since the script answering it may move PC or change the
    // points.
    return !why.empty() && stop_and_ask(why);
}

// Called after the instruction has run, so the address it was fetched from is passed in; PC
// already points elsewhere.
std::string watch_report(uint16_t pc) {
    const WatchHit& h = watch_hit;
    std::string what = h.is_catch ? "Caught port " + hex(h.address, 4) + " (" + std::to_string(h.id) + ")"
                                  : "Watchpoint " + std::to_string(h.id);
    // A port has no byte to change: what went in or came out is all there is.
    std::string access = !h.write ? "read " + hex(h.address, 4) + ": " + hex(h.before, 2)
                         : h.port ? "wrote " + hex(h.address, 4) + ": " + hex(h.after, 2)
                                  : "wrote " + hex(h.address, 4) + ": " + hex(h.before, 2) + " -> " + hex(h.after, 2);
    return what + ": " + access + " by\n   " + trimmed(instruction_column(pc));
}

// Whether the long branch in `bytes` (page 0x10) is taken with these condition codes: decided by
// the condition, as the chip does, not by PC moving (a branch to the next instruction is taken).
bool long_branch_taken(const uint8_t* bytes, uint8_t cc) {
    bool c = cc & CC_C, z = cc & CC_Z, v = cc & CC_V, n = cc & CC_N;
    // The low four bits select the condition, in pairs that are each other's opposite: 10 27 comes
    // to case 7 and is taken with Z set, 10 26 to case 6 and is taken with Z clear.
    switch (bytes[1] & 0x0F) {
    case 0x0: return true;
    case 0x1: return false;
    case 0x2: return !(c || z);
    case 0x3: return c || z;
    case 0x4: return !c;
    case 0x5: return c;
    case 0x6: return !z;
    case 0x7: return z;
    case 0x8: return !v;
    case 0x9: return v;
    case 0xA: return !n;
    case 0xB: return n;
    case 0xC: return n == v;
    case 0xD: return n != v;
    case 0xE: return !z && n == v;
    default: return z || n != v;
    }
}

// One instruction run while counted; its cycles.
int step_counted(const uint8_t* bytes) {
    // `bytes` were read before the step, so an instruction that overwrites itself is still counted
    // as what ran. CC is read after it: for RTI that is the CC just pulled, whose E flag tells how
    // many registers came off the stack.
    cpu_step();
    const uint8_t* operand;
    const OpcodeRow* row = decode_row(bytes, &operand);
    // A branch leaves CC as it found it, so the condition can be judged after the step.
    int cycles = !row ? SWI_CYCLES
                      : row->cycles + variable_cycles(*row, *operand,
                                                      row->page == 0x10 && long_branch_taken(bytes, cpu_regs.CC),
                                                      cpu_regs.CC & CC_E);
    // The counts go up here and not in cpu_step, so code that calls cpu_step or run_slice directly
    // has to keep debug_instructions in step itself.
    cycles_total += static_cast<unsigned>(cycles);
    ++debug_instructions;
    return cycles;
}

bool reach_history();

// The stepping loop: up to `count` instructions, or to the end of the current slice when the
// shell runs it, checking between instructions.
void run_checked(uint64_t count, bool by_slice) {
    while (count-- > 0) {
        // Tested ahead of the fetch, so whatever the history has due at this count happens between
        // two instructions, before the next one is looked at.
        if (debug_instructions >= history_due_at) [[unlikely]] {
            if (reach_history()) return;
        }
        uint16_t pc = cpu_regs.PC;
        // Copied before the step because the checks behind it still ask what ran: whether it was a
        // call or a return, and how many cycles it took.
        uint8_t bytes[3];
        if (run_is_memory<3>(machine, pc)) std::memcpy(bytes, emu_mem + pc, 3);
        else guest_bytes(pc, bytes, 3);
        if (skip_first_check) {
            skip_first_check = false;
        } else if (stop_flags[pc] | catch_swi) {
            // Remembered to find out whether the script moved the guest while it answered the
            // stop.
            uint64_t at = debug_instructions;
            if (stop_before(pc, bytes)) return;
            // The script that answered the stop ran the guest on, went back or moved PC before
            // letting it go: carry on from where the machine is now, as a resumed guest does.
            if (debug_instructions != at || cpu_regs.PC != pc) {
                // Nothing was run in this round, so the turn the loop took from the count is given
                // back.
                ++count;
                skip_first_check = true;
                continue;
            }
        }
        // An instruction run again after going back was counted the first time it ran.
        bool count_it = true;
        // A single | joins the two flags into one test, as this line is passed for each
        // instruction.
        if (profiling | covering) [[unlikely]]
            count_it = !history_kept() || debug_instructions >= history_frontier();
        if (covering) [[unlikely]] {
            int length = 1;
            // Called for the length it stores in `length`; the text is not used. Coverage has to
            // know how many bytes from pc belong to the instruction.
            instruction_column(pc, &length);
            coverage_instruction(pc, length, instruction_calls(bytes), count_it);
        }

        int cycles = step_counted(bytes);
        // The index is taken before it goes up, so history_count is at once the number of entries
        // ever made and the place of the next one.
        history[history_count++ % HISTORY_SIZE].take(pc, cycles);
        if (profiling && count_it) [[unlikely]] profile_step(bytes, cycles);
        if (trace_file) [[unlikely]] {
            // Room for the longest line is made sure of before formatting, so a line is written
            // whole into the block and never past its end.
            if (trace_used + TRACE_LINE_MAX > TRACE_BUFFER) trace_flush();
            trace_used += format_trace_line(pc, cpu_regs, cycles, trace_buffer.get() + trace_used);
        }
        // Ends the loop by emptying the count instead of returning, so that the checks below are
        // still made for the last instruction of the slice.
        if (by_slice && --slice_left == 0) slice_left = SLICE_INSTRUCTIONS, count = 0;

        if (watch_hit.hit) [[unlikely]] {
            std::string report = watch_report(pc);
            // Cleared before the stop is handed on: a script command such as step runs this same
            // loop again and would otherwise report the old hit.
            watch_hit.hit = false;
            if (stop_and_ask(report)) return;
        }
        if (mode != Mode::free) [[unlikely]] {
            // If the script answers the stop by letting the guest go on, stop_and_ask gives false
            // and this loop continues in whatever mode the script chose.
            if (mode == Mode::steps && --steps_left == 0 && stop_and_ask("Stepped")) return;
            // A routine that takes data after its call (JSR then a text) returns past the
            // address after the call: next stops at the return that leaves it, wherever that is.
            if (mode == Mode::next && is_return(bytes) && cpu_regs.S >= target_stack &&
                stop_and_ask("Next: stepped over the call"))
                return;
            // Strictly above, where next takes equal. With S at 7FF0 when finish is given, a
            // nested call returns to 7FF0 and is passed over; the routine's own RTS brings S to
            // 7FF2 and stops.
            if (mode == Mode::finish && is_return(bytes) && cpu_regs.S > target_stack &&
                stop_and_ask("Finished: returned to " + hex(cpu_regs.PC, 4)))
                return;
        }
        if (cycles_total >= cycle_stop) [[unlikely]] {
            // Used up before asking, or a guest that is let go on would stop again after each
            // instruction.
            cycle_stop = UINT64_MAX;
            if (stop_and_ask("Time-out at cycle " + std::to_string(cycles_total))) return;
        }
        // Checked behind the step, so a call makes progress by at least one instruction even when
        // the limit is already reached.
        if (cycles_total >= pace_limit) return;
    }
}

// Runs a resumed guest to its next stop, for the commands that wait for it (step).
void run_to_stop(uint64_t most) {
    while (!stopped && most > 0) {
        uint64_t n = std::min<uint64_t>(most, SLICE_INSTRUCTIONS);
        uint64_t limit = pace_limit;
        // The pace is lifted for the time of the command. With a limit already passed, run_checked
        // would return after one instruction, while a full n is taken off `most` below.
        pace_limit = UINT64_MAX;
        // Not counted against the slice: the instructions of a step command leave slice_left as it
        // was.
        run_checked(n, false);
        pace_limit = limit;
        most -= n;
    }
}

// ---- going back ----

// While the guest runs through instructions it ran before, what they gave the host once (the
// transcript, the scrollback) is not given again; the printer is held back by the history.
struct HostOutputMuted {
    // These two are filled before the constructor's body sets the globals to null, so they hold
    // the listeners to be put back; the destructor does so on each way out, an exception included.
    void (*listener)(uint8_t, uint16_t) = term_listener;
    void (*scrolled)(const uint8_t*) = row_scrolled_off;
    HostOutputMuted() { term_listener = nullptr, row_scrolled_off = nullptr; }
    ~HostOutputMuted() { term_listener = listener, row_scrolled_off = scrolled; }
    // A copy would restore the listeners a second time, perhaps after somebody else had changed
    // them.
    HostOutputMuted(const HostOutputMuted&) = delete;
    HostOutputMuted& operator=(const HostOutputMuted&) = delete;
};

// The replay has ended (its end line ends the run as the recorded one ended) or met a
// difference: said where it is seen; the guest stops there in a front end that can take
// commands, and elsewhere the run ends.
void replay_finished(const ReplayOutcome& o) {
    host_notice(o.text.c_str());
    // A replay that ended as recorded needs no more than its message; the rest is for one that
    // went a different way.
    if (!o.differs) return;
    replay_differed = true;
    if (debug_interactive) stop_and_ask(o.text);
    else exit_request = 1;
}

// At history_due_at: true when the loop must end here (a stop or the end of a replay).
bool reach_history() {
    // history_reached may end the replay, so whether one was under way is asked first and compared
    // afterwards.
    bool was_replaying = replaying();
    history_reached();
    if (was_replaying && !replaying()) {
        replay_finished(replay_outcome());
        return stopped || exit_request || close_requested;
    }
    return false;
}

void restore(uint64_t count) {
    history_restore(count);
    // A hit noted before the jump belongs to a moment the guest is no longer at; kept, it would be
    // reported for the first instruction run from here.
    watch_hit.hit = false;
}

// Runs the guest on from a restored snapshot to `target`, nothing checked: a whole slice at a
// time where nothing is due inside it.
void rerun_to(uint64_t target) {
    HostOutputMuted muted;
    for (;;) {
        // Comes before the test for the target, so what is due exactly at the target is done too
        // before the guest is left there.
        if (debug_instructions >= history_due_at) history_reached();
        if (debug_instructions >= target) break;
        // The nearer of the target and the next due point has to be at least a whole slice away,
        // since run_slice cannot be stopped half-way; the rest is run singly.
        if (std::min(target, history_due_at) - debug_instructions >= SLICE_INSTRUCTIONS) {
            run_slice();
            debug_instructions += SLICE_INSTRUCTIONS;
        } else {
            cpu_step();
            ++debug_instructions;
        }
    }
    // The watches are still routed to the observer while the past is run again, so a hit may have
    // been noted that nobody asked for.
    watch_hit.hit = false;
    history_ran();
}

// The machine as it was at instruction `target` (at least the oldest kept).
void travel(uint64_t target) {
    // Restores, then runs forward: a count between two snapshots is reached by executing the
    // instructions from the earlier one again, so the cost depends on how far that lies before the
    // target.
    target = std::max(target, history_oldest());
    restore(target);
    rerun_to(target);
    history_count = 0;  // the recent instructions listed belong to another time now
}

// Runs from snapshot `from` to `to` one instruction at a time, calling `before(count, pc, bytes)`
// ahead of each and `after(count, pc, bytes)` behind it (a watch that fired is in watch_hit).
template <typename Before, typename After>
void scan(uint64_t from, uint64_t to, Before before, After after) {
    // Leaves the machine at `to`, not where it was; the caller has to travel to where it wants to
    // be afterwards.
    restore(from);
    HostOutputMuted muted;
    while (debug_instructions < to) {
        if (debug_instructions >= history_due_at) history_reached();
        uint16_t pc = cpu_regs.PC;
        uint8_t bytes[5];
        guest_bytes(pc, bytes, 5);
        // Both callbacks get the count before the instruction, so travelling to `count` lands in
        // front of it and to count + 1 behind it.
        uint64_t count = debug_instructions;
        before(count, pc, bytes);
        cpu_step();
        ++debug_instructions;
        after(count, pc, bytes);
        // Cleared after each instruction, so a hit seen by `after` was made by the very
        // instruction it is told about.
        watch_hit.hit = false;
    }
}

std::string arrived(const std::string& why) {
    // Going back does not pass through stop_here, so the reason that debug_stop_reason gives is
    // set here.
    stop_reason = why;
    return why + " (instruction " + std::to_string(debug_instructions) + ")\n" + debug_registers_text() + "\n" +
           current_line();
}

void need_history() {
    if (!stopped) throw CommandError{"the guest is running; break first"};
    if (!history_kept()) throw CommandError{"going back needs the history (history on), which keeps it from then on"};
}

// The latest hit before `t` found by `find` in the snapshots' spans, newest first; travels there.
// `find(from, to, t, found, why)` scans one span.
template <typename Find>
bool back_to_latest(uint64_t t, Find find, std::string& why) {
    // With snapshots at 1000, 2000 and 3000 and t at 3500, the spans are 3000 to 3500, then 2000
    // to 3000, then 1000 to 2000. The first span with a hit holds the latest one, so older ones
    // need not be run.
    uint64_t end = t;
    for (uint64_t from : history_snapshots_before(t)) {
        if (from >= t) continue;
        // UINT64_MAX stands for "nothing found". A scan runs forward, so `find` overwrites its
        // result at each hit and ends up with the last one in the span.
        uint64_t found = UINT64_MAX;
        find(from, end, t, found, why);
        if (found != UINT64_MAX) {
            travel(found);
            return true;
        }
        end = from;
    }
    return false;
}

struct Call {
    uint64_t count;
    // A JSR made with S at 8000 leaves 7FFE here. The call is taken as returned from once S is
    // above that, however the guest got there, so routines that drop their return address are
    // covered too.
    uint16_t s_after;  // S inside the routine called
};

// Scans from `from` to `t` keeping the calls not yet returned from; `popped` the call whose
// return the instruction before `t` was, if it was one.
std::vector<Call> open_calls(uint64_t from, uint64_t t, Call* popped, bool* last_returned) {
    std::vector<Call> calls;
    auto unwind = [&](Call* out) {
        // A loop, since one instruction can leave several routines at once by resetting S; `out`
        // then holds the outermost of them.
        while (!calls.empty() && cpu_regs.S > calls.back().s_after) {
            if (out) *out = calls.back();
            calls.pop_back();
        }
    };
    // Returns are noticed ahead of the next instruction, not behind the one that made them. So the
    // effect of the last instruction before t is still to be judged when the scan ends, and the
    // call it closed can be handed out as `popped`.
    scan(from, t, [&](uint64_t, uint16_t, const uint8_t*) { unwind(nullptr); },
         [&](uint64_t count, uint16_t, const uint8_t* bytes) {
             if (instruction_calls(bytes)) calls.push_back({count, cpu_regs.S});
             if (count + 1 == t) *last_returned = is_return(bytes);
         });
    popped->count = UINT64_MAX;
    // The machine stands at t now, so S is what the last instruction left; what comes off here is
    // what that instruction returned from.
    unwind(popped);
    return calls;
}

}  // namespace

std::string debug_back(uint64_t n) {
    try {
        need_history();
        uint64_t t = debug_instructions;
        // Compared before subtracting, as the counts are unsigned: at 50 with the oldest at 20, a
        // request for 100 back gives 20 and not a huge number.
        uint64_t target = n >= t - history_oldest() ? history_oldest() : t - n;
        travel(target);
        return arrived(target == t ? "Not moved: at the start of the history" : "Back " + std::to_string(t - target));
    } catch (const CommandError& e) {
        return "Error: " + e.message + "\n";
    }
}

std::string debug_reverse_continue() {
    try {
        need_history();
        std::string why;
        auto find = [](uint64_t from, uint64_t to, uint64_t t, uint64_t& found, std::string& reason) {
            scan(from, to,
                 [&](uint64_t count, uint16_t pc, const uint8_t* bytes) {
                     if (count >= t || !(stop_flags[pc] & STOP_BREAK || catch_swi)) return;
                     // A breakpoint stops in front of its instruction, so the place to go back to
                     // is the count itself. The condition is tried against the registers and
                     // memory of that moment in the past.
                     if (std::string r = break_reason(pc, bytes); !r.empty()) found = count, reason = r;
                 },
                 [&](uint64_t count, uint16_t pc, const uint8_t*) {
                     // A watch stops behind the instruction that made the access, hence count + 1.
                     // It has to lie before t, or a guest standing at a watch hit would find that
                     // same hit again and not move.
                     if (watch_hit.hit && count + 1 < t) found = count + 1, reason = watch_report(pc);
                 });
        };
        if (back_to_latest(debug_instructions, find, why)) return arrived(why);
        travel(history_oldest());
        return arrived("No breakpoint, watchpoint or catch met in the history: back at its start");
    } catch (const CommandError& e) {
        return "Error: " + e.message + "\n";
    }
}

std::string debug_reverse_finish() {
    try {
        need_history();
        uint64_t t = debug_instructions;
        std::string why;
        auto find = [](uint64_t from, uint64_t, uint64_t t, uint64_t& found, std::string& reason) {
            Call popped;
            bool returned = false;
            // Scans right up to t, not just to the end of the span: whether a call is still open
            // can be told only from all the instructions that follow it.
            std::vector<Call> calls = open_calls(from, t, &popped, &returned);
            // The last entry is the innermost call still open, and its count is that of the call
            // instruction, so the guest lands in front of it. With none open, the call was made
            // before this snapshot and an older one is tried.
            if (!calls.empty()) found = calls.back().count, reason = "Back at the call of this routine";
        };
        if (back_to_latest(t, find, why)) return arrived(why);
        travel(history_oldest());
        return arrived("The call of this routine is older than the history: back at its start");
    } catch (const CommandError& e) {
        return "Error: " + e.message + "\n";
    }
}

std::string debug_reverse_next() {
    try {
        need_history();
        uint64_t t = debug_instructions;
        if (t <= history_oldest()) return arrived("Not moved: at the start of the history");
        std::string why;
        bool plain = false;
        auto find = [&plain](uint64_t from, uint64_t, uint64_t t, uint64_t& found, std::string& reason) {
            Call popped;
            bool returned = false;
            open_calls(from, t, &popped, &returned);
            // The instruction before was no return, so one step back is the answer whatever the
            // calls are, and the newest snapshot is enough.
            if (!returned) plain = true, found = t - 1, reason = "Stepped back";
            else if (popped.count != UINT64_MAX) found = popped.count, reason = "Stepped back over the call";
        };
        if (back_to_latest(t, find, why)) return arrived(why);
        // The last instruction was a return, but no call in the history matches it, so one step
        // back is all that can be done.
        travel(t - 1);
        return arrived("Stepped back");
    } catch (const CommandError& e) {
        return "Error: " + e.message + "\n";
    }
}

std::string debug_last_write(uint16_t address) {
    try {
        need_history();
        if (emu_tag[address] == TAG_PORT && !mem_routed(address))
            throw CommandError{hex(address, 4) + " is a service port, not memory"};
        // A watch of our own on the byte, in place of the user's points while the past is run.
        std::vector<Point> theirs;
        // The user's points are set aside whole, with their numbers, and swapped back below;
        // add_point is not used, so the temporary watch takes no number.
        theirs.swap(points);
        Point p;
        p.kind = PointKind::watch;
        p.first = p.last = address;
        p.on_write = true;
        points.push_back(p);
        rebuild_flags();
        std::string why;
        auto find = [](uint64_t from, uint64_t to, uint64_t t, uint64_t& found, std::string& reason) {
            scan(from, to, [](uint64_t, uint16_t, const uint8_t*) {},
                 [&](uint64_t count, uint16_t pc, const uint8_t*) {
                     if (!watch_hit.hit || count >= t) return;
                     // The count itself, unlike in rcontinue: the guest lands in front of the
                     // instruction that writes, with the old value still in memory.
                     found = count;
                     reason = "Last write to " + hex(watch_hit.address, 4) + ": " + hex(watch_hit.before, 2) + " -> " +
                              hex(watch_hit.after, 2) + " by\n   " + trimmed(instruction_column(pc));
                 });
        };
        uint64_t t = debug_instructions;
        bool found = back_to_latest(t, find, why);
        // The search has left the machine somewhere in the past, so a guest for which nothing was
        // found is brought back to where it stood.
        if (!found) travel(t);
        points.swap(theirs);
        // The flags and routing still belong to the temporary watch until this is done, so it
        // comes before either answer is returned.
        rebuild_flags();
        if (found) return arrived(why);
        return "No write to " + hex(address, 4) + " in the history (instructions " + std::to_string(history_oldest()) +
               " to " + std::to_string(debug_instructions) + ")\n";
    } catch (const CommandError& e) {
        return "Error: " + e.message + "\n";
    }
}

namespace {

void run_script() {
    if (script_next >= script_lines.size()) return;
    in_script = true;
    // A command that sets the guest going ends the loop, and the remaining lines wait for the next
    // stop. So "break 2000", "continue", "regs" prints the registers at the breakpoint.
    while (stopped && script_next < script_lines.size()) {
        // Moved on before the line is run, as the command may itself lead to a stop and the script
        // must not take the same line again.
        const std::string& line = script_lines[script_next++];
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        log_text("> " + line.substr(start) + "\n");
        log_text(debug_command(line));
    }
    in_script = false;
}

// ---- parsing ----

// Split by hand, not with a string stream: streams would bring the C++ locale machinery into the
// browser page (about a fifth of its download).
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        if (at == line.size()) return out;
        size_t end = at;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
        out.push_back(line.substr(at, end - at));
        at = end;
    }
}

// The lines of a text read whole, each without its newline (as getline gives them).
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // The last line may lack its newline: "a\nb" and "a\nb\n" both give two lines, and an
        // empty text gives none.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string upper(std::string s) {
    // toupper is defined for the values of unsigned char, and a plain char may be negative, hence
    // the cast.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A number (hex; '#' decimal; '$' or 0x hex) or a known symbol; -1 when it is neither.
long parse_number(const std::string& text, long most = 0xFFFF) {
    if (text.empty()) return -1;
    // Names come before numbers, so a symbol called ADD wins over the hex number 0ADD; with a $ in
    // front, $ADD is read as the number unless that too is a name.
    auto symbol = debug_symbols.by_name.find(text);
    if (symbol != debug_symbols.by_name.end()) return symbol->second;
    // Hex unless marked: 10 is 16, $10 and 0x10 are 16 as well, and #10 is ten.
    int base = 16;
    size_t start = 0;
    if (text[0] == '#') base = 10, start = 1;
    else if (text[0] == '$') start = 1;
    else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
    if (start >= text.size() || text.size() - start > 8) return -1;
    char* end = nullptr;
    long value = std::strtol(text.c_str() + start, &end, base);
    // The first character must be a digit because strtol would also accept blanks or a sign there,
    // and *end must be the end of the text, so 12G is refused.
    if (*end != '\0' || value < 0 || value > most || !std::isxdigit(static_cast<unsigned char>(text[start]))) return -1;
    return value;
}

uint16_t address_of(const std::string& text) {
    long v = parse_number(text);
    if (v < 0) throw CommandError{"'" + text + "' is not an address (hex, #decimal) or a known symbol"};
    return static_cast<uint16_t>(v);
}

long count_of(const std::string& text, long most) {
    long v = parse_number(text, most);
    if (v < 0) throw CommandError{"'" + text + "' is not a count from 0 to " + hex(static_cast<unsigned>(most), 1) + " (hex, #decimal)"};
    return v;
}

uint8_t byte_of(const std::string& text) {
    long v = parse_number(text, 0xFF);
    if (v < 0) throw CommandError{"'" + text + "' is not a byte (00-FF, #0-#255)"};
    return static_cast<uint8_t>(v);
}

const RegisterName* register_named(const std::string& text) {
    std::string name = upper(text);
    for (const RegisterName& r : register_names)
        if (name == r.name) return &r;
    return nullptr;
}

Operand operand_of(const std::string& text) {
    Operand o;
    // Registers are tried first, so A, B and D in a condition are registers and not hex digits; to
    // compare with ten, write 0A, $A or #10.
    if (const RegisterName* r = register_named(text)) {
        o.kind = Operand::reg;
        o.reg_name = r->reg;
    } else if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        o.kind = Operand::byte;
        // Just the address is worked out now; the byte there is read each time the condition is
        // tested.
        o.value = address_of(text.substr(1, text.size() - 2));
    } else {
        long v = parse_number(text);
        if (v < 0) throw CommandError{"'" + text + "' is not a register, [address] or number"};
        o.value = static_cast<unsigned>(v);
    }
    return o;
}

Condition condition_of(const std::string& text) {
    Condition condition;
    std::string rest;
    for (char c : text)
        if (c != ' ' && c != '\t') rest += c;
    if (rest.empty()) throw CommandError{"'if' needs a condition such as A==#10 or [2000]!=0"};
    size_t at = 0;
    std::vector<Term> group;
    // An `at` equal to the size still goes round once: after a trailing && the term is empty,
    // which is reported as no comparison and not passed over.
    while (at <= rest.size()) {
        size_t and_at = rest.find("&&", at), or_at = rest.find("||", at);
        // For A==1&&B==2||X>C000 the ends are 4, 10 and the size. The first leaves the group open,
        // the second is an || and closes it, and the last leaves X>C000 to the push after the
        // loop.
        size_t end = std::min({and_at, or_at, rest.size()});
        std::string term = rest.substr(at, end - at);
        // The two-character signs stand first: looking for < before <= would split A<=5 into A and
        // "=5".
        static const std::pair<const char*, Compare> ops[] = {{"==", Compare::eq}, {"!=", Compare::ne},
                                                                {"<=", Compare::le}, {">=", Compare::ge},
                                                                {"<", Compare::lt},  {">", Compare::gt}};
        bool found = false;
        for (const auto& [symbol, op] : ops) {
            size_t p = term.find(symbol);
            // A sign at the very start has no left side, so it does not count as found.
            if (p == std::string::npos || p == 0) continue;
            group.push_back({operand_of(term.substr(0, p)), operand_of(term.substr(p + std::strlen(symbol))), op});
            found = true;
            break;
        }
        if (!found) throw CommandError{"'" + term + "' is not a comparison (==, !=, <, >, <=, >=)"};
        if (end == rest.size()) break;
        if (end == or_at) {
            condition.push_back(group);
            group.clear();
        }
        at = end + 2;
    }
    condition.push_back(group);
    return condition;
}

void need(const std::vector<std::string>& w, size_t least, size_t most, const char* usage) {
    // The sizes include the command word itself: a command without arguments asks for 1 to 1.
    if (w.size() < least || w.size() > most) throw CommandError{std::string("usage: ") + usage};
}

// ---- memory the debugger writes ----

void write_guest_byte(uint16_t address, uint8_t value) {
    // Unlike a write by the guest, this does not ask whether the byte is RAM, so other memory can
    // be patched from the debugger; just ports are refused.
    if (mem_routed(address)) mem_routed_byte(address) = value;
    else if (emu_tag[address] == TAG_PORT) throw CommandError{hex(address, 4) + " is a service port, not memory"};
    else emu_mem[address] = value;
}

void check_writable(uint16_t first, uint32_t count) {
    // The whole range is checked before the first byte is written, so a refused command leaves
    // memory as it was. Addresses wrap from FFFF to 0000, as they do in the writing loops of poke
    // and fill.
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t a = static_cast<uint16_t>(first + i);
        if (emu_tag[a] == TAG_PORT && !mem_routed(a))
            throw CommandError{hex(a, 4) + " is a service port, not memory; nothing written"};
    }
}

std::string history_text(size_t n) {
    size_t have = static_cast<size_t>(std::min<uint64_t>(history_count, HISTORY_SIZE));
    n = std::min(n, have);
    std::string out;
    char line[TRACE_LINE_MAX];
    for (size_t i = have - n; i < have; ++i) {
        // With 5000 instructions run, 4096 are kept and i starts at 4076 for n = 20: slot (904 +
        // 4076) % 4096 = 884, and the last one is 903, the newest entry.
        const HistoryEntry& h = history[(history_count - have + i) % HISTORY_SIZE];
        out.append(line, format_trace_line(h.pc, h.after(), h.cycles, line));
    }
    return out.empty() ? "No instructions run under the debugger yet\n" : out;
}

std::string point_text(const Point& p) {
    // The watch command cuts its reply out of this text by position, so the number, the two blanks
    // and the kind have to keep their widths.
    std::string out = std::to_string(p.id) + "  ";
    switch (p.kind) {
    case PointKind::breakpoint:
        out += "break " + hex(p.first, 4);
        if (auto it = debug_symbols.by_value.find(p.first); it != debug_symbols.by_value.end()) out += " <" + it->second + ">";
        if (!p.condition_text.empty()) out += " if " + p.condition_text;
        break;
    case PointKind::watch:
        out += "watch " + hex(p.first, 4) + (p.last != p.first ? "-" + hex(p.last, 4) : "") + " " +
               (p.on_read ? "r" : "") + (p.on_write ? "w" : "");
        break;
    case PointKind::catch_swi: out += "catch swi"; break;
    case PointKind::catch_port: out += "catch port " + hex(p.first, 4); break;
    }
    return out;
}

Point point_of(PointKind kind) {
    Point p;
    p.kind = kind;
    return p;
}

int add_point(Point p) {
    p.id = next_point_id++;
    points.push_back(std::move(p));
    rebuild_flags();
    // Read back from the list, as `p` has been moved from.
    return points.back().id;
}

bool is_port_address(uint16_t a) { return emu_tag[a] == TAG_PORT && !mem_routed(a); }

// A whole text file; empty, or why it could not be written.
std::string write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return "cannot write '" + path + "': " + std::strerror(errno);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may fail to reach the disk only when the file is closed, so the result of
    // fclose counts. It stands before the && so that the file is closed even when the write
    // failed.
    ok = std::fclose(f) == 0 && ok;
    return ok ? "" : "could not write all of '" + path + "'";
}

std::string write_profile(const std::string& path) {
    std::string why = write_text(path, profile_report());
    return why.empty() ? write_text(path + ".folded", profile_folded()) : why;
}

// FILE the lcov records, FILE.map the per-address map; without source lines only the map.
std::string write_coverage(const std::string& path) {
    if (!coverage_sources) {
        std::string why = write_text(path + ".map", coverage_map_text());
        // The text returned is a remark and not a failure when the map was written; debug_finish
        // prints it either way, while the coverage save command handles this case before it gets
        // here.
        return why.empty() ? "no source lines are known (symbols from a debug-info file), so only " + path +
                                 ".map was written"
                           : why;
    }
    std::string why = write_text(path, coverage_lcov(*coverage_sources));
    return why.empty() ? write_text(path + ".map", coverage_map_text()) : why;
}

const char HELP[] =
    "regs (r)                  registers\n"
    "step [N] (s)              run N instructions (1)\n"
    "next (n)                  one instruction, over JSR, BSR, LBSR and SWI\n"
    "finish                    until the RTS or RTI that leaves this routine\n"
    "continue (c)              let the guest run\n"
    "until ADDR                run to ADDR\n"
    "break ADDR [if EXPR] (b)  stop before ADDR; EXPR like A==#10 && [2000]!=0 || X>C000\n"
    "watch ADDR[-END] [r|w|rw] (w)  stop after an access (rw when not given)\n"
    "catch swi | catch port ADDR    stop at SWI/SWI2/SWI3/undefined, or after a port access\n"
    "delete N|all              forget a breakpoint, watch or catch\n"
    "info break                list them\n"
    "mem ADDR [LEN] (x)        memory dump\n"
    "dis [ADDR] [N] (d)        disassembly\n"
    "set REG=VALUE             A B D X Y U S PC DP CC\n"
    "poke ADDR BYTE...         write bytes\n"
    "fill ADDR LEN BYTE        fill memory\n"
    "load FILE ADDR            a file's bytes into memory\n"
    "save FILE ADDR LEN        memory into a file\n"
    "trace FILE | trace off    one line per instruction into FILE\n"
    "history [N]               the last N instructions run (20)\n"
    "history on|off|info       keep the machine's past for going back (on with --debug)\n"
    "back [N]                  N instructions back (1); the whole machine as it was\n"
    "rnext                     one instruction back, over a call that returned\n"
    "rfinish                   back to the call of the current routine\n"
    "rcontinue                 back to the previous breakpoint, watchpoint or catch hit\n"
    "last-write ADDR           back to the instruction that last wrote the byte at ADDR\n"
    "symbols FILE              names from a vorn-asm listing or debug info, or NAME VALUE lines\n"
    "cycles                    cycle counts\n"
    "call ADDR                 run the routine at ADDR until it returns here\n"
    "profile on|off|report [FILE]  calls and cycles per routine; FILE and FILE.folded\n"
    "coverage on|off|save FILE addresses run, read and written\n"
    "reset                     PC from the reset vector at FFFE\n"
    "quit                      leave the emulator as the menu's Exit does\n"
    "Numbers are hex; #10 is decimal; a symbol works wherever an address does.\n";

// The debug info read last (symbols FILE): the source lines coverage is written against.
vasm::DebugInfo loaded_debug_info;

std::string load_symbols(const std::string& path) {
    std::string text;
    if (std::string why = read_small_file(path.c_str(), MAX_SYMBOLS_BYTES, text); !why.empty())
        throw CommandError{"cannot open '" + path + "': " + why};
    size_t first = text.find_first_not_of(" \t\r\n");
    // The content decides, not the file's name: a text starting with { is read as debug info,
    // anything else as lines of names.
    if (first != std::string::npos && text[first] == '{') {
        vasm::DebugInfo info;
        std::string error;
        if (!vasm::read_debug_info(text, info, error)) throw CommandError{path + ": " + error};
        size_t count = debug_symbols.add_from(info);
        // Moved into the global first, as coverage_sources keeps a pointer to it that has to
        // outlive this call.
        loaded_debug_info = std::move(info);
        coverage_sources = &loaded_debug_info;
        trace_cache_clear();
        return std::to_string(count) + " symbols and " + std::to_string(loaded_debug_info.lines.size()) +
               " source lines from " + path + "\n";
    }
    std::vector<std::pair<std::string, uint16_t>> found;
    // In a listing just the lines behind the "Symbols" heading are names. A first pass looks for
    // the heading, because without it two-word lines of the program itself could be taken for
    // symbols.
    bool listing = false, in_section = false;
    std::vector<std::string> lines = lines_of(text);
    for (const std::string& line : lines)
        if (line == "Symbols" || line == "Symbols\r") listing = true;
    for (const std::string& line : lines) {
        if (listing && !in_section) {
            in_section = line.rfind("Symbols", 0) == 0;
            continue;
        }
        std::vector<std::string> w = words(line);
        // "START EQU $2000" becomes START $2000, loses its $ below and gives START = 2000. Lines
        // that fit neither form are passed over without a word.
        if (w.size() == 3 && upper(w[1]) == "EQU") w.erase(w.begin() + 1);
        if (w.size() != 2) continue;
        std::string value = w[1];
        if (!value.empty() && value[0] == '$') value.erase(0, 1);
        char* end = nullptr;
        long v = std::strtol(value.c_str(), &end, 16);
        if (value.empty() || *end != '\0' || v < 0 || v > 0xFFFF) continue;
        found.emplace_back(w[0], static_cast<uint16_t>(v));
    }
    if (found.empty()) throw CommandError{"no symbols in '" + path + "' (a vorn-asm listing, or NAME VALUE lines)"};
    // Added after the whole file has been read and something was found, so a file without symbols
    // changes nothing.
    for (const auto& [name, value] : found) debug_symbols.add(name, value);
    trace_cache_clear();
    return std::to_string(found.size()) + " symbols from " + path + "\n";
}

std::string mem_text(uint16_t address, uint32_t length) {
    std::string out;
    for (uint32_t row = 0; row < length; row += 16) {
        // Cut to 16 bits, so a dump that starts near the top goes on at 0000.
        uint16_t at = static_cast<uint16_t>(address + row);
        uint32_t n = std::min<uint32_t>(16, length - row);
        uint8_t bytes[16];
        guest_bytes(at, bytes, static_cast<int>(n));
        std::string hexes, text;
        for (uint32_t i = 0; i < 16; ++i) {
            // A short last row is filled with blanks to keep the text column in place: 20 bytes
            // give a row of 16 and one of 4 with twelve gaps.
            hexes += i < n ? hex(bytes[i], 2) + " " : "   ";
            if (i < n) text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        }
        out += hex(at, 4) + "  " + hexes + " " + text + "\n";
    }
    return out;
}

// Carries out one command, given as at least one word, and returns its reply. Errors are thrown as
// CommandError. Commands that let the guest run return an empty text at once and the stop is
// reported later; step is the exception and waits for it.
std::string execute(const std::vector<std::string>& w) {
    std::string cmd = w[0];
    if (cmd == "regs" || cmd == "r") {
        need(w, 1, 1, "regs");
        return debug_registers_text() + "\n";
    }
    if (cmd == "help" || cmd == "h" || cmd == "?") return HELP;
    if (cmd == "step" || cmd == "s") {
        need(w, 1, 2, "step [N]");
        long n = w.size() > 1 ? count_of(w[1], 0x7FFFFFFF) : 1;
        if (n == 0) return "";
        if (!stopped) throw CommandError{"the guest is running; break first"};
        steps_left = static_cast<uint64_t>(n);
        resume(Mode::steps);
        run_to_stop(static_cast<uint64_t>(n));
        if (!stopped && mode == Mode::steps) stop_here("Stepped");
        // Without a front end, or inside a script, stop_here has already logged the registers, so
        // nothing is returned that would print them twice.
        return in_script || !debug_interactive ? "" : stop_reason + "\n" + debug_registers_text() + "\n" + current_line();
    }
    if (cmd == "next" || cmd == "n") {
        need(w, 1, 1, "next");
        if (!stopped) throw CommandError{"the guest is running; break first"};
        uint8_t bytes[5];
        guest_bytes(cpu_regs.PC, bytes, 5);
        // Anything but a call is simply a single step, which also stops at once where next would
        // have to wait for the following slices.
        if (!instruction_calls(bytes)) return execute({"step"});
        int length = 0;
        instruction_column(cpu_regs.PC, &length);
        // A three-byte JSR at 2000 puts the mark at 2003. S is noted before the call is made,
        // which is the level it has when the routine has returned.
        stop_flags[static_cast<uint16_t>(cpu_regs.PC + length)] |= STOP_TARGET;
        target_stack = cpu_regs.S;
        resume(Mode::next);
        return "";
    }
    if (cmd == "finish") {
        need(w, 1, 1, "finish");
        if (!stopped) throw CommandError{"the guest is running; break first"};
        target_stack = cpu_regs.S;
        resume(Mode::finish);
        return "";
    }
    if (cmd == "continue" || cmd == "c") {
        need(w, 1, 1, "continue");
        // Not an error, so a script or a user that says continue twice loses nothing.
        if (!stopped) return "The guest is running\n";
        resume(Mode::free);
        return "";
    }
    if (cmd == "until") {
        need(w, 2, 2, "until ADDR");
        uint16_t a = address_of(w[1]);
        if (!stopped) throw CommandError{"the guest is running; break first"};
        // resume skips the check of the first instruction, so until with the current PC runs on
        // until the guest comes round to it again.
        stop_flags[a] |= STOP_TARGET;
        resume(Mode::until);
        return "";
    }
    if (cmd == "call") {
        need(w, 2, 2, "call ADDR");
        uint16_t a = address_of(w[1]);
        if (!stopped) throw CommandError{"the guest is running; break first"};
        // As a JSR from where the guest stands: the return address goes below S.
        uint16_t s = static_cast<uint16_t>(cpu_regs.S - 2);
        // Both bytes are checked before either is written, so a stack that is no RAM leaves the
        // guest unchanged.
        for (uint16_t at : {s, static_cast<uint16_t>(s + 1)}) {
            uint8_t tag = mem_routed(at) ? mem_routed_tag(at) : emu_tag[at];
            if (tag != TAG_RAM)
                throw CommandError{"the stack at S=" + hex(cpu_regs.S, 4) + " is not RAM; set S first"};
        }
        // High byte at the lower address, as JSR leaves it: from S=8000 and PC=1234, 12 goes to
        // 7FFE and 34 to 7FFF, and S becomes 7FFE.
        write_guest_byte(s, static_cast<uint8_t>(cpu_regs.PC >> 8));
        write_guest_byte(static_cast<uint16_t>(s + 1), static_cast<uint8_t>(cpu_regs.PC));
        cpu_regs.S = s;
        cpu_regs.PC = a;
        // No JSR instruction runs here for the profile and the coverage to see, so they are told
        // of the entry.
        if (profiling) profile_enter(a, s);
        if (covering) coverage_enter(a);
        // finish wants S above this value: the routine's RTS takes it from 7FFE back to 8000,
        // which stops the guest where the call was made.
        target_stack = s;
        resume(Mode::finish);
        skip_first_check = false;  // the routine's first instruction is new: a breakpoint or catch there counts
        return "";
    }
    if (cmd == "profile") {
        if (w.size() < 2 || (w[1] != "report" && w.size() > 2) || w.size() > 3)
            throw CommandError{"usage: profile on|off|report [FILE]"};
        if (w[1] == "on") {
            profile_start();
            update_armed();
            return "Profiling from " + hex(cpu_regs.PC, 4) + "\n";
        }
        if (w[1] == "off") {
            profile_stop();
            update_armed();
            return "Profile stopped; profile report shows it\n";
        }
        if (w[1] != "report") throw CommandError{"usage: profile on|off|report [FILE]"};
        if (w.size() == 2) return profile_report();
        std::string why = write_profile(w[2]);
        if (!why.empty()) throw CommandError{why};
        return "Profile written to " + w[2] + " and " + w[2] + ".folded\n";
    }
    if (cmd == "coverage") {
        // The two comparisons must agree: save needs a file name, and on and off take none.
        if (w.size() < 2 || (w[1] == "save") != (w.size() == 3) || w.size() > 3)
            throw CommandError{"usage: coverage on|off|save FILE"};
        if (w[1] == "on" || w[1] == "off") {
            if (w[1] == "on") coverage_start();
            else coverage_stop();
            // update_armed alone would not do: coverage changes the routing of all of memory,
            // which is set in rebuild_flags.
            rebuild_flags();
            return w[1] == "on" ? "Coverage on\n" : "Coverage off\n";
        }
        if (w[1] != "save") throw CommandError{"usage: coverage on|off|save FILE"};
        if (!coverage_sources) {
            // Without source lines the map is all there is to write; that is no error.
            std::string why = write_text(w[2] + ".map", coverage_map_text());
            if (!why.empty()) throw CommandError{why};
            return "Coverage written to " + w[2] + ".map only: no source lines are known (symbols FILE.debug.json)\n";
        }
        std::string why = write_coverage(w[2]);
        if (!why.empty()) throw CommandError{why};
        return "Coverage written to " + w[2] + " and " + w[2] + ".map\n";
    }
    if (cmd == "quit") {
        need(w, 1, 1, "quit");
        exit_request = 1;
        // debug_run_slice does nothing for a stopped guest, so it is set going as part of leaving.
        if (stopped) resume(Mode::free);
        return "";
    }
    if (cmd == "break" || cmd == "b") {
        if (w.size() < 2 || (w.size() > 2 && w[2] != "if")) throw CommandError{"usage: break ADDR [if EXPR]"};
        Point p = point_of(PointKind::breakpoint);
        p.first = p.last = address_of(w[1]);
        if (w.size() > 2) {
            for (size_t i = 3; i < w.size(); ++i) p.condition_text += (i > 3 ? " " : "") + w[i];
            // Parsed before the point is added, so a mistake in the expression leaves the list as
            // it was.
            p.condition = condition_of(p.condition_text);
        }
        int id = add_point(p);
        return "Breakpoint " + std::to_string(id) + " at " + hex(p.first, 4) + "\n";
    }
    if (cmd == "watch" || cmd == "w") {
        need(w, 2, 3, "watch ADDR[-END] [r|w|rw]");
        Point p = point_of(PointKind::watch);
        size_t dash = w[1].find('-');
        // Without a dash the position is npos and the whole word is the address; 2000-20FF gives
        // the two ends.
        p.first = address_of(w[1].substr(0, dash));
        p.last = dash == std::string::npos ? p.first : address_of(w[1].substr(dash + 1));
        if (p.last < p.first) throw CommandError{"the range " + w[1] + " ends before it starts"};
        std::string how = w.size() > 2 ? w[2] : "rw";
        if (how != "r" && how != "w" && how != "rw") throw CommandError{"'" + how + "' is not r, w or rw"};
        p.on_read = how.find('r') != std::string::npos;
        p.on_write = how.find('w') != std::string::npos;
        int id = add_point(p);
        // Cuts the number, two blanks and "watch " off the listing line, 8 characters beyond the
        // number: "3  watch 2000 rw" leaves "2000 rw".
        return "Watchpoint " + std::to_string(id) + ": " + point_text(points.back()).substr(std::to_string(id).size() + 8) + "\n";
    }
    if (cmd == "catch") {
        if (w.size() == 2 && w[1] == "swi") {
            int id = add_point(point_of(PointKind::catch_swi));
            return "Catch " + std::to_string(id) + ": SWI, SWI2, SWI3 and undefined opcodes\n";
        }
        if (w.size() == 3 && w[1] == "port") {
            Point p = point_of(PointKind::catch_port);
            p.first = p.last = address_of(w[2]);
            if (!is_port_address(p.first)) throw CommandError{hex(p.first, 4) + " is not a service port"};
            p.on_read = p.on_write = true;
            int id = add_point(p);
            return "Catch " + std::to_string(id) + ": port " + hex(p.first, 4) + "\n";
        }
        throw CommandError{"usage: catch swi | catch port ADDR"};
    }
    if (cmd == "delete") {
        need(w, 2, 2, "delete N|all");
        if (w[1] == "all") {
            size_t n = points.size();
            points.clear();
            rebuild_flags();
            return "Deleted " + std::to_string(n) + "\n";
        }
        char* end = nullptr;
        // Decimal, unlike the other numbers in commands, because the numbers are shown in decimal
        // in the list.
        long id = std::strtol(w[1].c_str(), &end, 10);
        auto it = std::find_if(points.begin(), points.end(), [&](const Point& p) { return p.id == id; });
        if (*end != '\0' || it == points.end()) throw CommandError{"no breakpoint, watch or catch numbered '" + w[1] + "'"};
        points.erase(it);
        rebuild_flags();
        return "Deleted " + w[1] + "\n";
    }
    if (cmd == "info") {
        if (w.size() != 2 || (w[1] != "break" && w[1] != "b")) throw CommandError{"usage: info break"};
        std::string out;
        for (const std::string& line : debug_breakpoint_list()) out += line + "\n";
        return out.empty() ? "No breakpoints, watches or catches\n" : out;
    }
    if (cmd == "mem" || cmd == "x") {
        need(w, 2, 3, "mem ADDR [LEN]");
        uint16_t a = address_of(w[1]);
        long n = w.size() > 2 ? count_of(w[2], 0x10000) : 64;
        return mem_text(a, static_cast<uint32_t>(n));
    }
    if (cmd == "dis" || cmd == "d") {
        need(w, 1, 3, "dis [ADDR] [N]");
        uint16_t a = w.size() > 1 ? address_of(w[1]) : cpu_regs.PC;
        long n = w.size() > 2 ? count_of(w[2], 0x1000) : 10;
        std::string out;
        for (long i = 0; i < n; ++i) {
            int length = 1;
            std::string line = trimmed(instruction_column(a, &length));
            out += (a == cpu_regs.PC ? "=> " : "   ") + line + "\n";
            a = static_cast<uint16_t>(a + length);
        }
        return out;
    }
    if (cmd == "set") {
        std::string text;
        // The words are joined again, so set A = 5 means the same as set A=5.
        for (size_t i = 1; i < w.size(); ++i) text += w[i];
        size_t eq = text.find('=');
        if (eq == std::string::npos) throw CommandError{"usage: set REG=VALUE"};
        const RegisterName* r = register_named(text.substr(0, eq));
        if (!r) throw CommandError{"'" + text.substr(0, eq) + "' is not a register (A B D X Y U S PC DP CC)"};
        long v = parse_number(text.substr(eq + 1), is_byte_register(r->reg) ? 0xFF : 0xFFFF);
        if (v < 0) throw CommandError{"'" + text.substr(eq + 1) + "' is not a value for " + r->name};
        uint16_t value = static_cast<uint16_t>(v);
        switch (r->reg) {
        case Register::A: cpu_regs.A = static_cast<uint8_t>(value); break;
        case Register::B: cpu_regs.B = static_cast<uint8_t>(value); break;
        case Register::D: cpu_regs.D = value; break;
        case Register::X: cpu_regs.X = value; break;
        case Register::Y: cpu_regs.Y = value; break;
        case Register::U: cpu_regs.U = value; break;
        case Register::S: cpu_regs.S = value; break;
        case Register::PC: cpu_regs.PC = value; break;
        case Register::DP: cpu_regs.dp_base = static_cast<uint16_t>(value << 8); break;
        case Register::CC: cpu_regs.CC = static_cast<uint8_t>(value); break;
        }
        // No instruction made this change, so running again from an older snapshot would not bring
        // it about; the history has to be told of each change by hand.
        history_changed_here();
        return debug_registers_text() + "\n";
    }
    if (cmd == "poke") {
        if (w.size() < 3) throw CommandError{"usage: poke ADDR BYTE..."};
        uint16_t a = address_of(w[1]);
        std::vector<uint8_t> bytes;
        // All values are read before the first is stored, so a wrong byte late in the line writes
        // nothing.
        for (size_t i = 2; i < w.size(); ++i) bytes.push_back(byte_of(w[i]));
        check_writable(a, static_cast<uint32_t>(bytes.size()));
        for (size_t i = 0; i < bytes.size(); ++i) write_guest_byte(static_cast<uint16_t>(a + i), bytes[i]);
        history_changed_here();
        return mem_text(a, static_cast<uint32_t>(bytes.size()));
    }
    if (cmd == "fill") {
        need(w, 4, 4, "fill ADDR LEN BYTE");
        uint16_t a = address_of(w[1]);
        long n = count_of(w[2], 0x10000);
        uint8_t b = byte_of(w[3]);
        check_writable(a, static_cast<uint32_t>(n));
        for (long i = 0; i < n; ++i) write_guest_byte(static_cast<uint16_t>(a + i), b);
        history_changed_here();
        return "Filled " + std::to_string(n) + " bytes from " + hex(a, 4) + " with " + hex(b, 2) + "\n";
    }
    if (cmd == "load") {
        need(w, 3, 3, "load FILE ADDR");
        uint16_t a = address_of(w[2]);
        // Anything larger than memory cannot fit, so no more is read (a device never ends).
        std::string data;
        if (std::string why = read_small_file(w[1].c_str(), EMU_MEM_SIZE, data); !why.empty())
            throw CommandError{"cannot open '" + w[1] + "': " + why};
        // The sum is wider than an address and cannot wrap: 256 bytes at FF00 come to 10000 and
        // just fit, 257 do not.
        if (a + data.size() > EMU_MEM_SIZE)
            throw CommandError{"'" + w[1] + "' (" + std::to_string(data.size()) + " bytes) does not fit from " + hex(a, 4) + " to FFFF"};
        check_writable(a, static_cast<uint32_t>(data.size()));
        for (size_t i = 0; i < data.size(); ++i) write_guest_byte(static_cast<uint16_t>(a + i), static_cast<uint8_t>(data[i]));
        history_changed_here();
        return "Loaded " + std::to_string(data.size()) + " bytes at " + hex(a, 4) + "\n";
    }
    if (cmd == "save") {
        need(w, 4, 4, "save FILE ADDR LEN");
        uint16_t a = address_of(w[2]);
        long n = count_of(w[3], 0x10000);
        if (a + n > static_cast<long>(EMU_MEM_SIZE)) throw CommandError{"the range passes FFFF"};
        std::vector<uint8_t> data(static_cast<size_t>(n));
        mem_direct_copy(data.data(), a, static_cast<uint32_t>(n));
        FILE* f = std::fopen(w[1].c_str(), "wb");
        if (!f) throw CommandError{"cannot write '" + w[1] + "': " + std::strerror(errno)};
        bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) throw CommandError{"could not write all of '" + w[1] + "'"};
        return "Saved " + std::to_string(n) + " bytes from " + hex(a, 4) + " to " + w[1] + "\n";
    }
    if (cmd == "trace") {
        need(w, 2, 2, "trace FILE | trace off");
        if (w[1] == "off") {
            if (!trace_file) return "No trace is being written\n";
            trace_flush();
            bool ok = std::fclose(trace_file) == 0;
            trace_file = nullptr;
            update_armed();
            return ok ? "Trace to " + trace_name + " ended\n" : "Trace to " + trace_name + " ended, but writing it failed\n";
        }
        // Opened before the running trace is closed, so a name that cannot be written leaves that
        // trace going.
        FILE* f = std::fopen(w[1].c_str(), "w");
        if (!f) throw CommandError{"cannot write '" + w[1] + "': " + std::strerror(errno)};
        if (trace_file) {
            trace_flush();
            std::fclose(trace_file);
        }
        trace_file = f;
        trace_name = w[1];
        if (!trace_buffer) trace_buffer = std::make_unique<char[]>(TRACE_BUFFER);
        update_armed();
        return "Tracing to " + w[1] + "\n";
    }
    if (cmd == "history") {
        need(w, 1, 2, "history [N] | history on | history off | history info");
        if (w.size() > 1 && w[1] == "on") {
            if (!guest_memory_present()) throw CommandError{"no guest is running"};
            if (!history_kept()) history_start();
            update_armed();
            return history_summary();
        }
        if (w.size() > 1 && w[1] == "off") {
            if (replaying()) throw CommandError{"a replay needs the history"};
            // Its counts are the history's clock, which stops with it.
            if (recording()) throw CommandError{"a recording needs the history"};
            history_stop();
            update_armed();
            return "Going back is off\n";
        }
        if (w.size() > 1 && w[1] == "info") return history_summary();
        // The limit is the size of the ring; history_text then gives what there is if fewer were
        // run.
        long n = w.size() > 1 ? count_of(w[1], HISTORY_SIZE) : 20;
        if (!history) return "No instructions run under the debugger yet\n";
        return history_text(static_cast<size_t>(n));
    }
    if (cmd == "back") {
        need(w, 1, 2, "back [N]");
        long n = w.size() > 1 ? count_of(w[1], 0x7FFFFFFF) : 1;
        need_history();
        return debug_back(static_cast<uint64_t>(n));
    }
    if (cmd == "rnext") {
        need(w, 1, 1, "rnext");
        return debug_reverse_next();
    }
    if (cmd == "rfinish") {
        need(w, 1, 1, "rfinish");
        return debug_reverse_finish();
    }
    if (cmd == "rcontinue") {
        need(w, 1, 1, "rcontinue");
        return debug_reverse_continue();
    }
    if (cmd == "last-write") {
        need(w, 2, 2, "last-write ADDR");
        return debug_last_write(address_of(w[1]));
    }
    if (cmd == "symbols") {
        need(w, 2, 2, "symbols FILE");
        return load_symbols(w[1]);
    }
    if (cmd == "cycles") {
        need(w, 1, 1, "cycles");
        uint8_t bytes[5];
        guest_bytes(cpu_regs.PC, bytes, 5);
        int least = instruction_cycles(bytes), most = instruction_cycles(bytes, true, true);
        return "Next instruction: ~" + std::to_string(least) + (most != least ? "/" + std::to_string(most) : "") +
               "\nSince the last stop: " + std::to_string(cycles_total - cycles_at_stop) + " cycles\n" +
               "Counted while armed: " + std::to_string(cycles_total) + " cycles, " +
               std::to_string(debug_instructions) + " instructions\n";
    }
    if (cmd == "reset") {
        need(w, 1, 1, "reset");
        // The vector holds the high byte first: E0 at FFFE and 00 at FFFF give E000. Nothing but
        // PC is changed.
        cpu_regs.PC = static_cast<uint16_t>(mem_direct_read(0xFFFE) << 8 | mem_direct_read(0xFFFF));
        history_changed_here();
        return "PC=" + hex(cpu_regs.PC, 4) + "\n";
    }
    throw CommandError{"unknown command '" + cmd + "' (help lists them)"};
}

}  // namespace

// ---- the interface ----

long debug_parse_number(const std::string& text, long most) { return parse_number(text, most); }

void debug_stop_at_cycle(uint64_t cycle) {
    // Works once: the loop sets it back to UINT64_MAX when it fires. A count already passed stops
    // the guest after its next checked instruction.
    cycle_stop = cycle;
    update_armed();
}

std::string debug_finish() {
    std::string out;
    if (!profile_path.empty()) {
        std::string why = write_profile(profile_path);
        if (!why.empty()) out += "--profile: " + why + "\n";
    }
    if (!coverage_path.empty()) {
        std::string why = write_coverage(coverage_path);
        if (!why.empty()) out += "--coverage: " + why + "\n";
    }
    return out;
}

// Takes the settings over before a guest exists. On failure it returns at the first problem with
// the reason in `error`, and what was set up before that point stays set.
bool debug_configure(const DebugSettings& settings, std::string& error) {
    if (settings.speed_mhz < 0 || settings.speed_mhz > 10000) {
        error = "--speed needs MHz from 0 to 10000";
        return false;
    }
    if (!settings.script.empty()) {
        std::string text;
        if (std::string why = read_small_file(settings.script.c_str(), MAX_SCRIPT_BYTES, text); !why.empty()) {
            error = "cannot open the debugger script '" + settings.script + "': " + why;
            return false;
        }
        script_lines = lines_of(text);
        script_next = 0;
        script_given = true;
    }
    if (!settings.log.empty()) {
        FILE* f = std::fopen(settings.log.c_str(), "w");
        if (!f) {
            error = "cannot write the debugger log '" + settings.log + "': " + std::strerror(errno);
            return false;
        }
        log_file = f;
        log_given = true;
    }
    if (!settings.symbols.empty()) {
        try {
            load_symbols(settings.symbols);
        } catch (const CommandError& e) {
            error = "--symbols: " + e.message;
            return false;
        }
    }
    // Written at the end: a file that cannot be written is said now, before the run is spent.
    for (const std::string* path : {&settings.profile, &settings.coverage}) {
        if (path->empty()) continue;
        std::error_code ignored;
        bool existed = std::filesystem::exists(*path, ignored);
        // Opened for appending, so testing the path does not wipe a file left by an earlier run.
        FILE* f = std::fopen(path->c_str(), "a");
        if (!f) {
            error = "cannot write '" + *path + "': " + std::strerror(errno);
            return false;
        }
        std::fclose(f);
        if (!existed) std::remove(path->c_str());  // a run that writes no lcov leaves no empty file
    }
    profile_path = settings.profile;
    coverage_path = settings.coverage;
    if (!profile_path.empty()) profile_start();
    if (!coverage_path.empty()) coverage_start();
    if (!settings.record.empty()) {
        error = record_start(settings.record);
        if (!error.empty()) return false;
    }
    if (!settings.replay.empty()) {
        error = replay_start(settings.replay);
        if (!error.empty()) return false;
    }
    // Just a wish at this point: the history itself starts in debug_guest_booted, when there is a
    // machine to take snapshots of.
    keep_history = settings.history || settings.stop_at_start || script_given || !settings.record.empty() ||
                   !settings.replay.empty();
    speed_hz = settings.speed_mhz * 1e6;
    pace_start = Clock::now();
    pace_start_cycles = cycles_total;
    // The flag alone, without a report, as there are no registers to show yet; debug_guest_booted
    // turns it into a real stop.
    if (settings.stop_at_start) stopped = true;
    update_armed();
    return true;
}

void debug_guest_booted() {
    if (!profile_path.empty()) profile_start();  // from the first instruction
    if (keep_history) history_start();
    // Points and coverage may have been set before there was guest memory, when the routing had to
    // be left out; it is put in place now.
    rebuild_flags();
    if (stopped) {
        // Cleared so that stop_here makes the stop from a running state, with its report, the
        // script and the front end.
        stopped = false;
        stop_here("Stopped at the first instruction");
    }
}

bool debug_stopped() { return stopped; }

void debug_break() {
    if (stopped) return;
    stop_here("Stopped by the user");
}

std::string debug_command(const std::string& line) {
    std::vector<std::string> w = words(line);
    if (w.empty()) return "";
    std::string out;
    try {
        out = execute(w);
    } catch (const CommandError& e) {
        out = "Error: " + e.message + "\n";
    }
    // Script lines are left out because run_script logs both the command and its reply itself.
    if (log_given && !in_script) log_text("> " + line + "\n" + out);
    return out;
}

// One turn of the guest while the debugger is armed. It takes one of three ways: through the past
// with output muted, a plain slice when just the history is on, or the checked loop, held to the
// speed limit if there is one.
void debug_run_slice() {
    if (stopped) return;
    pace_wait = 0;
    pace_limit = UINT64_MAX;
    if (debug_instructions >= history_due_at && reach_history()) return;
    if (history_in_past()) {
        // Up to the frontier with the host's outputs held back, then on as usual.
        uint64_t room = std::max<uint64_t>(1, history_frontier() - debug_instructions);
        {
            HostOutputMuted muted;
            run_checked(std::min<uint64_t>(room, static_cast<uint64_t>(slice_left)), true);
        }
        history_ran();
        if (trace_file) trace_flush();
        return;
    }
    if (history_kept() && points.empty() && !trace_file && speed_hz <= 0 && mode == Mode::free && !profiling &&
        !covering && cycle_stop == UINT64_MAX) {
        // Only the history is armed: the core's own slice, counted, unless something is due in it.
        if (history_due_at - debug_instructions >= SLICE_INSTRUCTIONS) {
            // Nothing is looked at between instructions here, so cycles_total and the ring of
            // recent instructions stay as they are; just the instruction count is brought up to
            // date.
            run_slice();
            debug_instructions += SLICE_INSTRUCTIONS;
        } else {
            run_checked(SLICE_INSTRUCTIONS, false);
        }
        history_ran();
        return;
    }
    if (speed_hz > 0) {
        Clock::time_point now = Clock::now();
        // At 1 MHz, 10 ms after the start the guest may have used 10000 cycles beyond
        // pace_start_cycles.
        double due = static_cast<double>(pace_start_cycles) +
                     std::chrono::duration<double>(now - pace_start).count() * speed_hz;
        // Far behind (the guest waited for a key, the debugger held it): start the pace again
        // rather than race to catch up.
        if (due - static_cast<double>(cycles_total) > speed_hz * 0.05) {
            // More than 0.05 s behind, which is 50000 cycles at 1 MHz: the lost time is written
            // off and the guest is due from now.
            pace_start = now;
            pace_start_cycles = cycles_total;
            due = static_cast<double>(cycles_total);
        }
        if (static_cast<double>(cycles_total) >= due) {
            // 5000 cycles ahead at 1 MHz is 5 ms to wait. At least 1 is given, as 0 would tell the
            // caller that no wait is needed.
            pace_wait = std::max(1, static_cast<int>((static_cast<double>(cycles_total) - due) * 1000 / speed_hz));
            return;
        }
        // Runs up to 2 ms past what is due, 2000 cycles at 1 MHz, so the guest goes in short
        // bursts with waits between them and not in whole slices.
        pace_limit = static_cast<uint64_t>(due + speed_hz * 0.002);
    }
    run_checked(static_cast<uint64_t>(slice_left), true);
    history_ran();
    if (trace_file) trace_flush();
}

int debug_pace_wait_ms() { return pace_wait; }

std::string debug_registers_text() {
    char buf[96];
    std::memcpy(buf, "PC=", 3);
    // "PC=2000 " is 8 characters, and the room of 6 here is five of them and the closing zero,
    // which the registers then overwrite at offset 8.
    std::snprintf(buf + 3, 6, "%04X ", cpu_regs.PC);
    size_t n = 8 + format_registers(cpu_regs, buf + 8);
    return std::string(buf, n);
}

std::vector<DisassemblyLine> debug_disassembly(uint16_t around, int before, int after) {
    // The instructions before `around` start where the history says the guest ran, else where
    // the bytes decode most plausibly.
    std::vector<bool> ran(EMU_MEM_SIZE, false);
    size_t have = history ? static_cast<size_t>(std::min<uint64_t>(history_count, HISTORY_SIZE)) : 0;
    // The order of the ring does not matter here, so its slots are walked from the start; as many
    // as `have` are filled.
    for (size_t i = 0; i < have; ++i) ran[history[i].pc] = true;
    std::vector<uint16_t> starts =
        instruction_starts_before(around, before, [&ran](uint16_t a) { return bool(ran[a]); });
    uint16_t start = starts.empty() ? around : starts.front();
    std::vector<DisassemblyLine> lines;
    // Where the bytes before the first start are no instructions (text before a routine), they
    // show as data, three a line, so the lines before PC still show what lies there.
    int missing = before - static_cast<int>(starts.size());
    // Near address 0 there may not be enough bytes ahead of the start; then no data lines are
    // made, and the loop below fills up with instructions behind it.
    for (int i = missing; i > 0 && start >= missing * 3; --i) {
        auto at = static_cast<uint16_t>(start - i * 3);
        uint8_t bytes[3];
        guest_bytes(at, bytes, 3);
        char text[64];
        std::snprintf(text, sizeof text, "%04X  %02X %02X %02X     FCB   $%02X,$%02X,$%02X", at, bytes[0], bytes[1],
                      bytes[2], bytes[0], bytes[1], bytes[2]);
        lines.push_back({at, text, false, (stop_flags[at] & STOP_BREAK) != 0, true});
    }
    uint16_t a = start;
    while (static_cast<int>(lines.size()) < before + after + 1) {
        int length = 1;
        std::string text = trimmed(instruction_column(a, &length));
        lines.push_back({a, text, a == cpu_regs.PC, (stop_flags[a] & STOP_BREAK) != 0});
        a = static_cast<uint16_t>(a + length);
    }
    return lines;
}

std::string debug_stop_reason() { return stop_reason; }

long debug_parse_value(const std::string& text, long most) { return parse_number(text, most); }

std::vector<std::string> debug_breakpoint_list() {
    std::vector<std::string> out;
    for (const Point& p : points) out.push_back(point_text(p));
    return out;
}

double debug_speed_mhz() { return speed_hz / 1e6; }

bool debug_set_speed(double mhz) {
    // 0 takes the limit off, as update_armed and the slice both ask for a speed above 0.
    if (mhz < 0 || mhz > 10000) return false;
    speed_hz = mhz * 1e6;
    // The pace counts from now: time spent at the old speed is neither owed nor credited.
    pace_start = Clock::now();
    pace_start_cycles = cycles_total;
    update_armed();
    return true;
}

uint64_t debug_instruction_count() { return debug_instructions; }
bool debug_history_kept() { return history_kept(); }
void debug_run_ending() {
    recording_finish();
    ReplayOutcome o = replay_finish();
    if (o.text.empty()) return;
    host_notice(o.text.c_str());  // not over a terminal's live screen
    if (o.differs) replay_differed = true;
}
uint64_t debug_cycles() { return cycles_total; }

void debug_reset() {
    points.clear();
    // With the list already empty this takes the watches off the routing; without guest memory
    // there is none to undo.
    if (guest_memory_present()) rebuild_flags();
    // rebuild_flags leaves the targets of next and until alone, and is not called without a guest,
    // so both tables are cleared outright.
    std::memset(stop_flags, 0, sizeof stop_flags);
    std::memset(watch_flags, 0, sizeof watch_flags);
    next_point_id = 1;
    mode = Mode::free;
    stopped = skip_first_check = false;
    stop_reason.clear();
    slice_left = SLICE_INSTRUCTIONS;
    cycles_total = debug_instructions = cycles_at_stop = 0;
    history_stop();
    keep_history = false;
    replay_differed = false;
    history.reset();
    history_count = 0;
    if (trace_file) {
        // The lines still in the buffer belong to this file, so they go out before it is closed.
        trace_flush();
        std::fclose(trace_file);
        trace_file = nullptr;
    }
    speed_hz = 0;
    pace_limit = UINT64_MAX;
    pace_wait = 0;
    cycle_stop = UINT64_MAX;
    profile_stop();
    profile_clear();
    coverage_stop();
    coverage_clear();
    coverage_sources = nullptr;
    profile_path.clear();
    coverage_path.clear();
    watch_hit = {};
    script_lines.clear();
    script_next = 0;
    in_script = script_given = false;
    if (log_file) std::fclose(log_file);
    log_file = nullptr;
    log_given = false;
    debug_interactive = false;
    debug_on_stop = nullptr;
    debug_log_fallback = nullptr;
    debug_symbols.clear();
    trace_cache_clear();
    // Comes last, when nothing is left that would arm the debugger, so this clears debug_armed and
    // gives the port observer back.
    update_armed();
}

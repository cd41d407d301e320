// The guest programs the core is measured on, as 6809 source for vasm::assemble_text.
//
// First the real-style guests, judged first: an interpreter of a BASIC-like language
// (bench/basic.asm), a threaded-code interpreter of a Forth-like one whose source is typed in
// (bench/forth.asm), compiled-style code (bench/compiled.asm) and the demo monitor running its
// own commands. None ever ends; each checks its own results, and the runner checks them after
// the run (see guest_result). The console they use is the runner's: the guest's `input` typed
// over and over, as fast as it is read, and its output kept (bench_console below).
//
// Then the tight loops: each is placed at 0x1000, never ends (it jumps back to its start) and
// touches no port, so every slice runs 1700 of its instructions and the figures measure the
// core alone. The last, NOPs, is not judged: its handler does nothing, so its rate is what fetch
// and dispatch alone allow on the host, the ceiling for every other loop.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "asm/assembler.h"
#include "cpu/machine.h"

// How a guest's run is judged afterwards.
enum class GuestCheck {
    stays_in_loop,  // PC still within the assembled bytes
    counts_rounds,  // the guest counted good rounds at 0x0100 and none bad at 0x0102
    monitor_output, // the demo monitor's answers came out, and no complaint
};

struct GuestLoop {
    const char* name;
    const char* source;
    GuestCheck check = GuestCheck::stays_in_loop;
    const char* input = nullptr;  // typed again and again on the console
    bool real = false;            // one of the real-style guests
};

// The Forth-like guest's source: definitions, then tests that CHECK their flags, then RESET.
inline constexpr const char* forth_input =
    ": SQ DUP * ;\r"
    ": SUMSQ 0 SWAP 1+ 1 DO I SQ + LOOP ;\r"
    ": MANY 0 4 0 DO 100 SUMSQ + LOOP ;\r"
    ": ABS DUP 0 < IF 0 SWAP - THEN ;\r"
    ": MAX OVER OVER < IF SWAP THEN DROP ;\r"
    "MANY 42680 = CHECK\r"
    "-5 ABS 5 = CHECK 7 ABS 7 = CHECK 3 9 MAX 9 = CHECK 9 3 MAX 9 = CHECK\r"
    "1 2 + 3 = CHECK 10 3 - 7 = CHECK 6 7 * 42 = CHECK -3 4 * -12 = CHECK\r"
    "2 3 < CHECK 3 2 < 0 = CHECK 1 2 SWAP - 1 = CHECK 5 DUP DROP 5 = CHECK\r"
    "RESET\r";

// Commands for the demo monitor, none touching a drive or the printer.
inline constexpr const char* monitor_input =
    "HELP\r"
    "SET 2000 11 22 33 44 55 66 77 88\r"
    "MEM 2000 10\r"
    "MEM C000 100\r"
    "ECHO the quick brown fox\r"
    "DATE\r"
    "mem cd00 40\r";

inline constexpr GuestLoop guest_loops[] = {
    {"basic", " INCLUDE basic.asm\n", GuestCheck::counts_rounds, nullptr, true},
    {"forth", " INCLUDE forth.asm\n", GuestCheck::counts_rounds, forth_input, true},
    {"compiled", " INCLUDE compiled.asm\n", GuestCheck::counts_rounds, nullptr, true},
    {"monitor", " INCLUDE monitor.asm\n", GuestCheck::monitor_output, monitor_input, true},
    {"load_store_branch", R"(
        ORG $1000
start   LDX #$2000
        INCLUDE mix.asm
        JMP start
)"},
    {"memory_copy", R"(
        ORG $1000
start   LDX #$2000
        LDU #$4000
        LDY #$0800
loop    LDD ,X++
        STD ,U++
        LEAY -1,Y
        BNE loop
        BRA start
)"},
    {"push_pull", R"(
        ORG $1000
start   LDS #$8000
        LDU #$6000
        LDB #$40
loop    PSHS A,B,X,Y,U
        PSHU A,B,X
        PULU A,B,X
        PULS A,B,X,Y,U
        BSR sub
        DECB
        BNE loop
        BRA start
sub     RTS
)"},
    {"arithmetic", R"(
        ORG $1000
start   LDD #0
        LDX #$0100
loop    ADDD #$1234
        SUBD #$0101
        ADCA #1
        SBCB #2
        ASLA
        RORB
        EORA #$5A
        MUL
        CMPA #$80
        LEAX -1,X
        BNE loop
        BRA start
)"},
    {"nops", R"(
        ORG $1000
start   NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        BRA start
)"},
};

// The loop named `name`, or nullptr.
inline const GuestLoop* find_guest_loop(const char* name) {
    for (const GuestLoop& loop : guest_loops)
        if (std::string_view(loop.name) == name) return &loop;
    return nullptr;
}

// The command line of the runners, "PROGRAM LOOP SLICES": the loop, or nullptr after a message.
inline const GuestLoop* loop_from_arguments(int argc, char** argv, long& slices) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LOOP SLICES\n", argv[0]);
        return nullptr;
    }
    const GuestLoop* loop = find_guest_loop(argv[1]);
    slices = std::atol(argv[2]);
    if (!loop || slices <= 0) {
        std::fprintf(stderr, "%s: no loop '%s' or a bad slice count\n", argv[0], argv[1]);
        return nullptr;
    }
    return loop;
}

// Assembles a loop; INCLUDE finds the files of bench/ (the mix is bench/mix.asm, shared with
// the compute guest), the demo monitor's sources and ports.inc.
inline vasm::Assembly assemble_guest_loop(const GuestLoop& loop) {
    vasm::Options options;
    options.include_dirs.push_back(VORN_BENCH_DIR);
    options.include_dirs.push_back(VORN_MONITOR_DIR);
    options.include_dirs.push_back(VORN_GUEST_INCLUDE_DIR);
    return vasm::assemble_text(loop.source, loop.name, options);
}

// The console of the runners: the guest's input typed in a ring, each key there as soon as the
// one before was read; output counted, its first part kept for the check.
struct BenchConsole {
    const char* input = nullptr;
    size_t next = 0;
    uint64_t keys_read = 0;
    uint64_t written = 0;
    std::string kept;

    void start(const char* text) { *this = BenchConsole{}; input = text; }
    bool key_waiting() const { return input != nullptr; }
    uint8_t read_key() {
        if (!input) return 0x00;
        uint8_t key = static_cast<uint8_t>(input[next++]);
        if (input[next] == 0) next = 0;
        ++keys_read;
        return key;
    }
    void write(uint8_t c) {
        ++written;
        if (kept.size() < 65536) kept += static_cast<char>(c);
    }
};
inline BenchConsole bench_console;

// The ports as the runners see them: the console above, every other port 0 and deaf.
inline uint8_t bench_port_read(uint16_t address) {
    switch (address) {
    case PORT_CONST: case PORT_CONST2: return bench_console.key_waiting() ? 0x03 : 0x02;
    case PORT_CONDAT: case PORT_CONDAT2: return bench_console.read_key();
    default: return 0x00;
    }
}

inline void bench_port_write(uint16_t address, uint8_t value) {
    if (address == PORT_CONDAT || address == PORT_CONDAT2) bench_console.write(value);
}

// What is wrong with the guest's run, or an empty string: see GuestCheck.
inline std::string guest_result(const GuestLoop& loop, const vasm::Assembly& assembly) {
    auto word = [](uint16_t address) { return static_cast<unsigned>(emu_mem[address] << 8 | emu_mem[address + 1]); };
    switch (loop.check) {
    case GuestCheck::stays_in_loop:
        if (cpu_regs.PC < assembly.first_set() || cpu_regs.PC > assembly.last_set()) return "left its loop";
        return "";
    case GuestCheck::counts_rounds:
        if (word(0x0102) != 0) return std::to_string(word(0x0102)) + " rounds gave a wrong result";
        if (word(0x0100) == 0) return "no round finished";
        return "";
    case GuestCheck::monitor_output: {
        const std::string& out = bench_console.kept;
        for (const char* want : {"Commands, in either case:", "11 22 33 44 55 66 77 88", "the quick brown fox"})
            if (out.find(want) == std::string::npos) return std::string("no \"") + want + "\" in its output";
        for (const char* complaint : {"Unknown command", "Usage:"})
            if (out.find(complaint) != std::string::npos) return std::string("it answered \"") + complaint + "\"";
        return "";
    }
    }
    return "";
}

// The stack pointer every loop starts with.
constexpr uint16_t GUEST_LOOP_STACK = 0x8000;

// Assembles a loop and puts it into the bare machine, PC at its start and a stack in RAM.
// Returns the assembly, so the caller sees its errors and where the loop lies.
inline vasm::Assembly boot_guest_loop(const GuestLoop& loop) {
    vasm::Assembly assembly = assemble_guest_loop(loop);
    machine_init();
    cpu_reset_state();
    for (uint32_t address = 0; address < EMU_MEM_SIZE; ++address)
        if (assembly.is_set(static_cast<uint16_t>(address)))
            emu_mem[address] = assembly.byte_at(static_cast<uint16_t>(address));
    mem_mark_ports(0, EMU_MEM_SIZE);
    bench_console.start(loop.input);
    cpu_regs.PC = static_cast<uint16_t>(assembly.entry >= 0 ? assembly.entry : assembly.first_set());
    cpu_regs.S = GUEST_LOOP_STACK;
    return assembly;
}

// The guest loops the core is measured on, as 6809 source for vasm::assemble_text.
//
// Each is placed at 0x1000, never ends (it jumps back to its start) and touches no port, so
// every slice runs 1700 of its instructions and the figures measure the core alone. The first,
// the load/store/branch mix (bench/mix.asm), is the one the core's speed is judged by. The last,
// NOPs, is not judged: its handler does nothing, so its rate is what fetch and dispatch alone
// allow on the host, the ceiling for every other loop.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "asm/assembler.h"
#include "cpu/machine.h"

struct GuestLoop {
    const char* name;
    const char* source;
};

inline constexpr GuestLoop guest_loops[] = {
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
// the compute guest).
inline vasm::Assembly assemble_guest_loop(const GuestLoop& loop) {
    vasm::Options options;
    options.include_dirs.push_back(VORN_BENCH_DIR);
    return vasm::assemble_text(loop.source, loop.name, options);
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
    cpu_regs.PC = static_cast<uint16_t>(assembly.first_set());
    cpu_regs.S = GUEST_LOOP_STACK;
    return assembly;
}

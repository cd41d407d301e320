// The instruction handlers and the three dispatch tables, as the CPU core and its tests see them.
//
// Every handler named in the last column of cpu/opcodes.def is declared here from those rows;
// `op_table`, `op_table_10` and `op_table_11` are built from the same rows at compile time, and
// every entry the rows leave out is `op_swi`. A handler takes no arguments: it finds PC just past
// its opcode byte (or bytes) and reads its own operands. Handlers run only inside run_slice or
// cpu_step, which hold PC and the machine where the handlers look for them (see
// SliceRegisters).
#pragma once

#include <array>
#include <cstdint>

using OpHandler = void (*)();

#define VORN_OP(page, code, mnem, mode, cycles, handler) void handler();
#include "cpu/opcodes.def"
#undef VORN_OP

extern const std::array<OpHandler, 256> op_table;
extern const std::array<OpHandler, 256> op_table_10;
extern const std::array<OpHandler, 256> op_table_11;

// The entry for PORT_OPCODE: SWI, or a fetch from a port started again (cpu/dispatch.cpp).
void op_undefined_or_port();

// The entire-state push shared by SWI, SWI2 and SWI3 (and so by every undefined opcode).
void swi_push_all();

// One fetch-and-dispatch step: what run_slice does 1700 times. Tests use it to run N instructions.
void cpu_step();

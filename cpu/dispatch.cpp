// The three opcode tables and the execution slice.
//
// The tables are built at compile time from the rows of cpu/opcodes.def: every entry starts as
// op_swi (undefined opcodes behave exactly as SWI) and each row puts its handler in place. A row
// that repeats an opcode stops the build. run_slice has no bookkeeping between instructions: 100
// iterations of 17 written-out steps, so the loop test is paid once per 17 instructions.
//
// An opcode is fetched from memory without a look at its tag: memory under a port (and past
// 0xFFFF) holds PORT_OPCODE, an undefined opcode whose entry finds out from the tag whether the
// fetch met a port, and only then reads the port.
#include "cpu/addressing.h"
#include "cpu/handlers.h"

namespace {

consteval std::array<OpHandler, 256> build_table(uint8_t page) {
    // Which entries a row filled is kept apart from the pointers: g++ with -fsanitize=null
    // cannot compare a function's address with null at compile time.
    std::array<OpHandler, 256> table{};
    std::array<bool, 256> listed{};
#define VORN_OP(row_page, code, mnem, mode, handler)                                   \
    if (row_page == page) {                                                            \
        if (listed[code]) throw "cpu/opcodes.def lists an opcode twice";               \
        listed[code] = true;                                                           \
        table[code] = handler;                                                         \
    }
#include "cpu/opcodes.def"
#undef VORN_OP
    for (int code = 0; code < 256; ++code)
        if (!listed[code]) table[code] = op_swi;
    if (page == 0x00) {
        if (listed[PORT_OPCODE]) throw "PORT_OPCODE must be an undefined opcode";
        table[PORT_OPCODE] = op_undefined_or_port;
    }
    return table;
}

// The opcode byte is held in a full-width register so the compiler indexes the table with it
// as loaded, with no copy of PC or widening in between.
inline void step() {
    size_t at = fetch_index();
    size_t opcode = slice_machine().mem[at];
    asm("" : "+r"(opcode));
    fetch_step(at, 1);
    op_table[opcode]();
}

}  // namespace

// PORT_OPCODE met in RAM or ROM is the undefined opcode it is. Met under a port, the fetch
// starts again through the port; a port that returns PORT_OPCODE itself gives SWI, as any
// undefined opcode does, without a second read.
void op_undefined_or_port() {
    size_t at = fetched_at(1);
    if (slice_machine().tag[at] != TAG_PORT) return op_swi();
    fetch_step(at, 0);
    uint8_t opcode = fetch8_slow();
    if (opcode == PORT_OPCODE) return op_swi();
    op_table[opcode]();
}

constinit const std::array<OpHandler, 256> op_table = build_table(0x00);
constinit const std::array<OpHandler, 256> op_table_10 = build_table(0x10);
constinit const std::array<OpHandler, 256> op_table_11 = build_table(0x11);

static_assert(SLICE_INSTRUCTIONS == 100 * 17);

void run_slice() {
    SliceRegisters in_slice;
    for (int i = 0; i < 100; ++i) {
        step(); step(); step(); step(); step(); step(); step(); step(); step();
        step(); step(); step(); step(); step(); step(); step(); step();
    }
}

void cpu_step() {
    SliceRegisters in_slice;
    step();
}

// The three opcode tables and the single step.
//
// The tables are built at compile time from the rows of cpu/opcodes.def: every entry starts as
// op_swi (undefined opcodes behave exactly as SWI) and each row puts its handler in place. A row
// that repeats an opcode stops the build. cpu_step and the prefixes dispatch through them;
// run_slice inlines the same rows' handlers (cpu/instructions.cpp).
//
// An opcode is fetched from memory without a look at its tag: memory under a port (and past
// 0xFFFF) holds PORT_OPCODE, an undefined opcode whose entry finds out from the tag whether the
// fetch met a port, and only then reads the port.
#include "cpu/addressing.h"
#include "cpu/handlers.h"

namespace {

// PORT_OPCODE met in RAM or ROM is the undefined opcode it is. Met under a port, the fetch
// starts again through the port; a port that returns PORT_OPCODE itself gives SWI, as any
// undefined opcode does, without a second read. The same holds for the second byte of a
// prefixed opcode, looked up in the page's own table.
template <const std::array<OpHandler, 256>& Table>
void undefined_or_port() {
    uint8_t opcode;
    if (!selector_from_port(opcode)) return op_swi();
    Table[opcode]();
}

consteval std::array<OpHandler, 256> build_table(uint8_t page) {
    // Which entries a row filled is kept apart from the pointers: g++ with -fsanitize=null
    // cannot compare a function's address with null at compile time.
    std::array<OpHandler, 256> table{};
    std::array<bool, 256> listed{};
#define VORN_OP(row_page, code, mnem, mode, cycles, handler)                           \
    if (row_page == page) {                                                            \
        if (listed[code]) throw "cpu/opcodes.def lists an opcode twice";               \
        listed[code] = true;                                                           \
        table[code] = handler;                                                         \
    }
#include "cpu/opcodes.def"
#undef VORN_OP
    for (int code = 0; code < 256; ++code)
        if (!listed[code]) table[code] = op_swi;
    if (listed[PORT_OPCODE]) throw "PORT_OPCODE must be an undefined opcode";
    table[PORT_OPCODE] = page == 0x00 ? op_undefined_or_port
                       : page == 0x10 ? undefined_or_port<op_table_10>
                                      : undefined_or_port<op_table_11>;
    return table;
}

inline void step(const OpHandler* table) { table[fetch_selector()](); }

}  // namespace

void op_undefined_or_port() { undefined_or_port<op_table>(); }

constinit const std::array<OpHandler, 256> op_table = build_table(0x00);
constinit const std::array<OpHandler, 256> op_table_10 = build_table(0x10);
constinit const std::array<OpHandler, 256> op_table_11 = build_table(0x11);

void cpu_step() {
    SliceRegisters in_slice;
    step(op_table.data());
}

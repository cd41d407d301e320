// The instruction set as constant data, for every part of vorn that needs to know it.
//
// `opcode_rows` holds one entry per defined opcode of the three pages, read from cpu/opcodes.def.
// The CPU builds its dispatch tables from the same rows (cpu/dispatch.cpp); the assembler, the
// disassembler and the tests read them through this header, which names no handler, so it can be
// used by code that does not link the CPU core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class AddrMode : uint8_t {
    INH,      // no operand
    IMM8,     // one immediate byte
    IMM16,    // one immediate word, big-endian
    DIR,      // one byte, the low half of a direct-page address
    IDX,      // an indexed postbyte and 0, 1 or 2 more bytes
    EXT,      // a 16-bit address
    REL8,     // a signed byte branch offset
    REL16,    // a signed word branch offset
    REGLIST,  // PSHS/PULS/PSHU/PULU register-list byte
    REGPAIR,  // TFR/EXG register-pair byte
    PREFIX,   // 0x10 or 0x11: selects page 2 or page 3
};

struct OpcodeRow {
    uint8_t page;          // 0x00, 0x10 or 0x11
    uint8_t opcode;
    const char* mnemonic;  // upper case, as written in source
    AddrMode mode;
    uint8_t cycles;        // the fixed part of the clock count, prefix included
};

inline constexpr OpcodeRow opcode_rows[] = {
#define VORN_OP(page, code, mnem, mode, cycles, handler) {page, code, #mnem, AddrMode::mode, cycles},
#include "opcodes.def"
#undef VORN_OP
};

inline constexpr std::size_t opcode_row_count = sizeof(opcode_rows) / sizeof(opcode_rows[0]);

// Bytes of operand that follow the opcode (and prefix) for a fixed-size mode; IDX gives the
// postbyte only, the rest depends on the postbyte.
constexpr int operand_bytes(AddrMode mode) {
    switch (mode) {
    case AddrMode::INH: case AddrMode::PREFIX: return 0;
    case AddrMode::IMM8: case AddrMode::DIR: case AddrMode::REL8:
    case AddrMode::REGLIST: case AddrMode::REGPAIR: case AddrMode::IDX: return 1;
    case AddrMode::IMM16: case AddrMode::EXT: case AddrMode::REL16: return 2;
    }
    return 0;
}

// The row for (page, opcode), or nullptr when that opcode is undefined.
constexpr const OpcodeRow* find_opcode(uint8_t page, uint8_t opcode) {
    for (const OpcodeRow& row : opcode_rows)
        if (row.page == page && row.opcode == opcode) return &row;
    return nullptr;
}

// The rows of one page by opcode, nullptr for an undefined one: a lookup for callers that decode
// an instruction at a time (the debugger, the speed limit).
using PageRows = std::array<const OpcodeRow*, 256>;
constexpr PageRows page_rows(uint8_t page) {
    PageRows rows{};
    for (const OpcodeRow& row : opcode_rows)
        if (row.page == page) rows[row.opcode] = &row;
    return rows;
}
inline constexpr PageRows page0_rows = page_rows(0x00);
inline constexpr PageRows page2_rows = page_rows(0x10);
inline constexpr PageRows page3_rows = page_rows(0x11);

// ---- clock cycles ----

constexpr int SWI_CYCLES = 19;  // also what every undefined opcode takes, as it runs SWI

// SYNC and CWAI: 6809 instructions that this machine runs as SWI (there is nothing to wait for).
// Only the tools read them; the CPU never sees these rows. Cycles are SWI's, which is what runs.
inline constexpr OpcodeRow swi_only_rows[] = {
#define VORN_OP(page, code, mnem, mode, cycles, handler)
#define VORN_SWI_OP(page, code, mnem, mode) {page, code, #mnem, AddrMode::mode, SWI_CYCLES},
#include "opcodes.def"
#undef VORN_SWI_OP
#undef VORN_OP
};

// What an indexed postbyte adds to its row's count. The undefined forms, which read nothing more,
// add nothing.
constexpr int indexed_extra_cycles(uint8_t postbyte) {
    if (!(postbyte & 0x80)) return 1;  // 5-bit offset
    constexpr int8_t extra[32] = {
        /* 0x80 */ 2, 3, 2, 3, 0, 1, 1, 0,  /* 0x88 */ 1, 4, 0, 4, 1, 5, 0, 0,
        /* 0x90 */ 0, 6, 0, 6, 3, 4, 4, 0,  /* 0x98 */ 4, 7, 0, 7, 4, 8, 0, 5,
    };
    return extra[postbyte & 0x1F];
}

// Bytes a PSHS/PULS/PSHU/PULU list moves: PC, U or S, Y and X are words, DP, B, A and CC bytes.
constexpr int register_list_bytes(uint8_t list) {
    constexpr uint8_t bits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    return bits[list & 0x0F] + 2 * bits[list >> 4];
}

// What the operand adds to a row's count; `taken` (a long conditional branch went) and `entire`
// (the CC an RTI pulled has E set) are known only once the instruction has run.
constexpr int variable_cycles(const OpcodeRow& row, uint8_t operand, bool taken, bool entire) {
    switch (row.mode) {
    case AddrMode::IDX: return indexed_extra_cycles(operand);
    case AddrMode::REGLIST: return register_list_bytes(operand);
    case AddrMode::REL16: return row.page == 0x10 && taken ? 1 : 0;
    case AddrMode::INH: return row.page == 0x00 && row.opcode == 0x3B && entire ? 9 : 0;
    default: return 0;
    }
}

// The row of the instruction at the start of `bytes` (at least 3 of them), and where its operand
// starts; nullptr for an undefined opcode.
constexpr const OpcodeRow* decode_row(const uint8_t* bytes, const uint8_t** operand) {
    const OpcodeRow* row = page0_rows[bytes[0]];
    *operand = bytes + 1;
    if (row && row->mode == AddrMode::PREFIX) {
        row = (bytes[0] == 0x10 ? page2_rows : page3_rows)[bytes[1]];
        *operand = bytes + 2;
    }
    return row;
}

// The clock count of the instruction at the start of `bytes` (at least 3 of them).
constexpr int instruction_cycles(const uint8_t* bytes, bool taken = false, bool entire = false) {
    const uint8_t* operand = nullptr;
    const OpcodeRow* row = decode_row(bytes, &operand);
    if (!row) return SWI_CYCLES;
    return row->cycles + variable_cycles(*row, *operand, taken, entire);
}

// The registers as the two register operands name them: the nibble of a TFR/EXG postbyte (codes
// 0-7 the 16-bit class, 8-F the 8-bit one; 6, 7 and C-F name nothing) and the bits of a PSHS/
// PULS/PSHU/PULU list. The rows run in push order, PC first: a push stores from bit 7 down, a
// pull loads from bit 0 up. Bit 6 is the other stack pointer, U in an S list and S in a U list;
// D is A and B together.
struct RegisterRow {
    const char* name;
    uint8_t pair_code;
    uint8_t list_bits;
};

inline constexpr RegisterRow register_rows[] = {
    {"PC", 0x5, 0x80}, {"U", 0x3, 0x40}, {"S", 0x4, 0x40}, {"Y", 0x2, 0x20}, {"X", 0x1, 0x10},
    {"DP", 0xB, 0x08}, {"B", 0x9, 0x04}, {"A", 0x8, 0x02}, {"CC", 0xA, 0x01}, {"D", 0x0, 0x06},
};

// The row named `name` (upper case), or nullptr.
constexpr const RegisterRow* find_register_row(std::string_view name) {
    for (const RegisterRow& row : register_rows)
        if (name == row.name) return &row;
    return nullptr;
}

// For the core's constant expressions: a name not in the table does not compile.
consteval uint8_t pair_code(std::string_view name) { return find_register_row(name)->pair_code; }
consteval uint8_t list_bits(std::string_view name) { return find_register_row(name)->list_bits; }

// The name of a TFR/EXG code, or nullptr for a code that names nothing.
constexpr const char* pair_name(unsigned code) {
    for (const RegisterRow& row : register_rows)
        if (row.pair_code == code) return row.name;
    return nullptr;
}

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
};

inline constexpr OpcodeRow opcode_rows[] = {
#define VORN_OP(page, code, mnem, mode, handler) {page, code, #mnem, AddrMode::mode},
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

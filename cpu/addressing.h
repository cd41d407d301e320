// Operand forms: each returns an effective address (or a branch target) and advances PC past the
// operand bytes it reads; none touches the data. Immediate operands are treated as data found at
// PC, so `ea_imm8` / `ea_imm16` return PC and step over the operand, and a handler then reads
// its operand the same way in every mode.
//
// Indexed operands are decoded by one lookup in `idx_table` on (postbyte AND 0x9F); the form is
// handed the postbyte, whose bits 5-6 select its register. Everything here is 16-bit and wraps at 0x10000.
#pragma once

#include <array>

#include "cpu/machine.h"

// PC is read once and stepped before the access, so the store does not wait on the read. A port
// read cannot see the difference: no service looks at PC.
inline uint8_t fetch8() {
    uint16_t pc = cpu_regs.PC;
    cpu_regs.PC = static_cast<uint16_t>(pc + 1);
    return mem_read8(pc);
}

inline uint16_t fetch16() {
    uint16_t pc = cpu_regs.PC;
    cpu_regs.PC = static_cast<uint16_t>(pc + 2);
    return mem_read16(pc);
}

inline uint16_t ea_imm8() { return cpu_regs.PC++; }

inline uint16_t ea_imm16() {
    uint16_t address = cpu_regs.PC;
    cpu_regs.PC += 2;
    return address;
}

inline uint16_t ea_direct() { return static_cast<uint16_t>(cpu_regs.dp_base + fetch8()); }

inline uint16_t ea_extended() { return fetch16(); }

inline uint16_t rel8() {
    int8_t offset = static_cast<int8_t>(fetch8());
    return static_cast<uint16_t>(cpu_regs.PC + offset);
}

inline uint16_t rel16() {
    uint16_t offset = fetch16();
    return static_cast<uint16_t>(cpu_regs.PC + offset);
}

// ---- indexed ----

using IndexForm = uint16_t (*)(unsigned postbyte);

constexpr int IDX_TABLE_SIZE = 0xA0;  // (postbyte AND 0x9F) never exceeds 0x9F
extern const std::array<IndexForm, IDX_TABLE_SIZE> idx_table;
extern uint8_t idx_postbyte;  // the last postbyte read

// X, Y, U or S, as bits 5-6 of the postbyte say.
inline uint16_t& idx_reg(unsigned postbyte) { return cpu_regs.index_regs[postbyte >> 5 & 3]; }

// The selected register, pre-decremented for a negative step, post-incremented for a positive one.
template <int Step>
inline uint16_t idx_reg_step(unsigned postbyte) {
    uint16_t& reg = idx_reg(postbyte);
    if constexpr (Step < 0) reg = static_cast<uint16_t>(reg + Step);
    uint16_t value = reg;
    if constexpr (Step > 0) reg = static_cast<uint16_t>(reg + Step);
    return value;
}

inline uint16_t ea_indexed() {
    uint8_t postbyte = fetch8();
    idx_postbyte = postbyte;
    return idx_table[postbyte & 0x9F](postbyte);
}

// The 6809 disassembler: bytes at an address in, one instruction as text out.
//
// It reads the same opcode rows as the assembler and the CPU core (cpu/opcodes.h), knows the three
// opcode pages and every indexed postbyte, and writes text that vorn-asm turns back into the very
// same bytes: sizes the assembler would not choose by itself carry < or >, and whatever has no
// instruction form (undefined opcodes, undefined indexed forms, postbytes the CPU reads as another
// form, TFR/EXG codes that name no register, bytes cut off at the end of the input) comes out as
// FCB with a comment saying what the CPU would make of it. SYNC and CWAI keep their names, with a
// comment that this machine runs them as SWI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vasm {

struct Instruction {
    std::string mnemonic;  // upper case; "FCB" for data
    std::string operand;   // e.g. "$10,X", "#$41", "<$20"
    std::string comment;   // empty, or what the CPU does with bytes shown as FCB
    int length = 0;        // bytes consumed, 1 to 5 (0 only when nothing was available)
    // The address the operand names (a branch target, an extended address, the target of n,PCR,
    // the pointer of [n], a 16-bit immediate) and where its "$XXXX" stands in `operand`, so a
    // caller can put a name in its place; -1 when there is none.
    int target = -1;
    int target_at = -1;

    std::string text() const;  // "LDA $10,X", with "  ; comment" when there is one
};

// "$1F" (digits 2) or "$001F" (digits 4), as the disassembler writes numbers.
std::string hex_text(unsigned value, int digits);

// Disassembles the instruction at the start of `bytes` (`available` of them), located at `address`.
Instruction disassemble(const uint8_t* bytes, size_t available, uint16_t address);

// The same from a whole 64 KiB memory, reading on from 0xFFFF to 0x0000 as the CPU does.
Instruction disassemble_memory(const uint8_t* memory, uint16_t address);

}  // namespace vasm

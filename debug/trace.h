// The debugger's lines of text: registers, one instruction, one trace line.
//
// A trace line is the instruction's address, its bytes (up to five), mnemonic and operand as
// vorn-dis prints them (a known symbol in place of an address), then the registers after it and
// its cycles:
//   CD17  A6 80        LDA   ,X+              A=48 B=00 X=CD41 Y=0000 U=0000 S=BEFF DP=00 CC=.F.I.Z.. ~5
// The part up to the registers depends only on the bytes at the address, so it is kept per
// address and checked against those bytes: a trace writes millions of lines a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "cpu/machine.h"

namespace vasm {
struct DebugInfo;
}

struct SymbolTable {
    std::map<std::string, uint16_t> by_name;
    std::unordered_map<uint16_t, std::string> by_value;  // the first name of each value
    void clear() { by_name.clear(), by_value.clear(); }
    void add(const std::string& name, uint16_t value);
    // Every symbol of an assembly's debug info but local labels, labels before EQUs so an address
    // is named by its label; returns how many.
    size_t add_from(const vasm::DebugInfo& info);
};
extern SymbolTable debug_symbols;

// "EFHINZVC" with '.' for each clear bit; `out` takes 8 characters.
void cc_letters(uint8_t cc, char* out);
// "A=48 B=00 X=CD41 Y=0000 U=0000 S=BEFF DP=00 CC=.F.I.Z.."; returns the characters written.
size_t format_registers(const CpuRegs& regs, char* out);
// The guest's bytes at an address as the guest would fetch them (routed bytes and those under
// ports included), wrapping past 0xFFFF.
void guest_bytes(uint16_t address, uint8_t* out, int count);
// "CD17  A6 80        LDA   ,X+              " and the instruction's length.
std::string instruction_column(uint16_t address, int* length = nullptr);
// A whole trace line with its '\n' into `out` (at least TRACE_LINE_MAX bytes); returns its length.
constexpr size_t TRACE_LINE_MAX = 192;
size_t format_trace_line(uint16_t address, const CpuRegs& after, int cycles, char* out);
// Drops the per-address cache (symbols changed).
void trace_cache_clear();

// The 6809 cross-assembler: Motorola-style source in, bytes by address out.
//
// assemble_text / assemble_file run the whole job (INCLUDE files, forward references settled in as
// many passes as it takes) and return an Assembly: the 64 KiB the program covers, which addresses
// it set, its symbols and every error as file:line: message. Nothing is thrown; a source with
// errors still returns whatever was assembled, and ok() says whether it may be used. The
// instruction set comes from cpu/opcodes.h, the rows the CPU core is built from.
//
// "vorn.bin" image (image()): 8 header bytes, then the 16384 bytes of 0xC000-0xFFFF, unset bytes
// 0x00. The header is 'V' 'O' 'R' 'N', the load address 0xC000 and the length 0x4000, both
// big-endian; the emulator reads it but does not use it.
#pragma once

#include "asm/debug_info.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vasm {

struct Error {
    std::string file;
    int line;
    std::string message;
};

// "file:line: message", the form every tool prints; a warning as "file:line: warning: message".
std::string format_error(const Error& error);
std::string format_warning(const Error& warning);

struct Assembly {
    std::vector<Error> errors;
    std::vector<Error> warnings;  // what was ignored (an unknown OPT option); ok() still holds
    std::map<std::string, int> symbols;
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);  // unset bytes are 0x00
    std::vector<bool> written = std::vector<bool>(0x10000, false);
    int entry = -1;       // operand of END, -1 when absent
    std::string listing;  // address, bytes and source of every line, then the symbols
    DebugInfo debug;      // the source line of every byte, and where each symbol is defined

    bool ok() const { return errors.empty(); }
    uint8_t byte_at(uint16_t address) const { return memory[address]; }
    bool is_set(uint16_t address) const { return written[address]; }
    std::vector<uint8_t> bytes(uint16_t from, size_t count) const;
    std::vector<uint8_t> image() const;  // "vorn.bin": 8 header bytes + 0xC000-0xFFFF

    // Lowest and highest address set; both -1 when nothing was assembled.
    int first_set() const;
    int last_set() const;
    // Motorola S-records (S0, S1 per run of set bytes within [from, to], S5, S9 with the entry).
    std::string s_records(uint16_t from = 0x0000, uint16_t to = 0xFFFF) const;
};

struct Options {
    // Directories searched for INCLUDE files after the directory of the including file.
    std::vector<std::string> include_dirs;
    // A value too large for its field keeps its low bits (LDX #65536 is LDX #0) instead of being
    // an error, as some older assemblers did.
    bool truncate = false;
};

Assembly assemble_text(const std::string& source, const std::string& file_name = "<text>");
Assembly assemble_text(const std::string& source, const std::string& file_name, const Options& options);
Assembly assemble_file(const std::string& path);
Assembly assemble_file(const std::string& path, const Options& options);

// Is `name` an ordinary symbol vorn-asm takes (not a local label, not a register name)?
bool is_symbol_name(const std::string& name);

// A number as the tools take it on their command lines: $C000, 0xC000, %1010, @17 or decimal.
// Returns -1 unless it is one of those and lies in 0..0xFFFF.
int parse_address(const std::string& text);

}  // namespace vasm

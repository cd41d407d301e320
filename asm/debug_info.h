// The debug-info file: which source line every assembled byte came from, and the symbols.
//
// vorn-asm writes it (--debug-info FILE); the debugger, the editor's debug adapter, the test
// runner, the profiler and vorn-dis read it, all through read_debug_info here, so there is one
// writer and one reader of the format. An Assembly carries the same DebugInfo in `debug`, so a
// tool that assembles for itself needs no file.
//
// The file is JSON, "format": "vorn-debug-info", "version": 1 (README, vorn-asm). Within one
// version fields are only ever added, and a reader passes over the ones it does not know; a file
// of a newer version is refused with a message that says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vasm {

// The bytes of one line: `size` bytes from `address`, from line `line` of files[file]. Inside a
// macro's expansion file and line are the call in the source, and `macro` names the macro with
// the line of its body the bytes came from.
struct SourceLine {
    uint16_t address = 0;
    uint32_t size = 0;  // 1..65536
    int file = 0;
    int line = 0;
    bool code = false;  // an instruction (false: data such as FCB, FCC, FDB)
    std::string macro;  // empty outside a macro's expansion
    int macro_file = -1;
    int macro_line = 0;
};

struct DebugSymbol {
    std::string name;  // a local label as "scope:@name"
    uint16_t value = 0;
    int file = -1;  // where it is defined (a macro's call for a label made by one); -1 unknown
    int line = 0;
    bool label = true;  // an address (a label, ORG); false for an EQU or SET value
};

struct DebugInfo {
    static constexpr int VERSION = 1;

    // The directory the file names are relative to (vorn-asm's working directory); "" when
    // they are taken as they stand.
    std::string directory;
    std::vector<std::string> files;  // files[0] is the source that was assembled
    std::vector<SourceLine> lines;   // in the order they were assembled
    std::vector<DebugSymbol> symbols;
    int entry = -1;  // END's operand; -1 when it has none

    // Fills the address index; read_debug_info and the assembler call it.
    void build_index();
    // The line whose bytes cover `address`, or nullptr.
    const SourceLine* line_at(uint16_t address) const;
    // Is `address` the first byte of a line (where a breakpoint on that line would stop)?
    bool starts_line(uint16_t address) const;
    // Index into `files` of `path` (as written or resolved), or -1. Paths are compared after
    // resolving against `directory` and tidying "." and "..".
    int file_index(const std::string& path) const;
    // The file as a host path: absolute when `directory` is known.
    std::string path_of(int file) const;
    // Start addresses of the instruction lines assembled from line `line` of files[file], counting
    // a macro body's line too. Empty when that line made no code.
    std::vector<uint16_t> addresses_of(int file, int line) const;
    // The first line at or after `line` in files[file] that made code (for a breakpoint set on a
    // comment or blank line); 0 when none does.
    int next_code_line(int file, int line) const;
    // The symbol with this name, or nullptr.
    const DebugSymbol* symbol(const std::string& name) const;

private:
    std::vector<int32_t> by_address_;  // 65536 entries: index into lines, -1 where none
};

// The file's text, one line per entry of `lines` and `symbols`, ending in a newline.
std::string write_debug_info(const DebugInfo& info);
// Parses a file's text; false with a one-line reason in `error` (no JSON, another format, a
// newer version, a field out of range). `info` is only changed on success.
bool read_debug_info(const std::string& text, DebugInfo& info, std::string& error);
// Reads the file at `path`; the error names the file.
bool load_debug_info(const std::string& path, DebugInfo& info, std::string& error);

}  // namespace vasm

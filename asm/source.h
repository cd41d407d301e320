// A range of memory back to source that vorn-asm assembles to the very same bytes.
//
// write_source follows the code from its entry points (and from whatever a map marks as code),
// names every branch, jump, call and data target (a label inside the range, an EQU outside it),
// and writes the rest as data: FCC for printable runs, ZMB/FILL for long runs of one byte, FCB
// and FDB. Without a map it still finds the text behind the call of a routine that takes it, and
// tables of addresses the code points at, whose entries are tried as code. Before it hands the
// text back it assembles it and compares; if anything differs it falls back to plainer text
// (forced sizes, then numbers in place of names, then bytes), so what it returns always
// assembles to the input.
//
// The maps it reads: a hints file ("$C000-$C0FF code", kinds code, bytes, words, strings and
// vectors), a coverage map, and symbols from a vorn-asm listing, a debug-info file or lines of
// "ADDR NAME".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vasm {

enum class Region : uint8_t {
    UNKNOWN,  // not said: code if the flow reaches it, else data
    CODE,     // instructions, decoded from the start of the range
    BYTES,    // FCB
    WORDS,    // FDB
    STRINGS,  // FCC where printable, FCB between
    VECTORS,  // FDB of code addresses: each one is followed as code
    DATA,     // not code, shape not said: FCC for printable runs, FCB for the rest
};

struct SourceName {
    std::string name;
    bool label = true;  // an address of the program (false: an EQU constant that may name one)
};

struct SourceRequest {
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
    uint32_t from = 0;  // the range: `count` bytes from `from`, not past 0xFFFF
    uint32_t count = 0;
    std::vector<Region> regions = std::vector<Region>(0x10000, Region::UNKNOWN);
    std::vector<bool> executed;      // a coverage map (64 KiB), or empty
    std::vector<uint16_t> entries;   // where code starts, besides the vectors at 0xFFF0-0xFFFF
    std::map<uint16_t, SourceName> names;
    std::string heading;  // a comment for the first line, e.g. where the bytes came from
};

// The source text; `fallback` (when given) says which plainer form had to be used, "" if none.
std::string write_source(const SourceRequest& request, std::string* fallback = nullptr);

// Readers of the map files. Each returns false with the reason (and the line) in `error`.
bool read_hints(const std::string& text, std::vector<Region>& regions, std::string& error);
// A coverage map: "vorn coverage map 1" and lines of ADDR[-ADDR] MARKS as vorn test, the debugger
// and --coverage write them (x an instruction starts there, o a later byte of one, r read, w
// written), or plain lines of the addresses executed. What was read or written and never run is
// DATA in `regions` when given.
bool read_coverage(const std::string& text, std::vector<bool>& executed, std::string& error,
                   std::vector<Region>* regions = nullptr);
// A vorn-asm listing (its symbol table), a debug-info file, or "ADDR NAME" lines. A listing or a
// debug-info file also says which bytes are instructions and which data: when `regions` is
// given, what it shows there becomes CODE or DATA.
bool read_symbols(const std::string& text, std::map<uint16_t, SourceName>& names, std::string& error,
                  std::vector<Region>* regions = nullptr);

}  // namespace vasm

// vorn-dis: a binary file back to 6809 source that vorn-asm assembles to the same bytes, or with
// --listing the plain list of instructions with address and bytes beside each.
#include "asm/assembler.h"
#include "asm/disassembler.h"
#include "asm/source.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char usage[] =
    "usage: vorn-dis FILE [--base ADDR] [--image] [--from ADDR] [--to ADDR] [--entry ADDR]\n"
    "                [--symbols FILE] [--hints FILE] [--coverage FILE] [--listing]\n"
    "  --base      address of the first byte of FILE (default 0)\n"
    "  --image     FILE is a \"vorn.bin\" image: skip its 8 header bytes, base $C000\n"
    "  --from, --to  only this address range\n"
    "  --entry     code starts here (repeatable; default the first address, or $CD00 and $CD03\n"
    "              of an image); the vectors at $FFF0-$FFFF are followed too\n"
    "  --symbols   names: a vorn-asm listing or debug-info file (which say what is code too)\n"
    "              or lines of ADDR NAME\n"
    "  --hints     lines of ADDR[-ADDR] code|bytes|words|strings|vectors\n"
    "  --coverage  a coverage map (vorn test --coverage FILE writes FILE.map) or lines of\n"
    "              ADDR[-ADDR] executed: code; the rest is data\n"
    "  --listing   list address, bytes and instruction of every line instead of source\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "vorn-dis: %s\n%s", message.c_str(), usage);
    return 2;
}

bool read_whole(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    content = s.str();
    return true;
}

void listing(const std::vector<uint8_t>& bytes, size_t start, size_t end, unsigned base) {
    for (size_t at = start; at < end;) {
        uint16_t address = uint16_t(base + (at - start));
        vasm::Instruction ins = vasm::disassemble(bytes.data() + at, end - at, address);
        std::string hex;
        char buf[8];
        for (int k = 0; k < ins.length; ++k) {
            std::snprintf(buf, sizeof buf, "%02X ", bytes[at + size_t(k)]);
            hex += buf;
        }
        std::printf("%04X  %-16s%s\n", address, hex.c_str(), ins.text().c_str());
        at += size_t(ins.length);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, symbols, hints, coverage;
    int base = -1, from = -1, to = 0xFFFF;
    bool image = false, list = false;
    std::vector<uint16_t> entries;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--base" || arg == "--from" || arg == "--to" || arg == "--entry") && i + 1 < argc) {
            int address = vasm::parse_address(argv[++i]);
            if (address < 0) return fail(std::string("bad address ") + argv[i]);
            if (arg == "--entry") entries.push_back(uint16_t(address));
            else (arg == "--base" ? base : arg == "--from" ? from : to) = address;
        } else if ((arg == "--symbols" || arg == "--hints" || arg == "--coverage") && i + 1 < argc) {
            (arg == "--symbols" ? symbols : arg == "--hints" ? hints : coverage) = argv[++i];
        } else if (arg == "--image") {
            image = true;
        } else if (arg == "--listing") {
            list = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return fail("bad option " + arg);
        } else if (path.empty()) {
            path = arg;
        } else {
            return fail("more than one file: " + arg);
        }
    }
    if (path.empty()) return fail("need a file");
    std::string content;
    if (!read_whole(path, content)) {
        std::fprintf(stderr, "vorn-dis: cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes(content.begin(), content.end());
    size_t start = 0;
    if (image) {
        if (bytes.size() < 8) {
            std::fprintf(stderr, "vorn-dis: %s is shorter than the 8-byte image header\n", path.c_str());
            return 1;
        }
        start = 8;
        if (base < 0) base = 0xC000;
    }
    if (base < 0) base = 0;
    // The range: from --from (or the base) up to --to, the end of the file or 0xFFFF.
    int first = std::max(base, from);
    if (from > base) start += size_t(from - base);
    size_t available = start < bytes.size() ? bytes.size() - start : 0;
    size_t count = std::min<size_t>(available, size_t(std::max(to - first + 1, 0)));
    count = std::min<size_t>(count, size_t(0x10000 - first));
    if (count == 0) {
        std::fprintf(stderr, "vorn-dis: no byte of %s lies in %s-%s\n", path.c_str(), vasm::hex_text(unsigned(first), 4).c_str(),
                     vasm::hex_text(unsigned(to), 4).c_str());
        return 1;
    }
    // Memory ends at $FFFF: say what of the file is left out rather than drop it unseen.
    if (to == 0xFFFF && available > count) {
        size_t left = available - count;
        std::string what = left == 1 ? "byte is" : std::to_string(left) + " bytes are";
        std::fprintf(stderr, "vorn-dis: %s runs past $FFFF: its last %s left out\n", path.c_str(), what.c_str());
    }
    if (list) {
        listing(bytes, start, start + count, unsigned(first));
        return 0;
    }

    vasm::SourceRequest request;
    request.from = uint32_t(first);
    request.count = uint32_t(count);
    // The whole file is in memory, so that a routine outside the range can be looked at.
    size_t header = image ? 8 : 0;
    std::copy_n(bytes.begin() + std::ptrdiff_t(header),
                std::min<size_t>(bytes.size() - header, size_t(0x10000 - base)), request.memory.begin() + base);
    request.heading = "vorn-dis " + path;
    std::string text, error;
    if (!symbols.empty()) {
        if (!read_whole(symbols, text)) return std::fprintf(stderr, "vorn-dis: cannot open %s\n", symbols.c_str()), 1;
        if (!vasm::read_symbols(text, request.names, error, &request.regions))
            return std::fprintf(stderr, "vorn-dis: %s: %s\n", symbols.c_str(), error.c_str()), 1;
    }
    if (!hints.empty()) {
        if (!read_whole(hints, text)) return std::fprintf(stderr, "vorn-dis: cannot open %s\n", hints.c_str()), 1;
        if (!vasm::read_hints(text, request.regions, error))
            return std::fprintf(stderr, "vorn-dis: %s: %s\n", hints.c_str(), error.c_str()), 1;
    }
    if (!coverage.empty()) {
        if (!read_whole(coverage, text)) return std::fprintf(stderr, "vorn-dis: cannot open %s\n", coverage.c_str()), 1;
        if (!vasm::read_coverage(text, request.executed, error, &request.regions))
            return std::fprintf(stderr, "vorn-dis: %s: %s\n", coverage.c_str(), error.c_str()), 1;
    }
    // The vectors at the top of memory name code; a hint may say otherwise.
    for (uint32_t a = 0xFFF0; a < 0x10000; ++a)
        if (request.regions[a] == vasm::Region::UNKNOWN || request.regions[a] == vasm::Region::DATA)
            request.regions[a] = vasm::Region::VECTORS;
    if (entries.empty()) {
        if ((!image || from >= 0) && coverage.empty()) entries.push_back(uint16_t(first));
        if (image) entries.insert(entries.end(), {0xCD00, 0xCD03});  // cold and warm start
    }
    request.entries = entries;
    std::string fallback;
    std::fputs(vasm::write_source(request, &fallback).c_str(), stdout);
    if (!fallback.empty())
        std::fprintf(stderr, "vorn-dis: the source is written with %s, so that it assembles to the same bytes\n",
                     fallback.c_str());
    return 0;
}

// vorn-dis: lists a binary file as 6809 instructions, address and bytes beside each.
#include "asm/assembler.h"
#include "asm/disassembler.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Loads the whole file and walks it once from front to back, printing a line per instruction. Each
// step advances by the length the disassembler reports, so the starting byte decides how all later
// bytes are grouped. The variables start and base belong together: base is the address of the byte
// at index start.
const char usage[] = "usage: vorn-dis FILE [--base ADDR] [--image] [--from ADDR] [--to ADDR]\n"
                     "  --base   address of the first byte of FILE (default 0)\n"
                     "  --image  FILE is a \"vorn.bin\" image: skip its 8 header bytes, base $C000\n"
                     "  --from, --to  list only the instructions that start in this address range\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "vorn-dis: %s\n%s", message.c_str(), usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    // A negative base means not given, so an explicit --base wins over the image default in either
    // order of options.
    int base = -1, from = 0, to = 0xFFFF;
    bool image = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--base" || arg == "--from" || arg == "--to") && i + 1 < argc) {
            int address = vasm::parse_address(argv[++i]);
            if (address < 0) return fail(std::string("bad address ") + argv[i]);
            (arg == "--base" ? base : arg == "--from" ? from : to) = address;
        } else if (arg == "--image") {
            image = true;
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vorn-dis: cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    // Skips file bytes instead of decoding them: with base 0 and --from $10 the walk starts at
    // index 16, even if an earlier instruction would have reached across it. A start beyond the
    // end lists nothing.
    if (from > base) start += size_t(from - base), base = from;
    for (size_t at = start; at < bytes.size();) {
        uint16_t address = uint16_t(base + (at - start));
        // Compares the unwrapped sum, so the listing stops after $FFFF although address itself
        // would wrap to 0.
        if (base + (at - start) > size_t(to)) break;
        vasm::Instruction ins = vasm::disassemble(bytes.data() + at, bytes.size() - at, address);
        std::string hex;
        char buf[8];
        // At most 5 bytes of 3 characters each make 15, which fits the 16-character column.
        for (int k = 0; k < ins.length; ++k) {
            std::snprintf(buf, sizeof buf, "%02X ", bytes[at + k]);
            hex += buf;
        }
        std::printf("%04X  %-16s%s\n", address, hex.c_str(), ins.text().c_str());
        // The length is 0 only for empty input, which the loop condition rules out, so the walk
        // always moves on.
        at += size_t(ins.length);
    }
    return 0;
}

// Random memory through vorn-dis's source writer. Whatever the bytes, entry points and names,
// the text it writes assembles back to exactly those bytes and sets nothing else, in its most
// readable form (no fallback to plainer text was needed).
#include "fuzz/fuzz_input.h"

#include "asm/assembler.h"
#include "asm/source.h"

#include <algorithm>
#include <string>

// The text written names no file, so there is nothing to keep from the source tree.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    vasm::SourceRequest r;
    r.from = in.word();
    for (std::size_t n = in.below(7); n > 0; --n) r.entries.push_back(in.word());
    if (in.byte() & 1) r.names[in.word()] = {"start", true};
    std::vector<uint8_t> bytes = in.bytes(4096);
    r.count = uint32_t(std::min<std::size_t>(bytes.size(), 0x10000 - r.from));
    std::copy_n(bytes.begin(), r.count, r.memory.begin() + r.from);
    r.entries.push_back(uint16_t(r.from));
    std::string fallback = "?";
    std::string text = vasm::write_source(r, &fallback);
    FUZZ_CHECK(fallback.empty(), "needed the plainer form: %s\n%s", fallback.c_str(), text.c_str());
    vasm::Assembly a = vasm::assemble_text(text, "fuzz.asm");
    FUZZ_CHECK(a.ok(), "%s\n%s", vasm::format_error(a.errors[0]).c_str(), text.c_str());
    for (uint32_t address = 0; address < 0x10000; ++address) {
        bool inside = address >= r.from && address < r.from + r.count;
        FUZZ_CHECK(a.is_set(uint16_t(address)) == inside, "byte %04X set: %d", address, !inside);
        if (inside) FUZZ_CHECK(a.byte_at(uint16_t(address)) == r.memory[address], "byte %04X differs", address);
    }
    return 0;
}

// Random "vorn.bin" and "startup.txt": any size (around the 8-byte header and the 16392-byte
// whole), contents, or kind (missing, a directory, a symbolic link to nothing). Boot must give
// the result code the size calls for, load the image bytes where they belong, deliver the
// type-ahead exactly (0x0A as 0x0D, letters case-swapped) and shut down cleanly. Running the
// loaded code is the CPU target's business.
#include "fuzz/fresh_machine.h"


#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

constexpr std::size_t HEADER_SIZE = 8;
constexpr std::size_t IMAGE_SIZE = 16384;

enum FileKind { MISSING, REGULAR, DIRECTORY, DANGLING_LINK };

// Returns the bytes written, or leaves `bytes` empty for the other kinds.
static FileKind make_file(FuzzInput& in, const char* name, std::size_t typical, std::vector<uint8_t>& bytes) {
    FileKind kind = static_cast<FileKind>(in.below(3));
    std::error_code ec;
    bytes.clear();
    switch (kind) {
    case MISSING: break;
    case REGULAR: {
        // Sizes cluster where the boot code decides, with any other size still reachable.
        std::size_t size;
        switch (in.below(3)) {
        case 0: size = typical - 4 + in.below(8); break;
        case 1: size = in.below(24); break;
        default: size = in.word(); break;
        }
        std::vector<uint8_t> pattern = in.bytes(1 + in.below(63));
        bytes.resize(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern.empty() ? 0 : pattern[i % pattern.size()];
        write_whole_file(name, bytes);
        break;
    }
    case DIRECTORY: fs::create_directory(name, ec); break;
    case DANGLING_LINK: fs::create_symlink("nowhere", name, ec); break;
    }
    return kind;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch_directory("boot");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    reset_machine();
    FuzzInput in(data, size);
    std::vector<uint8_t> image, typeahead;
    FileKind image_kind = make_file(in, "vorn.bin", HEADER_SIZE + IMAGE_SIZE, image);
    FileKind typeahead_kind = make_file(in, "startup.txt", 16, typeahead);
    int code = guest_boot();

    int expected = BOOT_CANNOT_OPEN;  // missing, a directory, a link to nothing
    if (image_kind == REGULAR)
        expected = image.size() < HEADER_SIZE ? BOOT_SHORT_HEADER
                   : image.size() < HEADER_SIZE + IMAGE_SIZE ? BOOT_SHORT_IMAGE : BOOT_OK;
    FUZZ_CHECK(code == expected, "boot gave %d for a vorn.bin of kind %d and %zu bytes", code, image_kind, image.size());
    if (code != 0) {
        FUZZ_CHECK(guest_shutdown(code) == code, "shutdown keeps the code");
        return 0;
    }
    FUZZ_CHECK(cpu_regs.PC == 0xCD00, "PC %04x after boot", cpu_regs.PC);
    if (image_kind == REGULAR) {
        // set_guest_date writes its three cells over the loaded bytes; the services see the
        // image's bytes under the ports too
        std::memcpy(emu_mem + 0xCC0E, image.data() + HEADER_SIZE + 0x0C0E, 3);
        std::vector<uint8_t> memory(IMAGE_SIZE);
        mem_direct_copy(memory.data(), 0xC000, IMAGE_SIZE);
        FUZZ_CHECK(std::memcmp(memory.data(), image.data() + HEADER_SIZE, IMAGE_SIZE) == 0, "image not at 0xC000");
    }

    // Type-ahead comes first and exactly; a directory or dangling link gives none.
    std::vector<uint8_t> expected_input;
    if (typeahead_kind == REGULAR)
        for (uint8_t c : typeahead) expected_input.push_back(swap_case(c == 0x0A ? 0x0D : c));
    for (std::size_t i = 0; i < expected_input.size(); ++i) {
        FUZZ_CHECK(console_status(), "type-ahead ends after %zu of %zu bytes", i, expected_input.size());
        uint8_t c = console_getc();
        FUZZ_CHECK(c == expected_input[i], "type-ahead byte %zu is %02x, not %02x", i, c, expected_input[i]);
    }
    FUZZ_CHECK(!console_status(), "type-ahead longer than startup.txt");

    guest_shutdown(0);
    return 0;
}

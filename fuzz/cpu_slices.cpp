// Random machine states through a few execution slices, with the real service ports behind the
// port addresses. The input gives the registers, then bytes laid into guest memory from PC on;
// the rest of memory comes from a generator seeded by the input, so a wild jump still lands on
// varied code. A slice must never crash or hit undefined behaviour, whatever the guest does to
// the ports (mounts, flushes, control words); the tag map must come out as it went in, and DP's
// low byte must stay zero.
#include "fuzz/fresh_machine.h"


#include <cstring>
#include <vector>

constexpr int SLICES = 4;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch_directory("cpu");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    boot_fresh_machine();

    FuzzInput in(data, size);
    uint32_t seed = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
    for (uint32_t a = 0; a < 0xC000; ++a) {  // RAM below the image; the image area keeps 0x01
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        emu_mem[a] = static_cast<uint8_t>(seed);
    }
    cpu_regs.A = in.byte();
    cpu_regs.B = in.byte();
    cpu_regs.X = in.word();
    cpu_regs.Y = in.word();
    cpu_regs.U = in.word();
    cpu_regs.S = in.word();
    cpu_regs.PC = in.word();
    cpu_regs.dp_base = static_cast<uint16_t>(in.byte() << 8);
    cpu_regs.CC = in.byte();
    uint16_t at = cpu_regs.PC;
    std::vector<uint8_t> code = in.rest();
    for (uint8_t b : code) emu_mem[at++] = b;
    mem_mark_ports(cpu_regs.PC, static_cast<uint32_t>(code.size()));

    std::vector<uint8_t> tags(emu_tag, emu_tag + EMU_MEM_SIZE);
    for (int i = 0; i < SLICES && !exit_request; ++i) run_slice();
    FUZZ_CHECK(std::memcmp(tags.data(), emu_tag, EMU_MEM_SIZE) == 0, "the tag map changed");
    FUZZ_CHECK((cpu_regs.dp_base & 0xFF) == 0, "dp_base %04x", cpu_regs.dp_base);
    FUZZ_CHECK(cursor_row >= 0 && cursor_row < SCREEN_ROWS && cursor_col >= 0 && cursor_col < SCREEN_COLS,
               "cursor %d,%d", cursor_row, cursor_col);
    guest_shutdown(0);
    FUZZ_CHECK(!guest_memory_present(), "shutdown keeps guest memory");
    return 0;
}

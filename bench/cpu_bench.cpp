// Guest instructions per second of run_slice over a few small guest loops.
//
// Each loop is hand-assembled 6809 code placed at 0x1000 that never ends (it jumps back to its
// start), so every slice runs 1700 of its instructions. The figure to read is items_per_second:
// guest instructions per host second. No port is touched, so the port stand-ins below are never
// called; they only satisfy the link.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cpu/machine.h"

uint8_t svc_read(uint16_t) { return 0x00; }
void svc_write(uint16_t, uint8_t) {}

namespace {

constexpr uint16_t CODE_START = 0x1000;

// start: LDX #$2000 / L1: LDB #0 / L2: LDA ,X / ADDA #3 / STA ,X+ / PSHS A,B / PULS A,B / DECB /
// BNE L2 / CMPX #$3000 / BCS L1 / JMP start
const std::vector<uint8_t> load_store_branch = {
    0x8E, 0x20, 0x00, 0xC6, 0x00, 0xA6, 0x84, 0x8B, 0x03, 0xA7, 0x80, 0x34, 0x06,
    0x35, 0x06, 0x5A, 0x26, 0xF3, 0x8C, 0x30, 0x00, 0x25, 0xEC, 0x7E, 0x10, 0x00,
};

// start: LDX #$2000 / LDU #$4000 / LDY #$0800 / loop: LDD ,X++ / STD ,U++ / LEAY -1,Y /
// BNE loop / BRA start
const std::vector<uint8_t> memory_copy = {
    0x8E, 0x20, 0x00, 0xCE, 0x40, 0x00, 0x10, 0x8E, 0x08, 0x00,
    0xEC, 0x81, 0xED, 0xC1, 0x31, 0x3F, 0x26, 0xF8, 0x20, 0xEC,
};

// start: LDS #$8000 / LDU #$6000 / LDB #$40 / loop: PSHS A,B,X,Y,U / PSHU A,B,X / PULU A,B,X /
// PULS A,B,X,Y,U / BSR sub / DECB / BNE loop / BRA start / sub: RTS
const std::vector<uint8_t> push_pull = {
    0x10, 0xCE, 0x80, 0x00, 0xCE, 0x60, 0x00, 0xC6, 0x40, 0x34, 0x76, 0x36, 0x16,
    0x37, 0x16, 0x35, 0x76, 0x8D, 0x05, 0x5A, 0x26, 0xF3, 0x20, 0xE8, 0x39,
};

// start: LDD #0 / LDX #$0100 / loop: ADDD #$1234 / SUBD #$0101 / ADCA #1 / SBCB #2 / ASLA / RORB /
// EORA #$5A / MUL / CMPA #$80 / LEAX -1,X / BNE loop / BRA start
const std::vector<uint8_t> arithmetic = {
    0xCC, 0x00, 0x00, 0x8E, 0x01, 0x00, 0xC3, 0x12, 0x34, 0x83, 0x01, 0x01, 0x89, 0x01, 0xC2,
    0x02, 0x48, 0x56, 0x88, 0x5A, 0x3D, 0x81, 0x80, 0x30, 0x1F, 0x26, 0xEB, 0x20, 0xE3,
};

void boot_with(const std::vector<uint8_t>& code) {
    static std::vector<uint8_t> memory(EMU_MEM_SIZE), tags(EMU_MEM_SIZE);
    emu_mem = memory.data();
    emu_tag = tags.data();
    std::memset(emu_tag, TAG_RAM, EMU_MEM_SIZE);
    mem_map_init();
    nz_table_init();
    cpu_reset_state();
    std::memcpy(emu_mem + CODE_START, code.data(), code.size());
    cpu_regs.PC = CODE_START;
    cpu_regs.S = 0x8000;  // the loops push and call; a stack left at 0 would sit in the protected area
}

void run_guest(benchmark::State& state, const std::vector<uint8_t>* code) {
    boot_with(*code);
    for (auto _ : state) run_slice();
    if (cpu_regs.PC < CODE_START || cpu_regs.PC >= CODE_START + code->size())
        state.SkipWithError("the guest left its loop");
    state.SetItemsProcessed(state.iterations() * SLICE_INSTRUCTIONS);
}

BENCHMARK_CAPTURE(run_guest, load_store_branch, &load_store_branch);
BENCHMARK_CAPTURE(run_guest, memory_copy, &memory_copy);
BENCHMARK_CAPTURE(run_guest, push_pull, &push_pull);
BENCHMARK_CAPTURE(run_guest, arithmetic, &arithmetic);

}  // namespace

BENCHMARK_MAIN();

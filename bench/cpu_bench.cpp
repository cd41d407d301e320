// Guest instructions per second of run_slice over a few small guest loops.
//
// Each loop is 6809 source assembled at start-up and placed at 0x1000; it never ends (it jumps
// back to its start), so every slice runs 1700 of its instructions. The figure to read is
// items_per_second: guest instructions per host second. No port is touched, so the port
// stand-ins below are never called; they only satisfy the link.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "asm/assembler.h"
#include "bench/guest_loops.h"
#include "cpu/machine.h"

uint8_t svc_read(uint16_t) { return 0x00; }
void svc_write(uint16_t, uint8_t) {}

namespace {

// Memory and tags as guest boot leaves them, the loop in place, PC at its start and a stack in
// RAM. Returns the assembly so the caller can see where the loop lies.
vasm::Assembly boot_with(const GuestLoop& loop) {
    std::memset(emu_mem, 0, EMU_MEM_SIZE);
    std::memset(emu_tag, TAG_RAM, EMU_MEM_SIZE);
    mem_map_init();
    nz_table_init();
    cpu_reset_state();
    vasm::Assembly assembly = assemble_guest_loop(loop);
    for (uint32_t address = 0; address < EMU_MEM_SIZE; ++address)
        if (assembly.is_set(static_cast<uint16_t>(address))) emu_mem[address] = assembly.byte_at(static_cast<uint16_t>(address));
    cpu_regs.PC = static_cast<uint16_t>(assembly.first_set());
    cpu_regs.S = 0x8000;
    return assembly;
}

void run_guest(benchmark::State& state, const GuestLoop& loop) {
    vasm::Assembly assembly = boot_with(loop);
    if (!assembly.ok()) {
        state.SkipWithError(vasm::format_error(assembly.errors.front()).c_str());
        return;
    }
    for (auto _ : state) run_slice();
    if (cpu_regs.PC < assembly.first_set() || cpu_regs.PC > assembly.last_set())
        state.SkipWithError("the guest left its loop");
    state.SetItemsProcessed(state.iterations() * SLICE_INSTRUCTIONS);
}

BENCHMARK_CAPTURE(run_guest, load_store_branch, guest_loops[0]);
BENCHMARK_CAPTURE(run_guest, memory_copy, guest_loops[1]);
BENCHMARK_CAPTURE(run_guest, push_pull, guest_loops[2]);
BENCHMARK_CAPTURE(run_guest, arithmetic, guest_loops[3]);
BENCHMARK_CAPTURE(run_guest, nops, guest_loops[4]);

}  // namespace

BENCHMARK_MAIN();

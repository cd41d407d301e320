// Guest instructions per second of run_slice over a few small guest loops.
//
// Each loop is 6809 source assembled at start-up and placed at 0x1000; it never ends (it jumps
// back to its start), so every slice runs 1700 of its instructions. The figure to read is
// items_per_second: guest instructions per host second. No port is touched, so the port
// stand-ins below are never called; they only satisfy the link.
#include <benchmark/benchmark.h>

#include <string>

#include "asm/assembler.h"
#include "bench/guest_loops.h"
#include "cpu/machine.h"

uint8_t svc_read(uint16_t) { return 0x00; }
void svc_write(uint16_t, uint8_t) {}

namespace {

void run_guest(benchmark::State& state, const GuestLoop& loop) {
    vasm::Assembly assembly = boot_guest_loop(loop);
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

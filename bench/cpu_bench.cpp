// Guest instructions per second of run_slice over the guest programs of guest_loops.h.
//
// Each is 6809 source assembled at start-up; it never ends, so every slice runs 1700 of its
// instructions. The figure to read is items_per_second: guest instructions per host second. The
// ports are the runners' console (bench_console).
#include <benchmark/benchmark.h>

#include <string>

#include "asm/assembler.h"
#include "bench/guest_loops.h"
#include "cpu/machine.h"

uint8_t svc_read(uint16_t address) { return bench_port_read(address); }
void svc_write(uint16_t address, uint8_t value) { bench_port_write(address, value); }

namespace {

void run_guest(benchmark::State& state, const GuestLoop& loop) {
    vasm::Assembly assembly = boot_guest_loop(loop);
    if (!assembly.ok()) {
        state.SkipWithError(vasm::format_error(assembly.errors.front()).c_str());
        return;
    }
    for (auto _ : state) run_slice();
    if (std::string fault = guest_result(loop, assembly); !fault.empty()) state.SkipWithError(fault.c_str());
    state.SetItemsProcessed(state.iterations() * SLICE_INSTRUCTIONS);
}

}  // namespace

int main(int argc, char** argv) {
    for (const GuestLoop& loop : guest_loops)
        benchmark::RegisterBenchmark(loop.name, [&loop](benchmark::State& state) { run_guest(state, loop); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

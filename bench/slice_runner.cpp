// Runs one guest loop of guest_loops.h for a fixed number of slices and prints the rate.
//
// `slice_runner LOOP SLICES` prints "LOOP INSTRUCTIONS SECONDS RATE" (guest instructions per
// second). A fixed count, unlike the benchmark library's adaptive one, lets callgrind's
// instruction count over run_slice be divided by a known number of guest instructions; bench/run
// does both. Exit status 1: unknown loop, a loop that does not assemble or one that left itself.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "asm/assembler.h"
#include "bench/guest_loops.h"
#include "cpu/machine.h"

uint8_t svc_read(uint16_t) { return 0x00; }
void svc_write(uint16_t, uint8_t) {}

int main(int argc, char** argv) {
    long slices;
    const GuestLoop* loop = loop_from_arguments(argc, argv, slices);
    if (!loop) return 1;
    vasm::Assembly assembly = boot_guest_loop(*loop);
    if (!assembly.ok()) {
        std::fprintf(stderr, "%s\n", vasm::format_error(assembly.errors.front()).c_str());
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < slices; ++i) run_slice();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (cpu_regs.PC < assembly.first_set() || cpu_regs.PC > assembly.last_set()) {
        std::fprintf(stderr, "slice_runner: %s left its loop\n", loop->name);
        return 1;
    }
    double instructions = static_cast<double>(slices) * SLICE_INSTRUCTIONS;
    std::printf("%s %.0f %.6f %.0f\n", loop->name, instructions, seconds, instructions / seconds);
    return 0;
}

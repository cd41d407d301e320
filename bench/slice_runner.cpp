// Runs one guest loop of guest_loops.h for a fixed number of slices and prints the rate.
//
// `slice_runner LOOP SLICES` prints "LOOP INSTRUCTIONS SECONDS RATE" (guest instructions per
// second), then the keys the guest read and the bytes it wrote. A fixed count, unlike the benchmark library's adaptive one, lets callgrind's
// instruction count over run_slice be divided by a known number of guest instructions; bench/run
// does both. Exit status 1: unknown loop, a loop that does not assemble, or a run that failed its
// check (guest_result).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "asm/assembler.h"
#include "bench/guest_loops.h"
#include "cpu/machine.h"

uint8_t svc_read(uint16_t address) { return bench_port_read(address); }
void svc_write(uint16_t address, uint8_t value) { bench_port_write(address, value); }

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

    if (std::string fault = guest_result(*loop, assembly); !fault.empty()) {
        std::fprintf(stderr, "slice_runner: %s: %s\n", loop->name, fault.c_str());
        return 1;
    }
    double instructions = static_cast<double>(slices) * SLICE_INSTRUCTIONS;
    std::printf("%s %.0f %.6f %.0f %llu %llu\n", loop->name, instructions, seconds, instructions / seconds,
                static_cast<unsigned long long>(bench_console.keys_read),
                static_cast<unsigned long long>(bench_console.written));
    return 0;
}

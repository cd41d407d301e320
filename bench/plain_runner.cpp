// Runs one guest loop of guest_loops.h on the plain C interpreter (plain_core.c) and prints the
// rate as slice_runner does: `plain_runner LOOP SLICES` prints "LOOP INSTRUCTIONS SECONDS RATE".
//
// Before it is timed, the plain interpreter and vorn's core each run the loop for a while from
// the same start, and every register and every byte of memory must agree: the yardstick does the
// same work as the core it measures. Exit status 1: unknown loop, an instruction the plain
// interpreter does not know, or a disagreement.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/guest_loops.h"
#include "bench/plain_core.h"
#include "cpu/machine.h"

uint8_t svc_read(uint16_t) { return 0x00; }
void svc_write(uint16_t, uint8_t) {}

namespace {

void start(plain_cpu& cpu, const vasm::Assembly& assembly) {
    cpu = plain_cpu{};
    for (uint32_t address = 0; address < EMU_MEM_SIZE; ++address)
        cpu.mem[address] = assembly.is_set(static_cast<uint16_t>(address))
                               ? assembly.byte_at(static_cast<uint16_t>(address))
                               : 0x01;  // as the bare machine is filled
    // The map of the bare machine: ROM from 0xF800 on, and the ports.
    for (uint32_t address = 0xF800; address < EMU_MEM_SIZE; ++address) cpu.map[address] = PLAIN_ROM;
    for (uint16_t port : port_addresses) cpu.map[port] = PLAIN_PORT;
    cpu.pc = static_cast<uint16_t>(assembly.first_set());
    cpu.s = GUEST_LOOP_STACK;
}

// Runs `instructions` on the plain interpreter; false (and a message) when it stopped early.
bool run_plain(plain_cpu& cpu, long instructions) {
    long done = plain_run(&cpu, instructions);
    if (done == instructions) return true;
    std::fprintf(stderr, "plain_runner: the plain core does not know opcode %02X at %04X\n",
                 cpu.mem[cpu.pc], cpu.pc);
    return false;
}

bool agrees_with_the_core(const GuestLoop& loop, const vasm::Assembly& assembly) {
    constexpr int SLICES = 200;
    auto plain = std::make_unique<plain_cpu>();
    start(*plain, assembly);
    if (!run_plain(*plain, static_cast<long>(SLICES) * SLICE_INSTRUCTIONS)) return false;
    boot_guest_loop(loop);
    for (int i = 0; i < SLICES; ++i) run_slice();
    const CpuRegs& r = cpu_regs;
    bool same = r.A == plain->a && r.B == plain->b && r.X == plain->x && r.Y == plain->y &&
                r.U == plain->u && r.S == plain->s && r.PC == plain->pc && r.CC == plain->cc &&
                r.dp_base == plain->dp << 8;
    // Memory below the port block: the loops write no higher.
    same = same && std::memcmp(emu_mem, plain->mem, 0xE000) == 0;
    if (!same)
        std::fprintf(stderr, "plain_runner: %s: the plain core and vorn's core disagree after %d "
                             "slices (PC %04X and %04X)\n", loop.name, SLICES, plain->pc, r.PC);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    long slices;
    const GuestLoop* loop = loop_from_arguments(argc, argv, slices);
    if (!loop) return 1;
    vasm::Assembly assembly = assemble_guest_loop(*loop);
    if (!assembly.ok()) {
        std::fprintf(stderr, "%s\n", vasm::format_error(assembly.errors.front()).c_str());
        return 1;
    }
    if (!agrees_with_the_core(*loop, assembly)) return 1;

    auto cpu = std::make_unique<plain_cpu>();
    start(*cpu, assembly);
    long instructions = slices * SLICE_INSTRUCTIONS;
    auto begin = std::chrono::steady_clock::now();
    bool ran = run_plain(*cpu, instructions);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!ran) return 1;
    std::printf("%s %ld %.6f %.0f\n", loop->name, instructions, seconds, instructions / seconds);
    return 0;
}

// Guest instructions per second of run_slice over a few small guest loops.
//
// Each loop is 6809 source assembled at start-up and placed at 0x1000; it never ends (it jumps
// back to its start), so every slice runs 1700 of its instructions. The figure to read is
// items_per_second: guest instructions per host second. No port is touched, so the port
// stand-ins below are never called; they only satisfy the link.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "cpu/machine.h"

uint8_t svc_read(uint16_t) { return 0x00; }
void svc_write(uint16_t, uint8_t) {}

namespace {

const char* const load_store_branch = R"(
        ORG $1000
start   LDX #$2000
L1      LDB #0
L2      LDA ,X
        ADDA #3
        STA ,X+
        PSHS A,B
        PULS A,B
        DECB
        BNE L2
        CMPX #$3000
        BCS L1
        JMP start
)";

const char* const memory_copy = R"(
        ORG $1000
start   LDX #$2000
        LDU #$4000
        LDY #$0800
loop    LDD ,X++
        STD ,U++
        LEAY -1,Y
        BNE loop
        BRA start
)";

const char* const push_pull = R"(
        ORG $1000
start   LDS #$8000
        LDU #$6000
        LDB #$40
loop    PSHS A,B,X,Y,U
        PSHU A,B,X
        PULU A,B,X
        PULS A,B,X,Y,U
        BSR sub
        DECB
        BNE loop
        BRA start
sub     RTS
)";

const char* const arithmetic = R"(
        ORG $1000
start   LDD #0
        LDX #$0100
loop    ADDD #$1234
        SUBD #$0101
        ADCA #1
        SBCB #2
        ASLA
        RORB
        EORA #$5A
        MUL
        CMPA #$80
        LEAX -1,X
        BNE loop
        BRA start
)";

// Memory and tags as guest boot leaves them, the loop in place, PC at its start and a stack in
// RAM. Returns the assembly so the caller can see where the loop lies.
vasm::Assembly boot_with(const char* source) {
    static std::vector<uint8_t> memory(EMU_MEM_SIZE), tags(EMU_MEM_SIZE);
    emu_mem = memory.data();
    emu_tag = tags.data();
    std::memset(emu_tag, TAG_RAM, EMU_MEM_SIZE);
    mem_map_init();
    nz_table_init();
    cpu_reset_state();
    vasm::Assembly assembly = vasm::assemble_text(source, "bench");
    for (uint32_t address = 0; address < EMU_MEM_SIZE; ++address)
        if (assembly.is_set(static_cast<uint16_t>(address))) emu_mem[address] = assembly.byte_at(static_cast<uint16_t>(address));
    cpu_regs.PC = static_cast<uint16_t>(assembly.first_set());
    cpu_regs.S = 0x8000;
    return assembly;
}

void run_guest(benchmark::State& state, const char* source) {
    vasm::Assembly assembly = boot_with(source);
    if (!assembly.ok()) {
        state.SkipWithError(vasm::format_error(assembly.errors.front()).c_str());
        return;
    }
    for (auto _ : state) run_slice();
    if (cpu_regs.PC < assembly.first_set() || cpu_regs.PC > assembly.last_set())
        state.SkipWithError("the guest left its loop");
    state.SetItemsProcessed(state.iterations() * SLICE_INSTRUCTIONS);
}

BENCHMARK_CAPTURE(run_guest, load_store_branch, load_store_branch);
BENCHMARK_CAPTURE(run_guest, memory_copy, memory_copy);
BENCHMARK_CAPTURE(run_guest, push_pull, push_pull);
BENCHMARK_CAPTURE(run_guest, arithmetic, arithmetic);

}  // namespace

BENCHMARK_MAIN();

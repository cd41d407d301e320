/*
 * Sets up a machine for each test and gives it ways to place code and data, execute and read back.
 * Bytes enter guest memory through poke, and load_code also points PC at them; run and run_to then
 * step the CPU. All of it acts on the global registers and memory, so one machine exists at a
 * time.
 */
#include "tests/cpu/cpu_fixture.h"

#include "cpu/addressing.h"
#include "cpu/handlers.h"

GuestMachine::GuestMachine() {
    machine_init();
    guest_memory_set_present(true);
    cpu_reset_state();
}

GuestMachine::~GuestMachine() {
    guest_memory_set_present(false);
}

void CpuTest::poke(uint16_t address, const std::vector<uint8_t>& bytes) {
    uint16_t at = address;
    for (uint8_t byte : bytes) emu_mem[at++] = byte;
    // Must follow the copy, which may have overwritten the bytes under a port.
    mem_mark_ports(address, static_cast<uint32_t>(bytes.size()));
}

void CpuTest::poke(uint16_t address, std::initializer_list<uint8_t> bytes) { poke(address, std::vector<uint8_t>(bytes)); }

void CpuTest::poke16(uint16_t address, uint16_t word) {
    poke(address, {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)});
}

uint16_t CpuTest::peek16(uint16_t address) {
    return static_cast<uint16_t>(emu_mem[address] << 8 | emu_mem[static_cast<uint16_t>(address + 1)]);
}

void CpuTest::load_code(uint16_t address, const std::vector<uint8_t>& bytes) {
    poke(address, bytes);
    cpu_regs.PC = address;
}

void CpuTest::load_code(uint16_t address, std::initializer_list<uint8_t> bytes) {
    load_code(address, std::vector<uint8_t>(bytes));
}

void CpuTest::run(int count) {
    for (int i = 0; i < count; ++i) cpu_step();
}

vasm::Assembly CpuTest::load_program(const std::string& source) {
    vasm::Assembly assembly = vasm::assemble_text(source, "program");
    for (const vasm::Error& error : assembly.errors) ADD_FAILURE() << vasm::format_error(error);
    // The counter is wider than an address, so it can pass 0xFFFF and end the loop.
    for (uint32_t address = 0; address < EMU_MEM_SIZE; ++address)
        if (assembly.is_set(static_cast<uint16_t>(address))) poke(static_cast<uint16_t>(address), {assembly.byte_at(static_cast<uint16_t>(address))});
    int start = assembly.entry >= 0 ? assembly.entry : assembly.first_set();
    cpu_regs.PC = static_cast<uint16_t>(start < 0 ? 0 : start);
    return assembly;
}

bool CpuTest::run_to(uint16_t address, int limit) {
    for (int i = 0; i < limit; ++i) {
        // Checked before stepping, so a PC already at the address runs nothing.
        if (cpu_regs.PC == address) return true;
        cpu_step();
    }
    return cpu_regs.PC == address;
}

uint16_t CpuTest::decode_indexed() {
    SliceRegisters in_slice;
    uint8_t postbyte = fetch8();
    // The mask drops the two register bits, so 0x84 and 0xA4 share an entry, which gets the whole
    // postbyte.
    return idx_table[postbyte & 0x9F](postbyte);
}

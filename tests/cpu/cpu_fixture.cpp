#include "tests/cpu/cpu_fixture.h"

#include <cstring>

#include "cpu/handlers.h"

GuestMachine::GuestMachine() {
    emu_mem = new uint8_t[EMU_MEM_SIZE]();
    emu_tag = new uint8_t[EMU_MEM_SIZE];
    std::memset(emu_tag, TAG_RAM, EMU_MEM_SIZE);
    mem_map_init();
    nz_table_init();
    cpu_reset_state();
}

GuestMachine::~GuestMachine() {
    delete[] emu_mem;
    delete[] emu_tag;
    emu_mem = nullptr;
    emu_tag = nullptr;
}

void CpuTest::poke(uint16_t address, const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) emu_mem[address++] = byte;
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

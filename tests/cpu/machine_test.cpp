// The memory map, the access functions and the register views.
#include <gtest/gtest.h>

#include "tests/cpu/cpu_fixture.h"
#include "tests/cpu/port_recorder.h"

namespace {

class MachineTest : public CpuTest {
protected:
    // port_log is one global for the whole program, so calls, programmed values or hooks left by
    // an earlier test would leak in here.
    void SetUp() override { port_log.clear(); }
};

TEST_F(MachineTest, BootMapTagsPortsRomAndRam) {
    struct Range {
        // A 16-bit loop counter could not pass 0xFFFF, so the loop over the last range would not
        // end; 32 bits let it stop at 0x10000.
        uint32_t first, last;
        uint8_t tag;
    };
    // The ranges must join without gaps from 0x0000 to 0xFFFF, or some addresses go unchecked.
    const Range map[] = {
        {0x0000, 0xDFFF, TAG_RAM}, {0xE000, 0xE005, TAG_PORT}, {0xE006, 0xE007, TAG_RAM},
        {0xE008, 0xE009, TAG_PORT}, {0xE00A, 0xE00F, TAG_RAM}, {0xE010, 0xE01B, TAG_PORT},
        {0xE01C, 0xF7FF, TAG_RAM}, {0xF800, 0xFFFF, TAG_ROM},
    };
    int ports = 0;
    for (const Range& range : map)
        for (uint32_t address = range.first; address <= range.last; ++address) {
            ASSERT_EQ(emu_tag[address], range.tag) << std::hex << address;
            // Memory starts as 0x01 in every byte, also under the ports and in the protected area;
            // tests below use this value to see that a write was dropped.
            ASSERT_EQ(emu_mem[address], 0x01) << std::hex << address;
            ports += range.tag == TAG_PORT;
        }
    EXPECT_EQ(ports, 20);
}

TEST_F(MachineTest, NzTableGivesZeroAndNegative) {
    // The index is the result byte: zero gives Z, and bit 7 gives N, so 0x80 to 0xFF count as
    // negative.
    EXPECT_EQ(nz_table[0x00], CC_Z);
    for (int value = 0x01; value <= 0x7F; ++value) ASSERT_EQ(nz_table[value], 0) << value;
    for (int value = 0x80; value <= 0xFF; ++value) ASSERT_EQ(nz_table[value], CC_N) << value;
}

TEST_F(MachineTest, WritesToProtectedAreaAreDroppedReadsSeeStoredBytes) {
    emu_mem[0xF800] = 0x5A;
    emu_mem[0xFFFF] = 0xA5;
    mem_write8(0xF800, 0x00);
    mem_write16(0xFFFE, 0x1234);
    EXPECT_EQ(mem_read8(0xF800), 0x5A);
    EXPECT_EQ(mem_read8(0xFFFF), 0xA5);
    // The high byte aimed at 0xFFFE is dropped too, leaving the initial 0x01.
    EXPECT_EQ(emu_mem[0xFFFE], 0x01);
    mem_write8(0xF7FF, 0x77);
    EXPECT_EQ(emu_mem[0xF7FF], 0x77);
    EXPECT_TRUE(port_log.calls.empty());
}

TEST_F(MachineTest, WordAccessWrapsAtTopOfMemory) {
    emu_mem[0xFFFF] = 0x12;
    emu_mem[0x0000] = 0x34;
    EXPECT_EQ(mem_read16(0xFFFF), 0x1234);
    emu_tag[0xFFFF] = TAG_RAM;  // so the high byte lands too
    mem_write16(0xFFFF, 0xABCD);
    EXPECT_EQ(emu_mem[0xFFFF], 0xAB);
    EXPECT_EQ(emu_mem[0x0000], 0xCD);
}

TEST_F(MachineTest, WordWriteAtTopDropsHighByteKeepsLowByte) {
    // Each byte meets the tag of its own address: 0xAB the protected 0xFFFF, while 0xCD wraps to
    // RAM at 0x0000.
    mem_write16(0xFFFF, 0xABCD);
    EXPECT_EQ(emu_mem[0xFFFF], 0x01);
    EXPECT_EQ(emu_mem[0x0000], 0xCD);
}

TEST_F(MachineTest, PortAddressesReachTheDispatchersOthersDoNot) {
    port_log.read_values[0xE005] = 0x41;
    emu_mem[0xE005] = 0x99;  // the image byte under a port is never seen
    EXPECT_EQ(mem_read8(0xE005), 0x41);
    // No value is programmed for this port, so svc_read gives 0x00; plain memory would give 0x01.
    EXPECT_EQ(mem_read8(0xE009), 0x00);
    mem_write8(0xE000, 0x57);
    EXPECT_EQ(mem_read8(0xE006), 0x01);
    EXPECT_EQ(mem_read8(0xE00F), 0x01);
    mem_write8(0xE007, 0x22);
    EXPECT_EQ(emu_mem[0xE007], 0x22);
    EXPECT_EQ(emu_mem[0xE000], 0x01);
    EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_read(0xE005, 0x41), port_read(0xE009, 0x00),
                                                     port_write(0xE000, 0x57)}));
}

TEST_F(MachineTest, WordAccessAtPortsCallsLowerAddressFirst) {
    port_log.read_values[0xE004] = 0x03;
    port_log.read_values[0xE005] = 0x41;
    EXPECT_EQ(mem_read16(0xE004), 0x0341);
    mem_write16(0xE004, 0x1234);
    EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_read(0xE004, 0x03), port_read(0xE005, 0x41),
                                                     port_write(0xE004, 0x12), port_write(0xE005, 0x34)}));
}

TEST_F(MachineTest, DAndTheAccumulatorsAreOneRegister) {
    cpu_regs.D = 0x1234;
    EXPECT_EQ(cpu_regs.A, 0x12);
    EXPECT_EQ(cpu_regs.B, 0x34);
    // B is the low byte of D, so the high byte keeps 0x12.
    cpu_regs.B = 0xFF;
    EXPECT_EQ(cpu_regs.D, 0x12FF);
    cpu_regs.A = 0x80;
    EXPECT_EQ(cpu_regs.D, 0x80FF);
}

TEST_F(MachineTest, ResetStateIsAllZero) {
    // Nonzero values go in first, so the zeros below must come from cpu_reset_state.
    cpu_regs.D = 1;
    cpu_regs.PC = 2;
    cpu_regs.CC = 3;
    cpu_regs.dp_base = 0x1200;
    cpu_reset_state();
    EXPECT_EQ(cpu_regs.D, 0);
    EXPECT_EQ(cpu_regs.PC, 0);
    EXPECT_EQ(cpu_regs.CC, 0);
    EXPECT_EQ(cpu_regs.dp_base, 0);
}

}  // namespace

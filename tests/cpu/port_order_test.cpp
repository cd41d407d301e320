// How many port calls each kind of access makes, in which order, and how an instruction combines
// its own results with registers that a service changes during the read.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/cpu_fixture.h"
#include "tests/cpu/port_recorder.h"

namespace {

constexpr uint8_t N = CC_N, Z = CC_Z, V = CC_V, C = CC_C;
constexpr uint16_t DISK_PORT = 0xE010;
constexpr uint16_t CHECK_PORT = 0xE013;

class PortOrder : public CpuTest {
protected:
    void SetUp() override { port_log.clear(); }
    void TearDown() override { port_log.clear(); }
};

struct CountCase {
    const char* what;
    std::vector<uint8_t> code;  // addresses the port 0xE004 (or 0xE004-0xE005)
    std::vector<PortCall> calls;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.what; }

class PortCallCount : public CpuTestWithParam<CountCase> {
protected:
    void SetUp() override { port_log.clear(); }
};

TEST_P(PortCallCount, MakesExactlyTheseCalls) {
    const CountCase& c = GetParam();
    load_code(0x1000, c.code);
    cpu_regs.dp_base = 0xE000;
    cpu_regs.X = 0xE004;
    cpu_regs.D = 0x1234;
    port_log.read_values[0xE004] = 0x41;
    port_log.read_values[0xE005] = 0x42;
    run();
    EXPECT_EQ(port_log.calls, c.calls);
    EXPECT_EQ(cpu_regs.PC, 0x1000 + c.code.size());
}

INSTANTIATE_TEST_SUITE_P(Accesses, PortCallCount, ::testing::Values(
    CountCase{"CLR writes once, never reads", {0x7F, 0xE0, 0x04}, {port_write(0xE004, 0x00)}},
    CountCase{"CLR indexed", {0x6F, 0x84}, {port_write(0xE004, 0x00)}},
    CountCase{"TST reads once", {0x0D, 0x04}, {port_read(0xE004, 0x41)}},
    CountCase{"INC reads then writes", {0x7C, 0xE0, 0x04}, {port_read(0xE004, 0x41), port_write(0xE004, 0x42)}},
    CountCase{"ASL indexed", {0x68, 0x84}, {port_read(0xE004, 0x41), port_write(0xE004, 0x82)}},
    CountCase{"STA writes once", {0x97, 0x04}, {port_write(0xE004, 0x12)}},
    CountCase{"CMPA reads once", {0xA1, 0x84}, {port_read(0xE004, 0x41)}},
    CountCase{"LDD reads high then low", {0xDC, 0x04}, {port_read(0xE004, 0x41), port_read(0xE005, 0x42)}},
    CountCase{"STD writes high then low", {0xED, 0x84}, {port_write(0xE004, 0x12), port_write(0xE005, 0x34)}},
    CountCase{"CMPX reads both bytes", {0xBC, 0xE0, 0x04}, {port_read(0xE004, 0x41), port_read(0xE005, 0x42)}},
    CountCase{"LEAX reads nothing", {0x30, 0x84}, {}},
    CountCase{"indirect pointer read through ports", {0xA6, 0x94}, {port_read(0xE004, 0x41), port_read(0xE005, 0x42)}}));

TEST_F(PortOrder, LoadOrTestKeepsCarrySetByTheService) {
    port_log.on_read = [](uint16_t) { cpu_regs.CC |= C; };
    for (std::vector<uint8_t> code : {std::vector<uint8_t>{0xB6, 0xE0, 0x13}, std::vector<uint8_t>{0x7D, 0xE0, 0x13},
                                      std::vector<uint8_t>{0xFC, 0xE0, 0x13}}) {
        load_code(0x1000, code);  // LDA, TST, LDD of the check port
        cpu_regs.CC = V;
        run();
        EXPECT_EQ(cpu_regs.CC, Z | C) << int(code[0]);
    }
}

TEST_F(PortOrder, LoadOfBReplacesTheStatusLoadOfAKeepsIt) {
    port_log.on_read = [](uint16_t) { cpu_regs.B = 0x80; };
    load_code(0x1000, {0xF6, 0xE0, 0x10, 0xB6, 0xE0, 0x10});  // LDB $E010; LDA $E010
    run();
    EXPECT_EQ(cpu_regs.B, 0x00);
    run();
    EXPECT_EQ(cpu_regs.A, 0x00);
    EXPECT_EQ(cpu_regs.B, 0x80);
}

TEST_F(PortOrder, CarryFromTheServiceIsTheIncomingCarry) {
    port_log.on_read = [](uint16_t) { cpu_regs.CC |= C; };
    port_log.read_values[CHECK_PORT] = 0x01;
    load_code(0x1000, {0xB9, 0xE0, 0x13, 0xB2, 0xE0, 0x13});  // ADCA $E013; SBCA $E013
    cpu_regs.A = 0x10;
    cpu_regs.CC = 0;
    run();
    EXPECT_EQ(cpu_regs.A, 0x12);
    run();
    EXPECT_EQ(cpu_regs.A, 0x10);
}

TEST_F(PortOrder, ArithmeticUsesRegisterFromBeforeTheRead) {
    port_log.on_read = [](uint16_t) { cpu_regs.B = 0x80; };
    port_log.read_values[DISK_PORT] = 0x01;
    load_code(0x1000, {0xF0, 0xE0, 0x10});  // SUBB $E010: the old B minus the byte
    cpu_regs.B = 0x05;
    run();
    EXPECT_EQ(cpu_regs.B, 0x04);

    load_code(0x1000, {0xF4, 0xE0, 0x10});  // ANDB $E010: the byte and B as the service left it
    cpu_regs.B = 0x05;
    port_log.read_values[DISK_PORT] = 0x81;
    run();
    EXPECT_EQ(cpu_regs.B, 0x80);
    EXPECT_EQ(cpu_regs.CC & N, N);
}

TEST_F(PortOrder, WordArithmeticUsesOldD) {
    port_log.on_read = [](uint16_t) { cpu_regs.B = 0x80; };
    port_log.read_values[0xE010] = 0x00;
    port_log.read_values[0xE011] = 0x01;
    const std::vector<uint8_t> programs[] = {{0xB3, 0xE0, 0x10}, {0xF3, 0xE0, 0x10}, {0x10, 0xB3, 0xE0, 0x10}};
    const uint16_t results[] = {0x0FFF, 0x1001, 0x1000};  // SUBD, ADDD, CMPD (D unchanged)
    for (int i = 0; i < 3; ++i) {
        port_log.calls.clear();
        load_code(0x1000, programs[i]);
        cpu_regs.D = 0x1000;
        run();
        if (i < 2) EXPECT_EQ(cpu_regs.D, results[i]) << i;
        else EXPECT_EQ(cpu_regs.CC & (Z | N | C), 0) << "CMPD compared 0x1000 with 0x0001";
        EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_read(0xE010, 0x00), port_read(0xE011, 0x01)}));
    }
}

TEST_F(PortOrder, StackOperationsOnPortsCallTheDispatchers) {
    cpu_regs.S = 0xE006;
    cpu_regs.D = 0xA1B2;
    load_code(0x1000, {0x34, 0x06});  // PSHS A,B: B goes to 0xE005, A to 0xE004
    run();
    EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_write(0xE005, 0xB2), port_write(0xE004, 0xA1)}));

    port_log.calls.clear();
    cpu_regs.S = 0xE007;  // B into plain memory at 0xE006, A into the port below it
    load_code(0x1000, {0x34, 0x06});
    run();
    EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_write(0xE005, 0xA1)}));
    EXPECT_EQ(emu_mem[0xE006], 0xB2);

    port_log.calls.clear();
    port_log.read_values[0xE004] = 0x41;
    port_log.read_values[0xE005] = 0x42;
    cpu_regs.S = 0xE004;
    load_code(0x1000, {0x35, 0x06});  // PULS A,B: A from 0xE004, then B from 0xE005
    run();
    EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_read(0xE004, 0x41), port_read(0xE005, 0x42)}));
    EXPECT_EQ(cpu_regs.D, 0x4142);
    EXPECT_EQ(cpu_regs.S, 0xE006);
}

// A full list across the port block: plain memory at 0xE006-0xE007 and 0xE00A-0xE00F, ports at
// 0xE002-0xE005 and 0xE008-0xE009. Registers in memory move as plain bytes, the others make
// their port calls in the order the list moves them, whichever comes first.
TEST_F(PortOrder, FullListsMixMemoryAndPortsInListOrder) {
    cpu_regs.S = 0xE00E;
    cpu_regs.U = 0x5566;
    cpu_regs.Y = 0x7788;
    cpu_regs.X = 0x99AA;
    cpu_regs.dp_base = 0xBB00;
    cpu_regs.D = 0xCCDD;
    cpu_regs.CC = 0x00;
    load_code(0x1000, {0x34, 0xFF});  // PSHS PC,U,Y,X,DP,B,A,CC
    run();
    EXPECT_EQ(port_log.calls,
              (std::vector<PortCall>{port_write(0xE008, 0x77), port_write(0xE009, 0x88), port_write(0xE005, 0xBB),
                                     port_write(0xE004, 0xDD), port_write(0xE003, 0xCC), port_write(0xE002, 0x00)}));
    EXPECT_EQ(std::vector<uint8_t>(emu_mem + 0xE00A, emu_mem + 0xE00E), (std::vector<uint8_t>{0x55, 0x66, 0x10, 0x02}));
    EXPECT_EQ(std::vector<uint8_t>(emu_mem + 0xE006, emu_mem + 0xE008), (std::vector<uint8_t>{0x99, 0xAA}));
    EXPECT_EQ(cpu_regs.S, 0xE002);

    port_log.clear();
    for (uint16_t port : {0xE002, 0xE003, 0xE004, 0xE005, 0xE008, 0xE009})
        port_log.read_values[port] = static_cast<uint8_t>(port & 0xFF);
    cpu_regs = CpuRegs{};
    cpu_regs.S = 0xE002;
    load_code(0x1000, {0x35, 0xFF});  // PULS CC,A,B,DP,X,Y,U,PC
    run();
    EXPECT_EQ(port_log.calls,
              (std::vector<PortCall>{port_read(0xE002, 0x02), port_read(0xE003, 0x03), port_read(0xE004, 0x04),
                                     port_read(0xE005, 0x05), port_read(0xE008, 0x08), port_read(0xE009, 0x09)}));
    EXPECT_EQ(cpu_regs.CC, 0x02);
    EXPECT_EQ(cpu_regs.D, 0x0304);
    EXPECT_EQ(cpu_regs.dp_base, 0x0500);
    EXPECT_EQ(cpu_regs.X, 0x99AA);
    EXPECT_EQ(cpu_regs.Y, 0x0809);
    EXPECT_EQ(cpu_regs.U, 0x5566);
    EXPECT_EQ(cpu_regs.PC, 0x1002);
    EXPECT_EQ(cpu_regs.S, 0xE00E);
}

}  // namespace

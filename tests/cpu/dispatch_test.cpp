// Fetch, dispatch, the slice and the tables built from the instruction-set rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/handlers.h"
#include "cpu/opcodes.h"
#include "tests/cpu/cpu_fixture.h"
#include "tests/cpu/port_recorder.h"

namespace {

const std::array<OpHandler, 256>& table_for(uint8_t page) {
    return page == 0x00 ? op_table : page == 0x10 ? op_table_10 : op_table_11;
}

std::vector<uint8_t> undefined_codes(uint8_t page) {
    std::vector<uint8_t> codes;
    for (int code = 0; code < 256; ++code)
        if (!find_opcode(page, static_cast<uint8_t>(code))) codes.push_back(static_cast<uint8_t>(code));
    return codes;
}

TEST(OpcodeTables, UndefinedCodesAreExactlyTheMissingRows) {
    const std::vector<uint8_t> page0 = {0x01, 0x02, 0x05, 0x0B, 0x13, 0x14, 0x15, 0x18, 0x1B, 0x38, 0x3C, 0x3E,
                                        0x41, 0x42, 0x45, 0x4B, 0x4E, 0x51, 0x52, 0x55, 0x5B, 0x5E, 0x61, 0x62,
                                        0x65, 0x6B, 0x71, 0x72, 0x75, 0x7B, 0x87, 0x8F, 0xC7, 0xCD, 0xCF};
    EXPECT_EQ(undefined_codes(0x00), page0);
    EXPECT_EQ(256 - undefined_codes(0x10).size(), 38u);
    EXPECT_EQ(256 - undefined_codes(0x11).size(), 9u);
}

// Entry PORT_OPCODE of every page first asks whether its byte came from a port; the
// SelectorFromPort and UndefinedOpcode cases run it.
TEST(OpcodeTables, EveryEntryIsItsRowsHandlerOrSwi) {
    EXPECT_EQ(op_table[PORT_OPCODE], op_undefined_or_port);
    for (uint8_t page : {0x00, 0x10, 0x11})
        for (int code = 0; code < 256; ++code) {
            if (code == PORT_OPCODE) {
                EXPECT_EQ(find_opcode(page, PORT_OPCODE), nullptr);
                continue;
            }
            const OpcodeRow* row = find_opcode(page, static_cast<uint8_t>(code));
            bool is_swi = table_for(page)[code] == op_swi;
            bool swi_row = row && std::string(row->mnemonic) == "SWI";
            EXPECT_EQ(is_swi, !row || swi_row) << std::hex << int(page) << " " << code;
        }
}

class DispatchTest : public CpuTest {
protected:
    void SetUp() override { port_log.clear(); }
};

TEST_F(DispatchTest, SliceOfNopsRunsExactly1700Instructions) {
    poke(0x1000, std::vector<uint8_t>(2000, 0x12));
    cpu_regs.PC = 0x1000;
    cpu_regs.D = 0x1234;
    cpu_regs.S = 0x0800;
    cpu_regs.CC = 0x50;
    run_slice();
    EXPECT_EQ(cpu_regs.PC, 0x16A4);
    EXPECT_EQ(cpu_regs.D, 0x1234);
    EXPECT_EQ(cpu_regs.S, 0x0800);
    EXPECT_EQ(cpu_regs.CC, 0x50);
}

TEST_F(DispatchTest, SliceRunsOnAfterTheGuestAsksToExit) {
    std::vector<uint8_t> code = {0xB7, 0xE0, 0x00};  // STA $E000
    code.resize(3 + 1699, 0x12);
    load_code(0x1000, code);
    run_slice();
    EXPECT_EQ(cpu_regs.PC, 0x1000 + 3 + 1699);
    EXPECT_EQ(port_log.writes(), 1);
}

TEST_F(DispatchTest, OpcodeAtTopOfMemoryTakesOperandsFromZero) {
    emu_mem[0xFFFF] = 0x86;  // LDA #
    emu_mem[0x0000] = 0x42;
    cpu_regs.PC = 0xFFFF;
    run();
    EXPECT_EQ(cpu_regs.A, 0x42);
    EXPECT_EQ(cpu_regs.PC, 0x0001);
}

// Code that runs on from 0xFFFF into 0x0000 inside a slice, each case ending in BRA * so the
// rest of the slice spins in place.
struct WrapCase {
    const char* what;
    uint16_t start;
    std::vector<uint8_t> top;  // from `start` up to 0xFFFF
    std::vector<uint8_t> low;  // from 0x0000
    uint16_t pc;               // where the slice ends, on the BRA *
    uint8_t a, b;
    uint16_t x;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.what; }

class CodeAcrossTheTop : public CpuTestWithParam<WrapCase> {};

TEST_P(CodeAcrossTheTop, RunsOnFromZero) {
    const WrapCase& c = GetParam();
    for (size_t i = 0; i < c.top.size(); ++i) emu_mem[c.start + i] = c.top[i];
    for (size_t i = 0; i < c.low.size(); ++i) emu_mem[i] = c.low[i];
    emu_mem[0x0010] = 0x77;
    cpu_regs.PC = c.start;
    run_slice();
    EXPECT_EQ(cpu_regs.PC, c.pc);
    EXPECT_EQ(cpu_regs.A, c.a);
    EXPECT_EQ(cpu_regs.B, c.b);
    EXPECT_EQ(cpu_regs.X, c.x);
}

INSTANTIATE_TEST_SUITE_P(
    Fetch, CodeAcrossTheTop,
    ::testing::Values(
        WrapCase{"OpcodeAtTheTop", 0xFFFF, {0x12}, {0x86, 0x42, 0x20, 0xFE}, 0x0002, 0x42, 0, 0},
        WrapCase{"WordOperandAcrossTheTop", 0xFFFE, {0x8E, 0x12}, {0x34, 0x4C, 0x20, 0xFE}, 0x0002, 1, 0, 0x1234},
        WrapCase{"BranchOffsetAtTheTop", 0xFFFE, {0x20, 0x01}, {0x4C, 0x5C, 0x20, 0xFE}, 0x0002, 0, 1, 0},
        WrapCase{"JumpAddressAcrossTheTop", 0xFFFE, {0x7E, 0x00}, {0x05, 0x4C, 0x4C, 0x4C, 0x4C, 0x20, 0xFE}, 0x0005, 0, 0, 0},
        WrapCase{"DirectOffsetAfterTheTop", 0xFFFF, {0x96}, {0x10, 0x20, 0xFE}, 0x0001, 0x77, 0, 0},
        WrapCase{"PostbyteAfterTheTop", 0xFFFF, {0xA6}, {0x84, 0x5C, 0x20, 0xFE}, 0x0002, 0x84, 1, 0},
        WrapCase{"RegisterListAfterTheTop", 0xFFFF, {0x35}, {0x02, 0x5C, 0x20, 0xFE}, 0x0002, 0x02, 1, 0},
        WrapCase{"PageTwoOpcodeAfterTheTop", 0xFFFF, {0x10}, {0x8E, 0x00, 0x01, 0x4C, 0x20, 0xFE}, 0x0004, 1, 0, 0}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.what); });

TEST_F(DispatchTest, FetchFromPortExecutesTheByteItReturns) {
    port_log.read_values[0xE005] = 0x4C;  // INCA
    cpu_regs.PC = 0xE005;
    run();
    EXPECT_EQ(cpu_regs.A, 1);
    EXPECT_EQ(cpu_regs.PC, 0xE006);
    EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_read(0xE005, 0x4C)}));
}

// Memory under a port holds PORT_OPCODE, the opcode whose entry reads the port. A port that
// returns that very byte must give the undefined opcode's SWI, read once; a jump into the ports
// from a slice must read the port, not memory, whatever was poked there.
TEST_F(DispatchTest, FetchFromPortThatReturnsThePortOpcodeIsSwi) {
    poke(0xFFFA, {0x30, 0x00});  // SWI vector
    poke(0xE004, {0x4C});  // under a port: the fixture, like the services, marks it again
    EXPECT_EQ(emu_mem[0xE004], PORT_OPCODE);
    port_log.read_values[0xE004] = PORT_OPCODE;
    cpu_regs.PC = 0xE004;
    cpu_regs.S = 0x0800;
    run();
    EXPECT_EQ(cpu_regs.PC, 0x3000);
    EXPECT_EQ(peek16(0x0800 - 2), 0xE005);  // the pushed PC is past the one opcode byte
    EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_read(0xE004, PORT_OPCODE)}));
}

TEST_F(DispatchTest, SliceJumpingIntoThePortsReadsThem) {
    load_code(0x1000, {0x7E, 0xE0, 0x05});  // JMP $E005
    poke(0xE006, {0x20, 0xFE});             // plain memory after the port: BRA *
    port_log.read_values[0xE005] = 0x4C;    // INCA
    run_slice();
    EXPECT_EQ(cpu_regs.A, 1);
    EXPECT_EQ(cpu_regs.PC, 0xE006);
    EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_read(0xE005, 0x4C)}));
}

// A byte that picks a handler from a table (an indexed postbyte, a register list, the opcode
// after a prefix) is read as an opcode is, so one from a port must be read from the port, once,
// and the byte PORT_OPCODE keeps its own meaning whether a port returned it or memory held it.
// The instruction starts at 0xE007, plain memory just before the port at 0xE008, or in RAM.
struct SelectorCase {
    const char* what;
    uint16_t start;
    uint8_t opcode;
    uint8_t selector;  // at start + 1: the port's answer, or the byte in memory
    uint16_t pc;       // after the one instruction
    uint8_t a;
    uint16_t s;
};

void PrintTo(const SelectorCase& c, std::ostream* os) { *os << c.what; }

class SelectorFromPort : public CpuTestWithParam<SelectorCase> {
protected:
    void SetUp() override { port_log.clear(); }
};

TEST_P(SelectorFromPort, IsReadOnceAndKeepsItsMeaning) {
    const SelectorCase& c = GetParam();
    bool from_port = c.start == 0xE007;
    poke(c.start, {c.opcode});
    if (from_port) port_log.read_values[0xE008] = c.selector;
    else poke(static_cast<uint16_t>(c.start + 1), {c.selector});
    poke(0x2000, {0x11, 0x22});
    poke16(0xFFFA, 0x3000);  // SWI
    poke16(0xFFF4, 0x3100);  // SWI2
    cpu_regs.PC = c.start;
    cpu_regs.X = 0x2000;
    cpu_regs.S = 0x0800;
    cpu_regs.D = 0x5566;
    cpu_regs.CC = 0x01;
    run();
    EXPECT_EQ(cpu_regs.PC, c.pc);
    EXPECT_EQ(cpu_regs.A, c.a);
    EXPECT_EQ(cpu_regs.S, c.s);
    if (c.s == 0x07FE) {
        EXPECT_EQ(peek16(0x07FE), 0x5566);
    }
    if (c.s == 0x07FF) {
        EXPECT_EQ(emu_mem[0x07FF], 0x01);
    }
    if (from_port) {
        EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_read(0xE008, c.selector)}));
    } else {
        EXPECT_TRUE(port_log.calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fetch, SelectorFromPort,
    ::testing::Values(
        SelectorCase{"IndexedPostbyte", 0xE007, 0xA6, 0x84, 0xE009, 0x11, 0x0800},
        SelectorCase{"IndexedPostbyteThatIsThePortOpcode", 0xE007, 0xA6, PORT_OPCODE, 0xE009, 0x22, 0x0800},
        SelectorCase{"IndexedPostbyteInMemory", 0x1000, 0xA6, PORT_OPCODE, 0x1002, 0x22, 0x0800},
        SelectorCase{"RegisterList", 0xE007, 0x34, 0x06, 0xE009, 0x55, 0x07FE},
        SelectorCase{"RegisterListThatIsThePortOpcode", 0xE007, 0x34, PORT_OPCODE, 0xE009, 0x55, 0x07FF},
        SelectorCase{"RegisterListInMemory", 0x1000, 0x34, PORT_OPCODE, 0x1002, 0x55, 0x07FF},
        SelectorCase{"PageTwoOpcode", 0xE007, 0x10, 0x3F, 0x3100, 0x55, 0x0800 - 12},
        SelectorCase{"PageTwoOpcodeThatIsThePortOpcode", 0xE007, 0x10, PORT_OPCODE, 0x3000, 0x55, 0x0800 - 12},
        SelectorCase{"PageTwoOpcodeInMemory", 0x1000, 0x10, PORT_OPCODE, 0x3000, 0x55, 0x0800 - 12}),
    [](const ::testing::TestParamInfo<SelectorCase>& info) { return std::string(info.param.what); });

struct UndefinedCase {
    uint8_t page;
    uint8_t code;
};

std::vector<UndefinedCase> all_undefined() {
    std::vector<UndefinedCase> cases;
    for (uint8_t page : {0x00, 0x10, 0x11})
        for (uint8_t code : undefined_codes(page)) cases.push_back({page, code});
    return cases;
}

class UndefinedOpcode : public CpuTestWithParam<UndefinedCase> {};

// Each takes the SWI path; the stacked PC is just past the undefined byte and no operand is read.
TEST_P(UndefinedOpcode, TakesTheSwiPath) {
    const UndefinedCase& c = GetParam();
    if (c.page) load_code(0x2000, {c.page, c.code, 0x55, 0x55});
    else load_code(0x2000, {c.code, 0x55, 0x55});
    poke16(0xFFFA, 0x4000);
    cpu_regs.S = 0x1000;
    cpu_regs.CC = 0x0F;
    run();
    EXPECT_EQ(cpu_regs.PC, 0x4000);
    EXPECT_EQ(cpu_regs.S, 0x0FF4);
    EXPECT_EQ(peek16(0x0FFE), c.page ? 0x2002 : 0x2001);
    EXPECT_EQ(emu_mem[0x0FF4], 0x8F);
    EXPECT_EQ(cpu_regs.CC, 0xDF);
}

INSTANTIATE_TEST_SUITE_P(AllPages, UndefinedOpcode, ::testing::ValuesIn(all_undefined()),
                         [](const ::testing::TestParamInfo<UndefinedCase>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "p%02X_%02X", info.param.page, info.param.code);
                             return std::string(name);
                         });

// A slice may dispatch differently from cpu_step (where registers live in memory it is one switch
// over the rows), so both must run any code alike: from each page-0 opcode on, 1700 instructions
// of random code and data (jumps, SWIs, prefixes, port accesses and all) through one slice and
// through 1700 steps must leave the same registers, memory and port calls.
TEST_F(DispatchTest, SliceRunsRandomCodeAsSteppingDoes) {
    struct Outcome {
        uint16_t pc, d, x, y, u, s, dp_base;
        uint8_t cc;
        std::vector<uint8_t> mem;
        std::vector<PortCall> calls;
        bool operator==(const Outcome&) const = default;
    };
    auto outcome = [] {
        return Outcome{cpu_regs.PC, cpu_regs.D, cpu_regs.X, cpu_regs.Y, cpu_regs.U, cpu_regs.S, cpu_regs.dp_base,
                       cpu_regs.CC, std::vector<uint8_t>(emu_mem, emu_mem + EMU_MEM_SIZE), port_log.calls};
    };
    uint32_t seed = 12345;
    auto next = [&seed] { return static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16); };
    for (int opcode = 0; opcode < 256; ++opcode) {
        std::vector<uint8_t> image(EMU_MEM_SIZE);
        for (uint8_t& byte : image) byte = next();
        image[0x1000] = static_cast<uint8_t>(opcode);
        poke(0x0000, image);
        cpu_regs.PC = 0x1000;
        cpu_regs.D = static_cast<uint16_t>(next() << 8 | next());
        cpu_regs.X = static_cast<uint16_t>(next() << 8 | next());
        cpu_regs.Y = static_cast<uint16_t>(next() << 8 | next());
        cpu_regs.U = static_cast<uint16_t>(next() << 8 | next());
        cpu_regs.S = static_cast<uint16_t>(next() << 8 | next());
        cpu_regs.dp_base = static_cast<uint16_t>(next() << 8);
        cpu_regs.CC = next();
        const CpuRegs start_regs = cpu_regs;
        std::vector<uint8_t> start_mem(emu_mem, emu_mem + EMU_MEM_SIZE);

        port_log.clear();
        run_slice();
        Outcome sliced = outcome();

        cpu_regs = start_regs;
        std::memcpy(emu_mem, start_mem.data(), EMU_MEM_SIZE);
        port_log.clear();
        run(SLICE_INSTRUCTIONS);
        EXPECT_TRUE(sliced == outcome()) << "from opcode " << std::hex << opcode;
    }
}

}  // namespace

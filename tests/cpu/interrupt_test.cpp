// SWI, SWI2, SWI3: the entire-state push, the vectors and masks, and RTI undoing them.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/cpu_fixture.h"

namespace {

constexpr uint8_t E = CC_E, F = CC_F, I = CC_I, N = CC_N, C = CC_C;

struct InterruptCase {
    const char* what;
    std::vector<uint8_t> code;
    uint16_t consumed;  // bytes before the stacked PC
    uint16_t vector;
    uint8_t masks_set;  // I and F for SWI only
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InterruptCase; a failure then names the case instead of dumping its bytes.
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.what; }

class SoftwareInterrupt : public CpuTestWithParam<InterruptCase> {
protected:
    void SetUp() override {
        cpu_regs.D = 0x1234;
        cpu_regs.X = 0x2345;
        cpu_regs.Y = 0x3456;
        cpu_regs.U = 0x4567;
        cpu_regs.S = 0x1000;
        cpu_regs.dp_base = 0x7800;
        cpu_regs.CC = N | C;
        poke16(0xFFF2, 0x6000);
        poke16(0xFFF4, 0x7000);
        poke16(0xFFFA, 0x8000);
    }
};

TEST_P(SoftwareInterrupt, PushesEntireStateAndVectors) {
    const InterruptCase& c = GetParam();
    load_code(0x2000, c.code);
    run();
    uint16_t after = static_cast<uint16_t>(0x2000 + c.consumed);
    EXPECT_EQ(cpu_regs.PC, c.vector);
    // Twelve bytes go down: CC, A, B and DP, then the words X, Y, U and PC, make 4 + 8, so S moves
    // from 0x1000 to 0x0FF4.
    EXPECT_EQ(cpu_regs.S, 0x0FF4);
    // Lowest address first. The stacked CC already has E, which tells RTI to pull everything, but
    // not yet the new masks. For SWI2 the last two bytes are 0x20 and 0x02.
    const std::vector<uint8_t> image = {E | N | C, 0x12, 0x34, 0x78, 0x23, 0x45, 0x34, 0x56, 0x45, 0x67,
                                        static_cast<uint8_t>(after >> 8), static_cast<uint8_t>(after)};
    EXPECT_EQ(std::vector<uint8_t>(emu_mem + 0x0FF4, emu_mem + 0x1000), image);
    EXPECT_EQ(cpu_regs.CC, E | N | C | c.masks_set);
}

TEST_P(SoftwareInterrupt, RtiRestoresStateBeforeTheInterrupt) {
    const InterruptCase& c = GetParam();
    load_code(0x2000, c.code);
    poke(c.vector, {0x86, 0x00, 0x1F, 0x01, 0x3B});  // LDA #0; TFR D,X; RTI
    // The four steps are the interrupt, LDA, TFR and RTI; the handler spoils A and X, so a real
    // pull is needed to bring them back.
    run(4);
    EXPECT_EQ(cpu_regs.D, 0x1234);
    EXPECT_EQ(cpu_regs.X, 0x2345);
    EXPECT_EQ(cpu_regs.Y, 0x3456);
    EXPECT_EQ(cpu_regs.U, 0x4567);
    EXPECT_EQ(cpu_regs.S, 0x1000);
    EXPECT_EQ(cpu_regs.dp_base, 0x7800);
    EXPECT_EQ(cpu_regs.PC, 0x2000 + c.consumed);
    EXPECT_EQ(cpu_regs.CC, E | N | C);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SoftwareInterrupt, ::testing::Values(
    InterruptCase{"SWI", {0x3F}, 1, 0x8000, I | F},
    InterruptCase{"SWI2", {0x10, 0x3F}, 2, 0x7000, 0},
    InterruptCase{"SWI3", {0x11, 0x3F}, 2, 0x6000, 0},
    InterruptCase{"undefined 0x01", {0x01}, 1, 0x8000, I | F},
    InterruptCase{"CWAI leaves its operand", {0x3C, 0xEF}, 1, 0x8000, I | F}));

class InterruptTest : public CpuTest {};

TEST_F(InterruptTest, PushWrapsIntoTheProtectedArea) {
    poke16(0xFFFA, 0x8000);
    emu_mem[0xFFF9] = 0xEE;
    cpu_regs.S = 0x0005;
    cpu_regs.D = 0xAABB;
    cpu_regs.PC = 0x2000;
    poke(0x2000, {0x3F});
    // The push covers 0x0004 down to 0x0000 and then 0xFFFF down to 0xFFF9, so A and B aim at the
    // vector at 0xFFFA. Those writes are dropped, or PC would become 0xAABB.
    run();
    EXPECT_EQ(cpu_regs.S, 0xFFF9);
    EXPECT_EQ(emu_mem[0xFFF9], 0xEE);  // the stacked CC is lost
    // 0x0000-0x0004 hold the low byte of Y, U and PC
    EXPECT_EQ(std::vector<uint8_t>(emu_mem, emu_mem + 5), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x20, 0x01}));
    EXPECT_EQ(cpu_regs.PC, 0x8000);
}

TEST_F(InterruptTest, RtiWithoutEntireStatePullsCcAndPcOnly) {
    cpu_regs.S = 0x0800;
    // E is clear in this CC, so RTI pulls three bytes and S ends at 0x0803.
    poke(0x0800, {N | C, 0x12, 0x34});
    cpu_regs.D = 0x5555;
    load_code(0x1000, {0x3B});
    run();
    EXPECT_EQ(cpu_regs.CC, N | C);
    EXPECT_EQ(cpu_regs.PC, 0x1234);
    EXPECT_EQ(cpu_regs.S, 0x0803);
    EXPECT_EQ(cpu_regs.D, 0x5555);
}

}  // namespace

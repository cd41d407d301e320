// The 16-bit loads, stores, compares, SUBD and ADDD, and how indexed forms that step the
// instruction's own register interact with it.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/cpu_fixture.h"

namespace {

constexpr uint8_t H = CC_H, N = CC_N, Z = CC_Z, V = CC_V, C = CC_C;

struct WordCase {
    const char* what;
    std::vector<uint8_t> code;  // immediate form at 0x1000
    // A pointer to member lets one test body set and check D, X, Y, U or S.
    uint16_t CpuRegs::*reg;
    uint16_t value;
    // The flags before the instruction; bits set here that survive in cc_after show which flags it
    // leaves alone, such as C for loads and H for compares.
    uint8_t cc;
    uint16_t result;
    uint8_t cc_after;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.what; }

class WordOp : public CpuTestWithParam<WordCase> {};

TEST_P(WordOp, ResultAndFlags) {
    const WordCase& c = GetParam();
    load_code(0x1000, c.code);
    cpu_regs.*c.reg = c.value;
    cpu_regs.CC = c.cc;
    run();
    EXPECT_EQ(cpu_regs.*c.reg, c.result);
    EXPECT_EQ(cpu_regs.CC, c.cc_after);
    EXPECT_EQ(cpu_regs.PC, 0x1000 + c.code.size());
}

// Loads clear V, set N and Z from the word and keep C. CMPX 0x8000 - 0x0001 gives 0x7FFF: the sign
// flips without a borrow, so V alone is set, and X stays 0x8000. SUBD 0x7FFF - 0xFFFF borrows and
// gives 0x8000, which sets N, V and C. ADDD 0x8000 + 0x8000 is 0x10000: the low word is zero, a
// carry goes out and the sign is wrong, hence Z, V and C.
INSTANTIATE_TEST_SUITE_P(Immediate, WordOp, ::testing::Values(
    WordCase{"LDX 8000 keeps C", {0x8E, 0x80, 0x00}, &CpuRegs::X, 0, V | C, 0x8000, N | C},
    WordCase{"LDY 0000", {0x10, 0x8E, 0x00, 0x00}, &CpuRegs::Y, 0x1234, N | C, 0x0000, Z | C},
    WordCase{"LDD", {0xCC, 0x12, 0x34}, &CpuRegs::D, 0, Z, 0x1234, 0},
    WordCase{"LDU", {0xCE, 0xFF, 0xFF}, &CpuRegs::U, 0, 0, 0xFFFF, N},
    WordCase{"LDS", {0x10, 0xCE, 0x01, 0x00}, &CpuRegs::S, 0, 0, 0x0100, 0},
    WordCase{"CMPX equal", {0x8C, 0x12, 0x34}, &CpuRegs::X, 0x1234, N | V | C, 0x1234, Z},
    WordCase{"CMPX 8000-0001", {0x8C, 0x00, 0x01}, &CpuRegs::X, 0x8000, 0, 0x8000, V},
    WordCase{"CMPD 0000-0001", {0x10, 0x83, 0x00, 0x01}, &CpuRegs::D, 0x0000, 0, 0x0000, N | C},
    WordCase{"CMPY keeps H", {0x10, 0x8C, 0x00, 0x01}, &CpuRegs::Y, 0x0002, H, 0x0002, H},
    WordCase{"CMPU", {0x11, 0x83, 0x40, 0x00}, &CpuRegs::U, 0x3FFF, 0, 0x3FFF, N | C},
    WordCase{"CMPS", {0x11, 0x8C, 0x40, 0x00}, &CpuRegs::S, 0x4000, 0, 0x4000, Z},
    WordCase{"SUBD 7FFF-FFFF", {0x83, 0xFF, 0xFF}, &CpuRegs::D, 0x7FFF, 0, 0x8000, N | V | C},
    WordCase{"SUBD to zero", {0x83, 0x12, 0x34}, &CpuRegs::D, 0x1234, N | C, 0x0000, Z},
    WordCase{"ADDD 7FFF+0001", {0xC3, 0x00, 0x01}, &CpuRegs::D, 0x7FFF, H, 0x8000, H | N | V},
    WordCase{"ADDD FFFF+0001", {0xC3, 0x00, 0x01}, &CpuRegs::D, 0xFFFF, 0, 0x0000, Z | C},
    WordCase{"ADDD 8000+8000", {0xC3, 0x80, 0x00}, &CpuRegs::D, 0x8000, 0, 0x0000, Z | V | C}));

class WordMemory : public CpuTest {};

TEST_F(WordMemory, LoadsAndStoresInEveryFormAreBigEndian) {
    poke16(0x3020, 0xBEEF);
    load_code(0x1000, {0x9E, 0x20, 0x10, 0xAE, 0xC4, 0xFE, 0x30, 0x20, 0xDD, 0x30, 0x10, 0xEF, 0xC8, 0x40,
                       0xFD, 0x30, 0x50});
    cpu_regs.dp_base = 0x3000;
    cpu_regs.U = 0x3020;
    cpu_regs.D = 0x1234;
    run(3);  // LDX <$20; LDY ,U; LDU $3020
    EXPECT_EQ(cpu_regs.X, 0xBEEF);
    EXPECT_EQ(cpu_regs.Y, 0xBEEF);
    EXPECT_EQ(cpu_regs.U, 0xBEEF);
    // LDU has just replaced the base, and the indexed STS needs it again: 0x3000 + 0x40 is 0x3040.
    cpu_regs.U = 0x3000;
    cpu_regs.S = 0x5678;
    run(3);  // STD <$30; STS $40,U; STD $3050
    EXPECT_EQ(emu_mem[0x3030], 0x12);
    EXPECT_EQ(emu_mem[0x3031], 0x34);
    EXPECT_EQ(peek16(0x3040), 0x5678);
    EXPECT_EQ(peek16(0x3050), 0x1234);
    EXPECT_EQ(cpu_regs.PC, 0x1011);
}

TEST_F(WordMemory, StoreStraddlingProtectedAreaLosesLowByte) {
    cpu_regs.D = 0x8001;
    load_code(0x1000, {0xFD, 0xF7, 0xFF});  // STD $F7FF
    run();
    EXPECT_EQ(emu_mem[0xF7FF], 0x80);
    EXPECT_EQ(emu_mem[0xF800], 0x01);
    EXPECT_EQ(cpu_regs.CC, N);
}

TEST_F(WordMemory, StoreStepsOwnRegisterWritesOldValue) {
    cpu_regs.X = 0x3000;
    load_code(0x1000, {0xAF, 0x81});  // STX ,X++
    run();
    // The word written is X from before the step, at the old address; the step then leaves 0x3002.
    EXPECT_EQ(peek16(0x3000), 0x3000);
    EXPECT_EQ(cpu_regs.X, 0x3002);
    EXPECT_EQ(cpu_regs.CC, 0);

    cpu_regs.X = 0x8002;
    load_code(0x1000, {0xAF, 0x83});  // STX ,--X
    run();
    // The address is stepped first, to 0x8000, but the word written is still the old 0x8002, which
    // also gives N.
    EXPECT_EQ(peek16(0x8000), 0x8002);
    EXPECT_EQ(cpu_regs.X, 0x8000);
    EXPECT_EQ(cpu_regs.CC, N);
}

TEST_F(WordMemory, LoadReplacesSteppedRegister) {
    poke16(0x3000, 0x4444);
    cpu_regs.X = 0x3000;
    load_code(0x1000, {0xAE, 0x81});  // LDX ,X++
    run();
    // The loaded word wins over the stepped 0x3002.
    EXPECT_EQ(cpu_regs.X, 0x4444);
}

TEST_F(WordMemory, CompareUsesSteppedRegisterAgainstOldAddress) {
    // The word is read at the old address 0x3000 and compared with the stepped Y: 0x3002 - 0x3002
    // sets Z. With the old Y, 0x3000 - 0x3002 would borrow and set N and C.
    poke16(0x3000, 0x3002);
    cpu_regs.Y = 0x3000;
    load_code(0x1000, {0x10, 0xAC, 0xA1});  // CMPY ,Y++
    run();
    EXPECT_EQ(cpu_regs.Y, 0x3002);
    EXPECT_EQ(cpu_regs.CC, Z);
    EXPECT_EQ(cpu_regs.PC, 0x1003);
}

}  // namespace

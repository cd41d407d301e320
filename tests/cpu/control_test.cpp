// Branches, jumps and subroutines, the stacks, TFR / EXG and LEA.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/cpu_fixture.h"
#include "tests/cpu/port_recorder.h"

namespace {

constexpr uint8_t N = CC_N, Z = CC_Z, V = CC_V, C = CC_C;

// One row of the branch table, run through both the short and the long form. The flags in cc are
// loaded before the branch and must still be there afterwards.
struct BranchCase {
    const char* what;
    uint8_t code;  // the page-0 opcode; the long form is 0x10 and the same code
    uint8_t cc;
    bool taken;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's label in failure
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.what; }

class Branch : public CpuTestWithParam<BranchCase> {};

TEST_P(Branch, ShortFormBranchesOnlyWhenConditionHolds) {
    const BranchCase& c = GetParam();
    // The offset counts from the end of the two-byte instruction, so a taken branch ends at 0x1002
    // + 0x10 = 0x1012 and an untaken one at 0x1002.
    load_code(0x1000, {c.code, 0x10});
    cpu_regs.CC = c.cc;
    run();
    EXPECT_EQ(cpu_regs.PC, c.taken ? 0x1012 : 0x1002);
    EXPECT_EQ(cpu_regs.CC, c.cc);
}

TEST_P(Branch, LongFormBranchesOnlyWhenConditionHolds) {
    const BranchCase& c = GetParam();
    // There is no long BRA on page 2: LBRA is the page-0 opcode 0x16.
    std::vector<uint8_t> code = {0x10, c.code, 0x12, 0x34};
    if (c.code == 0x20) code = {0x16, 0x12, 0x34};
    load_code(0x1000, code);
    cpu_regs.CC = c.cc;
    run();
    // The length differs, so the base of the offset does too: LBRA takes three bytes and lands on
    // 0x1003 + 0x1234 = 0x2237, the prefixed forms take four and land on 0x1004 + 0x1234 = 0x2238.
    uint16_t next = static_cast<uint16_t>(0x1000 + code.size());
    EXPECT_EQ(cpu_regs.PC, c.taken ? next + 0x1234 : next);
    EXPECT_EQ(cpu_regs.CC, c.cc);
}

// Several rows set a flag the condition must ignore, such as Z for BCC or C for BNE, so a handler
// testing the wrong bit fails. The signed rows set N and V together as well as singly, because
// BGE, BLT, BGT and BLE depend on whether the two are equal, not on either alone.
INSTANTIATE_TEST_SUITE_P(Conditions, Branch, ::testing::Values(
    BranchCase{"BRA", 0x20, 0, true},
    BranchCase{"BRN", 0x21, 0xFF, false},
    BranchCase{"BHI taken", 0x22, 0, true}, BranchCase{"BHI on C", 0x22, C, false},
    BranchCase{"BHI on Z", 0x22, Z, false},
    BranchCase{"BLS on Z", 0x23, Z, true}, BranchCase{"BLS clear", 0x23, N | V, false},
    BranchCase{"BCC", 0x24, Z, true}, BranchCase{"BCC on C", 0x24, C, false},
    BranchCase{"BCS", 0x25, C, true}, BranchCase{"BCS clear", 0x25, 0, false},
    BranchCase{"BNE", 0x26, C, true}, BranchCase{"BNE on Z", 0x26, Z, false},
    BranchCase{"BEQ", 0x27, Z, true}, BranchCase{"BEQ clear", 0x27, N, false},
    BranchCase{"BVC", 0x28, 0, true}, BranchCase{"BVC on V", 0x28, V, false},
    BranchCase{"BVS", 0x29, V, true}, BranchCase{"BVS clear", 0x29, C, false},
    BranchCase{"BPL", 0x2A, V, true}, BranchCase{"BPL on N", 0x2A, N, false},
    BranchCase{"BMI", 0x2B, N, true}, BranchCase{"BMI clear", 0x2B, 0, false},
    BranchCase{"BGE N=V=1", 0x2C, N | V, true}, BranchCase{"BGE N only", 0x2C, N, false},
    BranchCase{"BLT V only", 0x2D, V, true}, BranchCase{"BLT N=V", 0x2D, 0, false},
    BranchCase{"BGT N=V=1", 0x2E, N | V, true}, BranchCase{"BGT equal", 0x2E, Z, false},
    BranchCase{"BGT N only", 0x2E, N, false},
    BranchCase{"BLE equal", 0x2F, Z, true}, BranchCase{"BLE N only", 0x2F, N, true},
    BranchCase{"BLE greater", 0x2F, N | V, false}));

class ControlTest : public CpuTest {
protected:
    // The log is shared by the tests, so it is emptied first; otherwise a check for no port calls
    // could see those of an earlier test.
    void SetUp() override { port_log.clear(); }
};

TEST_F(ControlTest, BranchToItselfLoops) {
    // Offset 0xFE is -2: from 0x1002 it leads back to 0x1000, so PC is the same after each of the
    // three steps.
    load_code(0x1000, {0x20, 0xFE});
    run(3);
    EXPECT_EQ(cpu_regs.PC, 0x1000);
}

TEST_F(ControlTest, NeverBranchesSkipOffsetWithoutReadingIt) {
    // The offsets lie on ports 0xE010-0xE011: reading them would show in the log.
    load_code(0xE00F, {0x21});  // BRN
    run();
    EXPECT_EQ(cpu_regs.PC, 0xE011);
    // The two opcode bytes fill 0xE00E and 0xE00F, which puts the 16-bit offset on the same ports;
    // PC must still move past it, to 0xE012.
    load_code(0xE00E, {0x10, 0x21});  // LBRN
    run();
    EXPECT_EQ(cpu_regs.PC, 0xE012);
    EXPECT_TRUE(port_log.calls.empty());
}

TEST_F(ControlTest, SubroutineCallsPushReturnAddress) {
    struct Call {
        std::vector<uint8_t> code;
        uint16_t target, return_address;
    };
    // Each row holds the instruction, where it must land and the address it must push, which is
    // that of the byte after the whole instruction, operands included.
    const Call calls[] = {
        {{0x8D, 0x10}, 0x1012, 0x1002},              // BSR
        {{0x17, 0x00, 0x00}, 0x1003, 0x1003},        // LBSR to the next instruction
        {{0xBD, 0x40, 0x00}, 0x4000, 0x1003},        // JSR extended
        {{0x9D, 0x80}, 0x3080, 0x1002},              // JSR direct
        {{0xAD, 0x98, 0x20}, 0x5555, 0x1003},        // JSR [$20,X]
    };
    for (const Call& call : calls) {
        // The registers are set again for every row since the direct and indexed forms need them:
        // 0x3000 + 0x80 gives 0x3080, and X + 0x20 = 0x2020 is where the pointer 0x5555 is read.
        load_code(0x1000, call.code);
        cpu_regs.S = 0x0800;
        cpu_regs.dp_base = 0x3000;
        cpu_regs.X = 0x2000;
        poke16(0x2020, 0x5555);
        run();
        EXPECT_EQ(cpu_regs.PC, call.target);
        EXPECT_EQ(cpu_regs.S, 0x07FE);
        EXPECT_EQ(peek16(0x07FE), call.return_address);
        // RTS is written only after the call has run, and PC already points at it. In the LBSR row
        // target and return address are both 0x1003, so there only S shows that the return pulled
        // its two bytes.
        poke(call.target, {0x39});  // RTS
        run();
        EXPECT_EQ(cpu_regs.PC, call.return_address);
        EXPECT_EQ(cpu_regs.S, 0x0800);
    }
}

TEST_F(ControlTest, JumpsTakeTheEffectiveAddress) {
    load_code(0x1000, {0x7E, 0x23, 0x45});
    run();
    EXPECT_EQ(cpu_regs.PC, 0x2345);
    cpu_regs.dp_base = 0x4000;
    load_code(0x1000, {0x0E, 0x10});
    run();
    EXPECT_EQ(cpu_regs.PC, 0x4010);
    cpu_regs.Y = 0x6000;
    // The jump goes to the value Y had before the increment, while Y itself still advances by two.
    load_code(0x1000, {0x6E, 0xA1});  // JMP ,Y++
    run();
    EXPECT_EQ(cpu_regs.PC, 0x6000);
    EXPECT_EQ(cpu_regs.Y, 0x6002);
}

TEST_F(ControlTest, JsrThroughStackPopsBeforePushing) {
    // The pointer 0x5000 is read at 0x1000 and S steps to 0x1002 before the return address 0x2002
    // is pushed, so the push overwrites the pointer and S ends where it began. Pushing first would
    // make the operand read the return address instead.
    cpu_regs.S = 0x1000;
    poke16(0x1000, 0x5000);
    load_code(0x2000, {0xAD, 0xF1});  // JSR [,S++]
    run();
    EXPECT_EQ(cpu_regs.PC, 0x5000);
    EXPECT_EQ(cpu_regs.S, 0x1000);
    EXPECT_EQ(peek16(0x1000), 0x2002);
}

// The register state as one value. Rows are brace-initialised by position, so the field order
// matters; d holds A in its high byte and B in its low byte, and dp_base holds the direct page
// already shifted, 0x7800 for page 0x78.
struct Regs {
    uint16_t d, x, y, u, s, pc, dp_base;
    uint8_t cc;
};

void set_regs(const Regs& r) {
    cpu_regs.D = r.d;
    cpu_regs.X = r.x;
    cpu_regs.Y = r.y;
    cpu_regs.U = r.u;
    cpu_regs.S = r.s;
    cpu_regs.PC = r.pc;
    cpu_regs.dp_base = r.dp_base;
    cpu_regs.CC = r.cc;
}

void expect_regs(const Regs& r) {
    EXPECT_EQ(cpu_regs.D, r.d);
    EXPECT_EQ(cpu_regs.X, r.x);
    EXPECT_EQ(cpu_regs.Y, r.y);
    EXPECT_EQ(cpu_regs.U, r.u);
    EXPECT_EQ(cpu_regs.S, r.s);
    EXPECT_EQ(cpu_regs.PC, r.pc);
    EXPECT_EQ(cpu_regs.dp_base, r.dp_base);
    EXPECT_EQ(cpu_regs.CC, r.cc);
}

// The values all differ, so a register moved to the wrong place shows up. PC is 0x1000, which is
// why the tests using this place their code there with poke and need no load_code.
const Regs sample = {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x1000, 0x7800, 0x0F};

TEST_F(ControlTest, PushAllThenPullAllRestoresEverything) {
    set_regs(sample);
    poke(0x1000, {0x34, 0xFF, 0x35, 0xFF});  // PSHS all; PULS all
    run();
    EXPECT_EQ(cpu_regs.S, 0x5678 - 12);
    // From the lowest address up: CC, A, B, DP, X, Y, U, PC. The high byte of each word comes
    // first, and the stacked PC is 0x1002, just past PSHS.
    const std::vector<uint8_t> image = {0x0F, 0x12, 0x34, 0x78, 0x23, 0x45, 0x34, 0x56, 0x45, 0x67, 0x10, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(emu_mem + 0x5678 - 12, emu_mem + 0x5678), image);
    // Everything but S and PC is zeroed, so a register that PULS failed to restore could not pass
    // by still holding its old value.
    set_regs({0, 0, 0, 0, 0x5678 - 12, 0x1002, 0, 0});
    run();
    Regs after = sample;
    after.pc = 0x1002;  // the pulled PC: the address after PSHS
    expect_regs(after);
}

TEST_F(ControlTest, UserStackPushesAndPullsS) {
    set_regs(sample);
    // Bit 0x40 of the list names the other stack pointer: S for PSHU, U for PULS.
    poke(0x1000, {0x36, 0x40, 0x35, 0x40});  // PSHU S; PULS U
    run();
    EXPECT_EQ(cpu_regs.U, 0x4565);
    EXPECT_EQ(peek16(0x4565), 0x5678);
    // S still points at 0x5678, since PSHU moved only U; PULS therefore takes this word into U and
    // leaves S two higher.
    poke16(0x5678, 0xAAAA);
    run();
    EXPECT_EQ(cpu_regs.U, 0xAAAA);
    EXPECT_EQ(cpu_regs.S, 0x567A);
}

TEST_F(ControlTest, PullOrderAndEmptyList) {
    cpu_regs.U = 0x3000;
    poke(0x3000, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    // List 0x16 selects A, B and X. They come off in that order from rising addresses, so X gets
    // 0x03 and 0x04 and U moves up by four.
    load_code(0x1000, {0x37, 0x16, 0x34, 0x00});  // PULU A,B,X; PSHS (nothing)
    run();
    EXPECT_EQ(cpu_regs.A, 0x01);
    EXPECT_EQ(cpu_regs.B, 0x02);
    EXPECT_EQ(cpu_regs.X, 0x0304);
    EXPECT_EQ(cpu_regs.U, 0x3004);
    cpu_regs.S = 0x0800;
    run();
    EXPECT_EQ(cpu_regs.S, 0x0800);
    EXPECT_EQ(cpu_regs.PC, 0x1004);
}

// A and B pushed or pulled across the top of memory, and into the write-protected area.
TEST_F(ControlTest, AccumulatorPairOnTheStackWrapsAndMeetsProtection) {
    // The top of memory is write-protected at start, so without this tag A's byte at 0xFFFF would
    // be dropped and the wrap could not be seen.
    emu_tag[0xFFFF] = TAG_RAM;
    cpu_regs.D = 0xA1B2;
    cpu_regs.S = 0x0001;
    load_code(0x1000, {0x34, 0x06, 0x35, 0x06});  // PSHS A,B; PULS A,B
    run();
    EXPECT_EQ(emu_mem[0xFFFF], 0xA1);
    EXPECT_EQ(emu_mem[0x0000], 0xB2);
    EXPECT_EQ(cpu_regs.S, 0xFFFF);
    // Cleared so that the pull has to bring the values back.
    cpu_regs.D = 0;
    run();
    EXPECT_EQ(cpu_regs.D, 0xA1B2);
    EXPECT_EQ(cpu_regs.S, 0x0001);

    cpu_regs.S = 0xF801;  // B to the protected 0xF800 is dropped, A lands just below it
    cpu_regs.PC = 0x1000;
    // poke ignores the protection and so can place 0x22 at 0xF800; finding it there after the push
    // proves that B's write was dropped. S still counts both bytes.
    poke(0xF7FF, {0x11, 0x22});
    run();
    EXPECT_EQ(emu_mem[0xF7FF], 0xA1);
    EXPECT_EQ(emu_mem[0xF800], 0x22);
    EXPECT_EQ(cpu_regs.S, 0xF7FF);
}

// Longer lists are tested for ports, protection and the top of memory as a whole: one that
// wraps or meets the protected area still moves every register, byte by byte.
TEST_F(ControlTest, WholeListsWrapAndMeetProtection) {
    emu_tag[0xFFFD] = emu_tag[0xFFFE] = emu_tag[0xFFFF] = TAG_RAM;
    cpu_regs.D = 0xA1B2;
    cpu_regs.X = 0x1122;
    cpu_regs.Y = 0x3344;
    cpu_regs.U = 0x5566;
    // Eight bytes pushed from 0x0005 end at 0xFFFD: A, B and the high byte of X lie at the top,
    // the other five bytes from 0x0000 on.
    cpu_regs.S = 0x0005;
    load_code(0x1000, {0x34, 0x76, 0x35, 0x76});  // PSHS A,B,X,Y,U; PULS A,B,X,Y,U
    run();
    EXPECT_EQ(cpu_regs.S, 0xFFFD);
    EXPECT_EQ(std::vector<uint8_t>(emu_mem + 0xFFFD, emu_mem + 0x10000), (std::vector<uint8_t>{0xA1, 0xB2, 0x11}));
    EXPECT_EQ(std::vector<uint8_t>(emu_mem, emu_mem + 5), (std::vector<uint8_t>{0x22, 0x33, 0x44, 0x55, 0x66}));
    cpu_regs.D = cpu_regs.X = cpu_regs.Y = cpu_regs.U = 0;
    run();
    EXPECT_EQ(cpu_regs.S, 0x0005);
    EXPECT_EQ(cpu_regs.D, 0xA1B2);
    EXPECT_EQ(cpu_regs.X, 0x1122);
    EXPECT_EQ(cpu_regs.Y, 0x3344);
    EXPECT_EQ(cpu_regs.U, 0x5566);

    // Pushed across 0xF800: the bytes that land on the protected area are dropped.
    poke(0xF800, {0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    // The eight bytes run from 0xF7FA to 0xF801. The last two, U's 0x55 and 0x66, fall on
    // protected addresses, so the 0x77 and 0x88 poked there must remain.
    cpu_regs.S = 0xF802;
    cpu_regs.PC = 0x1000;
    run();
    EXPECT_EQ(cpu_regs.S, 0xF7FA);
    EXPECT_EQ(std::vector<uint8_t>(emu_mem + 0xF7FA, emu_mem + 0xF802),
              (std::vector<uint8_t>{0xA1, 0xB2, 0x11, 0x22, 0x33, 0x44, 0x77, 0x88}));
    // Pulled from the protected area, which reads as memory.
    cpu_regs.S = 0xF800;
    run();
    EXPECT_EQ(cpu_regs.D, 0x7788);
    EXPECT_EQ(cpu_regs.X, 0x99AA);
    EXPECT_EQ(cpu_regs.Y, 0xBBCC);
    EXPECT_EQ(cpu_regs.U, 0xDDEE);
    EXPECT_EQ(cpu_regs.S, 0xF808);
}

// TFR and EXG: the register state before and after one instruction at 0x1000.
struct TransferCase {
    const char* what;
    uint8_t opcode, postbyte;
    Regs after;
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.what; }

class Transfer : public CpuTestWithParam<TransferCase> {};

// The rows fix the odd pairs too. A byte register sent to X gets 0xFF as high byte (A = 0x12 gives
// 0xFF12), and a word sent to a byte register gives its low byte. The codes 6 and C read as zero,
// and writes to 7 are dropped, as is A sent to D. PC takes part with the address after the
// instruction, so EXG X,PC leaves 0x1002 in X.
TEST_P(Transfer, MovesValues) {
    const TransferCase& c = GetParam();
    set_regs(sample);
    poke(0x1000, {c.opcode, c.postbyte});
    run();
    expect_regs(c.after);
}

// sample: D 1234 X 2345 Y 3456 U 4567 S 5678 PC 1000 DP 78 CC 0F; PC after is 1002
INSTANTIATE_TEST_SUITE_P(Pairs, Transfer, ::testing::Values(
    TransferCase{"TFR A,B", 0x1F, 0x89, {0x1212, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"TFR X,Y", 0x1F, 0x12, {0x1234, 0x2345, 0x2345, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"TFR X,PC", 0x1F, 0x15, {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x2345, 0x7800, 0x0F}},
    TransferCase{"TFR B,CC", 0x1F, 0x9A, {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x34}},
    TransferCase{"TFR A,DP", 0x1F, 0x8B, {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x1200, 0x0F}},
    TransferCase{"TFR DP,B", 0x1F, 0xB9, {0x1278, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"TFR 6,X", 0x1F, 0x61, {0x1234, 0x0000, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"TFR C,A", 0x1F, 0xC8, {0x0034, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"TFR X,7", 0x1F, 0x17, {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"TFR A,D-code", 0x1F, 0x8D, {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"TFR X,B low byte", 0x1F, 0x19, {0x1245, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"TFR A,X high FF", 0x1F, 0x81, {0x1234, 0xFF12, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"TFR X,CC low byte", 0x1F, 0x1A, {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x45}},
    TransferCase{"EXG A,B", 0x1E, 0x89, {0x3412, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"EXG X,U", 0x1E, 0x13, {0x1234, 0x4567, 0x3456, 0x2345, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"EXG X,PC", 0x1E, 0x15, {0x1234, 0x1002, 0x3456, 0x4567, 0x5678, 0x2345, 0x7800, 0x0F}},
    TransferCase{"EXG 6,Y", 0x1E, 0x62, {0x1234, 0x2345, 0x0000, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"EXG Y,6", 0x1E, 0x26, {0x1234, 0x2345, 0x0000, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"EXG 6,7", 0x1E, 0x67, {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}},
    TransferCase{"EXG CC,DP", 0x1E, 0xAB, {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x1002, 0x0F00, 0x78}},
    TransferCase{"EXG A,X", 0x1E, 0x81, {0x4534, 0xFF12, 0x3456, 0x4567, 0x5678, 0x1002, 0x7800, 0x0F}}));

TEST_F(ControlTest, LoadEffectiveAddressFlags) {
    load_code(0x1000, {0x30, 0x1F});  // LEAX -1,X
    cpu_regs.X = 0x0001;
    // N, V and C start set and Z clear; the zero result must add Z and leave the other three as
    // they were.
    cpu_regs.CC = N | V | C;
    run();
    EXPECT_EQ(cpu_regs.X, 0x0000);
    EXPECT_EQ(cpu_regs.CC, N | Z | V | C);
    load_code(0x1000, {0x31, 0x21});  // LEAY 1,Y clears Z
    cpu_regs.Y = 0x0001;
    run();
    EXPECT_EQ(cpu_regs.Y, 0x0002);
    EXPECT_EQ(cpu_regs.CC, N | V | C);
    load_code(0x1000, {0x32, 0x7F, 0x33, 0x5F});  // LEAS -1,S; LEAU -1,U never touch CC
    // Both results are zero, so a handler that set Z as LEAX does would turn CC nonzero.
    cpu_regs.S = 0x0001;
    cpu_regs.U = 0x0001;
    cpu_regs.CC = 0;
    run(2);
    EXPECT_EQ(cpu_regs.S, 0x0000);
    EXPECT_EQ(cpu_regs.U, 0x0000);
    EXPECT_EQ(cpu_regs.CC, 0);
    load_code(0x1000, {0x30, 0x80});  // LEAX ,X+ leaves X as it was
    // The post-increment steps X to 0x4001, but the effective address 0x4000 is loaded into X
    // afterwards and wins.
    cpu_regs.X = 0x4000;
    run();
    EXPECT_EQ(cpu_regs.X, 0x4000);
}

}  // namespace

// The 8-bit data instructions: results and condition codes over their boundary values.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/cpu_fixture.h"

namespace {

constexpr uint8_t E = CC_E, F = CC_F, H = CC_H, I = CC_I, N = CC_N, Z = CC_Z, V = CC_V, C = CC_C;

// ---- accumulator family, immediate form: opcode, register in, operand, CC in -> register, CC ----

struct BinaryCase {
    const char* what;
    uint8_t opcode;
    uint8_t reg, operand, cc;
    uint8_t result, cc_after;
};

void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.what; }

class AccumulatorOp : public CpuTestWithParam<BinaryCase> {};

TEST_P(AccumulatorOp, ResultAndFlags) {
    const BinaryCase& c = GetParam();
    bool on_b = c.opcode >= 0xC0;
    uint8_t& reg = on_b ? cpu_regs.B : cpu_regs.A;
    uint8_t& other = on_b ? cpu_regs.A : cpu_regs.B;
    load_code(0x1000, {c.opcode, c.operand});
    reg = c.reg;
    other = 0x5A;
    cpu_regs.CC = c.cc;
    run();
    EXPECT_EQ(reg, c.result);
    EXPECT_EQ(other, 0x5A);
    EXPECT_EQ(cpu_regs.CC, c.cc_after);
    EXPECT_EQ(cpu_regs.PC, 0x1002);
}

INSTANTIATE_TEST_SUITE_P(Immediate, AccumulatorOp, ::testing::Values(
    BinaryCase{"SUBA 7F-00", 0x80, 0x7F, 0x00, 0, 0x7F, 0},
    BinaryCase{"SUBA 80-01", 0x80, 0x80, 0x01, 0, 0x7F, V},
    BinaryCase{"SUBA 00-01", 0x80, 0x00, 0x01, 0, 0xFF, N | C},
    BinaryCase{"SUBA 00-81", 0x80, 0x00, 0x81, 0, 0x7F, C},
    BinaryCase{"SUBB keeps H E F I", 0xC0, 0x05, 0x05, E | F | H | I | N | V | C, 0x00, E | F | H | I | Z},
    BinaryCase{"CMPA equal", 0x81, 0x42, 0x42, N | V | C, 0x42, Z},
    BinaryCase{"CMPA 7F,00", 0x81, 0x7F, 0x00, 0, 0x7F, 0},
    BinaryCase{"CMPB 01,02", 0xC1, 0x01, 0x02, 0, 0x01, N | C},
    BinaryCase{"SBCA FF with carry", 0x82, 0x42, 0xFF, C, 0x42, C},
    BinaryCase{"SBCA 00-7F-1", 0x82, 0x00, 0x7F, C, 0x80, N | C},
    BinaryCase{"SBCA 80-00-1", 0x82, 0x80, 0x00, C, 0x7F, V},
    BinaryCase{"SBCB no carry", 0xC2, 0x10, 0x01, 0, 0x0F, 0},
    BinaryCase{"ADDA 7F+01", 0x8B, 0x7F, 0x01, 0, 0x80, N | V | H},
    BinaryCase{"ADDA FF+01", 0x8B, 0xFF, 0x01, 0, 0x00, Z | C | H},
    BinaryCase{"ADDB 80+80", 0xCB, 0x80, 0x80, 0, 0x00, Z | V | C},
    BinaryCase{"ADDA clears H", 0x8B, 0x01, 0x01, H, 0x02, 0},
    BinaryCase{"ADCA FF with carry", 0x89, 0x42, 0xFF, C, 0x42, H | C},
    BinaryCase{"ADCA 00+0F+1", 0x89, 0x00, 0x0F, C, 0x10, H},
    BinaryCase{"ADCB 00+09+1", 0xC9, 0x00, 0x09, C, 0x0A, 0},
    BinaryCase{"ADCB 7F+00+1", 0xC9, 0x7F, 0x00, C, 0x80, N | V | H},
    BinaryCase{"ANDA to zero keeps C", 0x84, 0xF0, 0x0F, N | V | C, 0x00, Z | C},
    BinaryCase{"ANDB negative", 0xC4, 0xF0, 0x8F, 0, 0x80, N},
    BinaryCase{"BITA leaves A", 0x85, 0x80, 0x80, V | C, 0x80, N | C},
    BinaryCase{"BITB zero", 0xC5, 0x0F, 0xF0, 0, 0x0F, Z},
    BinaryCase{"LDA zero keeps C", 0x86, 0x55, 0x00, N | V | C, 0x00, Z | C},
    BinaryCase{"LDB negative", 0xC6, 0x00, 0x80, Z | V, 0x80, N},
    BinaryCase{"EORA to zero", 0x88, 0xFF, 0xFF, V, 0x00, Z},
    BinaryCase{"EORB negative", 0xC8, 0x0F, 0xF0, 0, 0xFF, N},
    BinaryCase{"ORA negative", 0x8A, 0x80, 0x01, Z | V | C, 0x81, N | C},
    BinaryCase{"ORB zero", 0xCA, 0x00, 0x00, 0, 0x00, Z}));

// ---- read-modify-write on A and B: opcode, operand, CC in -> result, CC ----

struct UnaryCase {
    const char* what;
    uint8_t opcode;
    uint8_t value, cc;
    uint8_t result, cc_after;
};

void PrintTo(const UnaryCase& c, std::ostream* os) { *os << c.what; }

class RegisterModify : public CpuTestWithParam<UnaryCase> {};

TEST_P(RegisterModify, ResultAndFlags) {
    const UnaryCase& c = GetParam();
    uint8_t& reg = c.opcode >= 0x50 ? cpu_regs.B : cpu_regs.A;
    load_code(0x1000, {c.opcode});
    reg = c.value;
    cpu_regs.CC = c.cc;
    run();
    EXPECT_EQ(reg, c.result);
    EXPECT_EQ(cpu_regs.CC, c.cc_after);
    EXPECT_EQ(cpu_regs.PC, 0x1001);
}

INSTANTIATE_TEST_SUITE_P(Inherent, RegisterModify, ::testing::Values(
    UnaryCase{"NEGA 80", 0x40, 0x80, 0, 0x80, N | V | C},
    UnaryCase{"NEGA 00", 0x40, 0x00, N | V | C, 0x00, Z},
    UnaryCase{"NEGB 01", 0x50, 0x01, 0, 0xFF, N | C},
    UnaryCase{"COMA 00", 0x43, 0x00, V, 0xFF, N | C},
    UnaryCase{"COMB FF", 0x53, 0xFF, 0, 0x00, Z | C},
    UnaryCase{"LSRA 01 keeps V", 0x44, 0x01, N | V, 0x00, Z | V | C},
    UnaryCase{"LSRB 80", 0x54, 0x80, C, 0x40, 0},
    UnaryCase{"RORA carry in", 0x46, 0x01, C, 0x80, N | C},
    UnaryCase{"RORB no carry", 0x56, 0x02, 0, 0x01, 0},
    UnaryCase{"ASRA 81", 0x47, 0x81, 0, 0xC0, N | C},
    UnaryCase{"ASRB 01", 0x57, 0x01, 0, 0x00, Z | C},
    UnaryCase{"ASLA 40", 0x48, 0x40, C, 0x80, N | V},
    UnaryCase{"ASLB C0", 0x58, 0xC0, 0, 0x80, N | C},
    UnaryCase{"ROLA 80", 0x49, 0x80, 0, 0x00, Z | V | C},
    UnaryCase{"ROLB 40 carry in", 0x59, 0x40, C, 0x81, N | V},
    UnaryCase{"DECA 80", 0x4A, 0x80, C, 0x7F, V | C},
    UnaryCase{"DECA 00", 0x4A, 0x00, 0, 0xFF, N},
    UnaryCase{"DECB 01", 0x5A, 0x01, V, 0x00, Z},
    UnaryCase{"INCA 7F", 0x4C, 0x7F, C, 0x80, N | V | C},
    UnaryCase{"INCB FF", 0x5C, 0xFF, V, 0x00, Z},
    UnaryCase{"TSTA 80", 0x4D, 0x80, V | C, 0x80, N | C},
    UnaryCase{"TSTB 00", 0x5D, 0x00, N, 0x00, Z},
    UnaryCase{"CLRA keeps H E F I", 0x4F, 0x99, E | F | H | I | N | V | C, 0x00, E | F | H | I | Z},
    UnaryCase{"CLRB", 0x5F, 0x01, 0, 0x00, Z}));

// ---- the same operations on memory, in every form, on RAM and on the protected area ----

struct MemoryCase {
    const char* what;
    std::vector<uint8_t> code;  // at 0x1000; DP and the high byte of X are those of the address, X low 0x10
    uint16_t address;
    uint8_t value, cc;
    uint8_t result, cc_after;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.what; }

class MemoryModify : public CpuTestWithParam<MemoryCase> {};

TEST_P(MemoryModify, WritesResultUnlessProtected) {
    const MemoryCase& c = GetParam();
    load_code(0x1000, c.code);
    cpu_regs.dp_base = c.address & 0xFF00;
    cpu_regs.X = static_cast<uint16_t>((c.address & 0xFF00) | 0x10);
    emu_mem[c.address] = c.value;
    cpu_regs.CC = c.cc;
    run();
    bool writable = c.address < 0xF800;
    EXPECT_EQ(emu_mem[c.address], writable ? c.result : c.value);
    EXPECT_EQ(cpu_regs.CC, c.cc_after);
    EXPECT_EQ(cpu_regs.PC, 0x1000 + c.code.size());
}

INSTANTIATE_TEST_SUITE_P(Forms, MemoryModify, ::testing::Values(
    MemoryCase{"NEG direct", {0x00, 0x20}, 0x3020, 0x01, 0, 0xFF, N | C},
    MemoryCase{"COM indexed", {0x63, 0x84}, 0x3010, 0x00, 0, 0xFF, N | C},
    MemoryCase{"LSR extended", {0x74, 0x30, 0x20}, 0x3020, 0x01, 0, 0x00, Z | C},
    MemoryCase{"ROR direct", {0x06, 0x20}, 0x3020, 0x00, C, 0x80, N},
    MemoryCase{"ASR indexed", {0x67, 0x01}, 0x3011, 0x81, 0, 0xC0, N | C},
    MemoryCase{"ASL extended", {0x78, 0x30, 0x20}, 0x3020, 0x40, 0, 0x80, N | V},
    MemoryCase{"ROL direct", {0x09, 0x20}, 0x3020, 0x80, C, 0x01, V | C},
    MemoryCase{"DEC indexed", {0x6A, 0x84}, 0x3010, 0x80, 0, 0x7F, V},
    MemoryCase{"INC extended", {0x7C, 0x30, 0x20}, 0x3020, 0x7F, 0, 0x80, N | V},
    MemoryCase{"TST direct", {0x0D, 0x20}, 0x3020, 0x00, V | C, 0x00, Z | C},
    MemoryCase{"CLR extended", {0x7F, 0x30, 0x20}, 0x3020, 0x55, N | C, 0x00, Z},
    MemoryCase{"INC extended, protected", {0x7C, 0xF9, 0x00}, 0xF900, 0x7F, 0, 0x80, N | V},
    MemoryCase{"DEC indexed, protected", {0x6A, 0x84}, 0xF810, 0x01, 0, 0x00, Z},
    MemoryCase{"CLR indexed, protected", {0x6F, 0x84}, 0xF810, 0x55, 0, 0x00, Z},
    MemoryCase{"NEG direct, protected", {0x00, 0x20}, 0xF820, 0x80, 0, 0x80, N | V | C}));

// ---- the accumulator family in the memory forms, and ST ----

class AccumulatorMemory : public CpuTest {};

TEST_F(AccumulatorMemory, EveryFormReadsTheSameOperand) {
    emu_mem[0x3020] = 0x05;
    struct Form {
        std::vector<uint8_t> code;
    };
    const Form forms[] = {{{0x9B, 0x20}}, {{0xAB, 0x88, 0x10}}, {{0xBB, 0x30, 0x20}},
                          {{0xDB, 0x20}}, {{0xEB, 0x88, 0x10}}, {{0xFB, 0x30, 0x20}}};
    for (const Form& form : forms) {
        load_code(0x1000, form.code);
        cpu_regs.dp_base = 0x3000;
        cpu_regs.X = 0x3010;
        cpu_regs.D = 0x0102;
        run();
        bool on_b = form.code[0] >= 0xC0;
        EXPECT_EQ(cpu_regs.D, on_b ? 0x0107 : 0x0602);
        EXPECT_EQ(cpu_regs.PC, 0x1000 + form.code.size());
    }
}

TEST_F(AccumulatorMemory, StoreWritesAndSetsFlagsEvenWhenDropped) {
    cpu_regs.A = 0x80;
    cpu_regs.B = 0x00;
    cpu_regs.CC = V | C;
    load_code(0x1000, {0xB7, 0x30, 0x00, 0xF7, 0xF9, 0x00});  // STA $3000; STB $F900
    run();
    EXPECT_EQ(emu_mem[0x3000], 0x80);
    EXPECT_EQ(cpu_regs.CC, N | C);
    emu_mem[0xF900] = 0x77;
    run();
    EXPECT_EQ(emu_mem[0xF900], 0x77);
    EXPECT_EQ(cpu_regs.CC, Z | C);
}

// ---- single instructions ----

struct DaaCase {
    uint8_t a, cc;
    uint8_t result, cc_after;
};

class DecimalAdjust : public CpuTestWithParam<DaaCase> {};

TEST_P(DecimalAdjust, AdjustsA) {
    const DaaCase& c = GetParam();
    load_code(0x1000, {0x19});
    cpu_regs.A = c.a;
    cpu_regs.CC = c.cc;
    run();
    EXPECT_EQ(cpu_regs.A, c.result);
    EXPECT_EQ(cpu_regs.CC, c.cc_after);
}

INSTANTIATE_TEST_SUITE_P(Values, DecimalAdjust, ::testing::Values(
    DaaCase{0x41, H, 0x47, H},
    DaaCase{0x9A, 0, 0x00, Z | C},
    DaaCase{0xFA, 0, 0x60, C},      // 0x61 + 0x99: a decimal carry out of the high digit
    DaaCase{0xFF, 0, 0x65, C},
    DaaCase{0xFA, H, 0x00, H | Z},  // no BCD addition leaves these: the nibble rule stands
    DaaCase{0xFA, H | C, 0x60, H | C},
    DaaCase{0x12, C, 0x72, C},
    DaaCase{0x99, 0, 0x99, N},
    DaaCase{0x0A, V, 0x10, V},
    DaaCase{0x8A, 0, 0x90, N}));

// Every decimal addition x + y + c (x, y 00-99, c 0 or 1) through ADDA or ADCA, then DAA, run as
// a guest program; each result A and CC is stored in a table and checked against decimal
// arithmetic here.
TEST_F(CpuTest, DaaAfterEveryDecimalAddition) {
    vasm::Assembly program = load_program(R"(
        ORG $B000
start   LDX #$1000      ; A and CC after DAA, for each x, y and c in turn
        CLR xi
xloop   CLR yi
yloop   CLR ci
cloop   LDY #$0F00      ; the BCD form of 0-99
        LDB xi
        LDA B,Y
        STA xb
        LDB yi
        LDA B,Y
        TST ci
        BNE carry
        ADDA xb
        BRA adjust
carry   ORCC #1
        ADCA xb
adjust  DAA
        TFR CC,B
        STD ,X++
        INC ci
        LDA ci
        CMPA #2
        BNE cloop
        INC yi
        LDA yi
        CMPA #100
        BNE yloop
        INC xi
        LDA xi
        CMPA #100
        BNE xloop
done    BRA done
xi      RMB 1
yi      RMB 1
ci      RMB 1
xb      RMB 1
        END start
)");
    auto bcd = [](int n) { return static_cast<uint8_t>(n / 10 * 16 + n % 10); };
    for (int n = 0; n < 100; ++n) emu_mem[0x0F00 + n] = bcd(n);
    ASSERT_TRUE(run_to(static_cast<uint16_t>(program.symbols.at("done")), 2000000));
    int wrong = 0;
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 100; ++y)
            for (int c = 0; c < 2; ++c) {
                int sum = x + y + c;
                const uint8_t* got = &emu_mem[0x1000 + ((x * 100 + y) * 2 + c) * 2];
                uint8_t a = bcd(sum % 100);
                bool carry = got[1] & C, zero = got[1] & Z, negative = got[1] & N;
                if (got[0] != a || carry != (sum >= 100) || zero != (a == 0) ||
                    negative != bool(a & 0x80)) {
                    if (++wrong <= 5)
                        ADD_FAILURE() << "0x" << std::hex << int(bcd(x)) << " + 0x" << int(bcd(y))
                                      << " + " << c << " gave A=0x" << int(got[0]) << " CC=0x"
                                      << int(got[1]);
                }
            }
    EXPECT_EQ(wrong, 0);
}

TEST_F(AccumulatorMemory, DaaAfterBcdAddition) {
    load_code(0x1000, {0x86, 0x19, 0x8B, 0x28, 0x19});  // LDA #$19; ADDA #$28; DAA
    run(3);
    EXPECT_EQ(cpu_regs.A, 0x47);
    EXPECT_FALSE(cpu_regs.CC & C);
}

struct MulCase {
    uint8_t a, b, cc;
    uint16_t d;
    uint8_t cc_after;
};

class Multiply : public CpuTestWithParam<MulCase> {};

TEST_P(Multiply, UnsignedProduct) {
    const MulCase& c = GetParam();
    load_code(0x1000, {0x3D});
    cpu_regs.A = c.a;
    cpu_regs.B = c.b;
    cpu_regs.CC = c.cc;
    run();
    EXPECT_EQ(cpu_regs.D, c.d);
    EXPECT_EQ(cpu_regs.CC, c.cc_after);
}

INSTANTIATE_TEST_SUITE_P(Values, Multiply, ::testing::Values(
    MulCase{0xFF, 0xFF, N | V, 0xFE01, N | V},
    MulCase{0x10, 0x08, Z, 0x0080, C},
    MulCase{0x00, 0x37, C | H, 0x0000, Z | H}));

TEST_F(AccumulatorMemory, SignExtendAbxOrccAndcc) {
    load_code(0x1000, {0x1D});  // SEX
    cpu_regs.B = 0x80;
    cpu_regs.CC = Z | V | C | H;
    run();
    EXPECT_EQ(cpu_regs.D, 0xFF80);
    EXPECT_EQ(cpu_regs.CC, N | V | C | H);
    load_code(0x1000, {0x1D});
    cpu_regs.D = 0x1200;
    run();
    EXPECT_EQ(cpu_regs.D, 0x0000);
    EXPECT_EQ(cpu_regs.CC, Z | V | C | H);

    load_code(0x1000, {0x3A});  // ABX: B unsigned, no flags
    cpu_regs.X = 0xFFF0;
    cpu_regs.B = 0x20;
    cpu_regs.CC = 0;
    run();
    EXPECT_EQ(cpu_regs.X, 0x0010);
    EXPECT_EQ(cpu_regs.CC, 0);

    load_code(0x1000, {0x1A, 0x50, 0x1C, 0xAF});  // ORCC #$50; ANDCC #$AF
    cpu_regs.CC = C;
    run();
    EXPECT_EQ(cpu_regs.CC, F | I | C);
    EXPECT_EQ(cpu_regs.PC, 0x1002);
    run();
    EXPECT_EQ(cpu_regs.CC, C);
    EXPECT_EQ(cpu_regs.PC, 0x1004);
}

// ---- every operand pair: ADD, ADC, SUB, SBC and CMP against a model of the flags ----
//
// The core may compute these flags any way it likes (on x86-64 it takes the host's own), so the
// whole 8-bit space is checked against the flags worked out bit by bit: H (adds only) the carry
// out of bit 3, V a result whose sign no operand sign explains, C the carry or borrow out of
// bit 7. The bits an operation does not define (H for a difference, E F I always) stay as they
// were, which the CC in varies to show.
struct Expected8 {
    uint8_t value, cc;
};

Expected8 model8(uint8_t opcode, uint8_t r, uint8_t m, uint8_t cc) {
    bool adds = opcode == 0x8B || opcode == 0x89;
    unsigned carry = (opcode == 0x89 || opcode == 0x82) ? (cc & C) : 0;
    unsigned wide = adds ? r + m + carry : r - m - carry;
    uint8_t value = static_cast<uint8_t>(wide);
    bool overflow = adds ? ((r ^ value) & (m ^ value) & 0x80) : ((r ^ m) & (r ^ value) & 0x80);
    uint8_t out = static_cast<uint8_t>(cc & (adds ? ~(H | N | Z | V | C) : ~(N | Z | V | C)));
    if (adds && (r & 0x0F) + (m & 0x0F) + carry > 0x0F) out |= H;
    if (value & 0x80) out |= N;
    if (value == 0) out |= Z;
    if (overflow) out |= V;
    if (wide > 0xFF) out |= C;  // a borrow wraps the difference past 0xFF too
    return {opcode == 0x81 ? r : value, out};
}

TEST_F(AccumulatorMemory, ArithmeticFlagsForEveryOperandPair) {
    for (uint8_t opcode : {0x8B, 0x89, 0x80, 0x82, 0x81}) {  // ADDA ADCA SUBA SBCA CMPA
        int failures = 0;
        for (unsigned r = 0; r < 256; ++r)
            for (unsigned m = 0; m < 256; ++m)
                for (uint8_t cc : {uint8_t(0xD0), uint8_t(E | H | N | Z | V | C), uint8_t(H | C), uint8_t(I | Z)}) {
                    load_code(0x1000, {opcode, static_cast<uint8_t>(m)});
                    cpu_regs.A = static_cast<uint8_t>(r);
                    cpu_regs.CC = cc;
                    run();
                    Expected8 want = model8(opcode, static_cast<uint8_t>(r), static_cast<uint8_t>(m), cc);
                    if ((cpu_regs.A != want.value || cpu_regs.CC != want.cc) && ++failures <= 5)
                        ADD_FAILURE() << std::hex << "opcode " << int(opcode) << " A=" << r << " m=" << m << " CC="
                                      << int(cc) << ": got A=" << int(cpu_regs.A) << " CC=" << int(cpu_regs.CC)
                                      << ", want A=" << int(want.value) << " CC=" << int(want.cc);
                }
        EXPECT_EQ(failures, 0) << "opcode " << std::hex << int(opcode);
    }
}

// ---- every value: the five shifts and rotates of A and B against a model of the flags ----
//
// As with the pairs above, the core may take these flags from the host. N and Z come from the
// result, C is the bit shifted out; V, defined only by the left shifts, is bit 7 XOR bit 6 of
// the value; everything else, H included, stays as it was.
Expected8 model_shift(uint8_t opcode, uint8_t m, uint8_t cc) {
    unsigned carry_in = cc & C;
    bool left = (opcode & 0x0F) == 0x08 || (opcode & 0x0F) == 0x09;
    uint8_t value = 0;
    switch (opcode & 0x0F) {
    case 0x04: value = static_cast<uint8_t>(m >> 1); break;                      // LSR
    case 0x06: value = static_cast<uint8_t>(m >> 1 | carry_in << 7); break;      // ROR
    case 0x07: value = static_cast<uint8_t>(m >> 1 | (m & 0x80)); break;         // ASR
    case 0x08: value = static_cast<uint8_t>(m << 1); break;                      // ASL
    case 0x09: value = static_cast<uint8_t>(m << 1 | carry_in); break;           // ROL
    }
    uint8_t out = static_cast<uint8_t>(cc & ~(N | Z | C | (left ? V : 0)));
    if (value & 0x80) out |= N;
    if (value == 0) out |= Z;
    if (left ? (m & 0x80) : (m & 0x01)) out |= C;
    if (left && ((m ^ m << 1) & 0x80)) out |= V;
    return {value, out};
}

TEST_F(AccumulatorMemory, ShiftFlagsForEveryValue) {
    for (uint8_t opcode : {0x44, 0x46, 0x47, 0x48, 0x49, 0x54, 0x56, 0x57, 0x58, 0x59}) {
        bool on_b = opcode >= 0x50;
        uint8_t& reg = on_b ? cpu_regs.B : cpu_regs.A;
        uint8_t& other = on_b ? cpu_regs.A : cpu_regs.B;
        int failures = 0;
        for (unsigned m = 0; m < 256; ++m)
            for (uint8_t cc : {uint8_t(0), uint8_t(E | H | N | Z | V | C), uint8_t(H | C), uint8_t(I | V)}) {
                load_code(0x1000, {opcode});
                reg = static_cast<uint8_t>(m);
                other = 0xA5;
                cpu_regs.CC = cc;
                run();
                Expected8 want = model_shift(opcode, static_cast<uint8_t>(m), cc);
                if ((reg != want.value || other != 0xA5 || cpu_regs.CC != want.cc) && ++failures <= 5)
                    ADD_FAILURE() << std::hex << "opcode " << int(opcode) << " m=" << m << " CC=" << int(cc)
                                  << ": got " << int(reg) << " CC=" << int(cpu_regs.CC) << ", want "
                                  << int(want.value) << " CC=" << int(want.cc);
            }
        EXPECT_EQ(failures, 0) << "opcode " << std::hex << int(opcode);
    }
}

}  // namespace

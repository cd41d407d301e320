// Every indexed form, with its register side effect and the bytes it consumes.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/addressing.h"
#include "tests/cpu/cpu_fixture.h"
#include "tests/cpu/port_recorder.h"

namespace {

struct IndexedCase {
    uint8_t postbyte;
    std::vector<uint8_t> offset;  // bytes after the postbyte
    uint16_t reg;                 // value of the selected register before
    uint16_t d;
    uint16_t pointer_at, pointer;  // a word placed in memory for the indirect forms
    uint16_t ea;
    uint16_t reg_after;
    uint16_t length;  // bytes consumed, postbyte included
};

uint16_t& selected(uint8_t postbyte) {
    uint16_t* regs[] = {&cpu_regs.X, &cpu_regs.Y, &cpu_regs.U, &cpu_regs.S};
    return *regs[(postbyte >> 5) & 3];
}

class IndexedForm : public CpuTestWithParam<IndexedCase> {};

// The postbyte sits at 0x2000, so PC after it is 0x2001 and PC' after an offset follows on.
TEST_P(IndexedForm, GivesAddressStepsRegisterConsumesBytes) {
    const IndexedCase& c = GetParam();
    load_code(0x2000, {c.postbyte});
    poke(0x2001, c.offset);
    cpu_regs.X = cpu_regs.Y = cpu_regs.U = cpu_regs.S = 0x7777;
    selected(c.postbyte) = c.reg;
    cpu_regs.D = c.d;
    poke16(c.pointer_at, c.pointer);
    EXPECT_EQ(decode_indexed(), c.ea);
    EXPECT_EQ(selected(c.postbyte), c.reg_after);
    EXPECT_EQ(cpu_regs.PC, 0x2000 + c.length);
    EXPECT_EQ(cpu_regs.D, c.d);
}

// Each indexed instruction has a body per postbyte with the form's register built in: JMP
// through the same postbyte lands on the same address and leaves the register the same way.
TEST_P(IndexedForm, InstructionBodyAgreesWithTheDecoder) {
    const IndexedCase& c = GetParam();
    load_code(0x1FFF, {0x6E, c.postbyte});  // JMP indexed
    poke(0x2001, c.offset);
    cpu_regs.X = cpu_regs.Y = cpu_regs.U = cpu_regs.S = 0x7777;
    selected(c.postbyte) = c.reg;
    cpu_regs.D = c.d;
    poke16(c.pointer_at, c.pointer);
    run();
    EXPECT_EQ(cpu_regs.PC, c.ea);
    EXPECT_EQ(selected(c.postbyte), c.reg_after);
    EXPECT_EQ(cpu_regs.D, c.d);
}

INSTANTIATE_TEST_SUITE_P(Forms, IndexedForm, ::testing::Values(
    // 5-bit offsets, sign-extended
    IndexedCase{0x1F, {}, 0x1000, 0, 0, 0, 0x0FFF, 0x1000, 1},
    IndexedCase{0x0F, {}, 0x1000, 0, 0, 0, 0x100F, 0x1000, 1},
    IndexedCase{0x10, {}, 0x1000, 0, 0, 0, 0x0FF0, 0x1000, 1},
    IndexedCase{0x60, {}, 0x4000, 0, 0, 0, 0x4000, 0x4000, 1},
    IndexedCase{0x7F, {}, 0x4000, 0, 0, 0, 0x3FFF, 0x4000, 1},
    IndexedCase{0x21, {}, 0xFFFF, 0, 0, 0, 0x0000, 0xFFFF, 1},
    // auto increment and decrement
    IndexedCase{0x80, {}, 0xFFFF, 0, 0, 0, 0xFFFF, 0x0000, 1},
    IndexedCase{0xA1, {}, 0x1000, 0, 0, 0, 0x1000, 0x1002, 1},
    IndexedCase{0xC2, {}, 0x1000, 0, 0, 0, 0x0FFF, 0x0FFF, 1},
    IndexedCase{0xE3, {}, 0x0001, 0, 0, 0, 0xFFFF, 0xFFFF, 1},
    // register and accumulator offsets
    IndexedCase{0x84, {}, 0x1234, 0, 0, 0, 0x1234, 0x1234, 1},
    IndexedCase{0x85, {}, 0x1000, 0x0080, 0, 0, 0x0F80, 0x1000, 1},
    IndexedCase{0x86, {}, 0x1000, 0x7F00, 0, 0, 0x107F, 0x1000, 1},
    IndexedCase{0x8B, {}, 0x9000, 0x8000, 0, 0, 0x1000, 0x9000, 1},
    IndexedCase{0x88, {0xFE}, 0x1000, 0, 0, 0, 0x0FFE, 0x1000, 2},
    IndexedCase{0x89, {0x12, 0x34}, 0xF000, 0, 0, 0, 0x0234, 0xF000, 3},
    // PC relative, register select ignored
    IndexedCase{0x8C, {0xFE}, 0x1000, 0, 0, 0, 0x2000, 0x1000, 2},
    IndexedCase{0xEC, {0x10}, 0x1000, 0, 0, 0, 0x2012, 0x1000, 2},
    IndexedCase{0x8D, {0x01, 0x00}, 0x1000, 0, 0, 0, 0x2103, 0x1000, 3},
    // indirect
    IndexedCase{0x91, {}, 0x3000, 0, 0x3000, 0x5678, 0x5678, 0x3002, 1},
    IndexedCase{0x93, {}, 0x3002, 0, 0x3000, 0x5678, 0x5678, 0x3000, 1},
    IndexedCase{0xB4, {}, 0x3000, 0, 0x3000, 0x5678, 0x5678, 0x3000, 1},
    IndexedCase{0x95, {}, 0x3080, 0x00FF, 0x307F, 0x4321, 0x4321, 0x3080, 1},
    IndexedCase{0x96, {}, 0x3080, 0x8000, 0x3000, 0x4321, 0x4321, 0x3080, 1},
    IndexedCase{0x98, {0x02}, 0x3000, 0, 0x3002, 0xABCD, 0xABCD, 0x3000, 2},
    IndexedCase{0x99, {0x01, 0x00}, 0x3000, 0, 0x3100, 0xABCD, 0xABCD, 0x3000, 3},
    IndexedCase{0x9B, {}, 0x3000, 0x0010, 0x3010, 0xABCD, 0xABCD, 0x3000, 1},
    IndexedCase{0x9C, {0x10}, 0x1000, 0, 0x2012, 0xBEEF, 0xBEEF, 0x1000, 2},
    IndexedCase{0x9D, {0x00, 0x10}, 0x1000, 0, 0x2013, 0xBEEF, 0xBEEF, 0x1000, 3},
    IndexedCase{0x9F, {0x30, 0x00}, 0x1000, 0, 0x3000, 0xCAFE, 0xCAFE, 0x1000, 3},
    IndexedCase{0xFF, {0x30, 0x00}, 0x1000, 0, 0x3000, 0xCAFE, 0xCAFE, 0x1000, 3},
    // the nine undefined forms: address 0, nothing more read, register untouched
    IndexedCase{0x87, {0x99}, 0x1000, 0, 0, 0, 0x0000, 0x1000, 1},
    IndexedCase{0xE7, {0x99}, 0x1000, 0, 0, 0, 0x0000, 0x1000, 1},
    IndexedCase{0x8A, {}, 0x1000, 0, 0, 0, 0x0000, 0x1000, 1},
    IndexedCase{0x8E, {}, 0x1000, 0, 0, 0, 0x0000, 0x1000, 1},
    IndexedCase{0x8F, {}, 0x1000, 0, 0, 0, 0x0000, 0x1000, 1},
    IndexedCase{0x90, {}, 0x1000, 0, 0, 0, 0x0000, 0x1000, 1},
    IndexedCase{0xB2, {}, 0x1000, 0, 0, 0, 0x0000, 0x1000, 1},
    IndexedCase{0x97, {}, 0x1000, 0, 0, 0, 0x0000, 0x1000, 1},
    IndexedCase{0x9A, {}, 0x1000, 0, 0, 0, 0x0000, 0x1000, 1},
    IndexedCase{0xDE, {}, 0x1000, 0, 0, 0, 0x0000, 0x1000, 1}));

class AddressingTest : public CpuTest {
protected:
    void SetUp() override { port_log.clear(); }
};

TEST_F(AddressingTest, UndefinedFormsReadNoMemory) {
    for (uint8_t postbyte : {0x87, 0x8A, 0x8E, 0x8F, 0x90, 0x92, 0x97, 0x9A, 0x9E}) {
        load_code(0x2000, {postbyte});
        cpu_regs.X = 0xE004;
        EXPECT_EQ(decode_indexed(), 0x0000);
    }
    EXPECT_TRUE(port_log.calls.empty());
}

TEST_F(AddressingTest, LdaWithUndefinedFormLoadsAddressZero) {
    emu_mem[0x0000] = 0x5A;
    load_code(0x1000, {0xA6, 0xA7});  // LDA with postbyte 0xA7
    run();
    EXPECT_EQ(cpu_regs.A, 0x5A);
    EXPECT_EQ(cpu_regs.PC, 0x1002);
}

TEST_F(AddressingTest, DirectPageReachesPorts) {
    cpu_regs.dp_base = 0xE000;
    load_code(0x1000, {0x96, 0x10});  // LDA <$10
    run();
    EXPECT_EQ(port_log.calls, (std::vector<PortCall>{port_read(0xE010, 0x00)}));
}

TEST_F(AddressingTest, RelativeOffsetsSignExtendFromPcAfterOperand) {
    load_code(0x2000, {0x20, 0x80});  // BRA -128: target 0x2002 - 128
    run();
    EXPECT_EQ(cpu_regs.PC, 0x1F82);
    load_code(0x2001, {0x16, 0xFF, 0xFD});  // LBRA -3
    run();
    EXPECT_EQ(cpu_regs.PC, 0x2001);
}

TEST_F(AddressingTest, ReadModifyWriteStepsTheRegisterOnce) {
    emu_mem[0x3000] = 0x41;
    cpu_regs.X = 0x3000;
    load_code(0x1000, {0x6C, 0x81});  // INC ,X++
    run();
    EXPECT_EQ(emu_mem[0x3000], 0x42);
    EXPECT_EQ(cpu_regs.X, 0x3002);
}

// The four LEAs have a body per 5-bit offset, the offset built in: each of the 128 such postbytes
// (four registers, -16..+15) lands where the decoder says, in the register LEA names, with Z set
// by LEAX and LEAY alone and the other registers untouched.
TEST_F(AddressingTest, LeaWithEveryFiveBitOffsetAgreesWithTheDecoder) {
    uint16_t* regs[] = {&cpu_regs.X, &cpu_regs.Y, &cpu_regs.U, &cpu_regs.S};
    for (uint8_t opcode : {0x30, 0x31, 0x32, 0x33}) {  // LEAX LEAY LEAS LEAU
        uint16_t* target = regs[opcode == 0x30 ? 0 : opcode == 0x31 ? 1 : opcode == 0x32 ? 3 : 2];
        for (unsigned postbyte = 0; postbyte < 0x80; ++postbyte) {
            for (uint16_t base : {uint16_t(0x0005), uint16_t(0x8000), uint16_t(0xFFF8)}) {
                cpu_regs.X = 0x1111, cpu_regs.Y = 0x2222, cpu_regs.U = 0x3333, cpu_regs.S = 0x4444;
                selected(static_cast<uint8_t>(postbyte)) = base;
                uint16_t before[4] = {cpu_regs.X, cpu_regs.Y, cpu_regs.U, cpu_regs.S};
                load_code(0x2000, {static_cast<uint8_t>(postbyte)});
                uint16_t want = decode_indexed();
                load_code(0x1000, {opcode, static_cast<uint8_t>(postbyte)});
                cpu_regs.CC = CC_C | (want == 0 ? 0 : CC_Z);  // Z the opposite of what LEAX/LEAY leave
                run();
                SCOPED_TRACE(testing::Message() << std::hex << "opcode " << int(opcode) << " postbyte "
                                                << postbyte << " base " << base);
                EXPECT_EQ(*target, want);
                for (int r = 0; r < 4; ++r) {
                    if (regs[r] != target) {
                        EXPECT_EQ(*regs[r], before[r]);
                    }
                }
                bool sets_z = opcode <= 0x31;
                uint8_t z = sets_z ? (want == 0 ? CC_Z : 0) : (want == 0 ? 0 : CC_Z);
                EXPECT_EQ(cpu_regs.CC, CC_C | z);
                EXPECT_EQ(cpu_regs.PC, 0x1002);
            }
        }
    }
}

}  // namespace

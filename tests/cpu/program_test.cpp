// Small guest programs that exercise many instructions together; each leaves its answer at the
// label `result` and stops at `done`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpu/cpu_fixture.h"

namespace {

struct Program {
    // Becomes part of the test's name through the generator at the end, so it must be unique and
    // use letters, digits and underscores only.
    const char* name;
    const char* source;
    // Bytes expected from the label result on; their number sets how many are compared.
    std::vector<uint8_t> result;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class GuestProgram : public CpuTestWithParam<Program> {};

TEST_P(GuestProgram, LeavesItsResult) {
    const Program& p = GetParam();
    vasm::Assembly assembly = load_program(p.source);
    // Stops here on assembly errors, since at() below throws when a label is missing.
    ASSERT_TRUE(assembly.ok());
    // Each program ends in a branch to itself at done, so reaching that address is what marks the
    // end.
    ASSERT_TRUE(run_to(static_cast<uint16_t>(assembly.symbols.at("done"))));
    uint16_t result = static_cast<uint16_t>(assembly.symbols.at("result"));
    EXPECT_EQ(std::vector<uint8_t>(emu_mem + result, emu_mem + result + p.result.size()), p.result);
}

// The results can be checked by hand. 12345678 + 87654329 = 100000007 in packed decimal. The sum
// 100 to 1 is 5050, or 0x13BA, with S back at 0x8000. 0x1234 * 0x5678 = 0x06260060, built from
// four 8-bit products with carries into the top byte. Three SWI and one undefined opcode make the
// count 4, the stacked PC minus back is 0, and S is 0x8000. In the jump table B = 4 is a byte
// offset, so it picks the third entry; X still holds the table address 0x1017, stored with its
// bytes swapped.
INSTANTIATE_TEST_SUITE_P(Programs, GuestProgram, ::testing::Values(
    Program{"bcd_addition", R"(
        ORG $1000
start   LDS #$8000
        LDX #first+4        ; least significant byte first, walking down
        LDU #second+4
        LDY #result+5
        LDB #4
        ANDCC #$FE
loop    LDA ,-X
        ADCA ,-U
        DAA
        STA ,-Y
        DECB                ; DECB leaves the carry alone
        BNE loop
        LDA #0
        ADCA #0
        STA ,-Y
done    BRA done
first   FCB $12,$34,$56,$78
second  FCB $87,$65,$43,$29
result  RMB 5
        END start
)", {0x01, 0x00, 0x00, 0x00, 0x07}},

    Program{"recursive_sum", R"(
        ORG $1000
start   LDS #$8000
        LDD #100
        BSR sum
        STD result
        STS result+2
done    BRA done
* D := D + (D-1) + ... + 1, one stack frame per step
sum     CMPD #0
        BEQ sum_end
        PSHS D
        SUBD #1
        BSR sum
        ADDD ,S++
sum_end RTS
result  RMB 4
        END start
)", {0x13, 0xBA, 0x80, 0x00}},

    Program{"multiply_16_by_16", R"(
        ORG $1000
start   LDX #result
        CLR ,X
        CLR 1,X
        CLR 2,X
        CLR 3,X
        LDA m1+1
        LDB m2+1
        MUL
        STD 2,X
        LDA m1
        LDB m2+1
        MUL
        ADDD 1,X
        STD 1,X
        BCC n1
        INC ,X
n1      LDA m1+1
        LDB m2
        MUL
        ADDD 1,X
        STD 1,X
        BCC n2
        INC ,X
n2      LDA m1
        LDB m2
        MUL
        ADDD ,X
        STD ,X
done    BRA done
m1      FDB $1234
m2      FDB $5678
result  RMB 4
        END start
)", {0x06, 0x26, 0x00, 0x60}},

    Program{"reverse_string", R"(
        ORG $1000
start   LDX #text
        LDU #result+5
loop    LDA ,X+
        STA ,-U
        CMPX #text+5
        BNE loop
done    BRA done
text    FCC "HELLO"
result  RMB 5
        END start
)", {'O', 'L', 'L', 'E', 'H'}},

    Program{"interrupts_and_rti", R"(
        ORG $1000
start   LDS #$8000
        LDA #3
again   SWI
        DECA                ; RTI gave A back
        BNE again
        FCB $01             ; undefined: runs the SWI handler too
        SWI2
back    STS result+3
done    BRA done
swi     INC result
        RTI
swi2    LDD 10,S            ; the stacked PC
        SUBD #back
        STD result+1
        RTI
result  FCB 0,$FF,$FF,0,0
        ORG $FFF4
        FDB swi2
        ORG $FFFA
        FDB swi
        END start
)", {0x04, 0x00, 0x00, 0x80, 0x00}},

    Program{"jump_table", R"(
        ORG $1000
start   LDS #$8000
        LDX #table
        LDB #4
        JSR [B,X]
        STD result
        TFR X,D
        EXG A,B
        STD result+2
done    BRA done
table   FDB first,second,third
first   LDD #$1111
        RTS
second  LDD #$2222
        RTS
third   LDD #$3333
        RTS
result  RMB 4
        END start
)", {0x33, 0x33, 0x17, 0x10}}),
    [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace

// Source written for other 6809 assemblers: the forms they accept that vorn-asm takes too, the
// warnings where such source would otherwise change meaning without a word, and sizes that must
// come out shortest however the passes went. Bytes are worked out from the 6809 data sheet.
#include "asm_fixture.h"

namespace {

using asm_test::hex_bytes;

struct Accepted {
    const char* source;   // indented lines, assembled at $2000
    const char* bytes;    // what lands from $2000 on
    const char* warning;  // the one warning expected (its start), or "" for none
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.source; }

class OtherAssemblers : public ::testing::TestWithParam<Accepted> {};

TEST_P(OtherAssemblers, AssembleToTheseBytes) {
    const Accepted& c = GetParam();
    vasm::Assembly a = vasm::assemble_text(asm_test::org_line(0x2000) + c.source, "src.s");
    for (const vasm::Error& e : a.errors) ADD_FAILURE() << vasm::format_error(e);
    EXPECT_EQ(hex_bytes(asm_test::assembled_from(a, 0x2000)), c.bytes);
    if (*c.warning) {
        ASSERT_EQ(a.warnings.size(), 1u);
        EXPECT_EQ(a.warnings[0].message.rfind(c.warning, 0), 0u) << a.warnings[0].message;
    } else {
        for (const vasm::Error& w : a.warnings) ADD_FAILURE() << vasm::format_warning(w);
    }
}

const Accepted operands[] = {
    {" LDA # 48", "86 30", ""},
    {" LDD #  $1234 and a comment", "CC 12 34", ""},
    {" LDA #$80h", "86 80", ""},
    {" FDB $12aBH,$FFh", "12 AB 00 FF", ""},
    {" LDD #'AB'", "CC 41 42", ""},
    {" CMPX #'a '", "8C 61 20", ""},
    {" LDX #'A'", "8E 00 41", ""},
    {" FCB 'A,'B'", "41 42", ""},
    {" PSHS\n PULS ; nothing\n PSHU\n PULU", "34 00 35 00 36 00 37 00", ""},
    {" TFR A,X", "1F 81", ""},
    {" EXG X,B", "1E 19", ""},
    {" TFR D,CC", "1F 0A", ""},
    {" LDA ,PCR", "A6 8C 00", ""},
    {" LEAX [,PCR]", "30 9C 00", ""},
    {" LDB ,PC", "E6 8C 00", ""},
    {" SYNC", "13", "SYNC: this machine runs SYNC and CWAI as SWI (it has no interrupts to wait for)"},
    {" CWAI #$EF", "3C EF", "CWAI: this machine runs SYNC and CWAI as SWI"},
    {" SYNC\n CWAI #$AF\n SYNC", "13 3C AF 13", "SYNC: this machine runs SYNC and CWAI as SWI"},
    {" SETDP $E0\n LDA <$1234", "96 34",
     "address $1234 is not in the direct page $E0; its low byte $34 is used"},
    {" LDA <$0034\n SETDP $12\n LDA <$1234", "96 34 96 34", ""},
    // A blank ends the operand: where the comment reads as more of it, say so.
    {" STD intbuf +2\nintbuf RMB 4", "FD 20 03",
     "'+2' after a blank is taken as a comment, not as part of the operand intbuf"},
    {" FCB 1 ,2", "01", "',2' after a blank is taken as a comment"},
    {" LDX #table ,X\ntable EQU 1", "8E 00 01", "',X' after a blank is taken as a comment"},
    {" LDA #1 load the count", "86 01", ""},
    {" RMD 2 32-bit sum\n FCB 1", "00 00 00 00 01", ""},
    {" LDA #1 ; + the old comment", "86 01", ""},
    {" RTS + not an operand", "39", ""},
};
INSTANTIATE_TEST_SUITE_P(Operands, OtherAssemblers, ::testing::ValuesIn(operands));

const Accepted conditions[] = {
    {" IF 1\n FCB 1\n ELSE\n FCB 2\n ENDIF\n IF 0\n FCB 3\n ENDIF", "01", ""},
    {"S EQU 2\n IF S = 2\n FCB 1\n ENDIF\n IF S<>2\n FCB 2\n ENDIF\n IF S != 3\n FCB 3\n ENDIF", "01 03", ""},
    {" IF 3 > 2\n FCB 1\n ENDIF\n IF 3 < 2\n FCB 2\n ENDIF\n IF 2 >= 2\n FCB 3\n ENDIF\n"
     " IF 2 <= 1\n FCB 4\n ENDIF\n IF 1 == 1\n FCB 5\n ENDIF\n IF -1 < 0\n FCB 6\n ENDIF",
     "01 03 05 06", ""},
    {"DEBUG EQU 0\n IF DEBUG turn on for tracing\n FCB 1\n ELSE\n FCB 2\n ENDIF", "02", ""},
    {" IF 1+1 = 3&2\n FCB 1\n ENDIF", "01", ""},  // relations bind loosest
    {" FCB 2=2,2<1,3>=3,1<<2,8>>1", "01 00 01 04 04", ""},
};
INSTANTIATE_TEST_SUITE_P(Conditions, OtherAssemblers, ::testing::ValuesIn(conditions));

TEST(OtherAssemblers, SyncAndCwaiWarnOncePerFile) {
    vasm::Assembly a = vasm::assemble_text(" SYNC\n SYNC\n CWAI #0\n", "src.s");
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a.warnings.size(), 1u);
    EXPECT_EQ(a.warnings[0].line, 1);
}

// Too large for the field: an error, unless the source asks for the low bits.
TEST(OtherAssemblers, OversizedValuesAreErrorsUnlessTruncating) {
    const char* source = " ORG $2000\n LDX #65536\n FDB $12345\n LDA #$1FF\n";
    vasm::Assembly strict = vasm::assemble_text(source, "src.s");
    ASSERT_EQ(strict.errors.size(), 3u);
    EXPECT_EQ(vasm::format_error(strict.errors[1]),
              "src.s:3: value out of range: 74565 does not fit a word (-32768..65535)");
    vasm::Options options;
    options.truncate = true;
    vasm::Assembly cut = vasm::assemble_text(source, "src.s", options);
    ASSERT_TRUE(cut.ok()) << vasm::format_error(cut.errors[0]);
    EXPECT_EQ(hex_bytes(cut.bytes(0x2000, 7)), "8E 00 00 23 45 86 FF");
}

// Forward n,PCR targets measured while earlier instructions are still growing look far at
// first; once the passes settle each must be back to its 8-bit form.
TEST(OtherAssemblers, ForwardPcRelativeOperandsEndShortest) {
    std::string source = " ORG $1000\n";
    for (int i = 0; i < 200; ++i) source += " LDA v" + std::to_string(i) + "\n";
    for (int i = 0; i < 50; ++i) source += " LEAX t" + std::to_string(i) + ",PCR\nt" + std::to_string(i) + " NOP\n";
    for (int i = 0; i < 200; ++i) source += "v" + std::to_string(i) + " FCB 0\n";
    vasm::Assembly a = vasm::assemble_text(source);
    ASSERT_TRUE(a.ok()) << vasm::format_error(a.errors[0]);
    for (int i = 0; i < 50; ++i) {
        int t = a.symbols.at("t" + std::to_string(i));
        EXPECT_EQ(hex_bytes(a.bytes(uint16_t(t - 3), 4)), "30 8C 00 12") << "t" << i;
    }
}

}  // namespace

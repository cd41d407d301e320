// The instruction set as the assembler and disassembler see it, checked against a table written
// from the 6809 opcode map: every defined opcode of the three pages with its mnemonic, mode and
// length, then round trips over every opcode, every indexed postbyte and every register postbyte.
#include "asm_fixture.h"
#include "cpu/opcodes.h"

#include <set>
#include <tuple>

namespace {

using asm_test::assemble_at;
using asm_test::expect_round_trip;
using asm_test::hex_bytes;

// One defined opcode as the map gives it. Page 0 means no prefix byte, while 0x10 and 0x11 are
// themselves the prefix. The length counts everything: CMPD immediate on page 0x10 is prefix,
// opcode and two operand bytes, 4 in all.
struct Expected {
    uint8_t page;
    uint8_t opcode;
    const char* mnemonic;
    AddrMode mode;
    int length;  // with the operands of `sample_operand`
};

// Short names for the modes keep the long table below readable.
constexpr AddrMode INH = AddrMode::INH, IMM8 = AddrMode::IMM8, IMM16 = AddrMode::IMM16,
                   DIR = AddrMode::DIR, IDX = AddrMode::IDX, EXT = AddrMode::EXT, REL8 = AddrMode::REL8,
                   REL16 = AddrMode::REL16, REGLIST = AddrMode::REGLIST, REGPAIR = AddrMode::REGPAIR;

// The expected side of the comparison, kept apart from opcode_rows so that a mistake there is not
// copied here. Opcodes that are not listed count as undefined on this machine; SYNC (0x13) and
// CWAI (0x3C) are left out too, since it runs them as SWI. Indexed rows count one postbyte and no
// offset. A new row in opcode_rows needs an entry here, or HoldNothingBeyondTheMap fails.
const Expected opcode_map[] = {
    // page 0
    /* 0x0_ */ {0x00, 0x00, "NEG", DIR, 2}, {0x00, 0x03, "COM", DIR, 2}, {0x00, 0x04, "LSR", DIR, 2},
               {0x00, 0x06, "ROR", DIR, 2}, {0x00, 0x07, "ASR", DIR, 2}, {0x00, 0x08, "ASL", DIR, 2},
               {0x00, 0x09, "ROL", DIR, 2}, {0x00, 0x0A, "DEC", DIR, 2}, {0x00, 0x0C, "INC", DIR, 2},
               {0x00, 0x0D, "TST", DIR, 2}, {0x00, 0x0E, "JMP", DIR, 2}, {0x00, 0x0F, "CLR", DIR, 2},
    /* 0x1_ */ {0x00, 0x12, "NOP", INH, 1}, {0x00, 0x16, "LBRA", REL16, 3},
               {0x00, 0x17, "LBSR", REL16, 3}, {0x00, 0x19, "DAA", INH, 1}, {0x00, 0x1A, "ORCC", IMM8, 2},
               {0x00, 0x1C, "ANDCC", IMM8, 2}, {0x00, 0x1D, "SEX", INH, 1},
               {0x00, 0x1E, "EXG", REGPAIR, 2}, {0x00, 0x1F, "TFR", REGPAIR, 2},
    /* 0x2_ */ {0x00, 0x20, "BRA", REL8, 2}, {0x00, 0x21, "BRN", REL8, 2}, {0x00, 0x22, "BHI", REL8, 2},
               {0x00, 0x23, "BLS", REL8, 2}, {0x00, 0x24, "BCC", REL8, 2}, {0x00, 0x25, "BCS", REL8, 2},
               {0x00, 0x26, "BNE", REL8, 2}, {0x00, 0x27, "BEQ", REL8, 2}, {0x00, 0x28, "BVC", REL8, 2},
               {0x00, 0x29, "BVS", REL8, 2}, {0x00, 0x2A, "BPL", REL8, 2}, {0x00, 0x2B, "BMI", REL8, 2},
               {0x00, 0x2C, "BGE", REL8, 2}, {0x00, 0x2D, "BLT", REL8, 2}, {0x00, 0x2E, "BGT", REL8, 2},
               {0x00, 0x2F, "BLE", REL8, 2},
    /* 0x3_ */ {0x00, 0x30, "LEAX", IDX, 2}, {0x00, 0x31, "LEAY", IDX, 2}, {0x00, 0x32, "LEAS", IDX, 2},
               {0x00, 0x33, "LEAU", IDX, 2}, {0x00, 0x34, "PSHS", REGLIST, 2},
               {0x00, 0x35, "PULS", REGLIST, 2}, {0x00, 0x36, "PSHU", REGLIST, 2},
               {0x00, 0x37, "PULU", REGLIST, 2}, {0x00, 0x39, "RTS", INH, 1}, {0x00, 0x3A, "ABX", INH, 1},
               {0x00, 0x3B, "RTI", INH, 1}, {0x00, 0x3D, "MUL", INH, 1}, {0x00, 0x3F, "SWI", INH, 1},
    /* 0x4_ */ {0x00, 0x40, "NEGA", INH, 1}, {0x00, 0x43, "COMA", INH, 1}, {0x00, 0x44, "LSRA", INH, 1},
               {0x00, 0x46, "RORA", INH, 1}, {0x00, 0x47, "ASRA", INH, 1}, {0x00, 0x48, "ASLA", INH, 1},
               {0x00, 0x49, "ROLA", INH, 1}, {0x00, 0x4A, "DECA", INH, 1}, {0x00, 0x4C, "INCA", INH, 1},
               {0x00, 0x4D, "TSTA", INH, 1}, {0x00, 0x4F, "CLRA", INH, 1},
    /* 0x5_ */ {0x00, 0x50, "NEGB", INH, 1}, {0x00, 0x53, "COMB", INH, 1}, {0x00, 0x54, "LSRB", INH, 1},
               {0x00, 0x56, "RORB", INH, 1}, {0x00, 0x57, "ASRB", INH, 1}, {0x00, 0x58, "ASLB", INH, 1},
               {0x00, 0x59, "ROLB", INH, 1}, {0x00, 0x5A, "DECB", INH, 1}, {0x00, 0x5C, "INCB", INH, 1},
               {0x00, 0x5D, "TSTB", INH, 1}, {0x00, 0x5F, "CLRB", INH, 1},
    /* 0x6_ */ {0x00, 0x60, "NEG", IDX, 2}, {0x00, 0x63, "COM", IDX, 2}, {0x00, 0x64, "LSR", IDX, 2},
               {0x00, 0x66, "ROR", IDX, 2}, {0x00, 0x67, "ASR", IDX, 2}, {0x00, 0x68, "ASL", IDX, 2},
               {0x00, 0x69, "ROL", IDX, 2}, {0x00, 0x6A, "DEC", IDX, 2}, {0x00, 0x6C, "INC", IDX, 2},
               {0x00, 0x6D, "TST", IDX, 2}, {0x00, 0x6E, "JMP", IDX, 2}, {0x00, 0x6F, "CLR", IDX, 2},
    /* 0x7_ */ {0x00, 0x70, "NEG", EXT, 3}, {0x00, 0x73, "COM", EXT, 3}, {0x00, 0x74, "LSR", EXT, 3},
               {0x00, 0x76, "ROR", EXT, 3}, {0x00, 0x77, "ASR", EXT, 3}, {0x00, 0x78, "ASL", EXT, 3},
               {0x00, 0x79, "ROL", EXT, 3}, {0x00, 0x7A, "DEC", EXT, 3}, {0x00, 0x7C, "INC", EXT, 3},
               {0x00, 0x7D, "TST", EXT, 3}, {0x00, 0x7E, "JMP", EXT, 3}, {0x00, 0x7F, "CLR", EXT, 3},
    /* 0x8_ */ {0x00, 0x80, "SUBA", IMM8, 2}, {0x00, 0x81, "CMPA", IMM8, 2},
               {0x00, 0x82, "SBCA", IMM8, 2}, {0x00, 0x83, "SUBD", IMM16, 3},
               {0x00, 0x84, "ANDA", IMM8, 2}, {0x00, 0x85, "BITA", IMM8, 2}, {0x00, 0x86, "LDA", IMM8, 2},
               {0x00, 0x88, "EORA", IMM8, 2}, {0x00, 0x89, "ADCA", IMM8, 2}, {0x00, 0x8A, "ORA", IMM8, 2},
               {0x00, 0x8B, "ADDA", IMM8, 2}, {0x00, 0x8C, "CMPX", IMM16, 3},
               {0x00, 0x8D, "BSR", REL8, 2}, {0x00, 0x8E, "LDX", IMM16, 3},
    /* 0x9_ */ {0x00, 0x90, "SUBA", DIR, 2}, {0x00, 0x91, "CMPA", DIR, 2}, {0x00, 0x92, "SBCA", DIR, 2},
               {0x00, 0x93, "SUBD", DIR, 2}, {0x00, 0x94, "ANDA", DIR, 2}, {0x00, 0x95, "BITA", DIR, 2},
               {0x00, 0x96, "LDA", DIR, 2}, {0x00, 0x97, "STA", DIR, 2}, {0x00, 0x98, "EORA", DIR, 2},
               {0x00, 0x99, "ADCA", DIR, 2}, {0x00, 0x9A, "ORA", DIR, 2}, {0x00, 0x9B, "ADDA", DIR, 2},
               {0x00, 0x9C, "CMPX", DIR, 2}, {0x00, 0x9D, "JSR", DIR, 2}, {0x00, 0x9E, "LDX", DIR, 2},
               {0x00, 0x9F, "STX", DIR, 2},
    /* 0xA_ */ {0x00, 0xA0, "SUBA", IDX, 2}, {0x00, 0xA1, "CMPA", IDX, 2}, {0x00, 0xA2, "SBCA", IDX, 2},
               {0x00, 0xA3, "SUBD", IDX, 2}, {0x00, 0xA4, "ANDA", IDX, 2}, {0x00, 0xA5, "BITA", IDX, 2},
               {0x00, 0xA6, "LDA", IDX, 2}, {0x00, 0xA7, "STA", IDX, 2}, {0x00, 0xA8, "EORA", IDX, 2},
               {0x00, 0xA9, "ADCA", IDX, 2}, {0x00, 0xAA, "ORA", IDX, 2}, {0x00, 0xAB, "ADDA", IDX, 2},
               {0x00, 0xAC, "CMPX", IDX, 2}, {0x00, 0xAD, "JSR", IDX, 2}, {0x00, 0xAE, "LDX", IDX, 2},
               {0x00, 0xAF, "STX", IDX, 2},
    /* 0xB_ */ {0x00, 0xB0, "SUBA", EXT, 3}, {0x00, 0xB1, "CMPA", EXT, 3}, {0x00, 0xB2, "SBCA", EXT, 3},
               {0x00, 0xB3, "SUBD", EXT, 3}, {0x00, 0xB4, "ANDA", EXT, 3}, {0x00, 0xB5, "BITA", EXT, 3},
               {0x00, 0xB6, "LDA", EXT, 3}, {0x00, 0xB7, "STA", EXT, 3}, {0x00, 0xB8, "EORA", EXT, 3},
               {0x00, 0xB9, "ADCA", EXT, 3}, {0x00, 0xBA, "ORA", EXT, 3}, {0x00, 0xBB, "ADDA", EXT, 3},
               {0x00, 0xBC, "CMPX", EXT, 3}, {0x00, 0xBD, "JSR", EXT, 3}, {0x00, 0xBE, "LDX", EXT, 3},
               {0x00, 0xBF, "STX", EXT, 3},
    /* 0xC_ */ {0x00, 0xC0, "SUBB", IMM8, 2}, {0x00, 0xC1, "CMPB", IMM8, 2},
               {0x00, 0xC2, "SBCB", IMM8, 2}, {0x00, 0xC3, "ADDD", IMM16, 3},
               {0x00, 0xC4, "ANDB", IMM8, 2}, {0x00, 0xC5, "BITB", IMM8, 2}, {0x00, 0xC6, "LDB", IMM8, 2},
               {0x00, 0xC8, "EORB", IMM8, 2}, {0x00, 0xC9, "ADCB", IMM8, 2}, {0x00, 0xCA, "ORB", IMM8, 2},
               {0x00, 0xCB, "ADDB", IMM8, 2}, {0x00, 0xCC, "LDD", IMM16, 3},
               {0x00, 0xCE, "LDU", IMM16, 3},
    /* 0xD_ */ {0x00, 0xD0, "SUBB", DIR, 2}, {0x00, 0xD1, "CMPB", DIR, 2}, {0x00, 0xD2, "SBCB", DIR, 2},
               {0x00, 0xD3, "ADDD", DIR, 2}, {0x00, 0xD4, "ANDB", DIR, 2}, {0x00, 0xD5, "BITB", DIR, 2},
               {0x00, 0xD6, "LDB", DIR, 2}, {0x00, 0xD7, "STB", DIR, 2}, {0x00, 0xD8, "EORB", DIR, 2},
               {0x00, 0xD9, "ADCB", DIR, 2}, {0x00, 0xDA, "ORB", DIR, 2}, {0x00, 0xDB, "ADDB", DIR, 2},
               {0x00, 0xDC, "LDD", DIR, 2}, {0x00, 0xDD, "STD", DIR, 2}, {0x00, 0xDE, "LDU", DIR, 2},
               {0x00, 0xDF, "STU", DIR, 2},
    /* 0xE_ */ {0x00, 0xE0, "SUBB", IDX, 2}, {0x00, 0xE1, "CMPB", IDX, 2}, {0x00, 0xE2, "SBCB", IDX, 2},
               {0x00, 0xE3, "ADDD", IDX, 2}, {0x00, 0xE4, "ANDB", IDX, 2}, {0x00, 0xE5, "BITB", IDX, 2},
               {0x00, 0xE6, "LDB", IDX, 2}, {0x00, 0xE7, "STB", IDX, 2}, {0x00, 0xE8, "EORB", IDX, 2},
               {0x00, 0xE9, "ADCB", IDX, 2}, {0x00, 0xEA, "ORB", IDX, 2}, {0x00, 0xEB, "ADDB", IDX, 2},
               {0x00, 0xEC, "LDD", IDX, 2}, {0x00, 0xED, "STD", IDX, 2}, {0x00, 0xEE, "LDU", IDX, 2},
               {0x00, 0xEF, "STU", IDX, 2},
    /* 0xF_ */ {0x00, 0xF0, "SUBB", EXT, 3}, {0x00, 0xF1, "CMPB", EXT, 3}, {0x00, 0xF2, "SBCB", EXT, 3},
               {0x00, 0xF3, "ADDD", EXT, 3}, {0x00, 0xF4, "ANDB", EXT, 3}, {0x00, 0xF5, "BITB", EXT, 3},
               {0x00, 0xF6, "LDB", EXT, 3}, {0x00, 0xF7, "STB", EXT, 3}, {0x00, 0xF8, "EORB", EXT, 3},
               {0x00, 0xF9, "ADCB", EXT, 3}, {0x00, 0xFA, "ORB", EXT, 3}, {0x00, 0xFB, "ADDB", EXT, 3},
               {0x00, 0xFC, "LDD", EXT, 3}, {0x00, 0xFD, "STD", EXT, 3}, {0x00, 0xFE, "LDU", EXT, 3},
               {0x00, 0xFF, "STU", EXT, 3},
    // page 0x10
    /* 0x2_ */ {0x10, 0x21, "LBRN", REL16, 4}, {0x10, 0x22, "LBHI", REL16, 4},
               {0x10, 0x23, "LBLS", REL16, 4}, {0x10, 0x24, "LBCC", REL16, 4},
               {0x10, 0x25, "LBCS", REL16, 4}, {0x10, 0x26, "LBNE", REL16, 4},
               {0x10, 0x27, "LBEQ", REL16, 4}, {0x10, 0x28, "LBVC", REL16, 4},
               {0x10, 0x29, "LBVS", REL16, 4}, {0x10, 0x2A, "LBPL", REL16, 4},
               {0x10, 0x2B, "LBMI", REL16, 4}, {0x10, 0x2C, "LBGE", REL16, 4},
               {0x10, 0x2D, "LBLT", REL16, 4}, {0x10, 0x2E, "LBGT", REL16, 4},
               {0x10, 0x2F, "LBLE", REL16, 4},
    /* 0x3_ */ {0x10, 0x3F, "SWI2", INH, 2},
    /* 0x8_ */ {0x10, 0x83, "CMPD", IMM16, 4}, {0x10, 0x8C, "CMPY", IMM16, 4},
               {0x10, 0x8E, "LDY", IMM16, 4},
    /* 0x9_ */ {0x10, 0x93, "CMPD", DIR, 3}, {0x10, 0x9C, "CMPY", DIR, 3}, {0x10, 0x9E, "LDY", DIR, 3},
               {0x10, 0x9F, "STY", DIR, 3},
    /* 0xA_ */ {0x10, 0xA3, "CMPD", IDX, 3}, {0x10, 0xAC, "CMPY", IDX, 3}, {0x10, 0xAE, "LDY", IDX, 3},
               {0x10, 0xAF, "STY", IDX, 3},
    /* 0xB_ */ {0x10, 0xB3, "CMPD", EXT, 4}, {0x10, 0xBC, "CMPY", EXT, 4}, {0x10, 0xBE, "LDY", EXT, 4},
               {0x10, 0xBF, "STY", EXT, 4},
    /* 0xC_ */ {0x10, 0xCE, "LDS", IMM16, 4},
    /* 0xD_ */ {0x10, 0xDE, "LDS", DIR, 3}, {0x10, 0xDF, "STS", DIR, 3},
    /* 0xE_ */ {0x10, 0xEE, "LDS", IDX, 3}, {0x10, 0xEF, "STS", IDX, 3},
    /* 0xF_ */ {0x10, 0xFE, "LDS", EXT, 4}, {0x10, 0xFF, "STS", EXT, 4},
    // page 0x11
    /* 0x3_ */ {0x11, 0x3F, "SWI3", INH, 2},
    /* 0x8_ */ {0x11, 0x83, "CMPU", IMM16, 4}, {0x11, 0x8C, "CMPS", IMM16, 4},
    /* 0x9_ */ {0x11, 0x93, "CMPU", DIR, 3}, {0x11, 0x9C, "CMPS", DIR, 3},
    /* 0xA_ */ {0x11, 0xA3, "CMPU", IDX, 3}, {0x11, 0xAC, "CMPS", IDX, 3},
    /* 0xB_ */ {0x11, 0xB3, "CMPU", EXT, 4}, {0x11, 0xBC, "CMPS", EXT, 4},
};

// Source operands that select each mode (indexed with the one-byte ",X" form).
const char* sample_operand(AddrMode mode) {
    // The operand has to steer the assembler to the wanted mode, because mnemonics such as LDA
    // exist in several. $12 fits in one byte and selects direct, while $1234 needs extended. The
    // same A,B serves as a push list and as a register pair, depending on the mnemonic.
    switch (mode) {
    case AddrMode::IMM8: return "#$12";
    case AddrMode::IMM16: return "#$1234";
    case AddrMode::DIR: return "$12";
    case AddrMode::EXT: return "$1234";
    case AddrMode::IDX: return ",X";
    // The star is the instruction's own address, so the offset is just minus the instruction's
    // length and fits even a short branch.
    case AddrMode::REL8: case AddrMode::REL16: return "*";
    case AddrMode::REGLIST: return "A,B";
    case AddrMode::REGPAIR: return "A,B";
    // Inherent instructions take no operand.
    default: return "";
    }
}

// Instantiated with the whole map, so each opcode is a test of its own and a failure names it.
class EveryOpcode : public ::testing::TestWithParam<Expected> {};

// Checks one map entry in three steps: the row found by page and opcode, the bytes assembled from
// source text, and the text disassembled from those bytes. The row pointer is asserted first
// because the later checks read through it.
TEST_P(EveryOpcode, RowAssemblesAndReadsBack) {
    const Expected& e = GetParam();
    const OpcodeRow* row = find_opcode(e.page, e.opcode);
    ASSERT_NE(row, nullptr);
    // Both sides are C strings, so the characters are compared, not the pointers.
    EXPECT_STREQ(row->mnemonic, e.mnemonic);
    EXPECT_EQ(row->mode, e.mode);

    // The leading blanks put the mnemonic in the operation column; at the start of the line it
    // would be read as a label.
    std::vector<uint8_t> bytes = assemble_at(0x2000, std::string("        ") + e.mnemonic + " " + sample_operand(e.mode) + "\n");
    ASSERT_EQ(int(bytes.size()), e.length) << hex_bytes(bytes);
    // The index steps over the prefix byte, if there is one, so that the opcode is compared at the
    // right place.
    size_t at = 0;
    if (e.page) {
        EXPECT_EQ(bytes[at], e.page);
        ++at;
    }
    EXPECT_EQ(bytes[at], e.opcode);
    std::string text = expect_round_trip(bytes, 0x2000);
    // The mnemonic ends at the first space. For an inherent instruction there is none, find gives
    // npos and substr returns the whole text. Opcodes with two accepted names must come back under
    // the one in the map, so 0x08 reads ASL, not LSL.
    EXPECT_EQ(text.substr(0, text.find(' ')), e.mnemonic);
}

// Test names must be unique and made of letters, digits and underscores. The mnemonic alone would
// repeat across modes, so page and opcode are added: NEG becomes NEG_0000, NEG_0060 and NEG_0070.
INSTANTIATE_TEST_SUITE_P(Map, EveryOpcode, ::testing::ValuesIn(opcode_map), [](const auto& info) {
    char name[40];
    std::snprintf(name, sizeof name, "%s_%02X%02X", info.param.mnemonic, info.param.page, info.param.opcode);
    return std::string(name);
});

// The other direction of EveryOpcode. That test shows each map entry has a row; this one shows
// each row has a map entry, so an extra row for an undefined opcode is caught.
TEST(OpcodeRows, HoldNothingBeyondTheMap) {
    std::set<std::tuple<int, int>> mapped;
    for (const Expected& e : opcode_map) mapped.insert({e.page, e.opcode});
    for (const OpcodeRow& row : opcode_rows) {
        // The prefix rows introduce a page and are not instructions, so the map has no entry for
        // them.
        if (row.mode == AddrMode::PREFIX) continue;
        // The casts print the page and opcode as numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_TRUE(mapped.count({row.page, row.opcode})) << row.mnemonic << " " << int(row.page) << "/" << int(row.opcode);
    }
}

// Every opcode byte of every page, defined or not, followed by operand bytes of different kinds:
// what the disassembler writes must assemble to the bytes it read.
TEST(RoundTrip, EveryOpcodeOfEveryPage) {
    // Each tail means something different depending on the mode that reads it. As an indexed
    // postbyte, 0x84 is ,X, 0x12 a 5-bit offset, 0x89 a 16-bit offset, 0x9F an indirect address,
    // and 0xFF that same form with its unused register bits set. As an extended address, 0x00 0x05
    // is $0005, which must not shrink to direct mode when assembled again. Four bytes are enough
    // for the longest operand, a postbyte and two more.
    const std::vector<std::vector<uint8_t>> tails = {
        {0x84, 0x00, 0x00, 0x00}, {0x12, 0x34, 0x56, 0x78}, {0x89, 0xFF, 0xF0, 0x00}, {0xFF, 0x80, 0x00, 0x00},
        {0x9F, 0x00, 0x10, 0x00}, {0x00, 0x05, 0x00, 0x00},
    };
    for (int page : {0x00, 0x10, 0x11}) {
        for (int op = 0; op < 256; ++op) {
            for (const auto& tail : tails) {
                std::vector<uint8_t> bytes;
                // Page 0 has no prefix byte. When its own opcode loop reaches 0x10 or 0x11, the
                // first tail byte takes the place of the opcode after the prefix.
                if (page) bytes.push_back(uint8_t(page));
                bytes.push_back(uint8_t(op));
                bytes.insert(bytes.end(), tail.begin(), tail.end());
                // The bytes are attached to any failure inside the helper, which otherwise would
                // not show which combination was running.
                SCOPED_TRACE(hex_bytes(bytes));
                expect_round_trip(bytes, 0x4000);
            }
        }
    }
}

// Lengths of the bytes after the postbyte for each (postbyte & 0x9F) form; -1 marks the forms
// the CPU does not define, which read nothing more.
int extra_bytes(uint8_t postbyte) {
    // With bit 7 clear the postbyte itself holds a 5-bit offset.
    if (!(postbyte & 0x80)) return 0;
    // The mask drops bits 5 and 6, which choose X, Y, U or S, so one case covers all four
    // registers. For example 0xC9, a 16-bit offset from U, becomes 0x89 and gives 2.
    switch (postbyte & 0x9F) {
    // 8-bit offsets from a register or from PC, direct and indirect.
    case 0x88: case 0x8C: case 0x98: case 0x9C: return 1;
    // 16-bit offsets, and for 0x9F the address of the extended indirect form.
    case 0x89: case 0x8D: case 0x99: case 0x9D: case 0x9F: return 2;
    // Among these are 0x90 and 0x92, the indirect forms of the single-step increment and
    // decrement.
    case 0x87: case 0x8A: case 0x8E: case 0x8F: case 0x90: case 0x92: case 0x97: case 0x9A: case 0x9E: return -1;
    // Auto increment and decrement, accumulator offsets and the plain register need no further
    // bytes.
    default: return 0;
    }
}

// Combines each postbyte with offsets and addresses near the limits. Besides the round trip it
// checks the length and whether the text is a real LDY or falls back to FCB.
TEST(RoundTrip, EveryIndexedPostbyte) {
    // The values sit around the limits of the offset sizes. Read as 8 bits, 0x0F and 0xF0 are 15
    // and -16, which would also fit the 5-bit form, so the text has to keep the longer encoding.
    // Read as 16 bits, 0x007F and 0xFF80 are 127 and -128, the ends of the 8-bit range, and 0xFF7E
    // is -130, outside it.
    const std::vector<std::vector<uint8_t>> offsets = {
        {0x00, 0x00}, {0x00, 0x05}, {0x05, 0x00}, {0x0F, 0x00}, {0xF0, 0x00}, {0x7F, 0xFF},
        {0x80, 0x00}, {0xFF, 0xFF}, {0xFF, 0x80}, {0x00, 0x7F}, {0xFF, 0x7E}, {0x12, 0x34},
    };
    for (int postbyte = 0; postbyte < 256; ++postbyte) {
        // Starting at 0x0000 and 0xFFF0 lets PC-relative targets wrap past either end of the
        // 16-bit address space.
        for (uint16_t address : {0x1000, 0x0000, 0xFFF0}) {
            for (const auto& offset : offsets) {
                std::vector<uint8_t> bytes = {0x10, 0xAE, uint8_t(postbyte), offset[0], offset[1]};  // LDY
                SCOPED_TRACE(hex_bytes(bytes));
                std::string text = expect_round_trip(bytes, address);
                vasm::Instruction in = vasm::disassemble(bytes.data(), bytes.size(), address);
                int extra = extra_bytes(uint8_t(postbyte));
                // Prefix, opcode and postbyte make 3. The max turns the -1 of an undefined form
                // into no extra bytes, so those have length 3 as well.
                EXPECT_EQ(in.length, 3 + std::max(extra, 0)) << text;
                // Some defined forms still cannot be written as an instruction. PC-relative and
                // extended indirect use no index register, so their register bits are ignored, and
                // the assembler writes them as zero. The first test matches 0x8C, 0x8D, 0x9C and
                // 0x9D with any register bits: 0xAC & 0x8E is 0x8C and 0xAC & 0x60 is 0x20, so it
                // is not canonical. Shown as LDY it would assemble to 0x8C, so it has to be FCB.
                bool canonical = extra >= 0 && !((postbyte & 0x8E) == 0x8C && (postbyte & 0x60)) &&
                                 !((postbyte & 0x9F) == 0x9F && (postbyte & 0x60));
                EXPECT_EQ(in.mnemonic, canonical ? "LDY" : "FCB") << text;
            }
        }
    }
}

// Runs EXG and TFR (0x1E, 0x1F) and the four push and pull opcodes (0x34-0x37) over all postbytes.
// That includes register codes that name no register and the empty list, which need a spelling
// that still gives back the same byte.
TEST(RoundTrip, EveryRegisterPostbyte) {
    for (uint8_t op : {0x1E, 0x1F, 0x34, 0x35, 0x36, 0x37}) {
        for (int post = 0; post < 256; ++post) {
            std::vector<uint8_t> bytes = {op, uint8_t(post)};
            SCOPED_TRACE(hex_bytes(bytes));
            expect_round_trip(bytes, 0x3000);
        }
    }
}

// Each sequence stops before its instruction is complete: a lone prefix, LDY and LDA extended
// short of their low byte, a 16-bit index offset with one byte, and LDX with no operand. The
// reported length is what was available, not what the instruction would need, so a caller stepping
// by it stays inside the buffer.
TEST(RoundTrip, CutOffInstructionsBecomeData) {
    const std::vector<std::vector<uint8_t>> cut = {{0x10}, {0x10, 0x8E, 0x12}, {0xB6, 0x12}, {0xA6, 0x89, 0x00}, {0x8E}};
    for (const auto& bytes : cut) {
        vasm::Instruction in = vasm::disassemble(bytes.data(), bytes.size(), 0x5000);
        EXPECT_EQ(in.mnemonic, "FCB") << hex_bytes(bytes);
        EXPECT_EQ(in.length, int(bytes.size())) << hex_bytes(bytes);
        expect_round_trip(bytes, 0x5000);
    }
}

// Unlike disassemble, which is given a size and stops there, disassemble_memory takes the full 64K
// and wraps. The opcode is at $FFFE, the high operand byte at $FFFF and the low one at $0000, and
// the length is still 3.
TEST(Disassembler, ReadsOnAcrossTheTopOfMemory) {
    std::vector<uint8_t> memory(0x10000, 0);
    memory[0xFFFE] = 0xCC;  // LDD #$1234 split over the wrap
    memory[0xFFFF] = 0x12;
    memory[0x0000] = 0x34;
    vasm::Instruction in = vasm::disassemble_memory(memory.data(), 0xFFFE);
    EXPECT_EQ(in.text(), "LDD #$1234");
    EXPECT_EQ(in.length, 3);
}

// Bytes with the exact text expected for them, including any comment after the operands. The bytes
// hold exactly one instruction, because their count is also the expected length.
struct Shown {
    std::vector<uint8_t> bytes;
    const char* text;
};

// How operands read, at address $2000.
const Shown shown[] = {
    {{0xA6, 0x1F}, "LDA -1,X"},
    {{0xA6, 0x00}, "LDA <<0,X"},
    {{0xA6, 0x84}, "LDA ,X"},
    {{0xA6, 0x88, 0x05}, "LDA <5,X"},
    {{0xA6, 0x88, 0x80}, "LDA -128,X"},
    {{0xA6, 0x89, 0x00, 0x05}, "LDA >$0005,X"},
    {{0xA6, 0xC9, 0x12, 0x34}, "LDA $1234,U"},
    {{0xA6, 0xE3}, "LDA ,--S"},
    {{0xA6, 0xB1}, "LDA [,Y++]"},
    {{0xA6, 0x9B}, "LDA [D,X]"},
    {{0xA6, 0x8C, 0xFE}, "LDA $2001,PCR"},
    {{0xA6, 0x9D, 0x00, 0x10}, "LDA [>$2014,PCR]"},
    {{0xA6, 0x9F, 0xC0, 0x00}, "LDA [$C000]"},
    {{0xA6, 0x87}, "FCB $A6,$87  ; LDA, undefined indexed form $87, address $0000"},
    {{0xA6, 0xAC, 0x10}, "FCB $A6,$AC,$10  ; LDA, postbyte $AC acts as $8C: $2013,PCR"},
    {{0x96, 0x10}, "LDA <$10"},
    {{0xB6, 0x00, 0x10}, "LDA >$0010"},
    {{0x20, 0xFE}, "BRA $2000"},
    {{0x10, 0x27, 0xFF, 0xFC}, "LBEQ $2000"},
    {{0x34, 0xFF}, "PSHS CC,A,B,DP,X,Y,U,PC"},
    {{0x36, 0x40}, "PSHU S"},
    {{0x35, 0x00}, "PULS #$00"},
    {{0x1F, 0x8B}, "TFR A,DP"},
    {{0x1F, 0x81}, "TFR A,X"},
    {{0x1E, 0x6A}, "FCB $1E,$6A  ; EXG with register codes 6 and A"},
    {{0x13}, "SYNC  ; this machine runs it as SWI"},
    {{0x3C, 0xEF}, "CWAI #$EF  ; this machine runs it as SWI"},
    {{0x01}, "FCB $01  ; undefined opcode, runs as SWI"},
    {{0x11, 0x8E}, "FCB $11,$8E  ; undefined opcode, runs as SWI"},
    {{0x11, 0x3F}, "SWI3"},
};

// PC-relative targets count from the end of the instruction: A6 8C FE at $2000 ends at $2003, and
// $2003 - 2 is $2001. LBEQ with FFFC ends at $2004 and goes back 4 to $2000. The marks <<, < and >
// keep a 5-, 8- or 16-bit offset where the assembler would choose another size: 5,X fits in 5
// bits, so its 8-bit form is shown as <5,X, while -128,X needs no mark.
TEST(Disassembler, ShowsOperandsAsTheAssemblerReadsThem) {
    for (const Shown& s : shown) {
        vasm::Instruction in = vasm::disassemble(s.bytes.data(), s.bytes.size(), 0x2000);
        EXPECT_EQ(in.text(), s.text);
        EXPECT_EQ(in.length, int(s.bytes.size())) << s.text;
    }
}

}  // namespace

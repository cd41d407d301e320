// The assembler from source to bytes: encodings of every operand form, sizes chosen across
// passes (forward references, SETDP, < and >), directives, expressions, errors and outputs.
#include "asm_fixture.h"


namespace {

using asm_test::assemble_at;
using asm_test::Case;
using asm_test::hex_bytes;

// Holds no state of its own: the OperandForms, Sizes, Directives and Expressions tables below each
// instantiate it, so every row runs as a separate test, and adding an encoding means adding a row
// rather than a test body.
class Encodes : public ::testing::TestWithParam<Case> {};

// assemble_at puts an ORG $2000 line in front of the row, so line numbers in a reported error are
// one higher than in the row's own text. The bytes run from $2000 to the last one set, so a
// surplus byte at the end fails the row as surely as a wrong one.
TEST_P(Encodes, ToTheseBytes) {
    EXPECT_EQ(hex_bytes(assemble_at(0x2000, GetParam().source)), GetParam().bytes);
}

// Rows start with a space because text in the first column is taken as a label. PC-relative
// distances count from the end of the instruction: LEAX $2010,PCR takes three bytes, so $2010 -
// $2003 = $0D, while $2100 is out of an 8-bit offset's reach and needs the four-byte form, $2100 -
// $2004 = $FC. Indexed offsets take the shortest form: none for 0, 5 bits for -16..15, then 8,
// then 16. Indirect forms have no 5-bit offset, so [5,X] uses 8 bits. $FFFF,X wraps to -1 and fits
// 5 bits.
const Case operand_forms[] = {
    {" LDA #$41", "86 41"},
    {" LDA #-1", "86 FF"},
    {" LDD #-2", "CC FF FE"},
    {" ldx #$1234", "8E 12 34"},
    {" LDA $12", "96 12"},
    {" LDA $1234", "B6 12 34"},
    {" LDA <$12", "96 12"},
    {" LDA >$12", "B6 00 12"},
    {" JMP $0012", "0E 12"},
    {" JSR $C000", "BD C0 00"},
    {" LDA ,X", "A6 84"},
    {" LDA 0,X", "A6 84"},
    {" LDA <<0,X", "A6 00"},
    {" LDA 15,X", "A6 0F"},
    {" LDA -16,Y", "A6 30"},
    {" LDA 16,U", "A6 C8 10"},
    {" LDA -128,S", "A6 E8 80"},
    {" LDA -129,S", "A6 E9 FF 7F"},
    {" LDA $FFFF,X", "A6 1F"},
    {" LDA <5,X", "A6 88 05"},
    {" LDA >5,X", "A6 89 00 05"},
    {" lda a,x", "A6 86"},
    {" LDA B,Y", "A6 A5"},
    {" LDA D,U", "A6 CB"},
    {" LDA ,X+", "A6 80"},
    {" LDA ,X++", "A6 81"},
    {" LDA ,-X", "A6 82"},
    {" LDA ,--S", "A6 E3"},
    {" LDA [,X]", "A6 94"},
    {" LDA [0,X]", "A6 94"},
    {" LDA [5,X]", "A6 98 05"},
    {" LDA [300,Y]", "A6 B9 01 2C"},
    {" LDA [A,X]", "A6 96"},
    {" LDA [B,U]", "A6 D5"},
    {" LDA [D,S]", "A6 FB"},
    {" LDA [,X++]", "A6 91"},
    {" LDA [,--Y]", "A6 B3"},
    {" LDA [$1234]", "A6 9F 12 34"},
    {" LDA *,PCR", "A6 8C FD"},
    {" LEAX $2010,PCR", "30 8C 0D"},
    {" LEAX $2100,PCR", "30 8D 00 FC"},
    {" LEAX >*,PCR", "30 8D FF FC"},
    {" LDA [*,PCR]", "A6 9C FD"},
    {" LDY $1234", "10 BE 12 34"},
    {" CMPU #1", "11 83 00 01"},
    {" LDS [,Y]", "10 EE B4"},
    {" STS <$40", "10 DF 40"},
    {" SWI2", "10 3F"},
    {" BRA *", "20 FE"},
    {" BSR *+129", "8D 7F"},
    {" BRA *-126", "20 80"},
    {" LBRA *", "16 FF FD"},
    {" LBNE *", "10 26 FF FC"},
    {" LBSR $1000", "17 EF FD"},
    {" LSL $12", "08 12"},
    {" LSLA", "48"},
    {" LSLB", "58"},
    {" BHS *", "24 FE"},
    {" BLO *", "25 FE"},
    {" LBHS *", "10 24 FF FC"},
    {" LBLO *", "10 25 FF FC"},
    {" PSHS CC,A,B,DP,X,Y,U,PC", "34 FF"},
    {" PULU S,D", "37 46"},
    {" PSHS D", "34 06"},
    {" PSHS #$81", "34 81"},
    {" TFR D,X", "1F 01"},
    {" EXG A,DP", "1E 8B"},
    {" TFR CC,B", "1F A9"},
    {" tfr x,pc", "1F 15"},
    {" ORCC #$50", "1A 50"},
    {" ANDCC #$AF", "1C AF"},
};
// GoogleTest names the rows by their index in the table, so a row inserted in the middle renumbers
// those after it; a test filter that picks a row by number then picks another.
INSTANTIATE_TEST_SUITE_P(OperandForms, Encodes, ::testing::ValuesIn(operand_forms));

// Sizes that depend on symbols defined further down, on SETDP and on each other.
const Case sizes[] = {
    {" LDA later\nlater EQU $20", "96 20"},
    {" LDA later\n NOP\nlater NOP", "B6 20 04 12 12"},
    {" LDA off,X\noff EQU 5", "A6 05"},
    {" LDA off,X\noff EQU 100", "A6 88 64"},
    {" LDA off,X\noff EQU 1000", "A6 89 03 E8"},
    {" LDA off,X\noff EQU 0", "A6 84"},
    {" LDA [off,X]\noff EQU 3", "A6 98 03"},
    {" SETDP $E0\n LDA $E005\n LDA $0005\n LDA <$05\n STA >$E005", "96 05 B6 00 05 96 05 B7 E0 05"},
    {" SETDP page\n LDA $E005\npage EQU $E0", "96 05"},
    {" SETDP $20\n LDA $2005\n JSR $20FF", "96 05 9D FF"},
    {" BRA ahead\n LDA ahead2\nahead2 EQU $1234\nahead NOP", "20 03 B6 12 34 12"},
    {" LDA a\n LDA b\na EQU b\nb EQU $40", "96 40 96 40"},
};
// In the second row LDA later must be extended, since later lies outside page 0: three bytes for
// LDA and one for NOP put it at $2004, hence B6 20 04. After SETDP $E0 the short form reaches
// $E005 but no longer $0005, unless < forces it.
INSTANTIATE_TEST_SUITE_P(Sizes, Encodes, ::testing::ValuesIn(sizes));

// The three-byte form would need a distance of 200, beyond the 127 an 8-bit offset reaches. The
// four-byte form puts far at $20CC, and $20CC - $2004 is $C8, still 200 because the label moves
// along with the end of the instruction.
TEST(Sizes, ForwardPcRelativeGrowsToSixteenBits) {
    std::vector<uint8_t> bytes = assemble_at(0x2000, " LEAX far,PCR\n FILL 0,200\nfar NOP");
    // Must stop the test here: with fewer than four bytes, begin() + 4 below would run past the
    // end of the vector.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(hex_bytes({bytes.begin(), bytes.begin() + 4}), "30 8D 00 C8");
}

// A forward reference just below the end of the direct page must stay direct when that is
// consistent, and go extended when the short form would push its own target out of the page.
TEST(Sizes, ForwardReferenceSettlesOnTheShortestConsistentForm) {
    // A two-byte LDA ends at $F2, and 13 filler bytes put data at $FF, the last address of page 0,
    // so the direct form holds.
    vasm::Assembly fits = vasm::assemble_text(" ORG $F0\n LDA data\n FILL 0,13\ndata FCB 1\n");
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(hex_bytes(fits.bytes(0xF0, 2)), "96 FF");
    // One filler byte more and the two-byte form would put data at $100, outside the page. The
    // three-byte form moves it on to $101, which is why the operand and the symbol are both $101
    // and not $100.
    vasm::Assembly spills = vasm::assemble_text(" ORG $F0\n LDA data\n FILL 0,14\ndata FCB 1\n");
    ASSERT_TRUE(spills.ok());
    EXPECT_EQ(hex_bytes(spills.bytes(0xF0, 3)), "B6 01 01");
    EXPECT_EQ(spills.symbols.at("data"), 0x101);
}

// Many forward branches whose targets move as earlier instructions grow.
TEST(Sizes, LabelsFollowGrowingInstructions) {
    std::string source = " ORG $1000\n";
    for (int i = 0; i < 30; ++i) source += " LDA v" + std::to_string(i) + "\n";
    for (int i = 0; i < 30; ++i) source += "v" + std::to_string(i) + " FCB " + std::to_string(i) + "\n";
    // Only has to assemble without error after all the labels have moved; its bytes are not
    // compared.
    source += " BRA *\n";
    vasm::Assembly a = vasm::assemble_text(source);
    ASSERT_TRUE(a.ok());
    for (int i = 0; i < 30; ++i) {
        int v = a.symbols.at("v" + std::to_string(i));
        // Thirty extended loads of three bytes take 90 bytes, so v0 is at $105A. Had the loads
        // stayed at two bytes, the labels would start at $103C.
        EXPECT_EQ(v, 0x1000 + 90 + i);
        EXPECT_EQ(a.byte_at(uint16_t(0x1000 + 3 * i)), 0xB6);
        // Each FCB holds its own index, so this ties the label's final value to the place where
        // its data really landed.
        EXPECT_EQ(a.byte_at(uint16_t(v)), i);
    }
}

// FCC takes its first character as the delimiter, so a semicolon inside the string is text and not
// a comment. FCS sets bit 7 of the last character: B, $42, becomes $C2. The two bytes RMB skips
// were never set and read back as 00. SET may rebind a name, and each FCB sees the value current
// at its line. Nothing after END is assembled.
const Case directives[] = {
    {" FCB 1,2,$FF,-1,'A", "01 02 FF FF 41"},
    {" FCB \"ab\",0", "61 62 00"},
    {" FDB $1234,-1,here\nhere EQU $55AA", "12 34 FF FF 55 AA"},
    {" FCC /Hi/", "48 69"},
    {" FCC \"a;b\"", "61 3B 62"},
    {" FCC 'AB'", "41 42"},
    {" FCC /AB/,13,0", "41 42 0D 00"},
    {" FCS /AB/", "41 C2"},
    {" FILL $E5,3", "E5 E5 E5"},
    {" FCB 1\n RMB 2\n FCB 2", "01 00 00 02"},
    {"v SET 1\n FCB v\nv SET v+1\n FCB v", "01 02"},
    {"v = 7\n FCB v", "07"},
    {" FCB 1\n END\n FCB 2", "01"},
    {"lab: NOP\n  other: NOP\n BRA lab", "12 12 20 FC"},
    {"* whole-line comment\n; another\n NOP ; trailing\n\n RTS", "12 39"},
};
INSTANTIATE_TEST_SUITE_P(Directives, Encodes, ::testing::ValuesIn(directives));

// Both * and % have two meanings, told apart by position: location counter or multiply, binary
// prefix or remainder. Among the bit operators & binds tightest, then ^, then |: in 1|2^3&4, 3&4
// is 0, 2^0 is 2 and 1|2 is 3. The long row adds seventy separate groups to $46; groups side by
// side must not count as nesting, which has a limit (see the errors table).
const Case expressions[] = {
    {" FDB $1F,0x1F,%1010,@17,17", "00 1F 00 1F 00 0A 00 0F 00 11"},
    {" FDB 'A,'A',*,*+2", "00 41 00 41 20 00 20 02"},  // * is where the line starts
    {" FDB 2+3*4,(2+3)*4,10/3,10%3", "00 0E 00 14 00 03 00 01"},
    {" FDB $F0|$0F,$FF&$0F,$FF^$0F,1|2^3&4", "00 FF 00 0F 00 F0 00 03"},
    {" FDB 1<<4,$1234>>8,-1,~0,-(2+3)", "00 10 00 12 FF FF FF FF FF FB"},
    {" FDB HI($1234),LO($1234),hi($ABCD)", "00 12 00 34 00 AB"},
    {" LDA #HI(target)\n LDB #LO(target)\ntarget EQU $C0DE", "86 C0 C6 DE"},
    {" LDA #target>>8\ntarget EQU $C0DE", "86 C0"},
    {" FDB $10+2*3", "00 16"},
    {" FDB (1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)+(1)", "00 46"},
};
INSTANTIATE_TEST_SUITE_P(Expressions, Encodes, ::testing::ValuesIn(expressions));

TEST(Directives, OrgMovesAndRmbReservesWithoutSetting) {
    vasm::Assembly a = vasm::assemble_text(" ORG $3000\nbuf RMB 4\nnext FCB 9\n ORG $1000\n FCB 8\n");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.symbols.at("buf"), 0x3000);
    EXPECT_EQ(a.symbols.at("next"), 0x3004);
    // RMB moves the address on, so next is at $3004, but leaves its four bytes unset.
    EXPECT_FALSE(a.is_set(0x3000));
    EXPECT_TRUE(a.is_set(0x3004));
    // first_set and last_set go by address, not source order: the byte at $1000 was assembled last
    // yet comes first.
    EXPECT_EQ(a.first_set(), 0x1000);
    EXPECT_EQ(a.last_set(), 0x3004);
}

TEST(Directives, EndNamesTheEntry) {
    vasm::Assembly a = vasm::assemble_text(" ORG $CD00\ngo NOP\n END go\n");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.entry, 0xCD00);
}

using Include = asm_test::TempDir;

// far.s and deeper.s exist only in lib, so main.s reaches far.s through include_dirs alone. The
// names work with and without quotes.
TEST_F(Include, FindsFilesBesideTheSourceAndInIncludeDirs) {
    write("near.s", "near FCB 1\n");
    write("lib/far.s", "far FCB 2\n INCLUDE deeper.s\n");
    write("lib/deeper.s", "deep FCB 3\n");
    std::string main = write("main.s", " ORG $4000\n INCLUDE \"near.s\"\n INCLUDE far.s\n FDB near,far,deep\n");
    vasm::Options options;
    options.include_dirs.push_back((dir / "lib").string());
    vasm::Assembly a = vasm::assemble_file(main, options);
    for (const auto& e : a.errors) ADD_FAILURE() << vasm::format_error(e);
    // Three FCB bytes at $4000 to $4002, then their three addresses as 16-bit words: nine bytes,
    // which also shows that the included text lands in order at the place of its INCLUDE.
    EXPECT_EQ(hex_bytes(a.bytes(0x4000, 9)), "01 02 03 40 00 40 01 40 02");
}

TEST_F(Include, ErrorsNameTheIncludedFileAndLine) {
    std::string sub = write("sub.s", " NOP\n LDA #999\n");
    std::string main = write("main.s", " INCLUDE sub.s\n INCLUDE missing.s\n");
    vasm::Assembly a = vasm::assemble_file(main);
    ASSERT_EQ(a.errors.size(), 2u);
    // The failed INCLUDE is expected first, although sub.s, with its out-of-range operand, is
    // included a line earlier.
    EXPECT_EQ(vasm::format_error(a.errors[0]), main + ":2: cannot open include file \"missing.s\"");
    EXPECT_EQ(a.errors[1].file, sub);
    EXPECT_EQ(a.errors[1].line, 2);
}

// The recursion has to end in an error rather than run on. Only part of the message is compared,
// so the depth limit itself is not fixed here.
TEST_F(Include, IncludingItselfStops) {
    std::string main = write("loop.s", " INCLUDE loop.s\n");
    vasm::Assembly a = vasm::assemble_file(main);
    ASSERT_FALSE(a.ok());
    EXPECT_NE(a.errors[0].message.find("nested too deeply"), std::string::npos);
}

// What INCLUDE finds must be a source: a device never ends (reading it ran until the kernel
// stopped us), a directory has no text, a huge file is no source for 64 KiB.
TEST_F(Include, OnlyARegularFileOfSaneSizeIsRead) {
    std::filesystem::create_directory(dir / "adir");
    std::string huge = write("huge.s", " NOP\n");
    // Extends the file to 17 MiB, one over the limit, without writing that much text.
    std::filesystem::resize_file(huge, 17u << 20);
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/zero", "cannot include \"/dev/zero\": not a regular file"},
        {"adir", "cannot include \"adir\": Is a directory"},
        {"huge.s", "cannot include \"huge.s\": larger than 16 MiB"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        std::string main = write("main.s", std::string(" INCLUDE ") + name + "\n NOP\n");
        vasm::Assembly a = vasm::assemble_file(main);
        ASSERT_EQ(a.errors.size(), 1u);
        EXPECT_EQ(vasm::format_error(a.errors[0]), main + ":1: " + message);
    }
    // The same check guards the top-level source, with its own wording.
    vasm::Assembly a = vasm::assemble_file("/dev/zero");
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0].message, "cannot open source file: not a regular file");
}

TEST(Files, MissingSourceIsAnError) {
    vasm::Assembly a = vasm::assemble_file("/nonexistent/dir/x.s");
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(vasm::format_error(a.errors[0]), "/nonexistent/dir/x.s:0: cannot open source file: No such file or directory");
}

struct ErrorCase {
    const char* source;
    int line;
    const char* message;  // the start of the message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. Without it a failing row would be shown as raw bytes instead of its source.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.source; }

class Reports : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Reports, TheError) {
    const ErrorCase& c = GetParam();
    vasm::Assembly a = vasm::assemble_text(c.source, "src.s");
    // The streamed text is evaluated only when the count is not 1, so a list that is not empty has
    // at least two entries and errors[1] exists. It shows the surplus error.
    ASSERT_EQ(a.errors.size(), 1u) << (a.errors.empty() ? "no error" : vasm::format_error(a.errors[1]));
    std::string want = std::string("src.s:") + std::to_string(c.line) + ": " + c.message;
    std::string got = vasm::format_error(a.errors[0]);
    // Compares only the start, so a row may leave out the tail of a long message. A message
    // shorter than the expected text simply compares unequal.
    EXPECT_EQ(got.substr(0, want.size()), want) << got;
    EXPECT_FALSE(a.ok());
}

// Each row must give exactly one error, so follow-on errors have to stay silent: after the first
// FDB passes $FFFF, the two behind it add nothing. Lines count from 1 in the row's own text, as no
// ORG is put in front. For BNE back, one NOP, 200 filler bytes and the two-byte branch give -203.
// Unlike EQU, SET cannot be used ahead of its definition, hence the undefined v.
const ErrorCase errors[] = {
    {" STA #1", 1, "immediate mode not allowed for STA"},
    {" NOP\n LDA nowhere", 2, "undefined symbol nowhere"},
    {"a NOP\na NOP", 2, "duplicate label a (first defined at src.s:1)"},
    {"v SET 1\nv EQU 2", 2, "duplicate label v"},
    {" FCB v\nv SET 1", 1, "undefined symbol v"},
    {" BRA far\n FILL 0,200\nfar NOP", 1, "branch out of range: distance 200 (a short branch reaches -128..127)"},
    {"back NOP\n FILL 0,200\n BNE back", 3, "branch out of range: distance -203"},
    {" LDA #256", 1, "value out of range: 256 does not fit 8 bits (-128..255)"},
    {" LDX #70000", 1, "value out of range: 70000 does not fit 16 bits"},
    {" FCB -129", 1, "value out of range: -129 does not fit a byte"},
    {" LDA <200,X", 1, "value out of range: 200 does not fit an 8-bit offset"},
    {" LDA <<16,X", 1, "value out of range: 16 does not fit a 5-bit offset"},
    {" LDA <far,PCR\n FILL 0,200\nfar NOP", 1, "value out of range: PC-relative distance 200"},
    {" SETDP 256", 1, "value out of range: 256 does not fit a direct page number"},
    {" PSHS S", 1, "bad register list: PSHS cannot stack S"},
    {" PULU U,X", 1, "bad register list: PULU cannot stack U"},
    {" PSHS A,D", 1, "bad register list: D given twice"},
    {" PSHS A,Q", 1, "bad register list: unknown register 'Q'"},
    {" EXG A", 1, "bad register pair: EXG needs two registers"},
    {" TFR A,Q", 1, "bad register pair: unknown register"},
    {" LDA [,X+]", 1, "[,R+] and [,-R] are not 6809 forms"},
    {" LDA 5,Q", 1, "bad index register 'Q'"},
    {" LDA 5,X+", 1, "auto increment or decrement takes no offset"},
    {" LEAX 5", 1, "extended mode not allowed for LEAX"},
    {" ORCC ,X", 1, "indexed mode not allowed for ORCC"},
    {" ORCC <$10", 1, "direct mode not allowed for ORCC"},
    {" LDA", 1, "missing operand for LDA"},
    {" FROB 1", 1, "unknown instruction FROB"},
    {" LDA (1", 1, "missing ')'"},
    {" LDA #1/0", 1, "division by zero"},
    {" LDA #1)2", 1, "unexpected text ')2'"},
    {" LDA #$1G", 1, "bad number '$1G'"},
    {" LDA #<5", 1, "< and > do not apply to an immediate value"},
    {" EQU 5", 1, "EQU needs a label"},
    {"x EQU", 1, "missing value in expression"},
    {" FCC /abc", 1, "FCC string has no closing /"},
    {"1abc NOP", 1, "bad label '1abc'"},
    {" ORG $FFFF\n FDB 1\n FDB 2\n FDB 3", 2, "code passes the end of memory at $FFFF"},
    {" ORG $FFF0\n RMB 17\n FDB 2", 2, "code passes the end of memory at $FFFF"},
    {" ORG $2000\n FCB 1\n ORG $2000\n FCB 2", 4, "overwrites bytes already assembled at $2000"},
    {"a EQU b+1\nb EQU a", 1, "value of a does not settle (a definition that depends on itself?)"},
    {" INCLUDE", 1, "INCLUDE needs a file name"},
    {" FDB ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1", 1, "expression nested too deeply"},
    {" INCLUDE nothere.s", 1, "cannot open include file \"nothere.s\""},
};
INSTANTIATE_TEST_SUITE_P(Errors, Reports, ::testing::ValuesIn(errors));

TEST(Errors, EveryErrorOfTheFileIsReportedInLineOrder) {
    vasm::Assembly a = vasm::assemble_text(" STA #1\n NOP\n LDA missing\n BRA missing2\n PSHS S\n", "f.s");
    ASSERT_EQ(a.errors.size(), 4u);
    EXPECT_EQ(a.errors[0].line, 1);
    EXPECT_EQ(a.errors[1].line, 3);
    EXPECT_EQ(a.errors[2].line, 4);
    EXPECT_EQ(a.errors[3].line, 5);
}

TEST(Output, ImageIsHeaderThenTheTopSixteenKilobytes) {
    vasm::Assembly a = vasm::assemble_text(" ORG $BFFF\n FCB $11\n ORG $C000\n FCB $AA\n ORG $FFFE\n FDB $CD00\n");
    ASSERT_TRUE(a.ok());
    std::vector<uint8_t> image = a.image();
    ASSERT_EQ(image.size(), 8u + 16384u);
    // The ninth byte is the one at $C000. The $11 at $BFFF lies just below the image and must not
    // appear in it.
    EXPECT_EQ(hex_bytes({image.begin(), image.begin() + 9}), "56 4F 52 4E C0 00 40 00 AA");
    EXPECT_EQ(image[9], 0x00);  // unset bytes
    EXPECT_EQ(hex_bytes({image.end() - 2, image.end()}), "CD 00");
}

// S-records: every record's count and checksum hold, and the data records give back the bytes.
TEST(Output, SRecordsCarryTheBytesAndTheEntry) {
    vasm::Assembly a = vasm::assemble_text(" ORG $1000\ngo FILL $5A,40\n ORG $2000\n FCB 1,2\n END go\n");
    ASSERT_TRUE(a.ok());
    std::istringstream in(a.s_records());
    std::string line;
    std::vector<uint8_t> memory(0x10000, 0);
    std::vector<std::string> types;
    while (std::getline(in, line)) {
        // Type, count, 16-bit address and checksum make ten characters, the shortest record
        // possible; this also guarantees that b[0] to b[2] exist below.
        ASSERT_GE(line.size(), 10u);
        types.push_back(line.substr(0, 2));
        std::vector<uint8_t> b;
        for (size_t k = 2; k + 1 < line.size(); k += 2) b.push_back(uint8_t(std::stoi(line.substr(k, 2), nullptr, 16)));
        // The count byte covers everything after itself, so the record has one byte more than it
        // says.
        ASSERT_EQ(b[0] + 1u, b.size()) << line;
        unsigned sum = 0;
        for (uint8_t v : b) sum += v;
        // The checksum is the ones' complement of the low byte of the sum, so adding it in must
        // give $FF.
        EXPECT_EQ(sum & 0xFF, 0xFFu) << line;
        unsigned address = b[1] << 8 | b[2];
        // Data starts after the count and the two address bytes and stops before the checksum,
        // hence k from 3 with the last byte left out.
        if (types.back() == "S1")
            for (size_t k = 3; k + 1 < b.size(); ++k) memory[address + k - 3] = b[k];
        if (types.back() == "S9") {
            EXPECT_EQ(address, 0x1000u);
        }
        if (types.back() == "S5") {
            EXPECT_EQ(address, 3u);  // 32 + 8 bytes at $1000, 2 at $2000
        }
    }
    EXPECT_EQ(types.front(), "S0");
    EXPECT_EQ(types.back(), "S9");
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 0x1000, memory.begin() + 0x1028), a.bytes(0x1000, 40));
    EXPECT_EQ(hex_bytes({memory.begin() + 0x2000, memory.begin() + 0x2002}), "01 02");
}

TEST(Output, ListingShowsAddressBytesSourceAndSymbols) {
    vasm::Assembly a = vasm::assemble_text(" ORG $2000\nstart LDA #$41 ; load\nk EQU $1234\n FCC /abcdefg/\n");
    ASSERT_TRUE(a.ok());
    EXPECT_NE(a.listing.find("     2  2000  86 41           ~2     start LDA #$41 ; load\n"), std::string::npos) << a.listing;
    EXPECT_NE(a.listing.find("     3  =1234                        k EQU $1234\n"), std::string::npos) << a.listing;
    // The seven FCC bytes start at $2002 and a listing row holds five, so the last two go on a
    // continuation row at $2007 without a line number.
    EXPECT_NE(a.listing.find("        2007  66 67\n"), std::string::npos) << a.listing;
    EXPECT_NE(a.listing.find("  start                    2000\n"), std::string::npos) << a.listing;
}

TEST(Output, ListingGivesEachInstructionItsCycles) {
    vasm::Assembly a = vasm::assemble_text(
        " ORG $2000\nhere LDA ,X+\n LBNE here\n RTI\n PSHS A,B,X\n FCB 1\n");
    ASSERT_TRUE(a.ok());
    // Two figures mean a branch not taken or taken, and for RTI a short or full register restore.
    // PSHS costs 5 plus one per byte stacked: A, B and X are four bytes, so 9. Data such as FCB
    // gets no figure.
    for (const char* line : {"  2000  A6 80           ~6     here LDA ,X+\n",
                             "  2002  10 26 FF FA     ~5/6    LBNE here\n",
                             "  2006  3B              ~6/15   RTI\n",
                             "  2007  34 16           ~9      PSHS A,B,X\n",
                             "  2009  01                      FCB 1\n"})
        EXPECT_NE(a.listing.find(line), std::string::npos) << line << a.listing;
}

}  // namespace

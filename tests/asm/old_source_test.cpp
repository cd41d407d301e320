// Source written for the older Motorola-style assemblers: the comment field after the operand,
// header directives, conditional assembly, macros, local labels, the extra data directives, the
// suffixed number forms and n,PC as an offset. The bytes are worked out from the 6809 data sheet.
#include "asm_fixture.h"

namespace {

using asm_test::assemble_at;
using asm_test::Case;
using asm_test::hex_bytes;

// Runs short source strings through the assembler and checks what comes out. Tables of source and
// expected bytes go through one parameterised test at a fixed origin, and a second table pairs
// faulty sources with the single error each must give. The tests after the tables assemble
// directly, to look at things a byte string cannot show: the macro trail in an error, the
// expansion limits, symbols, warnings and the listing. A new case is normally just a new row,
// since an INSTANTIATE line binds each table to its test.
class OldStyle : public ::testing::TestWithParam<Case> {};

TEST_P(OldStyle, EncodesToTheseBytes) {
    // The origin matters to rows that use an address as data: `FDB ok` in the conditionals gives
    // 20 00 because `ok` is the first byte at $2000. Branch rows depend only on distances.
    EXPECT_EQ(hex_bytes(assemble_at(0x2000, GetParam().source)), GetParam().bytes);
}

// The operand ends at the first blank outside a string or character constant.
const Case comment_field[] = {
    {" LDA #1 load the count", "86 01"},
    {" RTS back to the caller", "39"},
    {" NOP 5", "12"},
    {" LDB 1,X the second byte, of the record", "E6 01"},
    {" FCB 1,2 two bytes", "01 02"},
    {" FDB 2+3 *4", "00 05"},
    {" LDA #' ' a blank", "86 20"},
    {" CMPA #';' a semicolon", "81 3B"},
    {" FCC /a b/ text", "61 20 62"},
    {" FCB \"x y\",0 a string", "78 20 79 00"},
    {" LDA #1 ;the old way", "86 01"},
    {" LDA #1;tight", "86 01"},
    {"\tLDX\t#$1234\tcomment", "8E 12 34"},
    {" NAM demo program\n TTL The title, with commas\n OPT L\n PAGE\n PAG\n SPC 2\n SPC\n NOP", "12"},
};
// Rows whose comments hold commas, digits or operators show that nothing after the blank is
// evaluated: `FDB 2+3 *4` gives 00 05, not the 00 14 of 2+3*4. The quoted blank and semicolon rows
// guard the opposite mistake, ending the operand too early.
INSTANTIATE_TEST_SUITE_P(CommentField, OldStyle, ::testing::ValuesIn(comment_field));

// The first six rows each put a true test before a false one, so a result of just 01 proves both
// directions. In the nested row the outer test fails, so the inner ELSE must not switch output
// back on; only the outer ELSE does, giving 04 and then 06. The last row tests a symbol that is
// defined further down.
const Case conditionals[] = {
    {" IFEQ 0\n FCB 1\n ENDC\n IFEQ 1\n FCB 2\n ENDC", "01"},
    {" IFNE 1\n FCB 1\n ENDC\n IFNE 0\n FCB 2\n ENDC", "01"},
    {" IFGT 1\n FCB 1\n ENDC\n IFGT 0\n FCB 2\n ENDC", "01"},
    {" IFGE 0\n FCB 1\n ENDC\n IFGE -1\n FCB 2\n ENDC", "01"},
    {" IFLT -1\n FCB 1\n ENDC\n IFLT 0\n FCB 2\n ENDC", "01"},
    {" IFLE 0\n FCB 1\n ENDC\n IFLE 1\n FCB 2\n ENDC", "01"},
    {"x EQU 1\n IFDEF x\n FCB 1\n ENDC\n IFNDEF x\n FCB 2\n ENDC\n IFDEF y\n FCB 3\n ENDIF", "01"},
    {"f EQU 2\n IFEQ f-2\n FCB 1\n ELSE\n FCB 2\n ENDC", "01"},
    {" IFEQ 1\n IFEQ 0\n FCB 1\n ELSE\n FCB 2\n ENDC\n FCB 3\n ELSE\n IFEQ 0\n FCB 4\n ELSE\n FCB 5\n ENDC\n FCB 6\n ENDC",
     "04 06"},
    // Skipped lines are not read: no error for their text, no label defined.
    {" IFNE 0\nbad FROB !!\n IFEQ 0\n ENDC\n ELSE\nok FCB 7\n ENDC\n FDB ok\n IFDEF bad\n FCB 8\n ENDC",
     "07 20 00"},
    {" IFNDEF SIZE\nSIZE EQU 3\n ENDC\n FCB SIZE", "03"},
    {" IFEQ MODE-2\n FCB 1\n ENDC\nMODE EQU 2", "01"},
};
INSTANTIATE_TEST_SUITE_P(Conditionals, OldStyle, ::testing::ValuesIn(conditionals));

// Arguments are substituted as text before the line is assembled. `outer 1,9` hands `1+1` and `9`
// to `inner`, giving 02 09, and a missing argument becomes nothing, so `FCB 1\2` called with one
// argument is `FCB 1`. A comma inside quotes does not split arguments, and macro names match in
// either case.
const Case macros[] = {
    {"twice MACRO\n \\1\n \\1\n ENDM\n twice NOP", "12 12"},
    {"store MACRO\n LDA #\\1\n STA \\2\n ENDM\n store 5,$40 comment", "86 05 97 40"},
    {"wait MACRO\nw\\@ DECA\n BNE w\\@\n ENDM\n wait\n wait", "4A 26 FD 4A 26 FD"},
    {"inner MACRO\n FCB \\1\n ENDM\nouter MACRO\n inner \\1+1\n inner \\2\n ENDM\n outer 1,9", "02 09"},
    {"m MACRO\n FCB 1\\2\n ENDM\n m 7", "01"},
    {"m MACRO\n IFEQ \\1\n FCB 0\n ELSE\n FCB \\1\n ENDC\n ENDM\n m 0\n m 5", "00 05"},
    {"m MACRO\n NOP\n ENDM\nhere m\n BRA here", "12 20 FD"},
    {"m MACRO\n FCB \\1\n ENDM\n m \"a,b\"", "61 2C 62"},
    {"Put MACRO\n FCB \\1\n ENDM\n PUT 1\n put 2", "01 02"},
    // A macro defined in a skipped block does not exist.
    {" IFEQ 1\nm MACRO\n FCB 1\n ENDM\n ENDC\nm MACRO\n FCB 2\n ENDM\n m", "02"},
};
INSTANTIATE_TEST_SUITE_P(Macros, OldStyle, ::testing::ValuesIn(macros));

// Reusing a name after an ordinary label must give a new local label. Both loops in the first row
// branch back by FD (-3), each to its own DECB; a shared label would change one of the offsets or
// be a duplicate.
const Case local_labels[] = {
    {"first LDB #2\n@loop DECB\n BNE @loop\nsecond LDB #3\n@loop DECB\n BNE @loop", "C6 02 5A 26 FD C6 03 5A 26 FD"},
    {"a BRA WAIT@\nWAIT@ NOP\nb BRA WAIT@\nWAIT@ NOP", "20 00 12 20 00 12"},
    {"a BNE done?\n NOP\ndone? RTS", "26 01 12 39"},
    {"a LDB #1\nk EQU 5\n@x DECB\n BNE @x", "C6 01 5A 26 FD"},  // an EQU starts no new scope
    // A label inside a macro's expansion leaves the caller's scope as it was.
    {"m MACRO\nm\\@ NOP\n ENDM\na NOP\n@l m\n BRA @l", "12 12 20 FD"},
};
INSTANTIATE_TEST_SUITE_P(LocalLabels, OldStyle, ::testing::ValuesIn(local_labels));

// In `FCZ "ab",13` the zero follows the string, not the whole list. ALIGN pads with zeros up to
// the next multiple: 01 at $2000 is followed by three zeros so that 02 lands on $2004, while ALIGN
// 1 adds nothing. RMD counts words, so RMD 2 takes four bytes.
const Case data_and_numbers[] = {
    {" FCN /ab/", "61 62 00"},
    {" FCZ \"ab\",13", "61 62 00 0D"},
    {" ZMB 3\n FCB 1", "00 00 00 01"},
    {" BSZ 2", "00 00"},
    {" RMD 2\n FCB 1", "00 00 00 00 01"},
    {" FQB $12345678,-1,1", "12 34 56 78 FF FF FF FF 00 00 00 01"},
    {" FCB 1\n ALIGN 4\n FCB 2\n ALIGN 4\n FCB 3\n ALIGN 1\n FCB 4", "01 00 00 00 02 00 00 00 03 04"},
    {" FDB 0FFH,0ffh,1AH,101B,17Q,17O,17o,10", "00 FF 00 FF 00 1A 00 05 00 0F 00 0F 00 0F 00 0A"},
    {" FDB @17,$1F,%11,0x10", "00 0F 00 1F 00 03 00 10"},
};
INSTANTIATE_TEST_SUITE_P(DataAndNumbers, OldStyle, ::testing::ValuesIn(data_and_numbers));

// n,PC is the offset itself; n,PCR stays the target.
const Case pc_offsets[] = {
    {" LEAX 5,PC", "30 8C 05"},
    {" LEAX -2,PC", "30 8C FE"},
    {" LEAX 200,PC", "30 8D 00 C8"},
    {" LEAX >5,PC", "30 8D 00 05"},
    {" LDA [5,PC]", "A6 9C 05"},
    {" LEAX ahead,PC\nahead EQU 7", "30 8C 07"},
    {" LEAX $2008,PCR", "30 8C 05"},
};
// The last row ties the two forms together: the three-byte LEAX at $2000 ends at $2003, so the
// target $2008 is an offset of 5 and gives the same bytes as `5,PC`. An offset of 200 exceeds the
// signed byte range and takes the 16-bit form, which `>` forces even for 5.
INSTANTIATE_TEST_SUITE_P(PcOffsets, OldStyle, ::testing::ValuesIn(pc_offsets));

struct ErrorCase {
    const char* source;
    // Counted from 1 in the source string. For an error inside an expansion this is the line of
    // the call, and the macro's own line appears in the message.
    int line;
    const char* message;  // the whole message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it a failing row would be shown as raw bytes instead of its source.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.source; }

class OldStyleReports : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(OldStyleReports, TheError) {
    const ErrorCase& c = GetParam();
    vasm::Assembly a = vasm::assemble_text(c.source, "src.s");
    // Exactly one error is required, so follow-on errors fail the row too. The failure text is
    // built only when the count is wrong; a non-empty list then has at least two entries, which
    // makes errors[1] valid.
    ASSERT_EQ(a.errors.size(), 1u) << (a.errors.empty() ? "no error" : vasm::format_error(a.errors[1]));
    EXPECT_EQ(vasm::format_error(a.errors[0]), std::string("src.s:") + std::to_string(c.line) + ": " + c.message);
}

const ErrorCase errors[] = {
    {" MACRO\n ENDM", 1, "MACRO needs a name in the label field"},
    {"m MACRO\n NOP", 1, "MACRO has no ENDM"},
    {" ENDM", 1, "ENDM without MACRO"},
    {"m MACRO\n ENDM\nM MACRO\n ENDM", 3, "duplicate macro M"},
    {"m MACRO\nn MACRO\n ENDM", 2, "a macro definition inside a macro is not supported"},
    {"m MACRO\n FCB \\0\n ENDM\n NOP\n m 1", 5,
     "macro argument \\0 is not supported (the arguments are \\1 to \\9) (in macro M at src.s:2)"},
    {"m MACRO\n FCB \\count\n ENDM\n m 1", 4,
     "named macro argument \\count is not supported (the arguments are \\1 to \\9) (in macro M at src.s:2)"},
    {"m MACRO\n ENDM\n m 1,2,3,4,5,6,7,8,9,10", 3, "a macro takes at most 9 arguments"},
    {"m MACRO\n IFEQ 0\n ENDM\n m", 4, "IFEQ has no ENDC in the macro (in macro M at src.s:2)"},
    {"m MACRO\n ENDC\n ENDM\n IFEQ 0\n m\n ENDC", 5, "ENDC without IF (in macro M at src.s:2)"},
    {" NOP\n IFNE 1", 2, "IFNE has no ENDC"},
    {" ELSE", 1, "ELSE without IF"},
    {" ENDIF", 1, "ENDIF without IF"},
    {" IFEQ 0\n ELSE\n ELSE\n ENDC", 3, "second ELSE for one IF"},
    {"x IFEQ 0\n ENDC", 1, "IFEQ takes no label"},
    {" IFEQ 0\nx ENDC", 2, "ENDC takes no label"},
    {" IFEQ 0\n NOP\n INCLUDE nothere.s\n ELSE\n INCLUDE nothere.s\n ENDC", 3,
     "cannot open include file \"nothere.s\""},
    {" IFGT\n ENDC", 1, "IFGT needs a value"},
    {" IFDEF\n ENDC", 1, "IFDEF needs a symbol"},
    {" IFNDEF 1+2\n ENDC", 1, "IFNDEF needs a symbol, not '1+2'"},
    {" ZMB", 1, "ZMB needs a count"},
    {" BSZ -1", 1, "BSZ count out of range: -1"},
    {" ALIGN 0", 1, "ALIGN needs a count of at least 1"},
    {" SPC 101", 1, "SPC count out of range: 101"},
    {" RMD 40000", 1, "value out of range: 40000 does not fit a word count (0..32768)"},
    {" FQB -$80000001", 1, "value out of range: -2147483649 does not fit 32 bits (-2147483648..4294967295)"},
    {" LEAX <200,PC", 1, "value out of range: PC-relative offset 200 does not fit 8 bits"},
    {" FDB 102B", 1, "bad number '102B'"},
    {" FDB 12G", 1, "bad number '12G'"},
    {"@1 NOP", 1, "bad label '@1'"},
    {" LDQ #1", 1, "LDQ is a 6309 instruction, not a 6809 one"},
    {" REPT 3", 1, "REPT (a repeated block) is not supported; a macro can stand in"},
    {" ENDR", 1, "ENDR (the end of a repeated block) is not supported"},
    {" IFP1", 1, "IFP1 (assembly in the first pass only) is not supported"},
    {" IFP2", 1, "IFP2 (assembly in the second pass only) is not supported"},
    {" SECTION code", 1, "SECTION (a relocatable section) is not supported; vorn-asm writes absolute code"},
    {" EXPORT start", 1, "EXPORT (a symbol for a linker) is not supported; vorn-asm writes absolute code"},
    {" XREF start", 1, "XREF (a symbol from a linker) is not supported; vorn-asm writes absolute code"},
    {" STRUCT", 1, "STRUCT (a structure) is not supported; EQU the offsets"},
};
INSTANTIATE_TEST_SUITE_P(Errors, OldStyleReports, ::testing::ValuesIn(errors));

// An error deep in nested macros is placed at the call in the source and names every macro line
// on the way down.
TEST(OldStyleMacros, ErrorsNameTheCallAndEachMacroLine) {
    const char* source =
        "inner MACRO\n"
        " NOP\n"
        " LDA \\1\n"
        " ENDM\n"
        "outer MACRO\n"
        " inner \\1\n"
        " ENDM\n"
        " NOP\n"
        " outer nowhere\n";
    vasm::Assembly a = vasm::assemble_text(source, "src.s");
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(vasm::format_error(a.errors[0]),
              "src.s:9: undefined symbol nowhere (in macro INNER at src.s:3, in macro OUTER at src.s:6)");
}

TEST(OldStyleMacros, ARecursiveMacroStops) {
    vasm::Assembly a = vasm::assemble_text("m MACRO\n m\n ENDM\n m\n", "src.s");
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0].line, 4);
    // rfind with start position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(a.errors[0].message.rfind("macros nested too deeply (a macro that calls itself?)", 0), 0u)
        << a.errors[0].message;
}

// The same local name in two expansions is two labels; \@ differs between them.
// Calls that double at every level would run for ever; the expansion stops with one error.
TEST(OldStyleMacros, ARunawayOfExpansionsStops) {
    // The body of m0 is a lone comment, so no bytes are produced and it is the count of expanded
    // lines that has to stop the run.
    std::string source = "m0 MACRO\n* nothing\n ENDM\n";
    // Each level calls the one below twice, so m24 would reach m0 2^24 = 16,777,216 times. The
    // nesting is only 25 macros deep, and the expected message shows that the line limit ends it,
    // not the depth limit.
    for (int k = 1; k <= 24; ++k)
        source += "m" + std::to_string(k) + " MACRO\n m" + std::to_string(k - 1) + "\n m" + std::to_string(k - 1) + "\n ENDM\n";
    source += " m24\n";
    vasm::Assembly a = vasm::assemble_text(source, "src.s");
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0].message.rfind("macro expansions pass 100000 lines (a macro that calls itself?)", 0), 0u)
        << a.errors[0].message;
}

TEST(OldStyleMacros, EachExpansionHasItsOwnUniqueLabel) {
    vasm::Assembly a = vasm::assemble_text(" ORG $100\nm MACRO\nlab\\@ FCB \\1\n ENDM\n m 1\n m 2\n");
    ASSERT_TRUE(a.ok()) << vasm::format_error(a.errors[0]);
    // `\@` became _1 in the first expansion and _2 in the second. Each expansion emits one byte,
    // so the labels are one address apart.
    EXPECT_EQ(a.symbols.at("lab_1"), 0x100);
    EXPECT_EQ(a.symbols.at("lab_2"), 0x101);
}

// L is accepted and CRE is not, so one warning is expected from a list of two options, and ok()
// must still hold.
TEST(OldStyleOptions, AnUnknownOptionIsAWarningOnly) {
    vasm::Assembly a = vasm::assemble_text(" OPT L,CRE\n NOP\n", "src.s");
    EXPECT_TRUE(a.ok());
    ASSERT_EQ(a.warnings.size(), 1u);
    EXPECT_EQ(vasm::format_warning(a.warnings[0]), "src.s:1: warning: option CRE is not known and is ignored");
}

// The listing: the title first, each file named where its lines begin, expansions marked '+',
// nothing while OPT NOL is in force, a form feed for PAGE.
using Listing = asm_test::TempDir;

TEST_F(Listing, NamesTheFileOfEachLineAndShowsExpansions) {
    std::string sub = write("sub.s", " FCB 2\n");
    std::string main = write("main.s",
                             " TTL Demo\n"
                             " ORG $2000\n"
                             "m MACRO\n"
                             " FCB \\1\n"
                             " ENDM\n"
                             " m 1\n"
                             " INCLUDE sub.s\n"
                             " OPT NOL\n"
                             "hidden FCB 3\n"
                             " OPT L\n"
                             " PAGE\n"
                             " FCB 4\n");
    vasm::Assembly a = vasm::assemble_file(main);
    ASSERT_TRUE(a.ok()) << vasm::format_error(a.errors[0]);
    // Runs of blanks as one, so that the check holds whatever the columns' widths.
    std::string l;
    // A blank is dropped when the last character kept was a blank. Newlines stay, so an indented
    // line still begins with one blank, which the expected strings include.
    for (char c : a.listing)
        if (c != ' ' || l.empty() || l.back() != ' ') l += c;
    EXPECT_EQ(l.rfind("Demo\n\n " + main + "\n", 0), 0u) << l;
    // The expanded line has '+' in place of a line number. The main file is named again after the
    // included one ends, and the next line shown is 10, because 8 and 9 fall under OPT NOL.
    EXPECT_NE(l.find("\n 6 m 1\n + 2000 01 FCB 1\n 7 INCLUDE sub.s\n " + sub + "\n 1 2001 02 FCB 2\n " + main +
                     "\n 10 OPT L\n"),
              std::string::npos)
        << l;
    EXPECT_EQ(l.find("hidden FCB"), std::string::npos) << l;
    // The address is $2003, not $2002: the hidden FCB is left out of the listing but still takes
    // its byte. The title is repeated after the form feed.
    EXPECT_NE(l.find("\fDemo\n 12 2003 04 "), std::string::npos) << l;
}

}  // namespace

// The debug-info file: every byte traced to its line through INCLUDE and macros, the symbols, the
// file written by vorn-asm and read back, and what the reader refuses.
#include "asm_fixture.h"

#include <sys/wait.h>

#include <cstdlib>

namespace {

// Each test assembles the same two-file program in a temporary directory and then queries the
// debug info from it, or from the JSON file the tool writes for the same source. The code starts
// at $2000 and its last byte is at $200A, and the tests use those addresses and the source line
// numbers as literals, so changing either source text shifts what they expect.
class DebugInfo : public asm_test::TempDir {
protected:
    // main.s includes lib.s, which defines a macro that main.s calls.
    vasm::Assembly assemble_program() {
        // The numbers in the trailing comments are the line numbers the tests assert. The doubled
        // backslash reaches the file as \1, which stands for the first macro argument.
        write("lib.s",
              "PUTC    MACRO\n"          // 1
              "        LDA     #\\1\n"   // 2
              "        STA     $E005\n"  // 3
              "        ENDM\n"           // 4
              "libfn   RTS\n");          // 5
        // PUTC is called with 'A, so its body's first line becomes LDA #'A. The label @loop is
        // local and follows the libfn of the included file, which decides its full name below.
        write("main.s",
              "PORT    EQU     $E005\n"   // 1
              "        ORG     $2000\n"   // 2
              "start   NOP\n"             // 3
              "        INCLUDE lib.s\n"   // 4
              "* a comment\n"             // 5
              "        PUTC    'A\n"      // 6
              "@loop   BRA     @loop\n"   // 7
              "text    FCC     /hi/\n"    // 8
              "        END     start\n");  // 9
        vasm::Assembly a = vasm::assemble_file(path("main.s"));
        // ADD_FAILURE records the error without stopping, so the assembly is still returned and
        // the calling test goes on with it.
        for (const vasm::Error& e : a.errors) ADD_FAILURE() << vasm::format_error(e);
        return a;
    }
};

TEST_F(DebugInfo, EveryByteKnowsItsLineThroughIncludesAndMacros) {
    vasm::Assembly a = assemble_program();
    const vasm::DebugInfo& d = a.debug;
    ASSERT_EQ(d.files.size(), 2u);
    EXPECT_EQ(d.path_of(0), path("main.s"));
    EXPECT_EQ(d.path_of(1), path("lib.s"));
    EXPECT_EQ(d.entry, 0x2000);

    // One probed address and what the lookup should give for it. An empty macro name goes with
    // macro_file -1 and macro_line 0.
    struct Row {
        uint16_t address;
        int file, line;
        bool code;
        const char* macro;
        int macro_file, macro_line;
        uint16_t starts;  // first byte of the line that covers `address`
    };
    // The addresses follow from the instruction sizes: NOP and RTS take one byte each, LDA
    // immediate $2002-$2003, STA extended $2004-$2006, BRA $2007-$2008 and the two FCC characters
    // $2009-$200A. Several probes hit a later byte of a line, so a lookup that matched only start
    // addresses would fail.
    const Row rows[] = {
        {0x2000, 0, 3, true, "", -1, 0, 0x2000},       // NOP
        {0x2001, 1, 5, true, "", -1, 0, 0x2001},       // RTS in the included file
        {0x2002, 0, 6, true, "PUTC", 1, 2, 0x2002},    // LDA #'A from the macro's body
        {0x2003, 0, 6, true, "PUTC", 1, 2, 0x2002},
        {0x2006, 0, 6, true, "PUTC", 1, 3, 0x2004},    // last byte of STA $E005
        {0x2007, 0, 7, true, "", -1, 0, 0x2007},       // BRA
        {0x200A, 0, 8, false, "", -1, 0, 0x2009},      // FCC data
    };
    for (const Row& r : rows) {
        const vasm::SourceLine* l = d.line_at(r.address);
        ASSERT_NE(l, nullptr) << std::hex << r.address;
        EXPECT_EQ(l->file, r.file) << std::hex << r.address;
        EXPECT_EQ(l->line, r.line) << std::hex << r.address;
        EXPECT_EQ(l->code, r.code) << std::hex << r.address;
        EXPECT_EQ(l->macro, r.macro) << std::hex << r.address;
        EXPECT_EQ(l->macro_file, r.macro_file) << std::hex << r.address;
        EXPECT_EQ(l->macro_line, r.macro_line) << std::hex << r.address;
        EXPECT_EQ(l->address, r.starts) << std::hex << r.address;
    }
    // These are the addresses just below the ORG and just past the last FCC byte; neither belongs
    // to a line.
    EXPECT_EQ(d.line_at(0x1FFF), nullptr);
    EXPECT_EQ(d.line_at(0x200B), nullptr);

    // A breakpoint on the call gets each instruction of the expansion; on the body line, that one.
    EXPECT_EQ(d.addresses_of(0, 6), (std::vector<uint16_t>{0x2002, 0x2004}));
    EXPECT_EQ(d.addresses_of(1, 3), (std::vector<uint16_t>{0x2004}));
    EXPECT_TRUE(d.addresses_of(0, 8).empty());  // data is no place to stop
    EXPECT_EQ(d.next_code_line(0, 4), 6);         // INCLUDE and a comment: on to the macro call
    EXPECT_EQ(d.next_code_line(0, 8), 0);

    const vasm::DebugSymbol* start = d.symbol("start");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->value, 0x2000);
    // The label flag tells an address in the program from an EQU constant such as PORT below.
    EXPECT_TRUE(start->label);
    EXPECT_EQ(start->file, 0);
    EXPECT_EQ(start->line, 3);
    const vasm::DebugSymbol* port = d.symbol("PORT");
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->label);
    EXPECT_EQ(port->value, 0xE005);
    const vasm::DebugSymbol* libfn = d.symbol("libfn");
    ASSERT_NE(libfn, nullptr);
    EXPECT_EQ(libfn->file, 1);
    EXPECT_EQ(libfn->line, 5);
    // A local label is stored under the last ordinary label before it. That is libfn from lib.s,
    // not start, because the INCLUDE stands between start and @loop.
    const vasm::DebugSymbol* loop = d.symbol("libfn:@loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->value, 0x2007);
}

// The lookup has to recognise the file rather than compare strings: one spelling goes through
// "sub/..", another through a symbolic link back to the same directory. A file that took no part
// in the assembly gives -1.
TEST_F(DebugInfo, FindsAFileByAnySpellingOfItsPath) {
    vasm::Assembly a = assemble_program();
    EXPECT_EQ(a.debug.file_index(path("lib.s")), 1);
    EXPECT_EQ(a.debug.file_index((dir / "sub" / ".." / "main.s").string()), 0);
    std::filesystem::create_directory_symlink(dir, dir / "link");
    EXPECT_EQ(a.debug.file_index((dir / "link" / "lib.s").string()), 1);
    EXPECT_EQ(a.debug.file_index(path("other.s")), -1);
}

TEST_F(DebugInfo, VornAsmWritesTheFileAndTheReaderGetsTheSameBack) {
    vasm::Assembly a = assemble_program();
    // The tool gets the same main.s path as the in-process assembly, so the two file lists can be
    // compared directly further down.
    std::string command = std::string(VORN_ASM_TOOL) + " " + path("main.s") + " -o " + path("p.bin") +
                          " --debug-info " + path("p.debug.json");
    ASSERT_EQ(std::system(command.c_str()), 0);
    vasm::DebugInfo got;
    std::string error;
    ASSERT_TRUE(vasm::load_debug_info(path("p.debug.json"), got, error)) << error;
    // Written again, what was read is the same text: nothing lost on the way.
    EXPECT_EQ(vasm::write_debug_info(got), read("p.debug.json"));
    EXPECT_EQ(got.files, a.debug.files);
    ASSERT_EQ(got.lines.size(), a.debug.lines.size());
    // $2003 is the second byte of the macro's LDA, so this checks that both the line's size and
    // its macro origin survive the file.
    ASSERT_NE(got.line_at(0x2003), nullptr);
    EXPECT_EQ(got.line_at(0x2003)->macro, "PUTC");
    ASSERT_EQ(got.symbols.size(), a.debug.symbols.size());
    EXPECT_EQ(got.entry, 0x2000);

    // A source with errors writes no debug info either.
    write("bad.s", " ORG $2000\n LDA nowhere\n");
    // The error message is expected here, so it is kept out of the test output.
    command = std::string(VORN_ASM_TOOL) + " " + path("bad.s") + " -o " + path("bad.bin") + " --debug-info " +
              path("bad.debug.json") + " 2>/dev/null";
    // std::system returns a wait status, not the exit code, so WEXITSTATUS has to extract the 1.
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    EXPECT_FALSE(std::filesystem::exists(path("bad.debug.json")));
}

// A complete input text for the reader, paired with the reason it should be refused.
struct Refused {
    std::string text;
    const char* message;  // a part of the one-line reason
};

// One DebugInfo is reused for all cases, already holding "kept.s". After each refusal the file
// list must be unchanged, so a reader that filled its output before finishing its checks would be
// caught.
TEST_F(DebugInfo, TheReaderRefusesWhatItCannotTrustAndKeepsWhatItHad) {
    // The object is left open after a comma, so each case appends its remaining members and the
    // closing brace. With a single file listed, 0 is the only valid file index.
    const std::string head = R"({"format":"vorn-debug-info","version":1,"files":["a.s"],)";
    // Entries are numbered from 1 in the messages. The size limit depends on the address: at 65535
    // there is room for 65536 - 65535 = 1 byte, so size 2 is outside 1..1.
    const Refused cases[] = {
        {"", "no JSON object"},
        {"[1,2]", "no JSON object"},
        {R"({"format":"other","version":1})", "\"format\" is not"},
        {R"({"format":"vorn-debug-info","version":2,"files":[],"lines":[],"symbols":[]})", "version 2 is newer"},
        {R"({"format":"vorn-debug-info","files":[],"lines":[],"symbols":[]})", "\"version\" is missing"},
        {head + R"("symbols":[]})", "\"lines\" is missing"},
        {head + R"("lines":[{"address":65536,"size":1,"file":0,"line":1}],"symbols":[]})",
         "line entry 1: \"address\" 65536 is outside"},
        {head + R"("lines":[{"address":65535,"size":2,"file":0,"line":1}],"symbols":[]})",
         "line entry 1: \"size\" 2 is outside 1..1"},
        {head + R"("lines":[{"address":0,"size":1,"file":1,"line":1}],"symbols":[]})",
         "line entry 1: \"file\" 1 is outside 0..0"},
        {head + R"("lines":[],"symbols":[{"value":1}]})", "symbol entry 1: \"name\" is missing"},
    };
    vasm::DebugInfo info;
    info.files = {"kept.s"};
    for (const Refused& c : cases) {
        std::string error;
        EXPECT_FALSE(vasm::read_debug_info(c.text, info, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\n got: " << error;
        EXPECT_EQ(info.files, std::vector<std::string>{"kept.s"});
    }
    std::string error;
    EXPECT_FALSE(vasm::load_debug_info(path("none.json"), info, error));
    EXPECT_EQ(error, path("none.json") + ": cannot open");
}

// Unknown members appear at three levels: "new" in the top object, "bank" in a line and "scope" in
// a symbol. The entry address and the symbol's file are left out, and both must then read as -1.
TEST_F(DebugInfo, FieldsAddedLaterInTheSameVersionArePassedOver) {
    const char* text = R"({"format":"vorn-debug-info","version":1,"files":["a.s"],"new":{"x":1},
        "lines":[{"address":4096,"size":2,"file":0,"line":7,"code":true,"bank":3}],
        "symbols":[{"name":"go","value":4096,"scope":"x"}]})";
    vasm::DebugInfo info;
    std::string error;
    ASSERT_TRUE(vasm::read_debug_info(text, info, error)) << error;
    // Address 4096 is $1000 and the size is 2, so $1001 is the last byte this line covers.
    ASSERT_NE(info.line_at(0x1001), nullptr);
    EXPECT_EQ(info.line_at(0x1001)->line, 7);
    EXPECT_EQ(info.entry, -1);
    ASSERT_NE(info.symbol("go"), nullptr);
    EXPECT_EQ(info.symbol("go")->file, -1);
}

}  // namespace

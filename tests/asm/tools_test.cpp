// vorn-asm and vorn-dis as a user runs them, and the example in the assembler's manual page.
#include "asm_fixture.h"

#include "asm/debug_info.h"

#include <sys/wait.h>

#include <cstdlib>

namespace {

using asm_test::hex_bytes;

// The tests start the tools through the shell and judge them by exit status, printed text and the
// files left in the temporary directory. Each run() replaces `output`, so a test must check or
// save it before the next run.
class Tools : public asm_test::TempDir {
protected:
    // Runs a command line with stdout and stderr captured into `output`; returns the exit status.
    int run(const std::string& command) {
        std::string out = path("output.txt");
        // The redirection lands at the end of the command, so in a pipeline it catches only the
        // last program's output, and the status is that program's too. `>` must come before
        // `2>&1`, or stderr would not follow stdout into the file.
        int status = std::system((command + " >" + out + " 2>&1").c_str());
        output = read("output.txt");
        // std::system returns a wait status, not the exit code. A tool killed by a signal gives
        // -1, which matches none of the expected 0, 1 or 2.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output;
};

const std::string assembler = VORN_ASM_TOOL;
const std::string disassembler = VORN_DIS_TOOL;

TEST_F(Tools, RawOutputCoversTheAssembledRange) {
    // LDA #1 fills $1000-$1001 and RTS sits at $1004, so the raw file has five bytes with the gap
    // at $1002-$1003 written as zeros.
    write("p.s", " ORG $1000\n LDA #1\n ORG $1004\n RTS\n");
    ASSERT_EQ(run(assembler + " " + path("p.s") + " -o " + path("p.bin")), 0) << output;
    // The length is given because the bytes include zeros; without it the string would end at the
    // first one.
    EXPECT_EQ(read("p.bin"), std::string("\x86\x01\x00\x00\x39", 5));
    // Both ends of the range are included: $0FFF to $1005 is seven bytes, one zero of padding on
    // each side. The single quotes keep the shell from expanding $1 in $1005.
    ASSERT_EQ(run(assembler + " " + path("p.s") + " -o " + path("q.bin") + " --from 0x0FFF --to '$1005'"), 0) << output;
    EXPECT_EQ(read("q.bin"), std::string("\x00\x86\x01\x00\x00\x39\x00", 7));
}

TEST_F(Tools, RefusesARangeThatWouldDropBytes) {
    write("p.s", " ORG $1000\n LDA #1\n");
    // The range holds the operand at $1001 but not the opcode at $1000, so the tool must fail and
    // create no file.
    EXPECT_EQ(run(assembler + " " + path("p.s") + " -o " + path("p.bin") + " --from 0x1001 --to 0x1001"), 1);
    EXPECT_NE(output.find("bytes at $1000 lie outside the output range $1001-$1001"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(path("p.bin")));
    // An image starts at $C000, so a byte at $0100 has no place in it.
    write("low.s", " ORG $100\n NOP\n");
    EXPECT_EQ(run(assembler + " " + path("low.s") + " -o " + path("vorn.bin") + " -f image"), 1);
    EXPECT_FALSE(std::filesystem::exists(path("vorn.bin")));
}

TEST_F(Tools, ImageSrecAndListing) {
    write("g.s", " ORG $CD00\ncold JMP cold\n ORG $FFFE\n FDB cold\n");
    ASSERT_EQ(run(assembler + " " + path("g.s") + " -o " + path("vorn.bin") + " -f image -l " + path("g.lst")), 0) << output;
    std::string image = read("vorn.bin");
    // The image is an 8-byte header and then the 16384 bytes of $C000-$FFFF, so an address lies at
    // offset 8 + (address - $C000). $CD00 is at 8 + $0D00, and the vector at $FFFE at 8 + 16382 =
    // 16390.
    ASSERT_EQ(image.size(), 16392u);
    EXPECT_EQ(image.substr(8 + 0x0D00, 3), std::string("\x7E\xCD\x00", 3));
    EXPECT_EQ(image.substr(16390), std::string("\xCD\x00", 2));
    EXPECT_NE(read("g.lst").find("CD00  7E CD 00"), std::string::npos);
    ASSERT_EQ(run(assembler + " " + path("g.s") + " -o " + path("g.s19") + " -f srec"), 0) << output;
    // In this S1 record the count 06 covers two address bytes, three data bytes and the checksum;
    // the checksum comes after the text searched for.
    EXPECT_NE(read("g.s19").find("S106CD007ECD00"), std::string::npos) << read("g.s19");
}

TEST_F(Tools, ErrorsGoToStderrAndNoFileIsWritten) {
    // Two bad lines, and both must be reported in one run: the first error does not end the
    // assembly.
    std::string src = write("bad.s", " NOP\n STA #1\n LDA nowhere\n");
    // An output file from before must survive a failed run with its contents unchanged.
    write("old.bin", "previous");
    EXPECT_EQ(run(assembler + " " + src + " -o " + path("old.bin")), 1);
    EXPECT_NE(output.find(src + ":2: immediate mode not allowed for STA"), std::string::npos) << output;
    EXPECT_NE(output.find(src + ":3: undefined symbol nowhere"), std::string::npos) << output;
    EXPECT_EQ(read("old.bin"), "previous");
}

TEST_F(Tools, WarningsArePrintedAndTheFileIsStillWritten) {
    std::string src = write("w.s", " OPT CRE\n NOP\n");
    ASSERT_EQ(run(assembler + " " + src + " -o " + path("w.bin")), 0) << output;
    EXPECT_EQ(output, src + ":1: warning: option CRE is not known and is ignored\n");
    EXPECT_EQ(read("w.bin"), "\x12");
}

TEST_F(Tools, BadCommandLinesSayWhy) {
    // Status 2 means that the command line itself was refused, 1 that it was understood but the
    // work failed, as with a file that can't be opened.
    EXPECT_EQ(run(assembler), 2);
    EXPECT_NE(output.find("usage: vorn-asm"), std::string::npos);
    EXPECT_EQ(run(assembler + " x.s -o y -f hex"), 2);
    EXPECT_NE(output.find("unknown format hex"), std::string::npos);
    EXPECT_EQ(run(assembler + " " + path("none.s") + " -o " + path("y")), 1);
    EXPECT_NE(output.find("cannot open source file"), std::string::npos);
    EXPECT_EQ(run(disassembler + " " + path("none.bin")), 1);
    EXPECT_EQ(run(disassembler + " x --base zz"), 2);
}

TEST_F(Tools, UnwritableOutputIsReported) {
    write("p.s", " NOP\n");
    EXPECT_EQ(run(assembler + " " + path("p.s") + " -o " + path("no/such/dir/p.bin")), 1);
    EXPECT_NE(output.find("cannot write"), std::string::npos) << output;
}

TEST_F(Tools, DisassemblerListsAFile) {
    // The last two bytes are the odd cases: $01 has no instruction, and $B6 needs a two-byte
    // address that the file no longer has. The branch offset $FE is -2 from $C008, which gives
    // $C006.
    write("d.bin", std::string("\x86\x41\x10\x8E\x12\x34\x20\xFE\x01\xB6", 10));
    ASSERT_EQ(run(disassembler + " " + path("d.bin") + " --base 0xC000 --listing"), 0) << output;
    EXPECT_EQ(output,
              "C000  86 41           LDA #$41\n"
              "C002  10 8E 12 34     LDY #$1234\n"
              "C006  20 FE           BRA $C006\n"
              "C008  01              FCB $01  ; undefined opcode, runs as SWI\n"
              "C009  B6              FCB $B6  ; LDA cut off\n");
}

TEST_F(Tools, DisassemblerReadsAnImage) {
    write("g.s", " ORG $C000\n LDB #7\n");
    ASSERT_EQ(run(assembler + " " + path("g.s") + " -o " + path("vorn.bin") + " -f image"), 0) << output;
    // The first line must be $C000, so --image skips the header and sets the base itself. The
    // status checked here is that of head.
    ASSERT_EQ(run(disassembler + " --listing --image " + path("vorn.bin") + " | head -1"), 0) << output;
    EXPECT_EQ(output, "C000  C6 07           LDB #$07\n");
}

TEST_F(Tools, DisassemblerListsARange) {
    write("d.bin", std::string("\x12\x12\x86\x41\x39\x12", 6));
    // --from and --to are addresses, not file offsets: with the base at $0100, $0102-$0104 picks
    // the third to fifth bytes.
    ASSERT_EQ(run(disassembler + " " + path("d.bin") + " --base 0x100 --from 0x102 --to 0x104 --listing"), 0) << output;
    EXPECT_EQ(output,
              "0102  86 41           LDA #$41\n"
              "0104  39              RTS\n");
}

// What a user does with a system image: part of it back to source, edited names, assembled again.
TEST_F(Tools, DisassembledSourceAssemblesAgain) {
    std::string image = std::string(VORN_BUILD_DIR) + "/demo/vorn.bin";
    ASSERT_EQ(run(disassembler + " " + image + " --image --from 0xCD00 --to 0xCD7F"), 0) << output;
    // The captured text is used as source as it stands, so a message on stderr would end up in it
    // as well.
    write("re.asm", output);
    // The banner the print routine (outside the range) takes from behind its call, and the code
    // after it.
    size_t banner = output.find("        FCC     /vorn demo monitor - type HELP for the commands/\n        FCB     $00\n");
    ASSERT_NE(banner, std::string::npos) << output;
    // `banner` is the start of a line, so searching back from banner - 2 skips the newline just
    // before it and finds the start of the previous line. Sixteen characters are the eight-column
    // indent and the padded mnemonic.
    EXPECT_EQ(output.substr(output.rfind('\n', banner - 2) + 1, 16), "        JSR     ") << output;
    EXPECT_EQ(output.substr(output.find("$00\n", banner) + 4, 16), "        BRA     ") << output;
    ASSERT_EQ(run(assembler + " " + path("re.asm") + " -o " + path("re.bin")), 0) << output;
    std::ifstream in(image, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string part = read("re.bin");
    // The end iterator is one past $CD7F, so 128 bytes are compared, taken from behind the 8-byte
    // header.
    EXPECT_EQ(hex_bytes({part.begin(), part.end()}), hex_bytes({whole.begin() + 8 + 0xD00, whole.begin() + 8 + 0xD80}));
    // The whole image, with the names of the monitor's listing.
    std::string include = std::string(VORN_GUEST_INCLUDE);
    // This run is for the listing and the debug-info, which supply the names below; m.bin is not
    // looked at.
    ASSERT_EQ(run(assembler + " " + VORN_SOURCE_DIR + "/guest/monitor.asm -I " + include + " -o " + path("m.bin") +
                  " -f image -l " + path("m.lst") + " --debug-info " + path("m.json")),
              0)
        << output;
    ASSERT_EQ(run(disassembler + " " + image + " --image --symbols " + path("m.lst")), 0) << output;
    write("all.asm", output);
    EXPECT_NE(read("all.asm").find("COLD    LDS     #STACKTOP\n"), std::string::npos) << read("all.asm");
    // The command table the code points at, as the addresses it holds.
    EXPECT_NE(read("all.asm").find("CMDTAB  FDB     SHELP,CMDHELP,DHELP,SDATE\n"), std::string::npos) << read("all.asm");
    ASSERT_EQ(run(assembler + " " + path("all.asm") + " -f image -o " + path("again.bin")), 0) << output;
    // Compared with == so that a mismatch does not print two whole binary images.
    EXPECT_TRUE(read("again.bin") == whole);
    // With the debug-info every instruction of the monitor is code and nothing else is.
    ASSERT_EQ(run(disassembler + " " + image + " --image --symbols " + path("m.json")), 0) << output;
    write("all.asm", output);
    ASSERT_EQ(run(assembler + " " + path("all.asm") + " -f image -o " + path("again.bin") + " --debug-info " +
                  path("again.json")),
              0)
        << output;
    EXPECT_TRUE(read("again.bin") == whole);
    vasm::DebugInfo before, after;
    std::string error;
    ASSERT_TRUE(vasm::read_debug_info(read("m.json"), before, error)) << error;
    ASSERT_TRUE(vasm::read_debug_info(read("again.json"), after, error)) << error;
    // The counter is wider than 16 bits because a uint16_t would wrap to 0 after $FFFF and the
    // loop would not end.
    for (uint32_t a = 0xC000; a < 0x10000; ++a) {
        const vasm::SourceLine* was = before.line_at(uint16_t(a));
        const vasm::SourceLine* is = after.line_at(uint16_t(a));
        if (was && was->code) {
            // Comparing the start addresses also catches code that was split into instructions at
            // other boundaries, even though the bytes agree.
            ASSERT_TRUE(is && is->code && is->address == was->address) << std::hex << a;
        }
    }
}

TEST_F(Tools, DisassemblerMapsAreCheckedFirst) {
    write("d.bin", std::string("\x4F\x39", 2));
    // The first line is good and the second bad. The exact match on the output shows that no
    // disassembly is printed before the maps have been read.
    write("bad.hints", "$0000 code\n$0001 nonsense\n");
    EXPECT_EQ(run(disassembler + " " + path("d.bin") + " --hints " + path("bad.hints")), 1);
    EXPECT_EQ(output, "vorn-dis: " + path("bad.hints") +
                          ": line 2: want ADDR[-ADDR] and one of code, bytes, words, strings, vectors\n");
    EXPECT_EQ(run(disassembler + " " + path("d.bin") + " --symbols " + path("none.sym")), 1);
    EXPECT_EQ(output, "vorn-dis: cannot open " + path("none.sym") + "\n");
    write("d.sym", "0001 done\n");
    ASSERT_EQ(run(disassembler + " " + path("d.bin") + " --symbols " + path("d.sym") + " --base 0"), 0) << output;
    EXPECT_EQ(output, "* vorn-dis " + path("d.bin") + "\n\n        ORG     $0000\n        CLRA\ndone    RTS\n");
}

// Bytes the range leaves out are named; a range with none of the file is an error, not an ORG.
TEST_F(Tools, DisassemblerSaysWhatOfTheFileItLeavesOut) {
    write("d.bin", std::string("\x4F\x39\x12", 3));
    // The three bytes would lie at $FFFE, $FFFF and $10000; the last has no address and is dropped
    // with a message, but the run still succeeds.
    ASSERT_EQ(run(disassembler + " " + path("d.bin") + " --base 0xFFFE"), 0);
    EXPECT_NE(output.find("vorn-dis: " + path("d.bin") + " runs past $FFFF: its last byte is left out\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(run(disassembler + " " + path("d.bin") + " --from 0x10"), 1);
    EXPECT_EQ(output, "vorn-dis: no byte of " + path("d.bin") + " lies in $0010-$FFFF\n");
    write("empty.bin", "");
    EXPECT_EQ(run(disassembler + " " + path("empty.bin") + " --listing"), 1);
    EXPECT_EQ(output, "vorn-dis: no byte of " + path("empty.bin") + " lies in $0000-$FFFF\n");
}

// The manual's example program (docs/vorn-asm.md) and the bytes printed under it.
struct ManualExample {
    std::string program, dump;
};

ManualExample manual_example() {
    std::ifstream manual(std::string(VORN_SOURCE_DIR) + "/docs/vorn-asm.md");
    ManualExample example;
    std::string line;
    // Points at the string that the current fenced block is copied into, and is null outside the
    // blocks wanted.
    std::string* block = nullptr;
    while (std::getline(manual, line)) {
        // The empty() tests take just the first asm block and the first text block after it; later
        // ones leave `block` null and are skipped. If the manual can't be opened both strings stay
        // empty, which the test below reports.
        if (line == "```asm" && example.program.empty()) { block = &example.program; continue; }
        if (line == "```text" && example.dump.empty() && !example.program.empty()) {
            block = &example.dump;
            continue;
        }
        if (line == "```") { block = nullptr; continue; }
        if (block) *block += line + "\n";
    }
    return example;
}

TEST_F(Tools, ManualExampleAssemblesToTheBytesShown) {
    auto [program, dump] = manual_example();
    ASSERT_FALSE(program.empty()) << "no ```asm block in docs/vorn-asm.md";
    ASSERT_FALSE(dump.empty()) << "no ```text block after it";
    std::string line;
    write("hello.s", program);
    ASSERT_EQ(run(assembler + " " + path("hello.s") + " -o " + path("hello.bin")), 0) << output;
    std::string bytes = read("hello.bin");

    // The dump: "ADDR  HH HH ..." lines, addresses in hex, contiguous from the first.
    std::istringstream in(dump);
    std::string want;
    long first = -1, expected_address = -1;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, byte;
        fields >> address;
        // Each line of the dump must start with a hex address; stol throws on anything else, a
        // blank line included.
        long at = std::stol(address, nullptr, 16);
        if (first < 0) first = expected_address = at;
        // A line must start where the one before ended: after eight bytes at $1000 the next
        // address has to be $1008.
        EXPECT_EQ(at, expected_address) << line;
        while (fields >> byte) {
            want += char(std::stoi(byte, nullptr, 16));
            ++expected_address;
        }
    }
    EXPECT_EQ(hex_bytes({bytes.begin(), bytes.end()}), hex_bytes({want.begin(), want.end()}));
    // The raw file does not carry its load address, so the program is assembled once more in the
    // test to compare its start with the dump's.
    vasm::Assembly a = vasm::assemble_text(program);
    EXPECT_EQ(a.first_set(), first);
}

// What the manual says the example does: as the system image, it greets and leaves vorn.
TEST_F(Tools, ManualExampleGreetsAndLeavesTheEmulator) {
    write("hello.s", manual_example().program);
    // Needed before assembling, since the assembler does not create missing directories for its
    // output.
    std::filesystem::create_directory(path("guest"));
    ASSERT_EQ(run(assembler + " " + path("hello.s") + " -o " + path("guest/vorn.bin") + " -f image"), 0)
        << output;
    // The time limit keeps a program that never leaves from hanging the test, and /dev/null gives
    // it no keyboard input to wait on.
    EXPECT_EQ(run(std::string(VORN_TOOL) + " --headless --max-seconds 5 --dir " + path("guest") +
                  " </dev/null"),
              0)
        << output;
    EXPECT_NE(output.find("\nHello from vorn\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Emulator Exiting Normally"), std::string::npos) << output;
}

}  // namespace

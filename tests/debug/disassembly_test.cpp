// Disassembly backwards from an address: the instructions shown before PC start where the
// program's instructions start, not inside one, in code whose operands look like opcodes.
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "debug/debugger.h"
#include "debug/disassembly.h"
#include "debug/trace.h"
#include "tests/services/service_fixture.h"

namespace {

struct Program {
    const char* name;
    std::vector<std::string> lines;  // one instruction each; the last is the target
};

// Assembles the lines at 0x1000 into guest memory, each under a label of its own (L0, L1, ...),
// so the test knows where each instruction starts; the labels are not the debugger's symbols.
std::vector<uint16_t> place(const std::vector<std::string>& lines) {
    std::string source = "        ORG $1000\n";
    for (size_t i = 0; i < lines.size(); ++i) source += "L" + std::to_string(i) + "  " + lines[i] + "\n";
    vasm::Assembly assembly = vasm::assemble_text(source);
    for (const vasm::Error& error : assembly.errors) ADD_FAILURE() << vasm::format_error(error);
    for (int a = assembly.first_set(); a >= 0 && a <= assembly.last_set(); ++a) emu_mem[a] = assembly.byte_at(a);
    std::vector<uint16_t> starts;
    for (size_t i = 0; i < lines.size(); ++i)
        starts.push_back(static_cast<uint16_t>(assembly.symbols.at("L" + std::to_string(i))));
    return starts;
}

std::string hex_list(const std::vector<uint16_t>& addresses) {
    std::string out;
    char buf[8];
    for (uint16_t a : addresses) {
        std::snprintf(buf, sizeof buf, " %04X", a);
        out += buf;
    }
    return out;
}

class BackwardsDisassembly : public ServiceTest, public testing::WithParamInterface<Program> {};

TEST_P(BackwardsDisassembly, FindsTheProgramsOwnInstructionStarts) {
    debug_symbols.clear();
    std::vector<uint16_t> starts = place(GetParam().lines);
    uint16_t target = starts.back();
    starts.pop_back();
    int count = static_cast<int>(starts.size());
    std::vector<uint16_t> found = instruction_starts_before(target, count, [](uint16_t) { return false; });
    EXPECT_EQ(hex_list(found), hex_list(starts));
}

// Zero bytes (NEG <$00, two bytes each) fill memory below 0x1000.
const Program programs[] = {
    {"immediate_operands_that_are_opcodes",
     {"LDX #$8E8E", "LDD #$1086", "CMPX #$3410", "LDA #$86", "LDU #$CE10", "ADDD #$C310", "NOP"}},
    {"page_prefixes_in_operands",
     {"LDY #$1010", "CMPD #$1183", "LDS #$10CE", "LBRA *+$1024", "STY $1010", "RTS"}},
    {"indexed_postbytes",
     {"LDA [$1234]", "LEAX $1234,Y", "STD -$10,S", "LDB [,X++]", "LEAU 5,PC", "PULS A,B,PC"}},
    // Sequences where the first decoding found to land on the last one starts inside one.
    {"transfers_and_indirection", {"LDY #$1030", "ADDD #$C310", "TFR X,Y", "LDA [$1234]", "MUL"}},
    {"stack_and_condition_codes", {"ABX", "ANDCC #$AF", "PULS A,B,PC", "STD ,X++", "LDU #$CE10"}},
    {"pc_relative_and_exchange", {"NOP", "LDX 10,PC", "ABX", "EXG A,B", "LDB <$20"}},
    {"a_loop_as_a_compiler_writes_it",
     {"LDX #$2000", "LDB #$10", "CLRA", "STA ,X+", "DECB", "BNE *-3", "LDD $3086", "STD $2010",
      "JSR $C000", "TST $E010", "BEQ *+4", "SWI"}},
};
INSTANTIATE_TEST_SUITE_P(Code, BackwardsDisassembly, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

// Where the bytes leave a doubt, what is known decides: an address the guest ran, or a symbol.
TEST_F(ServiceTest, KnownStartsDecideWhereTheBytesLeaveADoubt) {
    debug_symbols.clear();
    // 8E 8E 8E 12 is both LDX #$8E8E, NOP and (from one byte on) LDX #$8E12; both land on 0x1004.
    std::vector<uint16_t> starts = place({"FCB $8E,$8E,$8E,$12", "RTS"});
    uint16_t target = starts[1];
    auto ran_at = [](uint16_t at) { return at == 0x1001; };
    EXPECT_EQ(hex_list(instruction_starts_before(target, 1, ran_at)), " 1001");
    auto ran_at_other = [](uint16_t at) { return at == 0x1000; };
    EXPECT_EQ(hex_list(instruction_starts_before(target, 2, ran_at_other)), " 1000 1003");
    debug_symbols.add("THERE", 0x1001);
    EXPECT_EQ(hex_list(instruction_starts_before(target, 1, [](uint16_t) { return false; })), " 1001");
    debug_symbols.clear();
}

// Text before a routine decodes as instructions that run on into it; the routine's own loop back
// to its first instruction shows where that starts.
TEST_F(ServiceTest, ABranchInTheCodeThatFollowsMarksAStart) {
    debug_symbols.clear();
    std::vector<uint16_t> starts =
        place({"FCC \"drop changes\"", "FCB 0", "LDA $E004", "BITA #$01", "BEQ *-5", "LDA $E005", "RTS"});
    EXPECT_EQ(hex_list(instruction_starts_before(starts[3], 1, [](uint16_t) { return false; })),
              hex_list({starts[2]}));
}

// Text before a routine, where no decoding runs into it: the debugger's lines before PC show the
// bytes there as data, ending where the routine starts, instead of nothing.
TEST_F(ServiceTest, TheDebuggersDisassemblyShowsTheDataBeforeARoutine) {
    debug_reset();
    debug_symbols.clear();
    std::vector<uint16_t> starts =
        place({"FCC \"quit, drop changes\"", "FCB 0", "LDA $E004", "BITA #$01", "BEQ *-5", "RTS"});
    ASSERT_TRUE(instruction_starts_before(starts[2], 2, [](uint16_t) { return false; }).empty());
    std::vector<DisassemblyLine> lines = debug_disassembly(starts[2], 2, 1);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].address, starts[2] - 6);
    EXPECT_EQ(lines[1].text, "1010  65 73 00     FCB   $65,$73,$00");  // "es" and the end mark
    EXPECT_EQ(lines[2].address, starts[2]);
    EXPECT_EQ(lines[3].address, starts[3]);
    debug_reset();
}

// The debugger's own disassembly takes the history: after stepping through the program, the
// lines before PC are the instructions it ran.
TEST_F(ServiceTest, TheDebuggersDisassemblyStartsWhereTheGuestRan) {
    debug_reset();
    debug_symbols.clear();
    std::vector<uint16_t> starts = place({"LDX #$8E8E", "LDD #$1086", "CMPX #$3410", "LDA #$86", "NOP", "NOP"});
    cpu_regs.PC = 0x1000;
    debug_interactive = true;  // a stop waits for commands
    debug_break();
    debug_run_slice();
    ASSERT_TRUE(debug_stopped());
    debug_command("step 5");
    ASSERT_EQ(cpu_regs.PC, starts[5]);
    std::vector<DisassemblyLine> lines = debug_disassembly(cpu_regs.PC, 5, 1);
    ASSERT_EQ(lines.size(), 7u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[i].address, starts[i]) << i;
    EXPECT_TRUE(lines[5].is_pc);
    debug_reset();
}

}  // namespace

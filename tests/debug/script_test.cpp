// The debugger as a user drives it from a script: the vorn executable runs headless with
// --debug --debug-script --debug-log on debuggee.asm, assembled here with its listing (the
// symbols), and each case looks for the lines its script must leave in the log, in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "asm/assembler.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

// Drives the emulator as a child process and judges it by the files it leaves in a temporary
// directory. SetUp assembles the guest there with its listing; run() writes the script, starts the
// program through the shell, keeps the exit status and screen in status_ and screen_, and returns
// the log, which expect_in_order searches. Cases that differ in script and expected lines share
// one parameterised test; the tests after it look at bad commands, trace, profile and coverage
// files, and refused starts. A second run() in a test replaces the script, log, screen and status
// of the first.
class DebugScript : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-debug-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array, and root
        // can be taken from it only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        vasm::Options options;
        options.include_dirs.push_back(VORN_GUEST_INCLUDE);
        vasm::Assembly assembly = vasm::assemble_file(DEBUG_SOURCE_DIR "/debuggee.asm", options);
        // ADD_FAILURE is not fatal, so one run shows the whole list of assembly errors instead of
        // stopping at the first.
        for (const vasm::Error& error : assembly.errors) ADD_FAILURE() << vasm::format_error(error);
        std::vector<uint8_t> image = assembly.image();
        write_file(root / "vorn.bin", std::string(image.begin(), image.end()));
        write_file(root / "debuggee.lst", assembly.listing);
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the script after a first line that loads the symbols; returns the log.
    std::string run(const std::string& script, const std::string& options = "--debug") {
        // The symbols go in first because the scripts name addresses such as BUMP and COUNT. The
        // listing is found by its bare name because root is also passed as --dir.
        write_file(root / "script", "symbols debuggee.lst\n" + script);
        // Standard input is /dev/null, so the guest gets no keys, and --max-seconds bounds a run
        // whose script leaves it stuck. Standard error joins the screen file, so printing screen_
        // on a failure shows error lines too. The paths are not quoted for the shell: root must
        // stay free of spaces.
        std::string command = std::string(VORN_EXE) + " --headless --max-seconds 20 --dir " + root.string() + " " +
                              options + " --debug-script " + (root / "script").string() + " --debug-log " +
                              (root / "log").string() + " </dev/null >" + (root / "screen").string() + " 2>&1";
        int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. -1 stands for a shell ended by a
        // signal, which no expected status can equal.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        screen_ = read_file(root / "screen");
        return read_file(root / "log");
    }

    // Both the guest's directory and the place for test output: relative names in a script, such
    // as trace.txt, land here and go with TearDown.
    fs::path root;
    int status_ = -1;
    std::string screen_;
};

// Each of `lines` appears in `log`, in this order.
void expect_in_order(const std::string& log, const std::vector<std::string>& lines) {
    // The search resumes just past the last match: a 5-character text found at offset 10 moves
    // `at` to 15. A text listed twice must therefore occur twice, while other log lines may stand
    // between two matches.
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = log.find(line, at);
        // A fatal failure leaves this helper, not the test that called it, so the caller's later
        // checks still run.
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n--- log ---\n" << log;
        at = found + line.size();
    }
}

// The name becomes part of the gtest name, so it has to be unique and made of letters, digits or
// underscores. An entry of `log` may span several lines or end in the middle of one, but inside an
// entry the match is exact, newlines included.
struct ScriptCase {
    const char* name;
    const char* script;
    std::vector<std::string> log;
};

class DebugScripts : public DebugScript, public testing::WithParamInterface<ScriptCase> {};

// The script must let the guest finish: a stop still set at the last continue could keep it from
// printing its closing text and ending with status 0.
TEST_P(DebugScripts, LeaveTheirLinesInTheLog) {
    const ScriptCase& c = GetParam();
    std::string log = run(c.script);
    expect_in_order(log, c.log);
    EXPECT_EQ(status_, 0) << screen_;
    // The guest ran on to its end, its output whole: stopping it changed nothing.
    EXPECT_NE(screen_.find("HELLO K"), std::string::npos) << screen_;
}

// Numbers in commands are hex unless marked with #: "fill 3010 #20 EE" writes 20 bytes, 3010 to
// 3023, while "x 3010 20" shows 32, so the second row turns to 01 after four bytes. B counts down
// from 0A as COUNT goes up from 1, so at AFTER B==7 goes with COUNT==4. S shows the stack use:
// BF00 becomes BEFE after a JSR pushes two bytes, and BEF4 after SWI pushes twelve. History lines
// give the registers as the instruction left them.
INSTANTIATE_TEST_SUITE_P(Debugger, DebugScripts, testing::Values(
    ScriptCase{"BreakpointStopsBeforeTheInstructionWithTheRegisters",
               "break BUMP\ncontinue\nregs\ncontinue\nregs\ndelete all\ncontinue\n",
               {"Stopped at the first instruction\nPC=CD00 A=00 B=00 X=0000 Y=0000 U=0000 S=0000 DP=00 CC=.F.I....\n"
                "=> CD00  7E CD 06     JMP   $CD06\n",
                "> break BUMP\nBreakpoint 1 at CD35\n",
                "Breakpoint 1 at CD35\nPC=CD35 A=00 B=0A X=CD4F Y=0000 U=0000 S=BEFE DP=00 CC=.F.I....\n"
                "=> CD35  7C 20 00     INC   COUNT\n",
                "> continue\nBreakpoint 1 at CD35\nPC=CD35 A=00 B=09 X=CD4F",
                "> delete all\nDeleted 1\n"}},
    ScriptCase{"NextRunsACalledRoutineWhole",
               "break ROUND\ncontinue\nnext\nx COUNT 1\nnext\ndelete all\ncontinue\n",
               {"Breakpoint 1 at CD18",
                "> next\nNext: stepped over the call\nPC=CD1B A=00 B=0A", "=> CD1B  5A           DECB\n",
                "> x COUNT 1\n2000  01", "> next\nStepped\nPC=CD1C A=00 B=09"}},
    ScriptCase{"FinishStopsAtTheReturnThatLeavesTheRoutine",
               "break BUMP\ncontinue\ndelete 1\nfinish\ncontinue\n",
               {"Breakpoint 1 at CD35", "> finish\nFinished: returned to CD1B\nPC=CD1B A=00 B=0A X=CD4F Y=0000 U=0000 S=BF00"}},
    ScriptCase{"UntilRunsToAnAddress",
               "until BACK\nx COUNT 2\ncontinue\n",
               {"> until BACK\nReached CD1F\n", "> x COUNT 2\n2000  0A 01"}},
    ScriptCase{"WatchOnARamByteShowsTheInstructionAndBothValues",
               "watch COUNT w\ncontinue\ncontinue\ncontinue\ndelete all\ncontinue\n",
               {"> watch COUNT w\nWatchpoint 1: 2000 w\n",
                // Memory starts as 01 in every byte; CLR makes it 00, then BUMP counts.
                "Watchpoint 1: wrote 2000: 01 -> 00 by\n   CD0A  7F 20 00     CLR   COUNT\n"
                "PC=CD0D",
                "Watchpoint 1: wrote 2000: 00 -> 01 by\n   CD35  7C 20 00     INC   COUNT\nPC=CD38",
                "Watchpoint 1: wrote 2000: 01 -> 02 by\n   CD35  7C 20 00     INC   COUNT\n"}},
    ScriptCase{"WatchOnReadsSeesTheLoad",
               "watch COUNT r\ncontinue\ndelete all\ncontinue\n",
               {"Watchpoint 1: read 2000: 00 by\n   CD35  7C 20 00     INC   COUNT\n"}},
    ScriptCase{"WatchOnAPortShowsWhatWasWritten",
               "watch CONDAT w\ncontinue\ncontinue\ndelete all\ncontinue\n",
               {"Watchpoint 1: wrote E005: 48 by\n   CD3E  B7 E0 05     STA   CONDAT\n",
                "Watchpoint 1: wrote E005: 45 by\n"}},
    ScriptCase{"CatchPortStopsAfterTheAccess",
               "catch port WORDWIN\ncontinue\nregs\ndelete all\ncontinue\n",
               {"> catch port WORDWIN\nCatch 1: port E000\n",
                "Caught port E000 (1): wrote E000: 57 by\n   CD2E  B7 E0 00     STA   WORDWIN\n"}},
    ScriptCase{"CatchSwiStopsBeforeTheSwi",
               "catch swi\ncontinue\nstep\nx SWIMARK 1\nfinish\nx SWIMARK 1\ndelete all\ncontinue\n",
               {"Caught SWI at CD1E\nPC=CD1E", "=> CD1E  3F           SWI\n",
                "> step\nStepped\nPC=CD44 A=00 B=00 X=CD4F Y=0000 U=0000 S=BEF4 DP=00 CC=EF.I.Z..\n",
                "> x SWIMARK 1\n2001  00", "> finish\nFinished: returned to CD1F\n", "> x SWIMARK 1\n2001  01"}},
    ScriptCase{"ConditionalBreakpointStopsOnlyWhenItHolds",
               "break AFTER if B==#7 && [COUNT]==4\ncontinue\nregs\nx COUNT 1\ndelete all\n"
               "break AFTER if B==0 || X<CD50 && B<2\ncontinue\nregs\ndelete all\ncontinue\n",
               {"Breakpoint 1 at CD1B\nPC=CD1B A=00 B=07", "> x COUNT 1\n2000  04",
                "Breakpoint 2 at CD1B\nPC=CD1B A=00 B=01"}},
    ScriptCase{"HistoryListsTheLastInstructionsRun",
               "break AFTER\ncontinue\nhistory 4\ndelete all\ncontinue\n",
               {"> history 4\n"
                "CD18  BD CD 35     JSR   BUMP             A=00 B=0A X=CD4F Y=0000 U=0000 S=BEFE DP=00 CC=.F.I.... ~8\n"
                "CD35  7C 20 00     INC   COUNT            A=00 B=0A X=CD4F Y=0000 U=0000 S=BEFE DP=00 CC=.F.I.... ~7\n"
                "CD38  12           NOP                    A=00 B=0A X=CD4F Y=0000 U=0000 S=BEFE DP=00 CC=.F.I.... ~2\n"
                "CD39  39           RTS                    A=00 B=0A X=CD4F Y=0000 U=0000 S=BF00 DP=00 CC=.F.I.... ~5\n"}},
    ScriptCase{"SetPokeAndFillChangeTheGuest",
               "until BACK\nset A=#5\nset x = 1234\nregs\npoke 3000 3 4\nfill 3010 #20 EE\nx 3010 20\n"
               "set PC=BACK\ncontinue\n",
               {"> set A=#5\nPC=CD1F A=05", "> regs\nPC=CD1F A=05 B=00 X=1234", "> poke 3000 3 4\n3000  03 04",
                "> fill 3010 #20 EE\nFilled 20 bytes from 3010 with EE\n",
                "> x 3010 20\n3010  EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE  ................\n"
                "3020  EE EE EE EE 01 01 01 01 01 01 01 01 01 01 01 01  ................\n"}},
    ScriptCase{"CyclesCountsWhatRan",
               "break AFTER\ncontinue\ncycles\ndelete all\ncontinue\n",
               {"> cycles\nNext instruction: ~2\n"}}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST_F(DebugScript, BadCommandsSayWhatIsWrongInOneLineAndChangeNothing) {
    // Pairs of a command and its exact reply. Several sit just past a limit: A=100 is hex, 256,
    // one more than a byte holds; 1FF is 511; and 20 bytes from FFF0 would end at 1000F.
    const char* bad[][2] = {
        {"bogus", "Error: unknown command 'bogus' (help lists them)"},
        {"break ZZZ", "Error: 'ZZZ' is not an address (hex, #decimal) or a known symbol"},
        {"break CD00 if A=1", "Error: 'A=1' is not a comparison (==, !=, <, >, <=, >=)"},
        {"break CD00 if", "Error: 'if' needs a condition such as A==#10 or [2000]!=0"},
        {"break CD00 when A==1", "Error: usage: break ADDR [if EXPR]"},
        {"watch 3000-2000", "Error: the range 3000-2000 ends before it starts"},
        {"watch 2000 x", "Error: 'x' is not r, w or rw"},
        {"catch port 2000", "Error: 2000 is not a service port"},
        {"catch fire", "Error: usage: catch swi | catch port ADDR"},
        {"delete 99", "Error: no breakpoint, watch or catch numbered '99'"},
        {"set Q=1", "Error: 'Q' is not a register (A B D X Y U S PC DP CC)"},
        {"set A=100", "Error: '100' is not a value for A"},
        {"poke CONDAT 1", "Error: E005 is a service port, not memory; nothing written"},
        {"poke 2000 1FF", "Error: '1FF' is not a byte (00-FF, #0-#255)"},
        {"mem", "Error: usage: mem ADDR [LEN]"},
        {"step x", "Error: 'x' is not a count from 0 to 7FFFFFFF (hex, #decimal)"},
        {"load nowhere/file 2000", "Error: cannot open 'nowhere/file': No such file or directory"},
        // A device never ends: read, it would fill memory until the run is killed.
        {"load /dev/zero 2000", "Error: cannot open '/dev/zero': not a regular file"},
        {"symbols /dev/zero", "Error: cannot open '/dev/zero': not a regular file"},
        {"save nowhere/file 2000 10", "Error: cannot write 'nowhere/file': No such file or directory"},
        {"save f FFF0 20", "Error: the range passes FFFF"},
        {"trace nowhere/file", "Error: cannot write 'nowhere/file': No such file or directory"},
        {"symbols nowhere", "Error: cannot open 'nowhere': No such file or directory"},
        {"symbols vorn.bin", "Error: no symbols in 'vorn.bin' (a vorn-asm listing, or NAME VALUE lines)"},
    };
    std::string script;
    // A regs after each bad command puts the register line right behind the error, which shows
    // both that the error took one line and that the registers stayed as they were.
    for (const auto& b : bad) script += std::string(b[0]) + "\nregs\n";
    script += "info break\ncontinue\n";
    std::string log = run(script);
    // The state at the first instruction. It fits every entry because the script's one continue
    // comes after the whole table.
    const std::string regs = "PC=CD00 A=00 B=00 X=0000 Y=0000 U=0000 S=0000 DP=00 CC=.F.I....\n";
    for (const auto& b : bad) {
        SCOPED_TRACE(b[0]);
        // Command, error, the regs echo and the registers are joined into one string, so nothing
        // may come between them. Each search starts again at the top of the log, so the order of
        // the commands among themselves is not checked.
        expect_in_order(log, {"> " + std::string(b[0]) + "\n" + b[1] + "\n> regs\n" + regs});
    }
    // The table holds break, watch and catch commands with a fault in a later part, such as "break
    // CD00 if"; an empty list shows that none of them was half carried out.
    expect_in_order(log, {"> info break\nNo breakpoints, watches or catches\n"});
    EXPECT_NE(screen_.find("HELLO K"), std::string::npos);
}

TEST_F(DebugScript, NextOverACallThatReturnsPastItsInlineDataStopsWhereItReturns) {
    // SKIP returns past the byte after its call, so the address after the JSR never runs.
    vasm::Options options;
    options.include_dirs.push_back(VORN_GUEST_INCLUDE);
    // LDS takes four bytes and JSR three, so the data byte is at CD07 and the routine returns to
    // CD08. A temporary breakpoint at CD07 would be missed. The guest then sends WINDOWS to
    // WORDWIN, which ends the run, and spins on the BEQ.
    vasm::Assembly assembly = vasm::assemble_text(R"(
        INCLUDE "ports.inc"
        ORG     $CD00
        LDS     #$BF00
        JSR     SKIP
        FCB     $FF
        LDX     #WINDOWS
WORD    LDA     ,X+
        BEQ     *
        STA     WORDWIN
        BRA     WORD
SKIP    LDX     ,S
        LEAX    1,X
        STX     ,S
        RTS
WINDOWS FCC     "WINDOWS"
        FCB     0
)", "inline.asm", options);
    ASSERT_TRUE(assembly.ok());
    std::vector<uint8_t> image = assembly.image();
    // Replaces the image from SetUp but not debuggee.lst, which run() still loads. Its names
    // belong to the other program, so this script uses none of them.
    write_file(root / "vorn.bin", std::string(image.begin(), image.end()));
    // The step runs LDS and brings PC to the JSR; the first next runs the whole call, and the
    // second runs the three-byte LDX from CD08 to CD0B.
    std::string log = run("step\nnext\nnext\ncontinue\n");
    expect_in_order(log, {"> next\nNext: stepped over the call\nPC=CD08 ", "=> CD08  8E ", "> next\nStepped\nPC=CD0B"});
    EXPECT_EQ(status_, 0) << screen_;
}

TEST_F(DebugScript, TraceWritesTheGoldenLines) {
    // #18 is decimal; a plain 18 would mean 24 steps. The golden file is compared whole, so a
    // change to the guest's first 18 instructions or to the line format changes it too.
    std::string log = run("trace trace.txt\nstep #18\ntrace off\ncontinue\n");
    expect_in_order(log, {"> trace trace.txt\nTracing to trace.txt\n", "> trace off\nTrace to trace.txt ended\n"});
    std::string golden = read_file(DEBUG_SOURCE_DIR "/trace.golden");
    EXPECT_EQ(read_file(root / "trace.txt"), golden);
}

TEST_F(DebugScript, ProfileAndCoverageCountWhatRunsAfterContinue) {
    // --debug keeps the history, whose own fast slices must not leave the profile or coverage out.
    run("profile on\ncontinue\n", "--debug --profile " + (root / "profile.txt").string() + " --coverage " +
                                       (root / "coverage.info").string());
    std::string report = read_file(root / "profile.txt");
    // BUMP runs once per round while B goes from 0A to 0, hence ten. The space in front keeps a
    // count such as 110 from matching.
    EXPECT_NE(report.find(" 10  BUMP\n"), std::string::npos) << report;
    EXPECT_NE(read_file(root / "coverage.info.map").find("\nCD06"), std::string::npos);  // COLD ran
}

TEST_F(DebugScript, ATraceStartedAfterAStepFromABreakpointBeginsAtTheNextInstruction) {
    // Stopped at the breakpoint on AFTER (DECB), step runs the DECB: the trace that follows
    // starts with the BNE after it, with the registers the BNE left, whether the breakpoint
    // stays or goes.
    for (const char* keep : {"", "delete all\n"}) {
        SCOPED_TRACE(*keep ? "breakpoint deleted" : "breakpoint kept");
        // With the breakpoint kept, the guest comes round to AFTER again after the script's last
        // command, so neither status nor screen is checked here, just the start of the trace.
        run(std::string("break AFTER\ncontinue\nstep\ntrace step.txt\n") + keep + "continue\n");
        std::string trace = read_file(root / "step.txt");
        // DECB took B from 0A to 09, so a trace that began one instruction early would show CD1B
        // here.
        EXPECT_EQ(trace.substr(0, trace.find('\n')),
                  "CD1C  26 FA        BNE   ROUND            A=00 B=09 X=CD4F Y=0000 U=0000 S=BF00 DP=00 CC=.F.I.... ~3");
    }
}

TEST_F(DebugScript, GoingBackAndRunningAgainIsNotCountedTwice) {
    // Cuts out the summary from "Profile: " to the end of its line. Without one it returns the
    // whole log, so the failure message shows what was said instead.
    auto profile_line = [](const std::string& log) {
        size_t at = log.find("Profile: ");
        return at == std::string::npos ? log : log.substr(at, log.find('\n', at) - at);
    };
    std::string straight = profile_line(run("profile on\nstep #20\nprofile report\nquit\n"));
    // Both scripts end 20 instructions in, but this one executes 30: 20, then 10 back and 10
    // again. Equal summaries mean the repeated ten were counted once.
    std::string again = profile_line(run("profile on\nstep #20\nback #10\nstep #10\nprofile report\nquit\n"));
    // rfind with position 0 tests the beginning of the string. Without this check two logs lacking
    // a summary would be compared as they are.
    EXPECT_EQ(straight.rfind("Profile: ", 0), 0u) << straight;
    EXPECT_EQ(again, straight);
}

TEST_F(DebugScript, WithoutDebugTheScriptWaitsForTheFirstStop) {
    // Nothing stops the guest, so the script never runs and the guest runs as it would.
    std::string log = run("regs\n", "");
    // Empty also means that the symbols line run() puts in front was not carried out.
    EXPECT_EQ(log, "");
    EXPECT_EQ(status_, 0);
    EXPECT_NE(screen_.find("HELLO K"), std::string::npos);
}

TEST_F(DebugScript, BadSettingsAreRefusedBeforeTheGuestStarts) {
    // Files read at the start, and the profile and coverage written at the end: either is said
    // before the guest runs, so no run is spent on a result that cannot be kept.
    std::string missing = (root / "missing").string(), nowhere = (root / "no" / "such").string();
    // `missing` is an absent file in an existing directory, enough to make a read fail. An output
    // file could be created there, so the write cases use `nowhere`, whose parent directory does
    // not exist.
    const std::pair<std::string, std::string> bads[] = {
        {"--debug-script " + missing, "vorn: cannot open the debugger script '" + missing + "': No such file or directory\n"},
        {"--symbols " + missing, "vorn: --symbols: cannot open '" + missing + "': No such file or directory\n"},
        {"--profile " + nowhere, "vorn: cannot write '" + nowhere + "': No such file or directory\n"},
        {"--coverage " + nowhere, "vorn: cannot write '" + nowhere + "': No such file or directory\n"},
    };
    for (const auto& [option, message] : bads) {
        // Built here because run() passes a valid script and log of its own. There is no
        // --max-seconds: the refusal itself has to end the program. Standard error gets its own
        // file so that it can be compared whole.
        std::string command = std::string(VORN_EXE) + " --headless --dir " + root.string() + " " + option + " </dev/null 2>" +
                              (root / "err").string() + " >/dev/null";
        int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 3) << option;
        EXPECT_EQ(read_file(root / "err"), message);
    }
    std::string command;
    int status;
    command = std::string(VORN_EXE) + " --headless --speed fast </dev/null 2>" + (root / "err").string();
    status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(read_file(root / "err").find("vorn: --speed: needs MHz from 0 to 10000, not 'fast'"), std::string::npos);
}

}  // namespace

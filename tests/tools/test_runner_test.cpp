// `vorn test` as a user runs it: the shipped suite of the demo monitor passes, the same every run
// and however many files run at once; failing.vt fails in every way a case can, each with its
// line and why; bad files end with status 2 naming the line; TAP, JUnit, the profile and the
// coverage files come out in forms other tools take (genhtml renders the coverage).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an exception, so output that was never
// written shows up as a failed comparison. Binary mode keeps the bytes exactly as the runner wrote
// them.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One finished run. The status is the exit code: 0 when every case passed, 1 when a case failed, 2
// when nothing could be tested, and -1 when a signal ended the process, which matches none of the
// values the tests ask for.
struct Outcome {
    int status;
    std::string out, err;
};

// gtest builds a new fixture for each test, so every test gets its own scratch directory and tests
// running side by side cannot read each other's files.
class Runner : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vorn-runner-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The command goes through the shell unquoted, so a path with blanks in it would split into
    // several arguments. Each run overwrites out and err, and the Outcome keeps copies, so earlier
    // outcomes stay good for comparison.
    Outcome run(const std::string& arguments) {
        std::string command = std::string(VORN_EXE) + " test -I " VORN_GUEST_INCLUDE " " + arguments + " >" +
                              (dir / "out").string() + " 2>" + (dir / "err").string();
        int status = std::system(command.c_str());
        // std::system gives a wait status, not the exit code: on Linux an exit with 1 comes back
        // as 256, which WEXITSTATUS turns into 1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir / "out"), read_text(dir / "err")};
    }
    fs::path write(const std::string& name, const std::string& text) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a runner opens the file. An existing file of that name is replaced.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    fs::path dir;
};

const std::string suite = SOURCE_DIR "/examples/tests/monitor.vt";
const std::string failing = SOURCE_DIR "/tests/tools/failing.vt";

TEST_F(Runner, TheMonitorSuitePassesTheSameEveryRunAndInParallel) {
    Outcome first = run(suite);
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.out.find("FAIL"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("ok    " + suite + ":"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(" passed, 0 failed, 1 file\n"), std::string::npos) << first.out;
    // The second run must match byte for byte, cycle counts included.
    EXPECT_EQ(run(suite).out, first.out);

    // The failing file stands between two copies of the suite. With three jobs they may finish in
    // another order, so equal output shows that results are printed in the order of the arguments.
    Outcome one = run(suite + " " + failing + " " + suite);
    Outcome three = run("-j 3 " + suite + " " + failing + " " + suite);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(three.status, 1);
    EXPECT_EQ(three.out, one.out);
    // Cutting at the last "ok" drops the last passing case and the totals. The totals count the
    // other files too and so differ between the two runs; what stands before them must be the
    // same.
    EXPECT_EQ(one.out.substr(0, first.out.rfind("ok")), first.out.substr(0, first.out.rfind("ok")));
}

TEST_F(Runner, EveryFailureIsReportedWithItsLineAndWhy) {
    Outcome r = run(failing);
    EXPECT_EQ(r.status, 1) << r.err;
    // FILE stands for the path of failing.vt and is replaced below. Each entry is searched for on
    // its own, so a missing one is reported by itself, and the order of the entries is not
    // checked.
    const char* const lines[] = {
        "ok    FILE:10  call DOUBLE A=21  (7 cycles)",
        "FAIL  FILE:11  call DOUBLE A=80  (7 cycles)\n      FILE:11: A==01: A is 00",
        "FILE:16: call SPIN: time-out after 5001 cycles at 1002 (SPIN)",
        "FILE:20: call TRAP: SWI at 1004 (TRAP) after 0 cycles",
        "FILE:24: call BADOP: an undefined opcode at 1006 (BADOP) after 0 cycles",
        "FILE:29: the screen does not show \"goodbye\"\n      |\n",  // then the screen's rows,
        "hello\nFAIL  FILE:32",                                      // up to the last that holds text
        "FILE:35: the printer got \"x\"",
        "FILE:40: cycles<=#500: cycles is 1007",
        "FILE:45: [BUFFER+4]==AA: [BUFFER+4] is 01",
        "FILE:49: call ESCAPE: returned to 0101, not to the caller at CD00",
        "FILE:53: call QUIT: the guest ended the run (an exit request)",
        "1 passed, 10 failed, 1 file",
    };
    for (std::string line : lines) {
        // An entry may name the file twice, as the second one does, so this replaces until no FILE
        // is left. The path put in must not hold that word itself, or the loop would not end.
        for (size_t at; (at = line.find("FILE")) != std::string::npos;) line.replace(at, 4, failing);
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n--- output ---\n" << r.out;
    }
}

TEST_F(Runner, ABadFileEndsWithItsLineAndWhy) {
    struct Bad {
        bool loads;           // the file starts by loading failing.asm, and the lines count on from 2
        const char* text;
        const char* message;  // after "FILE:"
    };
    const Bad bads[] = {
        {false, "case x\nend\n", "1: load the program first (load FILE)"},
        {false, "load nowhere.asm\n", "1: cannot open 'nowhere.asm'"},
        {false, "frobnicate\n", "1: unknown command 'frobnicate' (load, symbols"},
        {false, "# only a comment\n", "1: nothing to test: the file loads no program"},
        {true, "case x\n  call DOUBLE\n", "2: no end for the block that starts here"},
        {true, "case x\n  call NOWHERE\nend\n", "3: 'NOWHERE' is not a value"},
        {true, "case x\n  expect Q==1\nend\n", "3: 'Q' is not a register"},
        {true, "case x\n  set A=100\nend\n", "3: '100' is more than FF"},
        {true, "case x\n  type \"abc\nend\n", "3: a string is not closed"},
        {true, "case x\n  expect A=1\nend\n", "3: 'A=1' is not a check"},
        {true, "table call DOUBLE\n  A | A\n  1 2 | 3\nend\n", "4: the row has 2 | 1 cells; the header has 1 | 1"},
        {true, "table call DOUBLE\nend\n", "3: the table has no header row"},
        {true, "case x\n  setup\nend\n", "3: 'setup' cannot stand inside a block"},
        {true, "call DOUBLE\n", "2: 'call' belongs in a setup, case or table"},
        {true, "", "1: no cases"},
        {true, "case x\n  expect row 25 \"x\"\nend\n", "3: '25' is not a count (decimal) from 1 to 24"},
    };
    // What is no test file at all is refused at once: a FIFO would hold the run for ever.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // None of these could be read, so the message has the file's name but no line number.
    for (const std::string& file : {(dir / "fifo").string(), dir.string(), (dir / "missing.vt").string()}) {
        Outcome r = run(file);
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_NE(r.out.find("BAD   " + file + ": cannot open: "), std::string::npos) << r.out;
    }
    for (const Bad& bad : bads) {
        std::string text = (bad.loads ? "load " SOURCE_DIR "/tests/tools/failing.asm\n" : "") + std::string(bad.text);
        // Every round writes the same name, so only the text differs from one bad file to the
        // next.
        fs::path file = write("bad.vt", text);
        Outcome r = run(file.string());
        EXPECT_EQ(r.status, 2) << text;
        std::string want = file.string() + ":" + bad.message;
        EXPECT_NE(r.out.find("BAD   " + want), std::string::npos) << r.out;
        // With TAP on standard output the line goes to standard error as well.
        Outcome tap = run("--tap " + file.string());
        EXPECT_EQ(tap.status, 2) << text;
        EXPECT_NE(tap.err.find("vorn test: " + want), std::string::npos) << "want: " << want << "\n--- stderr ---\n" << tap.err;
    }
}

TEST_F(Runner, AnImageWithItsDebugInfoIsCoveredAgainstItsSources) {
    // The demo image and its symbol files are expected in a directory beside the executable.
    fs::path demo = fs::path(VORN_EXE).parent_path() / "demo";
    fs::path coverage = dir / "image.info";
    for (const char* symbols : {"vorn.debug.json", "vorn.lst"}) {
        // The setup runs the guest to MAIN1 so that UPCASE is called in a machine that has come
        // up. The cells are character values: 'b' sets A to 62, and 'B' becomes the check A=='B',
        // which is A==42 in hex.
        fs::path file = write("image.vt", "load " + (demo / "vorn.bin").string() + "\nsymbols " + (demo / symbols).string() +
                                              "\nsetup\n  run until MAIN1\nend\ntable call UPCASE\n  A | A\n  'b' | 'B'\nend\n");
        Outcome r = run("--coverage " + coverage.string() + " " + file.string());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(fs::exists(coverage.string() + ".map")) << symbols;
        if (std::string(symbols) == "vorn.lst") {
            // A listing names addresses but has no source lines: the map only, and no empty file.
            EXPECT_FALSE(fs::exists(coverage)) << r.err;
            EXPECT_NE(r.err.find("so only " + coverage.string() + ".map was written"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(read_text(coverage).find("SF:" SOURCE_DIR "/guest/io.asm\n"), std::string::npos) << read_text(coverage);
        }
        // The debug info goes first and leaves a coverage file. Without this removal the listing's
        // round would find that file and fail its check that none was written.
        fs::remove(coverage);
    }
}

TEST_F(Runner, AReportThatCannotBeWrittenIsRefusedBeforeAnythingRuns) {
    for (const char* option : {"--junit", "--profile", "--coverage"}) {
        // The parent directory "no" does not exist, so the report cannot be created. The empty
        // standard output below shows that not even the first case was run.
        Outcome r = run(std::string(option) + " " + (dir / "no" / "such").string() + " " + suite);
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_EQ(r.err, "vorn test: cannot write '" + (dir / "no" / "such").string() + "': No such file or directory\n") << option;
    }
}

TEST_F(Runner, TapAndJunitCarryExpectedAndActual) {
    fs::path xml = dir / "results.xml";
    Outcome r = run("--tap --junit " + xml.string() + " " + failing);
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the version line.
    EXPECT_EQ(r.out.rfind("TAP version 13\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("ok 1 - " + failing + ": call DOUBLE A=21\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not ok 2 - " + failing + ": call DOUBLE A=80\n  ---\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  expected: |-\n    A==01\n  actual: |-\n    A=00\n"), std::string::npos) << r.out;
    // The plan comes after the results and counts them: 1 passed and 10 failed make 1..11. The
    // newline in front holds the match to the start of a line.
    EXPECT_NE(r.out.find("\n1..11\n"), std::string::npos) << r.out;

    std::string junit = read_text(xml);
    EXPECT_NE(junit.find("<testsuites tests=\"11\" failures=\"10\" errors=\"0\">"), std::string::npos) << junit;
    EXPECT_NE(junit.find("expected: A==01\nactual: A=00</failure>"), std::string::npos) << junit;
    // Python's parser exits with an error on XML that is not well formed. The path is passed as an
    // argument, so it needs no quoting inside the script; python3 has to be on the PATH.
    std::string check = "python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " + xml.string();
    EXPECT_EQ(std::system(check.c_str()), 0) << junit;
}

TEST_F(Runner, ProfileAndCoverageFilesForOtherTools) {
    fs::path profile = dir / "profile.txt", coverage = dir / "coverage.info";
    // The suite is given twice with two jobs, so the profile and the coverage have to be put
    // together from two files' results.
    Outcome r = run("-j 2 --profile " + profile.string() + " --coverage " + coverage.string() + " " + suite + " " + suite);
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    std::string report = read_text(profile);
    EXPECT_EQ(report.rfind("Profile: ", 0), 0u) << report;
    // The profile counts what the cases' cycles count (their own lines, not boot and setup).
    unsigned long long cases = 0;
    // Adds up the cycles printed after each case. In "  (7 cycles)" the number starts three
    // characters in, past two blanks and the bracket, and stoull stops at the blank behind it,
    // giving 7.
    for (size_t at = 0; (at = r.out.find("  (", at)) != std::string::npos; ++at) cases += std::stoull(r.out.substr(at + 3));
    EXPECT_EQ(report.rfind("Profile: " + std::to_string(cases) + " cycles, ", 0), 0u) << report << r.out;
    EXPECT_NE(report.find("GETHEX\n"), std::string::npos) << report;
    std::string folded = read_text(profile.string() + ".folded");
    // Folded lines list a call stack from the outermost routine in, so this asks for SKIPBL called
    // by GETHEX, which itself has a caller.
    EXPECT_NE(folded.find(";GETHEX;SKIPBL "), std::string::npos) << folded;

    std::string map = read_text(coverage.string() + ".map");
    EXPECT_EQ(map.rfind("vorn coverage map 1\n", 0), 0u) << map;
    // vorn-dis takes the map: the text PRINTI reads from after its call was read, never run, so
    // it comes out as text where following the flow alone decodes it as instructions.
    fs::path programs = fs::path(VORN_EXE).parent_path();
    std::string dis = (programs / "vorn-dis").string() + " --image " + (programs / "demo" / "vorn.bin").string() +
                      " --symbols " + (programs / "demo" / "vorn.lst").string() + " --coverage " + coverage.string() +
                      ".map >" + (dir / "dis.asm").string();
    // Fatal on failure, since the next check reads the file this command writes.
    ASSERT_EQ(std::system(dis.c_str()), 0);
    EXPECT_NE(read_text(dir / "dis.asm").find("JSR     PRINTI\n        FCC     / - HELP lists the commands/\n"),
              std::string::npos)
        << read_text(dir / "dis.asm");
    std::string lcov = read_text(coverage);
    EXPECT_NE(lcov.find("SF:" SOURCE_DIR "/guest/io.asm\n"), std::string::npos) << lcov;
    EXPECT_NE(lcov.find("end_of_record\n"), std::string::npos);
    // Routines are functions: those the cases call with their calls, one no case reaches with none.
    std::map<std::string, unsigned long> calls;  // FNDA:N,NAME
    // A routine may have a record in more than one place, so the counts are added by name. From
    // "FNDA:3,HEXVAL" stoul reads 3, stopping at the comma, and the name is what follows it.
    std::stringstream records(lcov);
    for (std::string line; std::getline(records, line);)
        if (line.rfind("FNDA:", 0) == 0) calls[line.substr(line.find(',') + 1)] += std::stoul(line.substr(5));
    EXPECT_GT(calls["HEXVAL"], 0u) << lcov;
    // Asked before the count is read: calls["PROBE"] would insert a zero for a name the file does
    // not list, and the next check would then pass for the wrong reason.
    ASSERT_TRUE(calls.count("PROBE")) << lcov;
    EXPECT_EQ(calls["PROBE"], 0u);
#ifdef GENHTML
    std::string html = (dir / "html").string();
    // Both output streams go to one file, so a failure can show what genhtml said.
    std::string command = std::string(GENHTML) + " -q -o " + html + " " + coverage.string() + " >" + (dir / "genhtml").string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_text(dir / "genhtml");
    EXPECT_TRUE(fs::exists(fs::path(html) / "index.html"));
#endif
}

}  // namespace

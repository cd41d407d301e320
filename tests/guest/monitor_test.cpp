// The demo monitor driven as a user would drive it: a script typed into `vorn --headless`,
// then the final screen and the files checked. Every session runs in its own temporary
// directory holding the built vorn.bin and a fresh copy of the demo disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/disk_layout.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

namespace {

// Tracks count from 0 and sectors from 1, so the last sector on the demo disk is track 34 sector
// 10. The tests rely on both edges: track 35 must be refused, and track 34 sector 10 must be
// writable.
constexpr int DEMO_TRACKS = 35;
constexpr int DEMO_SECTORS_PER_TRACK = 10;

// CapSwitch starts on and swaps the case of every letter typed, so the script goes in with its
// letters swapped: the guest receives it as written.
std::string typed(const std::string& script) {
    std::string out = script;
    for (char& c : out) {
        // ASCII letters differ from their other case by 0x20: 'a' is 0x61 and 'A' is 0x41. "ECHO
        // Hello" goes in as "echo hELLO", while digits, spaces and control bytes such as 0x1d pass
        // unchanged.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
    return out;
}

// Valid only for images with the demo disk's sectors per track. The result is a byte offset into
// the image, for use with substr and replace.
long sector_offset(int track, int sector) {
    return static_cast<long>(image_sector_offset(DEMO_SECTORS_PER_TRACK, track, sector));
}

class Session : public ::testing::Test {
protected:
    fs::path dir;
    // Stays -1 until run has finished, so a test that checks for 0 cannot pass without a completed
    // session.
    int status = -1;
    std::string screen;

    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // afterwards the string itself holds the directory's name.
        std::string pattern = (fs::temp_directory_path() / "vorn-guest-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Only these two files are copied. The startup.txt of the demo directory stays behind, so
        // a session runs no startup commands unless its test writes that file.
        fs::copy_file(fs::path(DEMO_DIR) / "vorn.bin", dir / "vorn.bin");
        fs::copy_file(fs::path(DEMO_DIR) / "demo.dsk", dir / "demo.dsk");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reads the built image, not the session's copy, and so gives the contents from before any
    // guest or tool write.
    std::string original_disk() const { return read_file(fs::path(DEMO_DIR) / "demo.dsk"); }
    std::string disk() const { return read_file(dir / "demo.dsk"); }
    std::string printer() const { return read_file(dir / "printer.txt"); }

    // Types the script (lines end in LF, which the console hands over as CR) and runs vorn
    // until the guest leaves or waits for more input.
    void run(const std::string& script) {
        // A second run in the same test overwrites the input and screen files but keeps demo.dsk
        // as the first run left it.
        write_file(dir / "input.txt", typed(script));
        // The quotes keep paths with spaces in one piece. Because 2>&1 follows the redirection of
        // standard output, error messages land in screen.txt as well and can be checked with
        // shows.
        std::string command = std::string("'") + VORN_BINARY + "' --headless --max-seconds 20 --dir '" +
                              dir.string() + "' --printer '" + (dir / "printer.txt").string() +
                              "' < '" + (dir / "input.txt").string() + "' > '" +
                              (dir / "screen.txt").string() + "' 2>&1";
        int raw = std::system(command.c_str());
        // std::system returns a wait status, not an exit code, so it has to be unpacked before it
        // can be compared with 0.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        screen = read_file(dir / "screen.txt");
    }

    // The screen also holds the commands as they were typed after the prompt. Tests put \n on both
    // sides of an expected text to match a whole output line and not the echoed command.
    bool shows(const std::string& text) const { return screen.find(text) != std::string::npos; }

    // HELP prints two columns of 40 characters, each entry its syntax and then blanks.
    bool help_lists(const std::string& syntax) const {
        size_t start = 0;
        for (size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
            // The two blanks after the syntax must match too, so a syntax that is only the
            // beginning of a longer entry does not count. Comparing at column 0 or 40 also keeps a
            // text in the middle of an entry from matching.
            std::string line = screen.substr(start, end - start);
            // The size check comes first because compare throws when its start lies past the end
            // of the string, as column 40 does on a short line.
            for (size_t column : {0, 40})
                if (line.size() > column && line.compare(column, syntax.size() + 2, syntax + "  ") == 0)
                    return true;
        }
        return false;
    }
};

// Both macros use shows and screen, so they work only inside tests built on Session. On failure
// they print the whole screen, which usually tells why the text was missing.
#define EXPECT_SHOWS(text) EXPECT_TRUE(shows(text)) << "missing \"" << (text) << "\" in\n" << screen
#define EXPECT_HIDES(text) EXPECT_FALSE(shows(text)) << "unexpected \"" << (text) << "\" in\n" << screen

// ---- commands that answer on the screen ----

struct ScreenCase {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters and digits.
    const char* name;
    // Written without its last newline and without EXIT, which the test adds.
    const char* script;
    std::vector<const char*> expected;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

class Answers : public Session, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(Answers, ShowOnScreen) {
    // EXIT is typed after the command under test, so each case also checks that the monitor still
    // reads and obeys its next line, even after an error message.
    run(std::string(GetParam().script) + "\nEXIT\n");
    EXPECT_EQ(status, 0);
    for (const char* text : GetParam().expected) EXPECT_SHOWS(text);
    EXPECT_SHOWS("Emulator Exiting Normally");
}

const ScreenCase answer_cases[] = {
    {"Echo", "ECHO Hello, vorn", {"\nHello, vorn\n"}},
    {"EchoLowerCaseCommand", "echo Mixed Case", {"\nMixed Case\n"}},
    {"DrivesAllEmpty", "DRIVES", {"Drive 0: empty", "Drive 1: empty", "Drive 2: empty", "Drive 3: empty"}},
    {"MemDump", "MEM CD00 10",
     {"CD00: 7E CD ", "  ~."}},  // the cold and warm start jumps
    {"MemShortLastLine", "SET 2000 41 42 43\nMEM 2000 3", {"2000: 41 42 43", "ABC"}},
    {"MemSkipsPorts", "MEM DFF8 10", {"DFF8: ", " -- -- "}},
    {"SetRefusesPorts", "SET E005 41", {"E005 is a service port: not written"}},
    {"SetRefusesProtected", "SET F800 12", {"F800 is write-protected: not written"}},
    {"SetChecksAllBytesFirst", "SET 2000 55 zz\nMEM 2000 2", {"Usage: SET addr byte...", "2000: 01 01"}},
    {"UnknownCommand", "FROB 1 2", {"Unknown command: FROB - HELP lists the commands"}},
    {"CommandPrefixIsUnknown", "MO demo.dsk 1", {"Unknown command: MO"}},
    {"MemBadAddress", "MEM 12345", {"Usage: MEM addr [len]"}},
    {"MemNoAddress", "MEM", {"Usage: MEM addr [len]"}},
    {"ExtraArgument", "DRIVES 1", {"Usage: DRIVES"}},
    {"ReadBadDrive", "READ 4 0 1", {"Usage: READ d t s"}},
    {"ReadSectorZero", "READ 0 0 0", {"Usage: READ d t s"}},
    {"ReadUnmounted", "READ 2 0 1", {"Drive 2 is not mounted"}},
    {"FillNeedsByte", "MOUNT demo.dsk 0\nFILL 0 0 1 100", {"Usage: FILL d t s byte"}},
    {"ReadBeyondTheDisk", "MOUNT demo.dsk 3\nREAD 3 35 1", {"Drive 3 track 35 sector 1: not on this disk"}},
    {"ReadPastTheTrack", "MOUNT demo.dsk 3\nREAD 3 0 11",
     {"Drive 3 track 0 sector 11: not on this disk, a track has 10 sectors\n>"}},
    // DRIVES names what MOUNT put in; a drive emptied by UNMOUNT or a failed MOUNT loses its name.
    {"DrivesNameTheFiles",
     "MOUNT demo.dsk 0\nUNMOUNT 0\nMOUNT demo.dsk 3\nMOUNT nothere.dsk 3\nMOUNT demo.dsk 1\nDRIVES",
     {"Drive 0: empty\nDrive 1: mounted demo.dsk\nDrive 2: empty\nDrive 3: empty\n"}},
    {"UnmountUnmounted", "UNMOUNT 3", {"Drive 3 is not mounted"}},
    {"MountMissingFile", "MOUNT nothere.dsk 2", {"Cannot open nothere.dsk", "Drive 2: empty"}},
    {"MountNeedsDrive", "MOUNT demo.dsk", {"Usage: MOUNT file d"}},
    {"MountDriveOutOfRange", "MOUNT demo.dsk 4", {"Usage: MOUNT file d"}},
    {"GoRefusesPorts", "GO E010", {"No code can run on the service ports"}},
    {"Backspace", "ECHX\bO AB\x7f" "CD", {"\nACD\n"}},
    {"EmptyLinesJustPrompt", "\n\n   \nECHO still here", {"\nstill here\n"}},
};

INSTANTIATE_TEST_SUITE_P(Monitor, Answers, ::testing::ValuesIn(answer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, StartupHelpListsEveryCommand) {
    // The guest runs the lines of startup.txt before it reads the keyboard, so HELP is answered
    // although only EXIT is typed.
    write_file(dir / "startup.txt", "HELP\n");
    run("EXIT\n");
    EXPECT_EQ(status, 0);
    EXPECT_SHOWS("vorn demo monitor - type HELP for the commands");
    // A new monitor command is covered only once its syntax is added to this list.
    for (const char* syntax : {"HELP", "DATE", "ECHO text", "CLS", "CASE", "MEM addr [len]",
                               "SET addr byte...", "GO addr", "DRIVES", "MOUNT file d", "UNMOUNT d",
                               "READ d t s", "FILL d t s byte", "FLUSH", "PRINT text", "EXIT", "ABORT"})
        EXPECT_TRUE(help_lists(syntax)) << syntax << " missing in\n" << screen;
}

TEST_F(Session, LineOf160CharactersIsTheLongest) {
    // "ECHO " takes 5 characters and the text 155, which makes exactly 160.
    std::string longest = "ECHO " + std::string(155, 'y');
    run(longest + "\nEXIT\n");
    // The 155 characters wrap at 80 columns into rows of 80 and 75. The typed line starts with the
    // prompt and wraps at other places, so a row of exactly 75 can only come from the echo's
    // output.
    EXPECT_SHOWS("\n" + std::string(75, 'y') + "\n");  // the second row of the echo's output
    EXPECT_HIDES("Line too long");

    // One more y makes 161 characters. The line must be dropped whole, and the next one must run
    // normally.
    run(longest + "y\nECHO next\nEXIT\n");
    EXPECT_EQ(status, 0);
    EXPECT_SHOWS("Line too long: 160 characters at most");
    EXPECT_HIDES("\n" + std::string(75, 'y') + "\n");  // the echo never ran
    EXPECT_SHOWS("\nnext\n");
}

TEST_F(Session, DateShowsTheHostDate) {
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    std::time_t now = std::time(nullptr);
    // Copied at once because localtime returns a pointer to storage that later calls may
    // overwrite.
    std::tm local = *std::localtime(&now);
    run("DATE\nEXIT\n");
    char expected[64];
    // tm_mon counts from 0 and so indexes months directly, while tm_year counts from 1900. The day
    // has no leading zero.
    std::snprintf(expected, sizeof expected, "Date: %d %s %d", local.tm_mday, months[local.tm_mon],
                  local.tm_year + 1900);
    EXPECT_SHOWS(expected);
}

TEST_F(Session, ClsClearsTheScreen) {
    run("ECHO before\nCLS\nEXIT\n");
    // rfind with position 0 can match only at the very start, so the prompt after CLS must be on
    // the top row.
    EXPECT_EQ(screen.rfind("> EXIT\n", 0), 0u) << screen;
    EXPECT_HIDES("before");
}

TEST_F(Session, CaseTogglesCapSwitch) {
    // After CASE the letters arrive as typed, that is swapped against the script.
    run("CASE\nECHO abc\nEXIT\n");
    EXPECT_SHOWS("CapSwitch toggled");
    // The script's abc is typed as ABC and, with CapSwitch now off, arrives as ABC. The command
    // words arrive in lower case, which the monitor accepts.
    EXPECT_SHOWS("\nABC\n");
}

// ---- programs started with GO ----

struct ProgramCase {
    const char* name;
    // Hex text handed to SET, not machine code in binary form.
    const char* bytes;  // at 1000
    std::vector<const char*> expected;
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

class Programs : public Session, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(Programs, ComeBackToThePrompt) {
    // SET stores the program and GO runs it. The ECHO afterwards proves that the monitor has
    // control again, whichever way the program ended.
    run(std::string("SET 1000 ") + GetParam().bytes + "\nGO 1000\nECHO back at the prompt\nEXIT\n");
    EXPECT_EQ(status, 0);
    for (const char* text : GetParam().expected) EXPECT_SHOWS(text);
    EXPECT_SHOWS("\nback at the prompt\n");
}

const ProgramCase program_cases[] = {
    // LDA #'A'; STA $E005; LDX #$1234; RTS
    {"ReturnsWithRts", "86 41 B7 E0 05 8E 12 34 39",
     {"\nA\nProgram returned", "A=41 B=00 X=1234", " S=BFFC "}},
    // LDA #$42; SWI
    {"Swi", "86 42 3F", {"Stopped by SWI\nPC=1003 A=42 ", " S=BFFA ", "CC=D0 EF.I...."}},
    {"Swi2", "C6 07 10 3F", {"Stopped by SWI2\nPC=1004 A=", " B=07 "}},
    {"Swi3", "11 3F", {"Stopped by SWI3\nPC=1002 "}},
    {"UndefinedOpcode", "12 01", {"Stopped by an undefined opcode\nPC=1002 "}},  // NOP, then $01
    {"UndefinedPage2Opcode", "10 01", {"Stopped by an undefined opcode\nPC=1002 "}},
    // LDS #$3000; SWI: the trap still finds its way back with the program's own stack
    {"SwiOnOwnStack", "10 CE 30 00 3F", {"Stopped by SWI\nPC=1005 ", " S=3000 "}},
};

INSTANTIATE_TEST_SUITE_P(Monitor, Programs, ::testing::ValuesIn(program_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- drives ----

TEST_F(Session, MountFillExitRewritesTheImage) {
    run("MOUNT demo.dsk 1\nDRIVES\nFILL 1 2 5 AA\nEXIT\n");
    EXPECT_EQ(status, 0);
    EXPECT_SHOWS("Drive 1: mounted demo.dsk\n> DRIVES\nDrive 0: empty\nDrive 1: mounted demo.dsk\n");
    EXPECT_SHOWS("Drive 1 track 2 sector 5: filled with AA");
    EXPECT_SHOWS("Emulator: Drive #1 Was Changed --- Rewritten");
    std::string expected = original_disk();
    expected.replace(sector_offset(2, 5), SECTOR_SIZE, std::string(SECTOR_SIZE, '\xAA'));
    EXPECT_TRUE(disk() == expected);
}

TEST_F(Session, AbortLeavesTheImage) {
    // The fill changes only the mounted copy in the emulator; ABORT ends the session with status 0
    // without writing it to the file.
    run("MOUNT demo.dsk 1\nFILL 1 0 1 00\nABORT\n");
    EXPECT_EQ(status, 0);
    EXPECT_SHOWS("Emulator: Drive #1 *Changed* ----- All Changes Lost");
    EXPECT_TRUE(disk() == original_disk());
}

TEST_F(Session, FlushWritesBackBeforeTheEnd) {
    // The flushed change survives the abort that follows.
    run("MOUNT demo.dsk 0\nFILL 0 1 1 5A\nFLUSH\nFLUSH\nABORT\n");
    EXPECT_EQ(status, 0);
    // The first FLUSH writes the sector and clears the drive's changed state, so the second finds
    // nothing to do.
    EXPECT_SHOWS("Emulator: Drive #0 Was Changed --- Rewritten\n");
    EXPECT_SHOWS("Emulator: Drive #0 Unchanged ----- No Action\n");
    EXPECT_EQ(disk().substr(sector_offset(1, 1), SECTOR_SIZE), std::string(SECTOR_SIZE, '\x5A'));
}

TEST_F(Session, UnmountWritesBack) {
    // Ending with ABORT means the write can only have come from UNMOUNT. Track 34 sector 10 also
    // tests the very end of the image.
    run("MOUNT demo.dsk 2\nFILL 2 34 10 77\nUNMOUNT 2\nDRIVES\nABORT\n");
    EXPECT_SHOWS("Drive 2: unmounted");
    EXPECT_SHOWS("Drive 2: empty");
    EXPECT_EQ(disk().substr(sector_offset(34, 10), SECTOR_SIZE), std::string(SECTOR_SIZE, '\x77'));
}

TEST_F(Session, ReadDumpsTheSector) {
    run("MOUNT demo.dsk 3\nCLS\nREAD 3 4 7\nEXIT\n");  // a whole sector fills most of the screen
    EXPECT_SHOWS("Drive 3 track 4 sector 7\n0000: 74 72 61 63 6B 20 30 34");  // "track 04"
    EXPECT_SHOWS("track 04 sector");
    // The last row of the dump: behind its label, a formatted sector holds zeros.
    EXPECT_SHOWS("\n00F0: 00 00 ");
    EXPECT_TRUE(disk() == original_disk());
}

TEST_F(Session, MountTakesTheNameAsTypedWithCapSwitch) {
    // Typed in lower case with CapSwitch on, the name reaches the guest in upper case.
    run("MOUNT DEMO.DSK 0\nEXIT\n");
    // The guest asks for DEMO.DSK, yet the file found and reported is demo.dsk, so the case of a
    // typed name does not have to match.
    EXPECT_SHOWS("Drive 0: mounted demo.dsk");
}

// ---- the demo disk and vorn-disk ----

// vorn-disk run in the session's directory; returns its standard output.
std::string disk_tool(const fs::path& dir, const std::string& args, const std::string& input = "",
                      int expected_status = 0) {
    // Written even when there is no input, so the tool reads an empty file and not the standard
    // input of the test program.
    write_file(dir / "tool-input", input);
    // Running in the session's directory lets the arguments, and the names in the tool's output,
    // be plain file names. VORN_DISK must therefore be a path that still works after the cd.
    std::string command = "cd '" + dir.string() + "' && '" + VORN_DISK + "' " + args + " < tool-input > tool-output";
    int raw = std::system(command.c_str());
    // The tests expect 1 when the tool refuses a write and also when diff finds a difference. A
    // mismatch is recorded without stopping, so the output is still returned.
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, expected_status) << command;
    return read_file(dir / "tool-output");
}

TEST_F(Session, SectorsPutByTheToolAreWhatReadShows) {
    std::string sector;
    for (int line = 0; line < 16; ++line) {
        // Each line is exactly 16 characters plus the terminating zero, which the append leaves
        // out. Sixteen lines fill one sector, and each becomes one row of the dump.
        char text[17];
        std::snprintf(text, sizeof text, "host line %02d ...", line);
        sector += text;
    }
    disk_tool(dir, "put demo.dsk 4 7", sector);
    run("MOUNT demo.dsk 3\nCLS\nREAD 3 4 7\nEXIT\n");
    EXPECT_EQ(status, 0);
    EXPECT_SHOWS("Drive 3 track 4 sector 7\n"
                 "0000: 68 6F 73 74 20 6C 69 6E 65 20 30 30 20 2E 2E 2E  host line 00 ...\n");
    EXPECT_SHOWS("\n00F0: 68 6F 73 74 20 6C 69 6E 65 20 31 35 20 2E 2E 2E  host line 15 ...\n");
    std::string expected = original_disk();
    expected.replace(sector_offset(4, 7), SECTOR_SIZE, sector);
    EXPECT_TRUE(disk() == expected);  // the guest only read it
}

TEST_F(Session, AGuestFillIsWhatGetReturnsAfterTheEnd) {
    run("MOUNT demo.dsk 1\nFILL 1 2 5 AA\nFILL 1 2 6 0F\nEXIT\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(disk_tool(dir, "get demo.dsk 2 5 2"),
              std::string(SECTOR_SIZE, '\xAA') + std::string(SECTOR_SIZE, '\x0F'));
    // The sector just before the filled ones must be untouched.
    EXPECT_EQ(disk_tool(dir, "get demo.dsk 2 4"),
              original_disk().substr(sector_offset(2, 4), SECTOR_SIZE));
    std::string built = (fs::path(DEMO_DIR) / "demo.dsk").string();
    // Neighbouring changed sectors are reported as one range, while the closing line counts them
    // singly.
    EXPECT_EQ(disk_tool(dir, "diff demo.dsk '" + built + "'", "", 1),
              "track 2 sector 5 - track 2 sector 6 (2 sectors)\n"
              "demo.dsk and " + built + ": 2 sectors differ\n");
}

TEST_F(Session, TheToolDoesNotWriteAnImageARunningVornHasMounted) {
    // vorn reads its keys from a pipe held open here, so it keeps the image mounted until told.
    int keys[2];
    // run cannot be used here because it waits for vorn to end, and the tool has to be tried while
    // vorn is still running.
    ASSERT_EQ(pipe(keys), 0);
    fs::path transcript = dir / "transcript.txt";
    pid_t vorn = fork();
    if (vorn == 0) {
        dup2(keys[0], 0);
        // If the child kept the write end open, vorn would hold its own input open and would not
        // see the end when the parent closes its side.
        close(keys[1]);
        int screen_file = open((dir / "screen.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(screen_file, 1);
        dup2(screen_file, 2);
        execl(VORN_BINARY, VORN_BINARY, "--headless", "--max-seconds", "20", "--dir", dir.c_str(),
              "--transcript", transcript.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child at once, so it does not go on to run
        // the remaining tests as a second copy of the test program.
        _exit(127);
    }
    close(keys[0]);
    auto type = [&](const std::string& script) {
        std::string bytes = typed(script);
        // A failed ASSERT leaves only this lambda, not the test around it.
        ASSERT_EQ(write(keys[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    type("MOUNT demo.dsk 1\n");
    // Waits for the guest's answer, not for a time: the loop ends as soon as it shows.
    auto mounted = [&] { return read_file(transcript).find("Drive 1: mounted demo.dsk") != std::string::npos; };
    // At most 1000 waits of 20 ms, about 20 seconds, which matches the limit given to vorn.
    for (int polls = 0; polls < 1000 && !mounted(); ++polls) usleep(20000);
    ASSERT_TRUE(mounted()) << read_file(transcript);

    std::string ours(SECTOR_SIZE, 'h');
    // All three ways of writing must be refused with status 1, create even with --force. Reading
    // with get stays allowed, as the check after them shows.
    disk_tool(dir, "put demo.dsk 2 5", ours, 1);
    disk_tool(dir, "resize demo.dsk --tracks 40", "", 1);
    disk_tool(dir, "create demo.dsk --tracks 2 --sectors 9 --force", "", 1);
    EXPECT_TRUE(disk() == original_disk());
    EXPECT_EQ(disk_tool(dir, "get demo.dsk 2 5"),
              original_disk().substr(sector_offset(2, 5), SECTOR_SIZE));

    // Fills the same sector the refused put aimed at, so the final contents show whose write
    // reached the file.
    type("FILL 1 2 5 AA\nEXIT\n");
    close(keys[1]);
    int raw = 0;
    // The image is rewritten while vorn is leaving, so it may be read, and written by the tool,
    // only after this wait.
    waitpid(vorn, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << read_file(dir / "screen.txt");
    EXPECT_EQ(disk_tool(dir, "get demo.dsk 2 5"), std::string(SECTOR_SIZE, '\xAA'));  // the guest's, not ours
    disk_tool(dir, "put demo.dsk 2 5", ours);  // free again once vorn has left
    EXPECT_EQ(disk_tool(dir, "get demo.dsk 2 5"), ours);
}

// ---- printer ----

TEST_F(Session, PrintWritesThePrinterFile) {
    run("PRINT Hello printer\nPRINT second line\nEXIT\n");
    EXPECT_EQ(status, 0);
    EXPECT_SHOWS("Printed");
    // Each PRINT ends its line with CR and LF, and the second adds to the file. Comparing the
    // whole file shows that nothing else was printed.
    EXPECT_EQ(printer(), "Hello printer\r\nsecond line\r\n");
}

TEST_F(Session, PrintWithoutPrinterSaysSo) {
    fs::create_directory(dir / "printer.txt");  // a directory cannot be opened as the printer
    run("PRINT nothing\nEXIT\n");
    EXPECT_SHOWS("No printer");
}

// A sector past the end of the track is refused before anything is written: the host would take
// sector 11 of track 0 on a 10-sector disk as sector 1 of track 1.
TEST_F(Session, FillPastTheTrackWritesNothing) {
    run("MOUNT demo.dsk 1\nFILL 1 0 11 55\nEXIT\n");
    EXPECT_EQ(status, 0);
    EXPECT_SHOWS("Drive 1 track 0 sector 11: not on this disk, a track has 10 sectors");
    EXPECT_SHOWS("Emulator: Drive #1 Unchanged ----- No Action");
    EXPECT_TRUE(disk() == original_disk());
}

// ---- menu Reset and Flush ----

TEST_F(Session, ResetKeepsTheDrives) {
    run("MOUNT demo.dsk 1\nFILL 1 0 2 33\n\x1dr" "DRIVES\nEXIT\n");
    EXPECT_EQ(status, 0);
    EXPECT_SHOWS("\nReset\n> DRIVES\nDrive 0: empty\nDrive 1: mounted demo.dsk\n");
    EXPECT_SHOWS("Emulator: Drive #1 Was Changed --- Rewritten\n");
    EXPECT_EQ(disk().substr(sector_offset(0, 2), SECTOR_SIZE), std::string(SECTOR_SIZE, '\x33'));
}

TEST_F(Session, FlushWarmStartsWithTheDrivesMounted) {
    // The menu's Flush writes the change back, so the abort after it cannot lose it.
    run("MOUNT demo.dsk 1\nFILL 1 0 2 33\n\x1d" "fDRIVES\nABORT\n");
    EXPECT_EQ(status, 0);
    EXPECT_SHOWS("\nEmulator: Drive #1 Was Changed --- Rewritten\n"
                 "Emulator: Drive #2 Not Logged In - No Action\n"
                 "Emulator: Drive #3 Not Logged In - No Action\n"
                 "> DRIVES\nDrive 0: empty\nDrive 1: mounted demo.dsk\n");
    EXPECT_SHOWS("Emulator: Drive #1 Unchanged ----- No Actions Taken");
    EXPECT_EQ(disk().substr(sector_offset(0, 2), SECTOR_SIZE), std::string(SECTOR_SIZE, '\x33'));
}

// ---- what the build writes ----

TEST(DemoFiles, ImageKeepsTheContract) {
    std::string image = read_file(fs::path(DEMO_DIR) / "vorn.bin");
    // Eight bytes of header, then the 16K from C000 to FFFF. It is an ASSERT because the lookups
    // below index into the string without checking.
    ASSERT_EQ(image.size(), 8u + 0x4000);
    // Address CD00 is found at 8 + 0D00 = 0D08 in the file. The cast keeps bytes from 80 up from
    // turning negative where char is signed.
    auto at = [&](int address) { return static_cast<uint8_t>(image[8 + address - 0xC000]); };
    // The 6809 stores the high byte first, so BE followed by 00 gives BE00.
    auto word = [&](int address) { return at(address) << 8 | at(address + 1); };
    EXPECT_EQ(at(0xCD00), 0x7E);  // JMP extended: cold start
    EXPECT_EQ(at(0xCD03), 0x7E);  // warm start
    // The image must hold zeros where the service ports lie.
    for (int address = 0xE000; address < 0xE020; ++address) EXPECT_EQ(at(address), 0) << address;
    // The 6809 vectors for SWI3, SWI2, SWI and reset. Each must point into the image below the
    // ports, since no code can run at E000 and the ports after it.
    for (int vector : {0xFFF2, 0xFFF4, 0xFFFA, 0xFFFE}) {
        EXPECT_GE(word(vector), 0xC000) << vector;
        EXPECT_LT(word(vector), 0xE000) << vector;
    }
    EXPECT_EQ(word(0xCC14), 0xBE00);  // the command line buffer, below the image
}

TEST(DemoFiles, DiskIsFormatted) {
    std::string disk = read_file(fs::path(DEMO_DIR) / "demo.dsk");
    ASSERT_EQ(disk.size(), static_cast<size_t>(DEMO_TRACKS * DEMO_SECTORS_PER_TRACK * SECTOR_SIZE));
    EXPECT_EQ(disk[GEOMETRY_OFFSET], DEMO_SECTORS_PER_TRACK);
    EXPECT_EQ(disk.substr(sector_offset(7, 3), 18), "track 07 sector 03");
    // Typed with CapSwitch on, as a user types it, it shows as HELP.
    EXPECT_EQ(read_file(fs::path(DEMO_DIR) / "startup.txt"), "help\n");
}

}  // namespace

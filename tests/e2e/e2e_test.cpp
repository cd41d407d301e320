// vorn end to end: the executable runs headless in a temporary directory on the test monitor
// (monitor.asm), fed through standard input; the tests look at the final screen, the exit status
// and the files left behind.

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
#include "services/disk_layout.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Result {
    int status = -1;
    std::string screen;  // standard output: the final screen
    std::string errors;  // standard error
    std::vector<std::string> rows;
};

class Vorn : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        guest = root / "guest";
        fs::create_directory(guest);
    }
    void TearDown() override { fs::remove_all(root); }

    void install_monitor() {
        static const std::vector<uint8_t> image = [] {
            vasm::Options options;
            options.include_dirs.push_back(VORN_GUEST_INCLUDE);
            vasm::Assembly assembly = vasm::assemble_file(E2E_SOURCE_DIR "/monitor.asm", options);
            for (const vasm::Error& error : assembly.errors)
                ADD_FAILURE() << vasm::format_error(error);
            return assembly.image();
        }();
        write_file(guest / "vorn.bin", std::string(image.begin(), image.end()));
    }

    // A disk image of 16 sectors, 4 to a track, filled with '.'.
    std::string install_disk() {
        std::string disk(4096, '.');
        disk[GEOMETRY_OFFSET] = 4;
        write_file(guest / "disk.img", disk);
        return disk;
    }

    Result start(const std::string& input, const std::string& options = "") {
        write_file(root / "input", input);
        std::string command = std::string(VORN_EXE) + " --headless --max-seconds 20 --dir " +
                              guest.string() + " " + options + " <" + (root / "input").string() +
                              " >" + (root / "screen").string() + " 2>" +
                              (root / "errors").string();
        Result result;
        int status = std::system(command.c_str());
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.screen = read_file(root / "screen");
        result.errors = read_file(root / "errors");
        std::stringstream lines(result.screen);
        for (std::string line; std::getline(lines, line);) result.rows.push_back(line);
        return result;
    }

    fs::path root, guest;
};

constexpr char MENU[] = "\x1d";

const std::string BANNER_ROW_3 = "Version 1.33 - May 31st, 1996";

TEST_F(Vorn, BannerScreenThenTheGuestContinuesOnItsLastLine) {
    install_monitor();
    Result r = start("", "--attrs");
    EXPECT_EQ(r.status, 0) << r.errors;
    ASSERT_EQ(r.rows.size(), 24u) << r.screen;
    EXPECT_EQ(r.rows[0], "");
    EXPECT_EQ(r.rows[1], "\x1b[7mWin95 Vorn emulation\x1b[0m");
    EXPECT_EQ(r.rows[2].rfind("\x1b[7m", 0), 0u);
    EXPECT_EQ(r.rows[3], "\x1b[7m" + BANNER_ROW_3 + "\x1b[0mREADY");
    EXPECT_EQ(r.screen.find("start at"), std::string::npos);
}

TEST_F(Vorn, RowsAreTrimmedAndPlainWithoutAttrs) {
    install_monitor();
    Result r = start("");
    ASSERT_EQ(r.rows.size(), 24u);
    EXPECT_EQ(r.rows[1], "Win95 Vorn emulation");
    EXPECT_EQ(r.rows[3], BANNER_ROW_3 + "READY");
    for (const std::string& row : r.rows) {
        EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
        if (!row.empty()) {
            EXPECT_NE(row.back(), ' ') << row;
        }
    }
}

struct ShortImage {
    size_t size;
    const char* why;
};

class BootFailure : public Vorn, public ::testing::WithParamInterface<ShortImage> {};

// The failure message is wiped by the banner, as on the desktop; the exit status and a line on
// standard error tell what happened.
TEST_P(BootFailure, ShowsTheBannerRunsNothingAndSaysSo) {
    write_file(guest / "vorn.bin", std::string(GetParam().size, '\x01'));
    Result r = start("mx");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.rows.size(), 24u);
    EXPECT_EQ(r.rows[1], "Win95 Vorn emulation");
    EXPECT_EQ(r.rows[3], BANNER_ROW_3);
    for (size_t row = 4; row < r.rows.size(); ++row) EXPECT_EQ(r.rows[row], "") << row;
    EXPECT_NE(r.errors.find("could not be loaded"), std::string::npos) << r.errors;
}

INSTANTIATE_TEST_SUITE_P(Images, BootFailure,
                         ::testing::Values(ShortImage{0, "empty"}, ShortImage{7, "header"},
                                           ShortImage{16391, "data"}));

TEST_F(Vorn, MissingImageIsNoteTheGuestRunsOnEmptyMemory) {
    Result r = start("", "--max-seconds 1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errors.find("no guest system image"), std::string::npos) << r.errors;
    EXPECT_NE(r.screen.find("Emulator Exiting Normally"), std::string::npos);
}

TEST_F(Vorn, TypeAheadFirstThenEveryInputByteInOrder) {
    install_monitor();
    write_file(guest / "startup.txt", "qz\n");
    std::string many;
    for (int i = 0; i < 160; ++i) many += static_cast<char>('0' + i % 10);
    Result r = start("yv\r" + many + "\r");
    EXPECT_EQ(r.status, 0);
    // CapSwitch is on: the letters arrive in the other case, the digits as they are.
    EXPECT_EQ(r.rows.at(3), BANNER_ROW_3 + "READYQZ");
    EXPECT_EQ(r.rows.at(4), "YV");
    std::string echoed;
    for (int row = 5; row < 7; ++row) echoed += r.rows.at(row);
    EXPECT_EQ(echoed, many);
}

TEST_F(Vorn, ExitWritesTheChangedImageBack) {
    install_monitor();
    std::string disk = install_disk();
    Result r = start("mwx");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.screen.find("MWOKX"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Emulator: Drive #1 Was Changed --- Rewritten"), std::string::npos);
    EXPECT_NE(r.screen.find("Emulator Exiting Normally"), std::string::npos);
    // The exit request takes the one report of the shutdown only.
    EXPECT_EQ(r.screen.find("Emulator: Drive #1 Not Logged In"), std::string::npos);
    std::string after = read_file(guest / "disk.img");
    ASSERT_EQ(after.size(), disk.size());
    EXPECT_EQ(after.substr(0, 256), std::string(256, 'Z'));
    EXPECT_EQ(after.substr(256), disk.substr(256));
}

TEST_F(Vorn, AbortFromTheMenuLeavesTheImageAsItWas) {
    install_monitor();
    std::string disk = install_disk();
    Result r = start(std::string("mw") + MENU + "a");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.screen.find("Aborting..."), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Emulator: Drive #1 *Changed* ----- All Changes Lost"),
              std::string::npos);
    EXPECT_EQ(read_file(guest / "disk.img"), disk);
}

TEST_F(Vorn, AbortFromTheGuestLeavesTheImageAsItWas) {
    install_monitor();
    std::string disk = install_disk();
    Result r = start("mwa");
    EXPECT_NE(r.screen.find("All Changes Lost"), std::string::npos) << r.screen;
    EXPECT_EQ(read_file(guest / "disk.img"), disk);
}

// The end of input is the window being closed: the drive report runs, then the shutdown and its
// own report, which finds the drives released.
TEST_F(Vorn, EndOfInputClosesTheWindowAndReportsTwice) {
    install_monitor();
    install_disk();
    Result r = start("mw");
    EXPECT_EQ(r.status, 0);
    size_t rewritten = r.screen.find("Emulator: Drive #1 Was Changed --- Rewritten");
    size_t exiting = r.screen.find("Emulator Exiting Normally");
    ASSERT_NE(rewritten, std::string::npos) << r.screen;
    ASSERT_NE(exiting, std::string::npos);
    EXPECT_LT(rewritten, exiting);
    for (int n = 0; n < 4; ++n)
        EXPECT_NE(r.screen.find("Emulator: Drive #" + std::to_string(n) +
                                      " Not Logged In - No Action",
                                  exiting),
                  std::string::npos)
            << n;
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z'));
}

// Waiting is seen at the ports, not through Suspend's yields, so with Suspend switched off the
// end of input still ends the run (it used to run on until the time limit).
TEST_F(Vorn, EndOfInputEndsTheRunWithSuspendOffToo) {
    install_monitor();
    install_disk();
    Result r = start(std::string("mw") + MENU + "s");
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_NE(r.screen.find("Emulator: Drive #1 Was Changed --- Rewritten"), std::string::npos) << r.screen;
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z'));
}

TEST_F(Vorn, FlushWritesBackAndWarmStarts) {
    install_monitor();
    install_disk();
    Result r = start(std::string("mw") + MENU + "f" + "k!");
    size_t rewritten = r.screen.find("Emulator: Drive #1 Was Changed --- Rewritten");
    size_t warm = r.screen.find("WARM");
    ASSERT_NE(rewritten, std::string::npos) << r.screen;
    ASSERT_NE(warm, std::string::npos) << r.screen;
    EXPECT_LT(rewritten, warm);
    // The guest carries on after the warm start, and its drive stays mounted, now unchanged.
    EXPECT_NE(r.screen.find("WARMK21"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Emulator: Drive #1 Unchanged ----- No Action"), std::string::npos);
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z'));
}

TEST_F(Vorn, ResetContinuesAtTheResetVector) {
    install_monitor();
    Result r = start(std::string("k") + MENU + "r" + "k?");
    EXPECT_NE(r.screen.find("READYK"), std::string::npos) << r.screen;
    // The K waiting for its key is abandoned: the guest restarts at RESET and reads the next K.
    EXPECT_NE(r.screen.find("RESETK3F"), std::string::npos) << r.screen;
}

TEST_F(Vorn, MenuTogglesActWhereTheInputPutsThem) {
    install_monitor();
    Result r = start(std::string("q") + MENU + "c" + "q" + MENU + "C" + "q" + MENU + MENU);
    // The doubled menu key types one Ctrl-], shown as '?'.
    EXPECT_NE(r.screen.find("READYQqQ?"), std::string::npos) << r.screen;
}

struct PrinterCase {
    const char* option;
    const char* file;  // relative to the test's root
};

class Printer : public Vorn, public ::testing::WithParamInterface<PrinterCase> {};

TEST_P(Printer, GuestOutputReachesTheDeviceWithCrLf) {
    install_monitor();
    std::string option = GetParam().option;
    if (!option.empty()) option += " " + (root / GetParam().file).string();
    Result r = start("pp", option);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(root / GetParam().file), "PRINTED\r\nPRINTED\r\n");
}

INSTANTIATE_TEST_SUITE_P(Devices, Printer,
                         ::testing::Values(PrinterCase{"", "guest/LPT1:"},
                                           PrinterCase{"--printer", "printout.txt"}));

TEST_F(Vorn, KeysArriveAsTheyWereSent) {
    install_monitor();
    // Headless input is not translated: the script says exactly which byte the guest gets.
    Result r = start("k\x7f" "k\n" "k\x01");
    EXPECT_NE(r.screen.find("K7FK0DK01"), std::string::npos) << r.screen;
}

TEST_F(Vorn, BellGoesToStandardError) {
    install_monitor();
    Result r = start("b");
    EXPECT_NE(r.errors.find('\a'), std::string::npos);
    EXPECT_EQ(r.screen.find('\a'), std::string::npos);
}

TEST_F(Vorn, TimeLimitEndsABusyGuestWithStatusTwo) {
    install_monitor();
    install_disk();
    Result r = start("mws", "--max-seconds 1");
    EXPECT_EQ(r.status, 2);
    // Ended like a closed window: the changes are kept.
    EXPECT_NE(r.screen.find("Emulator Exiting Normally"), std::string::npos) << r.screen;
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z'));
}

TEST_F(Vorn, ImageOptionAndBadCommandLines) {
    install_monitor();
    fs::rename(guest / "vorn.bin", root / "other.bin");
    Result r = start("", "--image " + (root / "other.bin").string());
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.screen.find("READY"), std::string::npos);

    EXPECT_EQ(start("", "--bogus").status, 3);
    EXPECT_EQ(start("", "--max-seconds zero").status, 3);
    EXPECT_EQ(start("", "--dir /nonexistent/dir").status, 3);
}

TEST(VornCommandLine, HelpNamesEveryOptionAndVersionPrintsTheVersion) {
    std::string out = (fs::temp_directory_path() / "vorn-help.txt").string();
    ASSERT_EQ(std::system((std::string(VORN_EXE) + " --help >" + out).c_str()), 0);
    std::string help = read_file(out);
    for (const char* option : {"--tty", "--headless", "--image", "--dir", "--printer",
                               "--max-seconds", "--attrs", "--version", "Ctrl-]"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    ASSERT_EQ(std::system((std::string(VORN_EXE) + " --version >" + out).c_str()), 0);
    EXPECT_EQ(read_file(out), "vorn Version 1.33 - May 31st, 1996\n");
    fs::remove(out);
}

}  // namespace

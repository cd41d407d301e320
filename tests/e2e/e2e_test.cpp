// vorn end to end: the executable runs headless in a temporary directory on the test monitor
// (monitor.asm), fed through standard input; the tests look at the final screen, the exit status
// and the files left behind.

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "asm/assembler.h"
#include "services/disk_image.h"
#include "services/disk_layout.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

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

    // Assembles one of the guests here (once per test program) into the guest directory's
    // "vorn.bin".
    void install_source_file(const std::string& source) {
        static std::map<std::string, std::vector<uint8_t>> images;
        auto [image, fresh] = images.try_emplace(source);
        if (fresh) {
            vasm::Options options;
            options.include_dirs.push_back(VORN_GUEST_INCLUDE);
            vasm::Assembly assembly = vasm::assemble_file(E2E_SOURCE_DIR "/" + source, options);
            for (const vasm::Error& error : assembly.errors)
                ADD_FAILURE() << vasm::format_error(error);
            image->second = assembly.image();
        }
        write_file(guest / "vorn.bin", std::string(image->second.begin(), image->second.end()));
    }

    void install_monitor() { install_source_file("monitor.asm"); }

    // A disk image of 16 sectors, 4 to a track, filled with '.'.
    std::string install_disk() {
        std::string disk(4096, '.');
        disk[GEOMETRY_OFFSET] = 4;
        write_file(guest / "disk.img", disk);
        return disk;
    }

    // Runs from the test's root, so names in options are relative to it.
    Result start(const std::string& input, const std::string& options = "",
                 const std::string& program = std::string(VORN_EXE) + " --headless") {
        write_file(root / "input", input);
        std::string command = "cd " + root.string() + " && " + program + " --max-seconds 20 --dir " +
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

// What stands where the system image should be; `bytes` < 0: something that is not a file.
struct UnusableImage {
    const char* name;
    long bytes;  // a file of this many 0x01 bytes
    const char* reason;
};
void PrintTo(const UnusableImage& u, std::ostream* out) { *out << u.name; }

class BootFailure : public Vorn, public ::testing::WithParamInterface<UnusableImage> {};

// The failed boot ends at once with status 1: the banner, the failure line under it, the same
// line naming the file on standard error; no guest runs, so no printer file appears.
TEST_P(BootFailure, ShowsTheBannerAndWhyAndRunsNothing) {
    const UnusableImage& u = GetParam();
    fs::path image = guest / "vorn.bin";
    if (u.bytes >= 0) write_file(image, std::string(static_cast<size_t>(u.bytes), '\x01'));
    if (std::string(u.name) == "Directory") fs::create_directory(image);
    if (std::string(u.name) == "Fifo") mkfifo(image.c_str(), 0644);
    Result r = start("mx");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.rows.size(), 24u);
    EXPECT_EQ(r.rows[1], "Win95 Vorn emulation");
    EXPECT_EQ(r.rows[3], BANNER_ROW_3);
    EXPECT_EQ(r.rows[4], std::string("Failed to load VORN.BIN - ") + u.reason);
    for (size_t row = 5; row < r.rows.size(); ++row) EXPECT_EQ(r.rows[row], "") << row;
    EXPECT_NE(r.errors.find(std::string("Failed to load vorn.bin - ") + u.reason), std::string::npos)
        << r.errors;
    EXPECT_EQ(r.errors.find("empty memory"), std::string::npos) << "no guest runs: " << r.errors;
    EXPECT_FALSE(fs::exists(guest / "LPT1:"));
}

INSTANTIATE_TEST_SUITE_P(
    Images, BootFailure,
    ::testing::Values(UnusableImage{"Empty", 0, "Incomplete header read"},
                      UnusableImage{"ShortHeader", 7, "Incomplete header read"},
                      UnusableImage{"ShortData", 16391, "Incomplete data read"},
                      UnusableImage{"Missing", -1, "cannot open: No such file or directory"},
                      UnusableImage{"Directory", -1, "cannot open: Is a directory"},
                      UnusableImage{"Fifo", -1, "cannot open: not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last front end named wins, as a later value of any option does: a --window before the
// test's own --headless runs headless.
TEST_F(Vorn, TheLastFrontEndNamedWins) {
    install_monitor();
    Result r = start("x", "--window --tty");
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.screen.find("READYX"), std::string::npos) << r.screen;
}

// An image named on the command line is named on the screen too, as standard error names it.
TEST_F(Vorn, AMissingImageGivenByNameIsNamedOnTheScreen) {
    Result r = start("", "--image sub/nope.bin");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.rows.size(), 24u);
    EXPECT_EQ(r.rows[4], "Failed to load nope.bin - cannot open: No such file or directory");
    EXPECT_NE(r.errors.find("nope.bin - cannot open"), std::string::npos) << r.errors;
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

// Whole final screens, kept beside the tests in screens/NAME.txt (--attrs, so highlighting
// shows too). A deliberate change of a screen is one command and a review of the diff:
//     build/tests/e2e/e2e_test --rebaseline && git diff tests/e2e/screens
bool rebaseline = false;

struct GoldenScreen {
    const char* name;
    const char* input;  // typed at the test monitor; MENU is the menu key
    bool with_disk;
};
void PrintTo(const GoldenScreen& g, std::ostream* os) { *os << g.name; }

class GoldenScreens : public Vorn, public ::testing::WithParamInterface<GoldenScreen> {};

TEST_P(GoldenScreens, MatchTheScreenKeptBesideTheTest) {
    const GoldenScreen& g = GetParam();
    install_monitor();
    if (g.with_disk) install_disk();
    Result r = start(g.input, "--attrs");
    fs::path kept = fs::path(E2E_SOURCE_DIR) / "screens" / (std::string(g.name) + ".txt");
    if (rebaseline) {
        fs::create_directories(kept.parent_path());
        write_file(kept, r.screen);
        std::printf("rebaselined %s\n", kept.c_str());
        return;
    }
    ASSERT_TRUE(fs::exists(kept)) << kept << " is missing; e2e_test --rebaseline writes it";
    EXPECT_EQ(r.screen, read_file(kept)) << "the screen of " << g.name << " changed; if that is "
                                         << "meant, e2e_test --rebaseline and review the diff";
}

INSTANTIATE_TEST_SUITE_P(
    Screens, GoldenScreens,
    ::testing::Values(GoldenScreen{"banner", "", false},
                      GoldenScreen{"mount_write_exit", "mwx", true},
                      GoldenScreen{"abort_from_the_menu", "mw\x1d" "a", true},
                      GoldenScreen{"flush_then_end_of_input", "mwf", true},
                      GoldenScreen{"print_and_bell", "pbx", false}),
    [](const auto& info) { return std::string(info.param.name); });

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

// Waits (at most 10 s) until a vorn holds the image: its guest has mounted it.
bool wait_until_mounted(const fs::path& image) {
    for (int i = 0; i < 1000; ++i) {
        if (image_in_use(image.c_str())) return true;
        usleep(10000);
    }
    return false;
}

// vorn running on its own, for what start() cannot do: standard input held open by the test,
// standard error chosen by it, a signal sent while it runs.
struct Running {
    pid_t pid = -1;
    int input = -1;  // vorn's standard input, written by the test

    // Starts vorn headless in `dir`, its screen to `screen`, standard error to `error_fd`.
    Running(const fs::path& dir, const fs::path& screen, int error_fd) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[0], 0);
            int out = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(error_fd, 2);
            close(fds[1]);
            execl(VORN_EXE, VORN_EXE, "--headless", "--max-seconds", "20", "--dir", dir.c_str(), nullptr);
            _exit(127);
        }
        close(fds[0]);
        input = fds[1];
    }
    void type(const std::string& keys) const { (void)!write(input, keys.data(), keys.size()); }
    // The test monitor mounts disk.img on drive 1 and fills its first sector with 'Z'.
    bool mount_and_change(const fs::path& image) const {
        type("mw");
        if (!wait_until_mounted(image)) return false;
        usleep(200000);  // the write comes right after the mount
        return true;
    }
    int wait() {
        if (input >= 0) close(input);
        input = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// A second vorn mounting the image a first one holds is refused; the first keeps its changes.
TEST_F(Vorn, TwoProgramsOnOneImage) {
    install_monitor();
    install_disk();
    Running first(guest, root / "first", 2);
    ASSERT_TRUE(first.mount_and_change(guest / "disk.img"));
    Result second = start("mx");
    first.type("x");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_NE(second.screen.find("Emulator: Drive #1 disk.img is in use by another program"), std::string::npos)
        << second.screen;
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z'));
}

// A hang-up ends the run as a closed window does (the drive written back), with status 129;
// a standard error whose reader is gone (the bell goes there) does not end it first.
TEST_F(Vorn, HangUpWithStandardErrorGoneWritesBackAndEndsWith129) {
    install_monitor();
    install_disk();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody reads vorn's standard error
    Running run(guest, root / "screen", fds[1]);
    close(fds[1]);
    run.type("b");
    ASSERT_TRUE(run.mount_and_change(guest / "disk.img"));
    kill(run.pid, SIGHUP);
    EXPECT_EQ(run.wait(), 129);
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z'));
}

// A soft file size limit set lower in the user's shell is raised to the hard one, so the
// write-back goes through; a hard one below the image is named in the failure line and at start.
TEST_F(Vorn, AFileSizeLimitIsRaisedOrNamed) {
    install_monitor();
    std::string disk = install_disk();
    Result soft = start("mwx", "", "ulimit -S -f 0; " VORN_EXE " --headless");
    EXPECT_EQ(soft.status, 0) << soft.errors;
    EXPECT_EQ(soft.errors, "");
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z'));

    // Under a hard limit of 0 not even standard error can go to a file: it goes through cat.
    write_file(guest / "disk.img", disk);
    write_file(root / "input", "mwx");
    std::string command = "cd " + root.string() + " && (ulimit -f 0; exec " VORN_EXE " --headless --dir " +
                          guest.string() + " <input 2>&1 >/dev/null) | cat >errors";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Result hard;
    hard.errors = read_file(root / "errors");
    EXPECT_NE(hard.errors.find("vorn: the file size limit (ulimit -f) is 0 bytes: a disk image or its "
                               "journal larger than that cannot be written back\n"),
              std::string::npos) << hard.errors;
    EXPECT_NE(hard.errors.find("Write Failed ----- disk.img: its journal disk.img.vorn-journal: File "
                               "too large (the file size limit, ulimit -f, is 0 bytes)"),
              std::string::npos) << hard.errors;
    EXPECT_EQ(read_file(guest / "disk.img"), disk);
}

// Once a signal has begun the ending, later ones (a closed terminal sends HUP twice, a user
// presses Ctrl-C again) do not cut the write-back short, and the third says what goes on.
TEST_F(Vorn, LaterSignalsDoNotCutTheEndingShort) {
    install_monitor();
    install_disk();
    int errors = open((root / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Running run(guest, root / "screen", errors);
    close(errors);
    ASSERT_TRUE(run.mount_and_change(guest / "disk.img"));
    // Sent while it is stopped, the three arrive together.
    kill(run.pid, SIGSTOP);
    int stopped = 0;
    waitpid(run.pid, &stopped, WUNTRACED);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) kill(run.pid, sig);
    kill(run.pid, SIGCONT);
    int status = run.wait();
    EXPECT_TRUE(status == 128 + SIGHUP || status == 128 + SIGTERM || status == 128 + SIGINT) << status;
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z'));
    EXPECT_FALSE(fs::exists(guest / "disk.img.vorn-journal"));
    EXPECT_NE(read_file(root / "errors").find("vorn: ending; vorn stops by itself"), std::string::npos)
        << read_file(root / "errors");
}

// An image replaced behind vorn's back is left as the other program made it; the guest's changes
// go to a recovery copy, the line says where, and the run ends with status 4.
TEST_F(Vorn, AnImageReplacedWhileMountedIsKeptAndTheChangesSavedAside) {
    install_monitor();
    install_disk();
    Running run(guest, root / "screen", 2);
    ASSERT_TRUE(run.mount_and_change(guest / "disk.img"));
    std::string outside(4096, '#');
    write_file(guest / "new.img", outside);
    fs::rename(guest / "new.img", guest / "disk.img");
    run.type("x");
    EXPECT_EQ(run.wait(), 4);
    EXPECT_EQ(read_file(guest / "disk.img"), outside);
    std::string screen = read_file(root / "screen");
    EXPECT_NE(screen.find("disk.img was changed by another program"), std::string::npos) << screen;
    EXPECT_EQ(read_file(guest / "disk.img.recovered").substr(0, 256), std::string(256, 'Z'));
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

// The end of input is the window being closed: the shutdown writes the changed drive back and
// reports each drive once, as after Exit.
TEST_F(Vorn, EndOfInputClosesTheWindowAndReportsOnce) {
    install_monitor();
    install_disk();
    Result r = start("mw");
    EXPECT_EQ(r.status, 0);
    size_t exiting = r.screen.find("Emulator Exiting Normally");
    ASSERT_NE(exiting, std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Emulator: Drive #1 Was Changed --- Rewritten", exiting), std::string::npos)
        << r.screen;
    EXPECT_EQ(r.screen.find("Emulator: Drive #1 Not Logged In"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("Drive #0 Not Logged In"), r.screen.rfind("Drive #0 Not Logged In"));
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

// A guest that computes and checks the console now and then, as an interpreter checks for a break
// key once a statement: 2000 rounds of one status poll and DENSITY - 1 other instructions, then a
// line of text and the control word that ends the run. It is never taken for a guest waiting for
// a key, so it runs to its end whether standard input has ended or stays open.
std::string polling_guest(int density) {
    std::string work;
    if (density > 3) work = "        LDY #" + std::to_string((density - 4) / 2) + "\n"
                            "WORK    LEAY -1,Y\n"
                            "        BNE WORK\n";
    return "        ORG $CD00\n"
           "        LDS #$C000\n"
           "        LDX #2000\n"
           "ROUND   LDA $E004\n" + work +
           "        LEAX -1,X\n"
           "        BNE ROUND\n"
           "        LDX #TEXT\n"
           "SAY     LDA ,X+\n"
           "        BEQ BYE\n"
           "        STA $E005\n"
           "        BRA SAY\n"
           "BYE     LDX #WORD\n"
           "LEAVE   LDA ,X+\n"
           "        BEQ STAY\n"
           "        STA $E000\n"
           "        BRA LEAVE\n"
           "STAY    BRA STAY\n"
           "TEXT    FCC \"COMPUTED\"\n"
           "        FCB 13,10,0\n"
           "WORD    FCC \"WINDOWS\"\n"
           "        FCB 0\n";
}

// Polls an empty console and nothing else.
const char* const WAITING_GUEST = "        ORG $CD00\n"
                                  "WAIT    LDA $E004\n"
                                  "        BITA #1\n"
                                  "        BEQ WAIT\n";

void install_guest(const fs::path& guest, const std::string& source) {
    vasm::Assembly assembly = vasm::assemble_text(source);
    for (const vasm::Error& error : assembly.errors) ADD_FAILURE() << vasm::format_error(error);
    std::vector<uint8_t> image = assembly.image();
    write_file(guest / "vorn.bin", std::string(image.begin(), image.end()));
}

class PollingGuest : public Vorn, public ::testing::WithParamInterface<int> {
protected:
    // vorn headless with standard input a pipe held open until it has ended.
    Result start_with_input_open(const std::string& options) {
        std::string command = std::string(VORN_EXE) + " --headless --dir " + guest.string() +
                              " " + options + " >" + (root / "screen").string() + " 2>" +
                              (root / "errors").string();
        int input[2];
        Result result;
        if (pipe(input) != 0) return result;
        pid_t child = fork();
        if (child == 0) {
            dup2(input[0], 0);
            close(input[0]);
            close(input[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        int status = 0;
        waitpid(child, &status, 0);
        close(input[1]);  // only now: the input stayed open for the whole run
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.screen = read_file(root / "screen");
        result.errors = read_file(root / "errors");
        return result;
    }
};

TEST_P(PollingGuest, RunsToItsEndWithInputEndedOrOpen) {
    install_guest(guest, polling_guest(GetParam()));
    for (const std::string suspend : {"on", "off"}) {
        SCOPED_TRACE("--suspend " + suspend);
        Result ended = start("", "--suspend " + suspend);
        EXPECT_EQ(ended.status, 0) << ended.errors;
        EXPECT_NE(ended.screen.find("COMPUTED"), std::string::npos) << ended.screen;
        Result open = start_with_input_open("--max-seconds 20 --suspend " + suspend);
        EXPECT_EQ(open.status, 0) << open.errors;
        EXPECT_NE(open.screen.find("COMPUTED"), std::string::npos) << open.screen;
    }
}

INSTANTIATE_TEST_SUITE_P(PollEvery, PollingGuest, ::testing::Values(3, 20, 200, 2000),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Instructions";
                         });

// A guest that truly waits for a key: the end of the input ends the run at once, like a closed
// window; with the input open it waits until the time limit.
TEST_F(PollingGuest, AGuestThatOnlyWaitsEndsWithTheInputOnly) {
    install_guest(guest, WAITING_GUEST);
    Result ended = start("");
    EXPECT_EQ(ended.status, 0) << ended.errors;
    EXPECT_NE(ended.screen.find("Emulator Exiting Normally"), std::string::npos) << ended.screen;
    EXPECT_EQ(start_with_input_open("--max-seconds 1").status, 2);
}

// Saved states: a run frozen at the end of its first input and resumed with the rest ends
// exactly as the same run without the pause: the same final screen (which shows registers and
// memory where the guest prints them) and the same drive file.
class SavedState : public Vorn {
protected:
    void install_demo_monitor() {
        static const std::vector<uint8_t> image = [] {
            vasm::Options options;
            options.include_dirs.push_back(VORN_GUEST_INCLUDE);
            vasm::Assembly assembly =
                vasm::assemble_file(E2E_SOURCE_DIR "/../../guest/monitor.asm", options);
            for (const vasm::Error& error : assembly.errors)
                ADD_FAILURE() << vasm::format_error(error);
            return assembly.image();
        }();
        write_file(guest / "vorn.bin", std::string(image.begin(), image.end()));
    }
    std::string state() const { return (root / "vorn.state").string(); }

    // The whole input in one run, then in two with a saved state between; both must agree.
    void expect_same_as_without_pause(const std::string& first, const std::string& rest) {
        std::string disk = read_file(guest / "disk.img");
        Result whole = start(first + rest);
        std::string disk_whole = read_file(guest / "disk.img");
        write_file(guest / "disk.img", disk);

        Result frozen = start(first, "--save-state " + state());
        EXPECT_EQ(frozen.status, 0) << frozen.errors;
        EXPECT_EQ(read_file(guest / "disk.img"), disk) << "the drive was written back";
        Result resumed = start(rest, "--load-state " + state());
        EXPECT_EQ(resumed.status, whole.status) << resumed.errors;
        EXPECT_EQ(resumed.screen, whole.screen);
        EXPECT_EQ(read_file(guest / "disk.img"), disk_whole);
        EXPECT_EQ(resumed.errors.find("State not loaded"), std::string::npos) << resumed.errors;
    }
};

TEST_F(SavedState, TheDemoMonitorResumesInTheMiddleOfAFillSession) {
    install_demo_monitor();
    install_disk();
    expect_same_as_without_pause("CASE\rMOUNT disk.img 1\rFILL 1 2 3 AA\rSET 1000 86 5A 39\r",
                                 "READ 1 2 3\rFILL 1 3 1 BB\rGO 1000\rMEM BC00 40\rEXIT\r");
}

TEST_F(SavedState, TheTestMonitorResumesWithItsEchoAndDrive) {
    install_monitor();
    install_disk();
    expect_same_as_without_pause("mkab", "kcwx");
}

TEST_F(SavedState, AFrozenDriveSaysSoAndKeepsItsChangesOnlyInTheState) {
    install_monitor();
    std::string disk = install_disk();
    Result frozen = start("mw", "--save-state " + state());
    EXPECT_NE(frozen.screen.find("Emulator: Drive #1 Was Changed --- Kept In The State"),
              std::string::npos) << frozen.screen;
    EXPECT_EQ(read_file(guest / "disk.img"), disk);
    // Exit ends as always: no state, the drive written back.
    fs::remove(state());
    Result exited = start("mwx", "--save-state " + state());
    EXPECT_FALSE(fs::exists(state()));
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z'));
}

TEST_F(SavedState, ADriveFileChangedSinceTheSaveIsLeftEmpty) {
    install_monitor();
    install_disk();
    start("m", "--save-state " + state());
    write_file(guest / "disk.img", std::string(4096, '#'));
    Result resumed = start("wx", "--load-state " + state());
    EXPECT_NE(resumed.errors.find("Drive #1 disk.img has changed since the state was saved - left "
                                  "empty"), std::string::npos) << resumed.errors;
    EXPECT_EQ(read_file(guest / "disk.img"), std::string(4096, '#'));
}

struct BadState {
    const char* name;
    void (*spoil)(std::string& bytes);
    const char* says;
};

class RefusedState : public SavedState, public ::testing::WithParamInterface<BadState> {};

// Each refusal is one line and a failed start: no guest runs as if nothing had been asked.
TEST_P(RefusedState, IsRefusedWithOneLineAndNoRunStarts) {
    install_monitor();
    start("kab", "--save-state " + state());
    std::string bytes = read_file(state());
    GetParam().spoil(bytes);
    write_file(state(), bytes);
    if (GetParam().name == std::string("Missing")) fs::remove(state());
    Result r = start("", "--load-state " + state());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.errors, std::string("vorn: --load-state ") + state() + " " + GetParam().says + "\n");
    EXPECT_EQ(r.screen.find("READY"), std::string::npos) << r.screen;
}

// Patches a state at `at` and puts its checksum right, as someone who crafts one would.
void craft(std::string& b, size_t at, const std::string& bytes);

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedState,
    ::testing::Values(
        BadState{"RandomBytes", [](std::string& b) { b = std::string(5000, '\x5a'); },
                 "is not a vorn state"},
        BadState{"Empty", [](std::string& b) { b.clear(); }, "is not a vorn state"},
        BadState{"Missing", [](std::string&) {}, "cannot be opened: No such file or directory"},
        BadState{"Truncated", [](std::string& b) { b.resize(b.size() / 2); },
                 "is damaged or truncated: its checksum does not match"},
        BadState{"FlippedByte", [](std::string& b) { b[b.size() / 3] ^= 0x10; },
                 "is damaged or truncated: its checksum does not match"},
        BadState{"NewerVersion", [](std::string& b) { b[8] = 2; },
                 "has state format version 2; this vorn reads version 1"},
        BadState{"CursorOffTheScreen",
                 [](std::string& b) { craft(b, b.find("TERM") + 8 + 1920, std::string("\x30\x75", 2)); },
                 "is damaged: the terminal state is out of range"},
        BadState{"ConsoleCountPastAnInt",
                 [](std::string& b) { craft(b, b.find("CONS") + 8 + 6, "\xff\xff\xff\xff"); },
                 "is damaged: the console state is out of range"},
        BadState{"TagOutOfRange",
                 [](std::string& b) { craft(b, b.find("MEM ") + 8 + 65536 + 0x1000, "\x07"); },
                 "is damaged: a memory tag is out of range"},
        BadState{"PortTaggedAsMemory",
                 [](std::string& b) { craft(b, b.find("MEM ") + 8 + 65536 + 0xE005, std::string(1, '\0')); },
                 "is damaged: a port is tagged as memory"}),
    [](const ::testing::TestParamInfo<BadState>& info) { return std::string(info.param.name); });

// The state's own checksum, written out again here as the format gives it, so that a test can
// hand vorn a crafted file that passes it.
uint64_t state_checksum(const uint8_t* bytes, size_t size) {
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    for (; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ULL;
    h ^= h >> 29;
    return h * 0xC4CEB9FE1A85EC53ULL;
}

void craft(std::string& b, size_t at, const std::string& bytes) {
    b.replace(at, bytes.size(), bytes);
    uint64_t sum = state_checksum(reinterpret_cast<const uint8_t*>(b.data()), b.size() - 8);
    for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<char>(sum >> 8 * i);
}

// --load-state X --save-state X after X's drive file changed: the drive cannot be restored, and
// the close saves over X; the frozen changes must still be in X, to load once the file is back.
TEST_F(SavedState, ADriveThatCouldNotBeRestoredKeepsItsChangesInTheNextSave) {
    install_monitor();
    std::string disk = install_disk();
    start("mw", "--save-state " + state());
    write_file(guest / "disk.img", std::string(4096, '#'));
    Result again = start("", "--load-state " + state() + " --save-state " + state());
    EXPECT_NE(again.errors.find("its unsaved changes stay in " + state()), std::string::npos)
        << again.errors;
    write_file(guest / "disk.img", disk);
    Result resumed = start("x", "--load-state " + state());
    EXPECT_EQ(resumed.status, 0) << resumed.errors;
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z')) << resumed.errors;
}

// A state saved with Ctrl-] w, then the run goes on as runs do; the state loads back with its
// drive whichever way that run ended, because the file then holds either the state's image or
// the one the state was saved against. The default state file is where --load-state looks.
struct FlowAfterSave {
    const char* name;
    const char* then;
};
class SavedThen : public SavedState, public ::testing::WithParamInterface<FlowAfterSave> {};

TEST_P(SavedThen, TheStateLoadsBackWithItsDrive) {
    install_monitor();
    install_disk();
    Result saved = start(std::string("mw") + MENU + "w" + GetParam().then);
    EXPECT_NE(saved.errors.find("vorn: State saved in " + (root / "vorn.state").string() + "\n"),
              std::string::npos) << saved.errors;
    Result loaded = start("x", "--load-state vorn.state");
    EXPECT_EQ(loaded.status, 0) << loaded.errors;
    EXPECT_EQ(loaded.errors.find("left empty"), std::string::npos) << loaded.errors;
    EXPECT_EQ(loaded.screen.find("Drive #1 Not Logged In"), std::string::npos) << loaded.screen;
    EXPECT_EQ(read_file(guest / "disk.img").substr(0, 256), std::string(256, 'Z'));
}

INSTANTIATE_TEST_SUITE_P(Flows, SavedThen,
                         ::testing::Values(FlowAfterSave{"Exit", "x"},
                                           FlowAfterSave{"Abort", "\x1d" "a"},
                                           FlowAfterSave{"GoOnThenExit", "kqx"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A state reaches only the files of the guest's directory and those named on the command line.
// Anything else is refused and named, and nothing is written to it, whichever way the name gets
// out (.., a name the command line made absolute, a link).
struct Reach {
    const char* name;
    const char* save_options;  // the run that saves
    const char* typed;
    const char* load_options;  // the run that loads
    const char* outside;       // the file outside the guest's directory, under the test's root
    bool refused;
};
class StateReach : public SavedState, public ::testing::WithParamInterface<Reach> {};

TEST_P(StateReach, OnlyTheGuestsDirectoryAndNamedFiles) {
    const Reach& c = GetParam();
    install_demo_monitor();
    std::string disk(4096, '.');
    disk[GEOMETRY_OFFSET] = 4;
    write_file(root / "outside.img", disk);
    fs::create_symlink("../outside.img", guest / "link.img");
    start(std::string("CASE\r") + c.typed, std::string("--save-state ") + state() + " " + c.save_options);
    fs::remove(root / "outside.prn");
    Result r = start("PRINT AGAIN\rEXIT\r", std::string("--load-state ") + state() + " " + c.load_options);
    EXPECT_EQ(r.status, 0) << r.errors;
    bool said = r.errors.find(" is outside the guest's directory and was not named on the command line") !=
                std::string::npos;
    EXPECT_EQ(said, c.refused) << r.errors;
    if (std::string(c.outside) == "outside.img")
        EXPECT_EQ(read_file(root / "outside.img") == disk, c.refused) << r.errors;
    else
        EXPECT_EQ(fs::exists(root / "outside.prn"), !c.refused) << r.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Names, StateReach,
    ::testing::Values(
        Reach{"UpAndOut", "", "MOUNT ../outside.img 1\rFILL 1 0 1 AA\r", "", "outside.img", true},
        Reach{"ThroughALink", "", "MOUNT link.img 1\rFILL 1 0 1 AA\r", "", "outside.img", true},
        Reach{"NamedThenNotNamed", "--mount 1=outside.img", "FILL 1 0 1 AA\r", "", "outside.img", true},
        Reach{"NamedBothTimes", "--mount 1=outside.img", "FILL 1 0 1 AA\r", "--mount 1=outside.img",
              "outside.img", false},
        Reach{"PrinterNotNamed", "--printer outside.prn", "PRINT HELLO\r", "", "outside.prn", true},
        Reach{"PrinterNamedBothTimes", "--printer outside.prn", "PRINT HELLO\r", "--printer outside.prn",
              "outside.prn", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A save's temporary is made new: a link planted at its name leads nowhere, and a leftover one
// from a save that was cut short is gone after the next save.
TEST_F(SavedState, TheTemporaryIsNeverOpenedThroughALink) {
    install_monitor();
    write_file(root / "victim", "precious");
    fs::create_symlink(root / "victim", state() + ".partial");
    Result r = start("k", "--save-state " + state());
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(read_file(root / "victim"), "precious");
    EXPECT_FALSE(fs::exists(fs::symlink_status(state() + ".partial")));
    EXPECT_GT(fs::file_size(state()), 65536u);
    write_file(state() + ".partial", std::string(100000, 'x'));
    start("x", "--load-state " + state());
    EXPECT_FALSE(fs::exists(state() + ".partial"));
}

// Files named to vorn that would hold it for ever or fill its memory: a FIFO nobody writes to
// (--max-seconds cannot help, the start never ends), a huge type-ahead. Each is one line, and
// the run goes on without it or does not start.
struct HangingInput {
    const char* name;
    void (*make)(const fs::path& root, const fs::path& guest);
    const char* options;
    int status;
    const char* says;  // in standard error; {root} stands for the test's root
};
class HangingInputs : public Vorn, public ::testing::WithParamInterface<HangingInput> {};

TEST_P(HangingInputs, AreRefusedAtOnceWithOneLine) {
    const HangingInput& c = GetParam();
    install_monitor();
    c.make(root, guest);
    Result r = start("x", c.options, "timeout 10 " VORN_EXE " --headless");
    EXPECT_EQ(r.status, c.status) << r.errors;
    std::string says = c.says;
    if (size_t at = says.find("{root}"); at != std::string::npos) says.replace(at, 6, root.string());
    EXPECT_NE(r.errors.find(says), std::string::npos) << r.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HangingInputs,
    ::testing::Values(
        HangingInput{"StartupTxtIsAFifo",
                     [](const fs::path&, const fs::path& guest) { mkfifo((guest / "startup.txt").c_str(), 0600); },
                     "", 0, "vorn: Emulator: startup.txt not typed: not a regular file\n"},
        HangingInput{"StartupTxtOf300MiB",
                     [](const fs::path&, const fs::path& guest) {
                         write_file(guest / "startup.txt", "k");
                         fs::resize_file(guest / "startup.txt", 300ULL << 20);
                     },
                     "", 0, "vorn: Emulator: startup.txt not typed: larger than 1 MiB\n"},
        HangingInput{"TranscriptIsAFifo",
                     [](const fs::path& root, const fs::path&) { mkfifo((root / "t.fifo").c_str(), 0600); },
                     "--transcript t.fifo", 3, "vorn: --transcript {root}/t.fifo: not a regular file\n"},
        HangingInput{"DebugScriptIsAFifo",
                     [](const fs::path& root, const fs::path&) { mkfifo((root / "s.fifo").c_str(), 0600); },
                     "--debug-script s.fifo", 3,
                     "vorn: cannot open the debugger script '{root}/s.fifo': not a regular file\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Vorn, ImageOptionNamesTheSystemImage) {
    install_monitor();
    fs::rename(guest / "vorn.bin", root / "other.bin");
    Result r = start("", "--image " + (root / "other.bin").string());
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.screen.find("READY"), std::string::npos);
}

struct BadStart {
    const char* options;
    const char* message;  // part of the one line on standard error
};

void PrintTo(const BadStart& bad, std::ostream* out) { *out << bad.options; }

class BadCommandLine : public Vorn, public ::testing::WithParamInterface<BadStart> {};

// Nothing runs: no screen, no file touched, status 3, and the line names the option.
TEST_P(BadCommandLine, NamesTheOptionAndExitsWithThree) {
    install_monitor();
    std::string disk = install_disk();
    fs::create_directory(root / "adir");
    Result r = start("x", GetParam().options);
    EXPECT_EQ(r.status, 3) << r.errors;
    EXPECT_NE(r.errors.find(GetParam().message), std::string::npos) << r.errors;
    EXPECT_EQ(r.screen, "");
    EXPECT_EQ(read_file(guest / "disk.img"), disk);
}

INSTANTIATE_TEST_SUITE_P(Options, BadCommandLine, ::testing::Values(
    BadStart{"--bogus", "unknown option '--bogus'"},
    BadStart{"stray", "unexpected argument 'stray'"},
    BadStart{"--max-seconds zero", "--max-seconds: needs a whole number of seconds above 0"},
    BadStart{"--dir /nonexistent/dir", "cannot change to directory '/nonexistent/dir'"},
    BadStart{"--capswitch maybe", "--capswitch: needs on or off, not 'maybe'"},
    BadStart{"--suspend", "--suspend needs a value"},
    BadStart{"--mount 4=guest/disk.img", "--mount: needs N=FILE with N a drive 0-3"},
    BadStart{"--mount guest/disk.img", "--mount: needs N=FILE"},
    BadStart{"--mount 1=missing.img", "missing.img: No such file or directory"},
    BadStart{"--mount 1=adir", "adir: Is a directory"},
    BadStart{"--mount 1=guest/disk.img --mount 1=guest/disk.img", "drive 1 is named twice"},
    BadStart{"--mount 1=guest/disk.img --mount 2=guest/disk.img", "disk.img: the file is in drive 1 already"},
    BadStart{"--transcript adir", "--transcript"}));

struct MountCase {
    const char* input;
    bool kept;  // the sector the guest wrote is in the file afterwards
};

void PrintTo(const MountCase& mount, std::ostream* out) { *out << mount.input; }

class MountOption : public Vorn, public ::testing::WithParamInterface<MountCase> {};

// The drive holds the image before the guest's first instruction, as if the guest had mounted
// it: the changes are written back at the end, and dropped by an abort.
TEST_P(MountOption, TheImageIsInTheDriveWhenTheGuestStarts) {
    install_monitor();
    std::string disk(4096, '.');
    disk[551] = 4;
    write_file(root / "own.img", disk);  // beside the test, not in --dir: taken where vorn started
    Result r = start(GetParam().input, "--mount 1=own.img");
    EXPECT_NE(r.screen.find("READYWOK"), std::string::npos) << r.screen << r.errors;
    std::string after = read_file(root / "own.img");
    ASSERT_EQ(after.size(), disk.size());
    EXPECT_EQ(after.substr(0, 256), GetParam().kept ? std::string(256, 'Z') : disk.substr(0, 256));
    EXPECT_EQ(after.substr(256), disk.substr(256));
}

INSTANTIATE_TEST_SUITE_P(Ends, MountOption,
                         ::testing::Values(MountCase{"wx", true},
                                           MountCase{"w\x1d" "a", false}));

TEST_F(Vorn, CapSwitchOffTypesLettersAsTheyCome) {
    install_monitor();
    Result r = start("hello", "--capswitch off");
    EXPECT_NE(r.screen.find("READYhello"), std::string::npos) << r.screen;
}

// Every line of the run, also those scrolled off the screen long before the end, as plain text
// appended to what the file held.
TEST_F(Vorn, TranscriptKeepsTheWholeRunAsPlainText) {
    install_monitor();
    write_file(root / "log.txt", "an earlier run\n");
    std::string input;
    for (int i = 0; i < 30; ++i) input += "l" + std::to_string(i) + "\r";
    input += "\x1b)hi\x1b(\r";  // the monitor echoes the escapes: highlight on and off
    input += "zy\bv\r";           // a backspace steps back; the next letter takes its place
    Result r = start(input + "x", "--transcript log.txt");
    EXPECT_EQ(r.status, 0) << r.errors;
    std::string log = read_file(root / "log.txt");
    // It starts with the banner, as the screen does: the boot's own line is wiped before any
    // screen shows it.
    EXPECT_EQ(log.rfind("an earlier run\n\nWin95 Vorn emulation\n", 0), 0u) << log;
    std::string lines;
    for (int i = 0; i < 30; ++i) lines += "L" + std::to_string(i) + "\n";
    EXPECT_NE(log.find("Version 1.33 - May 31st, 1996READY" + lines + "HI\nZV\nX\n"),
              std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    // The shutdown's own lines are there too, and the file ends with a whole line.
    EXPECT_NE(log.find("\nEmulator Exiting Normally\n"), std::string::npos) << log;
    EXPECT_EQ(log.back(), '\n');
}

// Guests written in the style of the older assemblers (comment fields, macros from an INCLUDE
// file, conditional assembly, local labels, FQB, n,PC), assembled and run.
TEST_F(Vorn, OldStyleDispatcherRunsTheCommandsItsTableHolds) {
    install_source_file("dispatch.asm");
    // CapSwitch is on: the letters arrive in upper case. D is not in the table (HEXOUT is set).
    Result r = start("hxashdq");
    EXPECT_EQ(r.status, 0) << r.errors;
    ASSERT_GE(r.rows.size(), 9u) << r.screen;
    EXPECT_EQ(r.rows[3], BANNER_ROW_3 + "DISPATCH READY V2");
    EXPECT_EQ(r.rows[4], "HHELLO");
    EXPECT_EQ(r.rows[5], "X41");
    EXPECT_EQ(r.rows[6], "S00010012");
    EXPECT_EQ(r.rows[7], "HHELLO");
    EXPECT_EQ(r.rows[8].rfind("D?Q", 0), 0u) << r.rows[8];
}

TEST_F(Vorn, OldStyleSquaresProgramPrintsItsTable) {
    install_source_file("squares.asm");
    Result r = start("");
    EXPECT_EQ(r.status, 0) << r.errors;
    ASSERT_GE(r.rows.size(), 5u) << r.screen;
    EXPECT_EQ(r.rows[3], BANNER_ROW_3 + "01o 04e 09o 10e 19o 24e 31o 40e 51o 64e 79o 90e");
    EXPECT_EQ(r.rows[4].rfind("ODD:06", 0), 0u) << r.rows[4];
}

struct Program {
    const char* path;
    const char* name;
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

class EveryFrontEnd : public Vorn, public ::testing::WithParamInterface<Program> {};

// Without a display: the window program must print and exit, never try to open its window.
TEST_P(EveryFrontEnd, HelpListsEveryOptionOnOneLineAndVersionPrints) {
    std::string program = std::string("env -u DISPLAY ") + GetParam().path;
    std::string out = (root / "out").string();
    ASSERT_EQ(std::system((program + " --help >" + out).c_str()), 0);
    std::string help = read_file(out);
    EXPECT_EQ(help.rfind(std::string("Usage: ") + GetParam().name + " [OPTION]...", 0), 0u) << help;
    for (const char* option : {"--window", "--tty", "--headless", "--dir", "--image", "--printer",
                               "--mount N=FILE", "--transcript FILE", "--capswitch on|off",
                               "--suspend on|off", "--autodate on|off", "--max-seconds N",
                               "--attrs", "--help", "--version"}) {
        size_t at = help.find(std::string(option) + " ");
        ASSERT_NE(at, std::string::npos) << option;
        size_t end = help.find('\n', at);
        // The name and its description share the line.
        EXPECT_GT(help.find_first_not_of(' ', at + std::strlen(option)), at + std::strlen(option));
        EXPECT_LT(help.find_first_not_of(' ', at + std::strlen(option)), end) << option;
    }
    EXPECT_NE(help.find("Ctrl-]"), std::string::npos);
    ASSERT_EQ(std::system((program + " --version >" + out).c_str()), 0);
    EXPECT_EQ(read_file(out), std::string(GetParam().name) + " Version 1.33 - May 31st, 1996\n");
}

// Chosen without a display, asked of the window program or told: a headless run on the same
// options, whichever program was started.
TEST_P(EveryFrontEnd, RunsHeadlessWhereNoWindowCanOpen) {
    install_monitor();
    for (const char* choice : {"", " --headless"}) {
        Result r = start("hi", "--capswitch off", std::string("env -u DISPLAY ") + GetParam().path + choice);
        EXPECT_EQ(r.status, 0) << choice << r.errors;
        EXPECT_NE(r.screen.find("READYhi"), std::string::npos) << choice << r.screen << r.errors;
    }
}

TEST_P(EveryFrontEnd, WindowWithoutADisplayIsABadStart) {
    install_monitor();
    Result r = start("", "", std::string("env -u DISPLAY ") + GetParam().path + " --window");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.errors.find("--window"), std::string::npos) << r.errors;
    EXPECT_EQ(r.screen, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryFrontEnd, ::testing::Values(
    Program{VORN_EXE, "vorn"}
#ifdef VORN_FLTK_EXE
    , Program{VORN_FLTK_EXE, "vorn-fltk"}
#endif
    ));

}  // namespace

// gtest's own options, and --rebaseline: write every golden screen anew instead of comparing.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--rebaseline") == 0) rebaseline = true;
    return RUN_ALL_TESTS();
}

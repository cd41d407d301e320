// vorn-disk as a user runs it: the real executable on real files in a temporary directory, its
// standard output, standard error and exit status captured. Every failing command is checked to
// leave the directory exactly as it was (no changed file, no stray temporary).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "services/disk_image.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

// Runs the tool as a child process on small images and compares its exit status, its output and
// the files left behind with values worked out in memory. A test puts its files in the fixture's
// fresh directory, calls run(), and checks the Outcome; tests of failures also take a snapshot()
// before and after. Bad usage ends with 2 and a failure on a file with 1, except that diff keeps 1
// for "they differ" and fails with 2. Most tables of cases become parameterized tests whose
// fixtures derive from DiskTool. One copy of the tool for unprivileged runs is shared by the whole
// program.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The unnamed stream closes at the end of the statement, so the bytes are in the file before a
// child process is started to read them. An existing file is replaced.
void write_file(const fs::path& path, const Bytes& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// An image of `tracks` tracks of `spt` sectors; each byte tells its sector and place, so a sector
// read from the wrong offset shows.
Bytes make_image(int tracks, int spt) {
    // The image must reach past GEOMETRY_OFFSET (551), so it needs at least three sectors; the
    // write of the geometry byte below does not check.
    Bytes image(static_cast<size_t>(tracks) * spt * SECTOR_SIZE, '\0');
    // The first byte of the second sector is 256 / 256 * 3 + 256 % 7 = 3 + 4 = 7. The remainder
    // changes from byte to byte, so no sector is filled with one value and all of them count as
    // data when an image is shrunk.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i / SECTOR_SIZE * 3 + i % 7);
    image[GEOMETRY_OFFSET] = static_cast<char>(spt);
    return image;
}

// A status of -1 stands for a tool that did not exit by itself, for example one killed by a
// signal. No test expects it, so a crash fails whatever status was wanted.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// "nobody" may not reach a build tree in a private directory (mktemp -d makes it 0700), so the
// tool runs unprivileged from a copy in a directory anyone may enter, removed at the end.
class UnprivilegedCopy {
public:
    // Makes the copy on the first call and returns the remembered path on later ones. tool_ starts
    // as the built executable and changes to the copy only after the last step has worked, so a
    // failed step leaves the original path as the answer.
    const std::string& path() {
        if (tool_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "vorn-disk-tool-XXXXXX").string();
            tool_ = VORN_DISK;
            // mkdtemp replaces the X's in pattern itself, which is why it gets the string's own
            // buffer and the name is taken from it afterwards.
            if (mkdtemp(pattern.data()) == nullptr) return tool_;
            dir_ = pattern;
            // Mode 0755, for the directory and the copy alike: others need the execute bit to
            // enter the one and to run the other.
            const fs::perms open_dir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec;
            std::error_code ec;
            fs::permissions(dir_, open_dir, ec);
            fs::copy_file(VORN_DISK, dir_ / "vorn-disk", ec);
            if (!ec) fs::permissions(dir_ / "vorn-disk", open_dir, ec);
            if (!ec) tool_ = (dir_ / "vorn-disk").string();
        }
        return tool_;
    }
    // dir_ is empty when no test asked for the copy or its directory could not be made, and then
    // there is nothing to remove. The error code keeps a failed removal from throwing out of a
    // destructor.
    ~UnprivilegedCopy() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

private:
    std::string tool_;
    fs::path dir_;
};
// One object for the whole program: the copy is made at most once and goes when the test program
// exits.
UnprivilegedCopy unprivileged_copy;

class DiskTool : public ::testing::Test {
protected:
    // Made anew for each test, so tests can use the same file names without meeting each other's
    // files.
    fs::path dir;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorn-disk-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    // The owner's rights are added back first, since a test may have changed the directory's mode
    // and remove_all needs to list and write it.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    fs::path at(const std::string& name) const { return dir / name; }
    Bytes file(const std::string& name) const { return read_file(at(name)); }
    void put_file(const std::string& name, const Bytes& bytes) const { write_file(at(name), bytes); }

    // Runs vorn-disk in the temporary directory with `input` on standard input; `unprivileged`
    // drops root first (to "nobody"), so that file permissions hold for it.
    Outcome run(const std::vector<std::string>& args, const Bytes& input = "",
                bool unprivileged = false) const {
        // Input and output go through files, not pipes, so the tool and the test cannot block each
        // other on a full pipe, however many bytes a case moves.
        put_file(".stdin", input);
        // Root passes permission checks, so it has to step down for them to count. Any other user
        // is bound by them already and runs the built tool directly.
        const bool drop = unprivileged && geteuid() == 0;
        // Asked for before the fork: the parent keeps the path for later runs, and the copy is
        // made while the process still has root's rights.
        const std::string tool = drop ? unprivileged_copy.path() : std::string(VORN_DISK);
        pid_t pid = fork();
        if (pid == 0) {
            // The tool works inside the directory, so cases can give bare names such as disk.img
            // and expect the same bare names in its messages.
            if (chdir(dir.c_str()) != 0) _exit(127);
            int in = open(".stdin", O_RDONLY);
            // The redirections are opened before root is dropped; the unprivileged user need not
            // be able to create or read them.
            int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // The group goes first, because after setuid the process no longer has the right to
            // change it. Failing here ends the child with 126, so the tool is not run with root's
            // rights by mistake.
            if (drop && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
            // execv wants pointers to non-const characters and a null pointer at the end. The
            // strings belong to tool and args, which outlive the call.
            std::vector<char*> argv{const_cast<char*>(tool.c_str())};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(tool.c_str(), argv.data());
            // Reached only if execv failed. _exit skips the destructors of static objects; a plain
            // exit would run that of unprivileged_copy in the child and delete the copy the parent
            // still uses.
            _exit(127);
        }
        int raw = 0;
        // Waits for the tool to end, so the output files are complete when they are read below.
        waitpid(pid, &raw, 0);
        Outcome outcome;
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        outcome.out = file(".stdout");
        outcome.err = file(".stderr");
        // The redirections go after they have been read, so a test that looks at the directory
        // finds just its own files and those the tool made.
        for (const char* name : {".stdin", ".stdout", ".stderr"}) fs::remove(at(name));
        return outcome;
    }

    // Every file of the directory (but the redirections) with its contents.
    std::map<std::string, Bytes> snapshot() const {
        // Keyed by name, so two snapshots compare equal whatever order the directory is listed in.
        std::map<std::string, Bytes> files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name[0] == '.' && (name == ".stdin" || name == ".stdout" || name == ".stderr")) continue;
            // A subdirectory is recorded by name with a fixed text; a change inside it does not
            // show here and needs a check of its own.
            files[name] = entry.is_regular_file() ? read_file(entry.path()) : "<not a file>";
        }
        return files;
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A macro, so that a failure is reported at the line of the test. When the check fails, text is
// evaluated a second time for the message, so a run() written as the argument then runs the tool
// again.
#define EXPECT_CONTAINS(text, part) \
    EXPECT_TRUE(contains(text, part)) << "missing \"" << (part) << "\" in\n" << (text)

// ---- help and bad usage ----

TEST_F(DiskTool, HelpForTheToolAndEachCommand) {
    Outcome top = run({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char* command : {"create", "info", "dump", "get", "put", "diff", "resize"}) {
        // The blanks around the name tie it to an entry of the command list, so the word inside a
        // sentence does not count.
        EXPECT_CONTAINS(top.out, std::string("  ") + command + " ");
        Outcome help = run({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_CONTAINS(help.out, std::string("Usage: vorn-disk ") + command);
        EXPECT_EQ(help.err, "");
    }
    EXPECT_TRUE(snapshot().empty());  // no file called "--help"
}

TEST_F(DiskTool, VersionNamesTheToolAndItsRelease) {
    Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vorn-disk 1.33\n");
    EXPECT_EQ(version.err, "");
}

// get with no -o refuses a terminal as standard output (sector bytes would garble it), and says
// what to do; redirected, it writes the bytes.
TEST_F(DiskTool, GetRefusesToWriteRawBytesToATerminal) {
    put_file("a.dsk", make_image(2, 10));
    // run() sends standard output to a file, so this test makes a pseudo-terminal and starts the
    // child itself. O_NOCTTY keeps it from becoming the controlling terminal of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other side of the pair can be opened only after both grantpt and unlockpt have been
    // called on this one.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
    std::string terminal = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        int tty = open(terminal.c_str(), O_RDWR);
        int err = open((dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (tty < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(tty, 1);
        dup2(err, 2);
        execl(VORN_DISK, VORN_DISK, "get", "a.dsk", "0", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    // Closed only after the child has ended; an earlier close would hang up the terminal while the
    // tool still has it as standard output.
    close(master);
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    EXPECT_EQ(file(".stderr"),
              "vorn-disk get: standard output is a terminal: name a file with -o OUT, or redirect it\n");
    fs::remove(at(".stderr"));
    Outcome redirected = run({"get", "a.dsk", "0", "1"});
    EXPECT_EQ(redirected.status, 0);
    EXPECT_EQ(redirected.out, file("a.dsk").substr(0, SECTOR_SIZE));
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};
// googletest finds this by its name and prints the case with it; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

// The parameter comes in through WithParamInterface because DiskTool already derives from Test;
// TestWithParam would bring in a second Test base.
class BadUsage : public DiskTool, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BadUsage, ExitsWithTwoAndOneLine) {
    // A sound image of 8 tracks of 4, so that the arguments alone can be the reason for the
    // refusal.
    put_file("disk.img", make_image(8, 4));
    auto before = snapshot();
    Outcome outcome = run(GetParam().args);
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_CONTAINS(outcome.err, GetParam().message);
    // One newline in all: the message is a single line, with no usage text after it.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(snapshot(), before);
}

// Limits are tried one step outside: 257 tracks, 256 sectors, and a fill of 0x100, which is 256
// and shows that hexadecimal is read. One track of 2 sectors has 512 bytes, so offset 551 lies
// past its end and there is no room for the geometry byte.
const UsageCase usage_cases[] = {
    {"NoCommand", {}, "A subcommand is required"},
    {"UnknownCommand", {"format", "disk.img"}, "unknown command \"format\""},
    {"CreateWithoutTracks", {"create", "new.img", "--sectors", "10"}, "--tracks is required"},
    {"CreateNoTracks",
     {"create", "new.img", "--tracks", "0", "--sectors", "10"},
     "--tracks must be 1-256, not \"0\""},
    {"CreateTooManyTracks",
     {"create", "new.img", "--tracks", "257", "--sectors", "10"},
     "--tracks must be 1-256"},
    {"CreateTooManySectors",
     {"create", "new.img", "--tracks", "2", "--sectors", "256"},
     "--sectors must be 1-255"},
    {"CreateSectorsNotANumber", {"create", "new.img", "--tracks", "2", "--sectors", "ten"}, "not \"ten\""},
    {"CreateFillTooBig",
     {"create", "new.img", "--tracks", "2", "--sectors", "9", "--fill", "0x100"},
     "--fill must be 0-255"},
    {"CreateNoRoomForGeometry",
     {"create", "new.img", "--tracks", "1", "--sectors", "2"},
     "no room for the geometry byte"},
    {"GetTrackOutOfRange", {"get", "disk.img", "256", "1"}, "track must be 0-255"},
    {"GetSectorZero", {"get", "disk.img", "0", "0"}, "sector must be 1-255"},
    {"GetNegativeTrack", {"get", "disk.img", "-1", "1"}, "track must be 0-255"},
    {"DumpCountZero", {"dump", "disk.img", "0", "1", "0"}, "COUNT must be"},
    {"PutPadTooBig", {"put", "disk.img", "0", "1", "--pad", "300"}, "--pad must be 0-255"},
    {"ResizeNoTracks", {"resize", "disk.img", "--tracks", "0"}, "--tracks must be 1-256"},
    {"DiffOneFile", {"diff", "disk.img"}, "B is required"},
    {"ExtraArgument", {"info", "disk.img", "more"}, "more"},
};

INSTANTIATE_TEST_SUITE_P(DiskTool, BadUsage, ::testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failures on real files ----

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // after the file name
    // Sent to standard input; empty for the cases that do not set it.
    Bytes input = "";
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class Failures : public DiskTool, public ::testing::WithParamInterface<FailureCase> {
protected:
    // disk.img: 8 tracks of 4; ragged.img: 4 whole sectors and 100 bytes; flat.img: geometry 0;
    // short.img: 300 bytes, too short for a geometry byte; folder: a directory.
    void SetUp() override {
        // The base has to run first, since it makes the directory the files go into.
        DiskTool::SetUp();
        put_file("disk.img", make_image(8, 4));
        put_file("ragged.img", make_image(1, 4) + Bytes(100, 'r'));
        Bytes flat = make_image(4, 4);
        flat[GEOMETRY_OFFSET] = 0;
        put_file("flat.img", flat);
        put_file("short.img", Bytes(300, 's'));
        // Exactly one sector, a valid input for put, so a case that uses it fails because of its
        // target.
        put_file("sector.bin", Bytes(SECTOR_SIZE, 'x'));
        fs::create_directory(at("folder"));
    }
};

TEST_P(Failures, ExitWithOneNamingTheFileAndChangeNothing) {
    auto before = snapshot();
    Outcome outcome = run(GetParam().args, GetParam().input);
    // diff needs 1 to say that the images differ, so it reports its failures with 2.
    EXPECT_EQ(outcome.status, GetParam().args[0] == "diff" ? 2 : 1) << outcome.err;
    EXPECT_CONTAINS(outcome.err, "vorn-disk " + GetParam().args[0] + ": ");
    EXPECT_CONTAINS(outcome.err, GetParam().message);
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(snapshot(), before);
}

// With 4 sectors to a track, track 7 sector 3 is sector 7 * 4 + 2 = 30 counted from 0. The disk
// ends with 31, so two are left and a count of 3 runs past the end. In ragged.img, track 0 sector
// 4 is the last whole sector: a put of two would need the 100 bytes behind it as a full one, and
// is refused before the first is written.
const FailureCase failure_cases[] = {
    {"MissingFile", {"info", "none.img"}, "none.img: No such file or directory"},
    {"GetFromMissingFile", {"get", "none.img", "0", "1"}, "none.img: No such file or directory"},
    {"PutIntoMissingFile",
     {"put", "none.img", "0", "1", "-i", "sector.bin"},
     "none.img: No such file or directory"},
    {"InfoOfADirectory", {"info", "folder"}, "folder: Is a directory"},
    {"PutIntoADirectory", {"put", "folder", "0", "1", "-i", "sector.bin"}, "folder: Is a directory"},
    {"PutFromADirectory", {"put", "disk.img", "0", "1", "-i", "folder"}, "folder: Is a directory"},
    {"GetIntoADirectory", {"get", "disk.img", "0", "1", "-o", "folder"}, "folder: Is a directory"},
    {"CreateOverADirectory",
     {"create", "folder", "--tracks", "2", "--sectors", "9", "--force"},
     "folder: Is a directory"},
    {"CreateOverAnImage",
     {"create", "disk.img", "--tracks", "2", "--sectors", "9"},
     "disk.img: already exists"},
    {"TrackPastTheDisk",
     {"get", "disk.img", "8", "1"},
     "disk.img: track 8 sector 1 is not on this disk (8 tracks of 4 sectors)"},
    {"SectorPastTheTrack",
     {"dump", "disk.img", "0", "5"},
     "disk.img: sector 5 is past the 4 sectors of a track"},
    {"CountPastTheEnd",
     {"get", "disk.img", "7", "3", "3"},
     "disk.img: 3 sectors from track 7 sector 3 run past the end"},
    {"PartialLastSector",
     {"get", "ragged.img", "1", "1"},
     "ragged.img: track 1 sector 1 is not on this disk"},
    {"PutOverThePartialSector",
     {"put", "ragged.img", "0", "4"},
     "ragged.img: 2 sectors from track 0 sector 4 run past the end",
     Bytes(2 * SECTOR_SIZE, 'p')},
    {"GeometryZeroPastTrack0",
     {"get", "flat.img", "1", "1"},
     "flat.img: the geometry byte (offset 551) is 0"},
    {"ResizeGeometryZero",
     {"resize", "flat.img", "--tracks", "8"},
     "flat.img: the geometry byte (offset 551) is 0"},
    {"ResizeTooShortForGeometry",
     {"resize", "short.img", "--tracks", "8"},
     "short.img: too short to hold the geometry byte"},
    {"PutShortSector",
     {"put", "disk.img", "0", "1"},
     "standard input: 255 bytes is not a whole number of sectors",
     Bytes(255, 'p')},
    {"PutNothing", {"put", "disk.img", "0", "1"}, "standard input: is empty"},
    {"PutPastTheEnd",
     {"put", "disk.img", "7", "4"},
     "disk.img: 2 sectors from track 7 sector 4 run past the end",
     Bytes(512, 'p')},
    {"ShrinkOverData",
     {"resize", "disk.img", "--tracks", "4"},
     "disk.img: shrinking to 4 tracks would drop data at track 4 sector 1"},
    {"DiffWithMissingFile", {"diff", "disk.img", "none.img"}, "none.img: No such file or directory"},
};

INSTANTIATE_TEST_SUITE_P(DiskTool, Failures, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Files and directories the user may not write. Root may write anything, so the tool then runs
// as "nobody".
struct ReadOnlyCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};
void PrintTo(const ReadOnlyCase& c, std::ostream* out) { *out << c.name; }

// The image and its directory are given modes under which the tool may read but not write what the
// case names.
class ReadOnly : public DiskTool, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnly, IsLeftAlone) {
    put_file("disk.img", make_image(8, 4));
    put_file("sector.bin", Bytes(SECTOR_SIZE, 'p'));
    fs::create_directory(at("locked"));
    // The directory itself is open to everyone, so a refusal comes from the mode of the file or of
    // "locked", not from the place they are in.
    fs::permissions(dir, fs::perms::all);
    // Still readable by all, so the tool can open and examine the image and is stopped at the
    // write.
    fs::permissions(at("disk.img"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(at("sector.bin"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Mode 0755: a user other than the owner may enter and list it but not create files in it.
    fs::permissions(at("locked"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    auto before = snapshot();
    Outcome outcome = run(GetParam().args, "", true);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_CONTAINS(outcome.err, GetParam().message);
    EXPECT_EQ(snapshot(), before);
    // snapshot() does not look into subdirectories, so a temporary left in here would go unseen
    // without this check.
    EXPECT_TRUE(fs::is_empty(at("locked")));
}

const ReadOnlyCase read_only_cases[] = {
    {"PutIntoAReadOnlyImage",
     {"put", "disk.img", "0", "1", "-i", "sector.bin"},
     "disk.img: Permission denied; the file is as it was"},
    {"ResizeAReadOnlyImage", {"resize", "disk.img", "--tracks", "9"}, "disk.img: Permission denied"},
    {"CreateInAReadOnlyDirectory",
     {"create", "locked/new.img", "--tracks", "2", "--sectors", "9"},
     "locked/new.img: Permission denied"},
    {"GetIntoAReadOnlyDirectory",
     {"get", "disk.img", "0", "1", "-o", "locked/out.bin"},
     "locked/out.bin: Permission denied"},
};

INSTANTIATE_TEST_SUITE_P(DiskTool, ReadOnly, ::testing::ValuesIn(read_only_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An image held as the drives hold a mounted one: every command that would write it refuses,
// those that only read it still read it.
TEST_F(DiskTool, AnImageInUseIsReadButNotWritten) {
    Bytes image = make_image(8, 4);
    put_file("disk.img", image);
    put_file("sector.bin", Bytes(SECTOR_SIZE, 'p'));
    ImageFile held;
    int error = 0;
    // The test process itself holds the image from here until image_close, in the place of a
    // running vorn.
    ASSERT_EQ(image_open(at("disk.img").c_str(), held, error), ImageOpen::opened) << error;
    auto before = snapshot();
    // The arguments are valid, so the hold is the one thing in the way. create has --force to show
    // that it replaces an existing file but does not override a hold.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"put", "disk.img", "0", "1", "-i", "sector.bin"},
          {"resize", "disk.img", "--tracks", "9"},
          {"create", "disk.img", "--tracks", "2", "--sectors", "9", "--force"}}) {
        Outcome outcome = run(args);
        EXPECT_EQ(outcome.status, 1) << args[0];
        EXPECT_EQ(outcome.err, "vorn-disk " + args[0] +
                                   ": disk.img: a running vorn has it mounted (unmount it or leave vorn "
                                   "first); the file is as it was\n");
    }
    EXPECT_EQ(snapshot(), before);
    // Track 7 sector 4 is the last of the 32 sectors, hence the last SECTOR_SIZE bytes of the
    // image.
    EXPECT_TRUE(run({"get", "disk.img", "7", "4"}).out == image.substr(image.size() - SECTOR_SIZE));
    EXPECT_CONTAINS(run({"info", "disk.img"}).out, "in use: a running vorn has it mounted");
    image_close(held);
    // The same put that was refused above now succeeds, which shows that the hold was the reason
    // and that it ends with image_close.
    EXPECT_EQ(run({"put", "disk.img", "0", "1", "-i", "sector.bin"}).status, 0);
}

// ---- create and info ----

TEST_F(DiskTool, CreateMakesABlankImageWithItsGeometry) {
    Outcome outcome = run({"create", "new.img", "--tracks", "35", "--sectors", "10"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    Bytes blank(35 * 10 * SECTOR_SIZE, '\0');
    // The rest of the image is zero; this one byte is what tells the sectors per track to whoever
    // opens it.
    blank[GEOMETRY_OFFSET] = 10;
    EXPECT_EQ(file("new.img"), blank);

    // new.img exists by now, so --force is needed. The track count is given in hexadecimal to show
    // that sizes take it too.
    ASSERT_EQ(
        run({"create", "new.img", "--tracks", "0x2", "--sectors", "3", "--fill", "0xE5", "--force"}).status,
        0);
    Bytes filled(2 * 3 * SECTOR_SIZE, '\xE5');
    // The geometry byte wins over the fill: 1535 of the 1536 bytes are 0xE5 and the one at 551 is
    // 3.
    filled[GEOMETRY_OFFSET] = 3;
    EXPECT_EQ(file("new.img"), filled);
}

struct InfoCase {
    const char* name;
    Bytes image;
    std::vector<const char*> text;  // lines or parts of lines of `info`
    const char* json;               // the whole --json object but the file name
};
void PrintTo(const InfoCase& c, std::ostream* out) { *out << c.name; }

// Works on its own copy of the image, which must be longer than 551 bytes.
Bytes with_geometry(Bytes image, int spt) {
    image[GEOMETRY_OFFSET] = static_cast<char>(spt);
    return image;
}

class Info : public DiskTool, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(Info, DescribesTheImage) {
    put_file("disk.img", GetParam().image);
    Outcome text = run({"info", "disk.img"});
    EXPECT_EQ(text.status, 0) << text.err;
    for (const char* part : GetParam().text) EXPECT_CONTAINS(text.out, part);
    Outcome json = run({"info", "disk.img", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The whole object is compared, so a new, missing or reordered key fails here, while the text
    // form is checked by parts.
    EXPECT_EQ(json.out, std::string("{\"file\": \"disk.img\", ") + GetParam().json + "}\n");
}

// The geometry byte lies in the third sector (551 / 256 = 2 counted from 0). In the 12-sector
// image of zeros its value 4 makes that sector mixed, which leaves 11 uniform ones. 1802 bytes are
// 7 sectors and 10 bytes, and 7 sectors at 3 to a track are 2 tracks and 1 sector. With geometry 0
// no whole track can be counted, so all 4 sectors are reported as a partial track.
const InfoCase info_cases[] = {
    {"WholeTracks",
     with_geometry(Bytes(3 * 4 * SECTOR_SIZE, '\0'), 4),
     {"disk.img: 3072 bytes, 12 whole sectors\n", "sectors per track: 4 (the byte at offset 551)\n",
      "tracks: 3 whole\n", "sectors all one byte value: 11 (11 of 0x00)\n"},
     "\"size\": 3072, \"sectors\": 12, \"tail_bytes\": 0, \"sectors_per_track\": 4, \"tracks\": 3, "
     "\"partial_track_sectors\": 0, \"uniform_sectors\": 11, \"uniform_by_value\": {\"0x00\": 11}, "
     "\"in_use\": false, \"warnings\": []"},
    {"PartialTrackAndTail",
     with_geometry(Bytes(2 * SECTOR_SIZE, '\xE5') + Bytes(5 * SECTOR_SIZE + 10, '\0'), 3),
     {"1802 bytes, 7 whole sectors and 10 bytes", "tracks: 2 whole, then a partial track of 1 sector\n",
      "(4 of 0x00, 2 of 0xE5)", "warning: the size is not a whole number of tracks of 3 sectors",
      "warning: 10 bytes past the last whole sector cannot be read by the drives"},
     "\"size\": 1802, \"sectors\": 7, \"tail_bytes\": 10, \"sectors_per_track\": 3, \"tracks\": 2, "
     "\"partial_track_sectors\": 1, \"uniform_sectors\": 6, \"uniform_by_value\": {\"0x00\": 4, \"0xE5\": "
     "2}, "
     "\"in_use\": false, \"warnings\": [\"the size is not a whole number of tracks of 3 sectors\", "
     "\"10 bytes past the last whole sector cannot be read by the drives\"]"},
    {"GeometryZero",
     Bytes(4 * SECTOR_SIZE, '\0'),
     {"sectors per track: 0", "warning: the geometry byte (offset 551) is 0: every track would read track 0"},
     "\"size\": 1024, \"sectors\": 4, \"tail_bytes\": 0, \"sectors_per_track\": 0, \"tracks\": 0, "
     "\"partial_track_sectors\": 4, \"uniform_sectors\": 4, \"uniform_by_value\": {\"0x00\": 4}, "
     "\"in_use\": false, \"warnings\": [\"the geometry byte (offset 551) is 0: every track would read track "
     "0\"]"},
    {"TooShortForGeometry",
     Bytes(300, 'a'),
     {"300 bytes, 1 whole sector and 44 bytes", "sectors per track: none (taken as 255)",
      "warning: too short to hold the geometry byte"},
     "\"size\": 300, \"sectors\": 1, \"tail_bytes\": 44, \"sectors_per_track\": null, \"tracks\": 0, "
     "\"partial_track_sectors\": 1, \"uniform_sectors\": 1, \"uniform_by_value\": {\"0x61\": 1}, "
     "\"in_use\": false, \"warnings\": [\"too short to hold the geometry byte (offset 551); the drives take "
     "it as one track of "
     "255 "
     "sectors\", \"44 bytes past the last whole sector cannot be read by the drives\"]"},
    {"Empty",
     "",
     {"disk.img: 0 bytes, 0 whole sectors\n"},
     "\"size\": 0, \"sectors\": 0, \"tail_bytes\": 0, \"sectors_per_track\": null, \"tracks\": 0, "
     "\"partial_track_sectors\": 0, \"uniform_sectors\": 0, \"uniform_by_value\": {}, "
     "\"in_use\": false, \"warnings\": [\"too short to hold the geometry byte (offset 551); the drives take "
     "it as one track of "
     "255 "
     "sectors\"]"},
};

INSTANTIATE_TEST_SUITE_P(DiskTool, Info, ::testing::ValuesIn(info_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- dump, get and put ----

TEST_F(DiskTool, DumpShowsEachSectorUnderItsPlace) {
    Bytes image = make_image(8, 4);
    // Track 2 sector 4 is at (2 * 4 + 3) * 256 = 2816, or 0xB00. The text is 14 characters and two
    // unprintable bytes, filling one row of 16; those two appear as dots on the right.
    image.replace(image_sector_offset(4, 2, 4), 16, "Hello, sector!\x01\x7f");
    image.replace(image_sector_offset(4, 3, 1), 8, "next one");
    put_file("disk.img", image);
    // Starts at the last sector of track 2 with a count of 2, so the second heading has to move on
    // to track 3 sector 1.
    Outcome outcome = run({"dump", "disk.img", "2", "4", "2"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // rfind with position 0 looks for a match at the very start, so this checks what the output
    // begins with.
    EXPECT_EQ(outcome.out.rfind("track 2 sector 4, offset 2816 (0xB00)\n"
                                "0000: 48 65 6C 6C 6F 2C 20 73 65 63 74 6F 72 21 01 7F  Hello, sector!..\n",
                                0),
              0u)
        << outcome.out;
    EXPECT_CONTAINS(outcome.out, "\n\ntrack 3 sector 1, offset 3072 (0xC00)\n0000: 6E 65 78 74 20 6F 6E 65 ");
    // Each sector gives a heading and 16 rows of 16 bytes, and one blank line stands between the
    // two: 2 * 17 + 1 = 35.
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 2 * (1 + 16) + 1);
}

struct RoundTrip {
    const char* name;
    int track, sector;
    // The length of the input; one that is not a multiple of SECTOR_SIZE needs a pad.
    size_t bytes;
    const char* pad;  // nullptr: no --pad
};
void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }

class PutThenGet : public DiskTool, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PutThenGet, GetReturnsWhatPutWroteAndNothingElseChanges) {
    const RoundTrip& c = GetParam();
    Bytes image = make_image(8, 4);
    put_file("disk.img", image);
    Bytes data(c.bytes, '\0');
    // The cast keeps the low byte: the data begins 0xA0, 0xAD. The pattern differs from
    // make_image's, so bytes left over from the old image show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(0xA0 ^ (i * 13));
    put_file("in.bin", data);
    std::vector<std::string> put_args{"put", "disk.img", std::to_string(c.track), std::to_string(c.sector),
                                      "-i",  "in.bin"};
    if (c.pad) put_args.insert(put_args.end(), {"--pad", c.pad});
    Outcome put = run(put_args);
    ASSERT_EQ(put.status, 0) << put.err;

    Bytes padded = data;
    // Rounds up to whole sectors: 273 bytes give (273 + 255) / 256 = 2.
    size_t count = (data.size() + SECTOR_SIZE - 1) / SECTOR_SIZE;
    // Base 0 lets strtol read "0xE5" as well as "0". The cases without a pad have whole sectors,
    // so for them nothing is added.
    padded.resize(count * SECTOR_SIZE, c.pad ? static_cast<char>(std::strtol(c.pad, nullptr, 0)) : '\0');
    std::string place[] = {std::to_string(c.track), std::to_string(c.sector), std::to_string(count)};
    Outcome to_stdout = run({"get", "disk.img", place[0], place[1], place[2]});
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    // Compared inside EXPECT_TRUE, so a failure does not print thousands of raw bytes.
    EXPECT_TRUE(to_stdout.out == padded);
    ASSERT_EQ(run({"get", "disk.img", place[0], place[1], place[2], "-o", "out.bin"}).status, 0);
    EXPECT_TRUE(file("out.bin") == padded);

    Bytes expected = image;
    // The expected image is the old one with just the padded data put over it, so a byte changed
    // anywhere else fails the comparison.
    expected.replace(image_sector_offset(4, c.track, c.sector), padded.size(), padded);
    EXPECT_TRUE(file("disk.img") == expected);
}

// AcrossATrack starts at sector 2 * 4 + 2 = 10 counted from 0 and covers 10 to 12, ending at track
// 3 sector 1. WholeDisk also overwrites the geometry byte, with 0x5B, or 91 sectors per track; the
// get that follows still finds its 32 sectors because it starts at track 0 sector 1. Changing the
// data pattern or the start of that case can break this.
const RoundTrip round_trips[] = {
    {"FirstSector", 0, 1, SECTOR_SIZE, nullptr},
    {"LastSector", 7, 4, SECTOR_SIZE, nullptr},
    {"AcrossATrack", 2, 3, 3 * SECTOR_SIZE, nullptr},
    {"WholeDisk", 0, 1, 8 * 4 * SECTOR_SIZE, nullptr},
    {"ShortLastSectorPadded", 5, 2, SECTOR_SIZE + 17, "0xE5"},
    {"OneBytePadded", 1, 1, 1, "0"},
};

INSTANTIATE_TEST_SUITE_P(DiskTool, PutThenGet, ::testing::ValuesIn(round_trips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskTool, PutReadsStandardInputAndKeepsThePartialTail) {
    Bytes image = make_image(1, 4) + "tail";
    put_file("ragged.img", image);
    Outcome outcome = run({"put", "ragged.img", "0", "4"}, Bytes(SECTOR_SIZE, 'q'));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "ragged.img: 1 sector written from track 0 sector 4\n");
    // replace changes image in place and returns it. The new sector covers bytes 768 to 1023, and
    // the 4 bytes of "tail" stay behind it.
    EXPECT_TRUE(file("ragged.img") == image.replace(3 * SECTOR_SIZE, SECTOR_SIZE, Bytes(SECTOR_SIZE, 'q')));
}

TEST_F(DiskTool, SectorsFollowTheDrivesArithmetic) {
    // Geometry 0 keeps track 0 usable; an image too short for a geometry byte is one track of 255.
    Bytes flat = make_image(2, 4);
    flat[GEOMETRY_OFFSET] = 0;
    put_file("flat.img", flat);
    // Sector 6 is more than the 4 the image was laid out with, but geometry 0 sets no such limit
    // on track 0: it is read at 5 * 256 = 1280.
    EXPECT_TRUE(run({"get", "flat.img", "0", "6"}).out == flat.substr(5 * SECTOR_SIZE, SECTOR_SIZE));
    put_file("short.img", Bytes(SECTOR_SIZE, 'a') + Bytes(SECTOR_SIZE, 'b'));
    // At 512 bytes the image ends before offset 551, so the tool has no geometry byte to read and
    // still finds the second sector.
    EXPECT_EQ(run({"get", "short.img", "0", "2"}).out, Bytes(SECTOR_SIZE, 'b'));
}

// ---- diff and resize ----

TEST_F(DiskTool, DiffNamesTheSectorsThatDiffer) {
    Bytes a = make_image(8, 4);
    put_file("a.img", a);
    put_file("same.img", a);
    Outcome same = run({"diff", "a.img", "same.img"});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "");

    // One sector, a run of three across a track, and a ninth track.
    Bytes b = a;
    // Flipping a bit is sure to change the byte, whatever it held; adding or storing a value could
    // leave it equal.
    b[image_sector_offset(4, 0, 2) + 100] ^= 1;
    put_file("one.img", b);
    EXPECT_EQ(run({"diff", "a.img", "one.img"}).out, "track 0 sector 2\na.img and one.img: 1 sector differs\n");
    // These are sectors 7, 8 and 9 counted from 0, so they must be reported as one run though a
    // track ends between them. The last byte of each is changed, which a comparison that stopped
    // short would miss.
    for (auto [track, sector] : {std::pair{1, 4}, {2, 1}, {2, 2}})
        b[image_sector_offset(4, track, sector) + SECTOR_SIZE - 1] ^= 1;
    b += Bytes(4 * SECTOR_SIZE, '\0');
    put_file("b.img", b);
    Outcome differ = run({"diff", "a.img", "b.img"});
    EXPECT_EQ(differ.status, 1);
    // The total adds the sectors found in one image alone to those that differ: 1 + 3 + 4 = 8.
    EXPECT_EQ(differ.out,
              "track 0 sector 2\n"
              "track 1 sector 4 - track 2 sector 2 (3 sectors)\n"
              "only in b.img: track 8 sector 1 - track 8 sector 4 (4 sectors)\n"
              "a.img and b.img: 8 sectors differ\n");

    // One extra byte makes no sector, so the count stays 0, yet the status is 1 because the files
    // are not the same.
    put_file("tail.img", a + "x");
    Outcome tail = run({"diff", "a.img", "tail.img"});
    EXPECT_EQ(tail.status, 1);
    EXPECT_EQ(tail.out,
              "the bytes past the last whole sector differ\na.img and tail.img: 0 sectors differ\n");
}

TEST_F(DiskTool, ResizeGrowsAndShrinksByWholeTracks) {
    Bytes image = make_image(4, 4);
    // make_image leaves no sector empty, so the last two tracks are cleared here to give the later
    // shrink something it may drop without --force.
    image.replace(2 * 4 * SECTOR_SIZE, 2 * 4 * SECTOR_SIZE,
                  Bytes(2 * 4 * SECTOR_SIZE, '\0'));  // tracks 2-3 empty
    put_file("disk.img", image);

    ASSERT_EQ(run({"resize", "disk.img", "--tracks", "6", "--fill", "0xE5"}).status, 0);
    // Growing adds 2 * 4 * 256 = 2048 bytes of the fill at the end and leaves those before it
    // alone.
    EXPECT_TRUE(file("disk.img") == image + Bytes(2 * 4 * SECTOR_SIZE, '\xE5'));

    Outcome refused = run({"resize", "disk.img", "--tracks", "2"});  // tracks 4-5 hold 0xE5
    // A fill other than zero counts as data, even if resize itself put it there.
    EXPECT_EQ(refused.status, 1);
    EXPECT_CONTAINS(refused.err, "would drop data at track 4 sector 1 (--force drops it)");
    ASSERT_EQ(run({"resize", "disk.img", "--tracks", "4", "--force"}).status, 0);
    EXPECT_TRUE(file("disk.img") == image);
    ASSERT_EQ(run({"resize", "disk.img", "--tracks", "2"}).status, 0);  // only zeros go
    EXPECT_TRUE(file("disk.img") == image.substr(0, 2 * 4 * SECTOR_SIZE));

    // The image already has 2 tracks; asking for the size it has succeeds and says so.
    Outcome same = run({"resize", "disk.img", "--tracks", "2"});
    EXPECT_EQ(same.status, 0);
    EXPECT_CONTAINS(same.out, "nothing to do");
}

TEST_F(DiskTool, WritesKeepTheImagesPermissions) {
    put_file("disk.img", make_image(8, 4));
    // Mode 0640, unlike what a new file usually gets, so a write that replaced the file without
    // carrying its mode over would show.
    fs::permissions(at("disk.img"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // put keeps the image's length and resize changes it, so both kinds of write are tried before
    // the mode is checked.
    ASSERT_EQ(run({"put", "disk.img", "0", "1"}, Bytes(SECTOR_SIZE, 'p')).status, 0);
    ASSERT_EQ(run({"resize", "disk.img", "--tracks", "9"}).status, 0);
    EXPECT_EQ(fs::status(at("disk.img")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(snapshot().size(), 1u);  // no temporary left beside it
}

}  // namespace

// Write-back of a changed disk image when the file system will not take it: a directory the user
// may not write, a file size limit, a full file system, a read-only image, a link into a
// read-only directory. Each case runs in a child process, since it changes what that process may
// do (its user, a resource limit, a private mount); the child drives the services through the
// ports as a guest would and reports what it saw. Whatever fails, the old bytes must still be in
// the file, no temporary may be left beside it, and the terminal must name the drive and the file.
// As root, permission bits do not bind, so those cases drop to the unprivileged user first.
#include "cpu/machine.h"
#include "services/services.h"
#include "terminal/terminal.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uid_t UNPRIVILEGED = 65534;
constexpr uint16_t LINE_AT = 0x1000;
constexpr uint16_t BUFFER_AT = 0x2000;

std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 256);
    return bytes;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    chmod(path.c_str(), mode);
}

std::vector<uint8_t> with_sector_written(std::vector<uint8_t> bytes, uint8_t fill) {
    std::memset(bytes.data(), fill, 256);  // track 0, sector 1
    return bytes;
}

bool is_recovery_copy(const std::string& name) { return name.find(".recovered") != std::string::npos; }

// The names in dir, recovery copies left out.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (!is_recovery_copy(e.path().filename().string())) names.insert(e.path().filename().string());
    return names;
}

// Whether a recovery copy in one of dirs holds exactly bytes.
bool recovery_copy_holds(const std::vector<std::string>& dirs, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    for (const std::string& dir : dirs)
        for (const auto& e : fs::recursive_directory_iterator(dir, ec))
            if (is_recovery_copy(e.path().filename().string()) && read_file(e.path().string()) == bytes) return true;
    return false;
}

// --- the guest side: what a guest program does through the ports ---

void guest_command(const std::string& line, uint16_t port) {
    uint16_t at = LINE_AT;
    for (char c : line) emu_mem[at++] = static_cast<uint8_t>(c);
    emu_mem[at] = 0x0D;
    emu_mem[0xCC14] = LINE_AT >> 8;
    emu_mem[0xCC15] = LINE_AT & 0xFF;
    svc_read(port);
}

void guest_mount(const std::string& path, int drive) { guest_command(path + " " + std::to_string(drive), 0xE017); }

// Selects the drive, then writes one sector of `fill` and reads it back; returns B of the write.
uint8_t guest_write_sector(int drive, uint8_t track, uint8_t sector, uint8_t fill) {
    emu_mem[BUFFER_AT + 3] = static_cast<uint8_t>(drive);
    cpu_regs.X = BUFFER_AT;
    svc_read(0xE014);
    std::memset(emu_mem + BUFFER_AT, fill, 256);
    cpu_regs.A = track;
    cpu_regs.B = sector;
    cpu_regs.X = BUFFER_AT;
    svc_read(0xE011);
    return cpu_regs.B;
}

std::string screen_text() {
    std::string text;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        std::string line;
        for (int col = 0; col < SCREEN_COLS; ++col) line += static_cast<char>(screen_buf[row * SCREEN_COLS + col] & 0x7F);
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    text.erase(text.find_last_not_of('\n') + 1);
    return text + '\n';
}

// --- the child process ---

// What the child saw, sent back through a pipe as text.
struct Outcome {
    std::string skipped;  // why the case cannot be set up on this machine; empty when it ran
    std::string problem;  // what went wrong before the write-back could even be tried
    bool file_is_old = false, file_is_new = false, link_kept = false, mode_kept = false;
    bool leftovers = false, mounted = false, changed = false, owner_kept = false;
    bool recovery_is_new = false;  // a recovery copy beside the image or in the state directory holds the new bytes
    std::string screen;
};

std::string encode(const Outcome& o) {
    std::ostringstream out;
    out << (o.skipped.empty() ? "-" : o.skipped) << '\n' << (o.problem.empty() ? "-" : o.problem) << '\n'
        << o.file_is_old << o.file_is_new << o.link_kept << o.mode_kept << o.leftovers << o.mounted << o.changed << o.owner_kept
        << o.recovery_is_new << '\n'
        << o.screen;
    return out.str();
}

Outcome skipped_because(const std::string& reason) {
    Outcome o;
    o.skipped = reason;
    return o;
}

Outcome failed_because(const std::string& problem) {
    Outcome o;
    o.problem = problem;
    return o;
}

Outcome decode(const std::string& text) {
    Outcome o;
    std::istringstream in(text);
    std::string flags;
    std::getline(in, o.skipped);
    if (o.skipped == "-") o.skipped.clear();
    std::getline(in, o.problem);
    if (o.problem == "-") o.problem.clear();
    std::getline(in, flags);
    bool* fields[] = {&o.file_is_old, &o.file_is_new, &o.link_kept, &o.mode_kept, &o.leftovers,
                      &o.mounted, &o.changed, &o.owner_kept, &o.recovery_is_new};
    flags.resize(std::size(fields), '0');
    for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = flags[i] == '1';
    o.screen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return o;
}

// Runs `body` in a child whose current directory is `dir`; returns its outcome.
Outcome in_child(const std::string& dir, const std::function<Outcome()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return failed_because("no pipe");
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Outcome o;
        // Recovery copies that find no room beside the image go here, whoever the child becomes.
        std::string state = dir + "/state";
        mkdir(state.c_str(), 0777);
        chmod(state.c_str(), 0777);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        // A blank system image to boot, so the guest machine exists.
        static std::string system_image;
        system_image = state + "/blank.bin";
        write_file(system_image, std::vector<uint8_t>(8 + 0x4000, 0x01), 0644);
        boot_image_name = system_image.c_str();
        if (chdir(dir.c_str()) != 0) o.problem = "no directory";
        else o = body();
        std::string text = encode(o);
        ssize_t ignored = write(fds[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed_because("child died");
    return decode(text);
}

// Leaves root behind, so that file permissions apply; a no-op for an ordinary user.
bool drop_privileges() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setresgid(UNPRIVILEGED, UNPRIVILEGED, UNPRIVILEGED) == 0 &&
           setresuid(UNPRIVILEGED, UNPRIVILEGED, UNPRIVILEGED) == 0;
}

void give_to_unprivileged(const std::string& path) {
    if (geteuid() == 0) {
        int ignored = lchown(path.c_str(), UNPRIVILEGED, UNPRIVILEGED);
        (void)ignored;
    }
}

// --- the cases ---

enum class Operation { flush, unmount, exit_report, remount };

const char* operation_name(Operation op) {
    switch (op) {
    case Operation::flush: return "flush";
    case Operation::unmount: return "unmount";
    case Operation::exit_report: return "exit";
    case Operation::remount: return "remount";
    }
    return "?";
}

void perform(Operation op) {
    switch (op) {
    case Operation::flush: flush_all_drives(); break;
    case Operation::unmount: guest_command("0", 0xE018); break;
    case Operation::exit_report: guest_shutdown(0); break;
    case Operation::remount: guest_mount("other.img", 0); break;
    }
}

struct Obstacle {
    const char* name;
    const char* path;        // the name the guest mounts
    const char* file;        // the file that holds the bytes (differs for a link)
    std::size_t image_size;
    bool copy_possible;  // whether any place can take a recovery copy
    // Lays out the files (as the test's own user), then restricts the process. Returns a reason
    // when this machine cannot set the case up.
    std::function<std::string(const std::vector<uint8_t>& old_bytes)> set_up;
};

std::string read_only_directory(const std::vector<uint8_t>& old_bytes) {
    fs::create_directory("ro");
    write_file("ro/disk.img", old_bytes, 0666);
    give_to_unprivileged("ro/disk.img");
    chmod("ro", 0555);
    return drop_privileges() ? "" : "cannot leave root";
}

std::string file_size_limit(const std::vector<uint8_t>& old_bytes) {
    write_file("disk.img", old_bytes, 0644);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of killing us
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 200;  // less than the journal of one sector
    return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "" : "cannot set a file size limit";
}

std::string full_file_system(const std::vector<uint8_t>& old_bytes) {
    fs::create_directory("small");
    // A private mount namespace keeps the small file system to this child.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "small", "tmpfs", 0, "size=48k") != 0)
        return "cannot mount a small file system";
    write_file("small/disk.img", old_bytes, 0644);
    // Full to the last block, so even the journal finds no room.
    std::ofstream filler("small/filler", std::ios::binary);
    std::vector<char> block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    std::ofstream tail("small/filler-tail", std::ios::binary);
    while (tail.put('t')) tail.flush();
    return "";
}

std::string read_only_file(const std::vector<uint8_t>& old_bytes) {
    write_file("disk.img", old_bytes, 0444);
    give_to_unprivileged("disk.img");
    chmod(".", 0777);
    return drop_privileges() ? "" : "cannot leave root";
}

std::string link_into_read_only_directory(const std::vector<uint8_t>& old_bytes) {
    fs::create_directory("ro");
    write_file("ro/disk.img", old_bytes, 0666);
    give_to_unprivileged("ro/disk.img");
    fs::create_symlink("ro/disk.img", "link.img");
    chmod("ro", 0555);
    chmod(".", 0777);
    return drop_privileges() ? "" : "cannot leave root";
}

const Obstacle obstacles[] = {
    {"read_only_directory", "ro/disk.img", "ro/disk.img", 8192, true, read_only_directory},
    {"file_size_limit", "disk.img", "disk.img", 16384, false, file_size_limit},
    {"full_file_system", "small/disk.img", "small/disk.img", 32768, true, full_file_system},
    {"read_only_file", "disk.img", "disk.img", 8192, true, read_only_file},
    {"link_into_read_only_directory", "link.img", "ro/disk.img", 8192, true, link_into_read_only_directory},
};

// A fresh directory under /tmp that the unprivileged user can reach; removed with everything in it.
struct ScratchDirectory {
    ScratchDirectory() {
        char name[] = "/tmp/vorn-write-back-XXXXXX";
        if (mkdtemp(name)) path = name;
        chmod(name, 0755);
    }
    ~ScratchDirectory() {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(path, ec))
            if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    std::string path;
};

// Mounts `path` on drive 0 of a freshly booted guest and writes sector 1 of track 0; false when
// the image did not mount.
bool boot_mount_and_change(const char* path) {
    std::string image = boot_image_name;  // the child's blank one
    services_reset();
    boot_image_name = image.c_str();
    terminal_reset();
    if (guest_boot() != 0) return false;
    guest_mount(path, 0);
    if (!drive_table[0].logged_in) return false;
    guest_write_sector(0, 0, 1, 0xEE);
    clear_screen();
    return true;
}

bool one_line_names(const std::string& screen, const std::string& drive, const std::string& file) {
    int naming_lines = 0;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        naming_lines += line.find(drive) != std::string::npos && line.find(file) != std::string::npos;
    return naming_lines == 1;
}

void PrintTo(const Obstacle& obstacle, std::ostream* out) { *out << obstacle.name; }

class WriteBackRefused : public ::testing::TestWithParam<std::tuple<Obstacle, Operation>> {
protected:
    ScratchDirectory dir_;
};

TEST_P(WriteBackRefused, KeepsTheOldFileAndSaysSo) {
    const auto& [obstacle, op] = GetParam();
    Outcome o = in_child(dir_.path, [&, op = op] {
        Outcome out;
        std::vector<uint8_t> old_bytes = pattern(obstacle.image_size, 0x11);
        write_file("other.img", pattern(4096, 0x55), 0644);
        out.skipped = obstacle.set_up(old_bytes);
        if (!out.skipped.empty()) return out;
        std::string dir_of_file = fs::path(obstacle.file).parent_path().string();
        if (dir_of_file.empty()) dir_of_file = ".";
        std::set<std::string> before = entries(dir_of_file);

        if (!boot_mount_and_change(obstacle.path)) return failed_because("the image did not mount");
        perform(op);

        out.screen = screen_text();
        std::vector<uint8_t> now = read_file(obstacle.file);
        out.file_is_old = now == old_bytes;
        out.leftovers = entries(dir_of_file) != before;
        out.link_kept = fs::is_symlink(obstacle.path) == (std::strcmp(obstacle.path, obstacle.file) != 0);
        out.mounted = drive_table[0].logged_in && std::strcmp(drive_table[0].path, obstacle.path) == 0;
        out.changed = out.mounted && drive_table[0].changed;
        out.recovery_is_new = recovery_copy_holds({dir_of_file, std::getenv("XDG_STATE_HOME")},
                                                  with_sector_written(old_bytes, 0xEE));
        return out;
    });
    ASSERT_TRUE(o.problem.empty()) << o.problem;
    if (!o.skipped.empty()) GTEST_SKIP() << o.skipped;
    // The changes are kept in a copy, and the line says where, or why there is none.
    std::string unwrapped = o.screen;  // a long line goes on in the next row
    unwrapped.erase(std::remove(unwrapped.begin(), unwrapped.end(), '\n'), unwrapped.end());
    if (obstacle.copy_possible) {
        EXPECT_TRUE(o.recovery_is_new) << "no recovery copy holds the changes";
        EXPECT_NE(unwrapped.find("changes saved in"), std::string::npos) << o.screen;
    } else {
        EXPECT_NE(unwrapped.find("no copy could be saved"), std::string::npos) << o.screen;
    }

    EXPECT_TRUE(o.file_is_old) << "the image file lost its old contents";
    EXPECT_FALSE(o.leftovers) << "a temporary file was left beside the image";
    EXPECT_TRUE(o.link_kept);
    // One line naming the drive and the file, and no claim that it was written.
    EXPECT_TRUE(one_line_names(o.screen, "Drive #0", obstacle.path)) << o.screen;
    EXPECT_EQ(o.screen.find("Drive #0 Was Changed --- Rewritten"), std::string::npos) << o.screen;
    if (op != Operation::exit_report) {
        EXPECT_TRUE(o.mounted) << "the drive was released with its changes";
        EXPECT_TRUE(o.changed) << "the drive forgot it holds unsaved changes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, WriteBackRefused,
    ::testing::Combine(::testing::ValuesIn(obstacles),
                       ::testing::Values(Operation::flush, Operation::unmount, Operation::exit_report,
                                         Operation::remount)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + operation_name(std::get<1>(info.param));
    });

// --- write-backs that must go through ---

struct Layout {
    const char* name;
    const char* path;  // what the guest mounts
    const char* file;  // where the bytes live
    mode_t mode;
    std::function<void()> links;  // extra names to make after the file exists
    const char* also = nullptr;   // another name of the same file, to hold the new bytes too
};

const Layout layouts[] = {
    {"plain_file", "disk.img", "disk.img", 0640, [] {}},
    {"file_in_subdirectory", "sub/disk.img", "sub/disk.img", 0604, [] {}},
    {"symbolic_link", "link.img", "sub/disk.img", 0600, [] { fs::create_symlink("sub/disk.img", "link.img"); }},
    {"chain_of_links", "outer.img", "sub/disk.img", 0644,
     [] {
         fs::create_symlink("disk.img", "sub/inner.img");
         fs::create_symlink("sub/inner.img", "outer.img");
     }},
    // A hard link sees the new bytes only if the file itself was written, not replaced.
    {"hard_link", "disk.img", "disk.img", 0644, [] { fs::create_hard_link("disk.img", "sub/hard.img"); },
     "sub/hard.img"},
    {"setuid_and_setgid", "disk.img", "disk.img", 06755, [] {}},
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class WriteBackDone : public ::testing::TestWithParam<std::tuple<Layout, Operation>> {
protected:
    ScratchDirectory dir_;
};

TEST_P(WriteBackDone, ReplacesTheBytesAndKeepsLinkAndMode) {
    const auto& [layout, op] = GetParam();
    std::vector<uint8_t> old_bytes = pattern(8192, 0x22);
    Outcome o = in_child(dir_.path, [&, op = op] {
        Outcome out;
        fs::create_directory("sub");
        write_file(layout.file, old_bytes, layout.mode);
        chmod(layout.file, layout.mode);  // the umask may have taken bits
        layout.links();
        // An extended attribute, where the file system keeps them, must survive the write-back.
        bool has_xattr = setxattr(layout.file, "user.vorn-test", "kept", 4, 0) == 0;
        struct stat before_st{};
        stat(layout.file, &before_st);
        std::set<std::string> before = entries("."), before_sub = entries("sub");
        if (!boot_mount_and_change(layout.path)) return failed_because("the image did not mount");
        perform(op);
        out.screen = screen_text();
        std::vector<uint8_t> wanted = with_sector_written(old_bytes, 0xEE);
        out.file_is_new = read_file(layout.file) == wanted && (!layout.also || read_file(layout.also) == wanted);
        out.link_kept = fs::is_symlink(layout.path) == (std::strcmp(layout.path, layout.file) != 0);
        struct stat st{};
        char value[8] = {};
        out.mode_kept = stat(layout.file, &st) == 0 && (st.st_mode & 07777) == layout.mode &&
                        st.st_ino == before_st.st_ino && st.st_uid == before_st.st_uid &&
                        st.st_gid == before_st.st_gid &&
                        (!has_xattr || (getxattr(layout.file, "user.vorn-test", value, sizeof value) == 4 &&
                                        std::string(value) == "kept"));
        out.leftovers = entries(".") != before || entries("sub") != before_sub;
        out.mounted = drive_table[0].logged_in;
        out.changed = drive_table[0].changed;
        return out;
    });
    ASSERT_TRUE(o.problem.empty()) << o.problem;
    ASSERT_TRUE(o.skipped.empty()) << o.skipped;
    EXPECT_TRUE(o.file_is_new);
    EXPECT_TRUE(o.link_kept);
    EXPECT_TRUE(o.mode_kept) << "inode, owner, group, mode bits or extended attributes changed";
    EXPECT_FALSE(o.leftovers);
    EXPECT_FALSE(o.changed);
    if (op == Operation::flush || op == Operation::exit_report) {
        EXPECT_NE(o.screen.find("Drive #0 Was Changed --- Rewritten"), std::string::npos) << o.screen;
    }
    EXPECT_EQ(o.screen.find("Write"), std::string::npos) << o.screen;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WriteBackDone,
    ::testing::Combine(::testing::ValuesIn(layouts),
                       ::testing::Values(Operation::flush, Operation::unmount, Operation::exit_report,
                                         Operation::remount)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + operation_name(std::get<1>(info.param));
    });

// A refused write-back keeps the changes, so a flush after the obstacle is gone saves them.
TEST(WriteBackRetry, TheNextFlushSavesWhatTheRefusedOneKept) {
    ScratchDirectory dir;
    std::vector<uint8_t> old_bytes = pattern(16384, 0x33);
    Outcome o = in_child(dir.path, [&] {
        Outcome out = skipped_because(file_size_limit(old_bytes));
        if (!out.skipped.empty()) return out;
        if (!boot_mount_and_change("disk.img")) return failed_because("the image did not mount");
        flush_all_drives();
        out.file_is_old = read_file("disk.img") == old_bytes;
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_FSIZE, &limit);
        clear_screen();
        flush_all_drives();
        out.screen = screen_text();
        out.file_is_new = read_file("disk.img") == with_sector_written(old_bytes, 0xEE);
        out.changed = drive_table[0].changed;
        return out;
    });
    ASSERT_TRUE(o.problem.empty()) << o.problem;
    ASSERT_TRUE(o.skipped.empty()) << o.skipped;
    EXPECT_TRUE(o.file_is_old) << "the refused flush changed the file";
    EXPECT_TRUE(o.file_is_new) << "the second flush did not save the kept changes";
    EXPECT_FALSE(o.changed);
    EXPECT_NE(o.screen.find("Drive #0 Was Changed --- Rewritten"), std::string::npos) << o.screen;
}

// A read-only image is still a disk the guest can read from.
TEST(ReadOnlyImage, MountsAndReads) {
    ScratchDirectory dir;
    std::vector<uint8_t> bytes = pattern(8192, 0x44);
    bytes[GEOMETRY_OFFSET] = 10;  // sectors per track
    Outcome o = in_child(dir.path, [&] {
        Outcome out = skipped_because(read_only_file(bytes));
        if (!out.skipped.empty()) return out;
        std::string image = boot_image_name;
        services_reset();
        boot_image_name = image.c_str();
        terminal_reset();
        if (guest_boot() != 0) return failed_because("boot failed");
        guest_mount("disk.img", 1);
        out.mounted = drive_table[1].logged_in;
        emu_mem[BUFFER_AT + 3] = 1;
        cpu_regs.X = BUFFER_AT;
        svc_read(0xE014);
        cpu_regs.A = 1;  // track 1, sector 2
        cpu_regs.B = 2;
        cpu_regs.X = BUFFER_AT;
        svc_read(0xE010);
        long long offset = image_sector_offset(10, 1, 2);
        out.file_is_old = cpu_regs.B == 0x00 &&
                          std::memcmp(emu_mem + BUFFER_AT, bytes.data() + offset, SECTOR_SIZE) == 0;
        return out;
    });
    ASSERT_TRUE(o.problem.empty()) << o.problem;
    ASSERT_TRUE(o.skipped.empty()) << o.skipped;
    EXPECT_TRUE(o.mounted);
    EXPECT_TRUE(o.file_is_old) << "the sector read from a read-only image is wrong";
}

}  // namespace

// Root writing back a user's image must leave it the user's: the replacement is a new file.
TEST(WriteBackOwner, RootKeepsTheImageOwnersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can write back another user's file";
    ScratchDirectory dir;
    std::vector<uint8_t> old_bytes = pattern(16384, 0x55);
    Outcome o = in_child(dir.path, [&] {
        Outcome out;
        write_file("disk.img", old_bytes, 0644);
        give_to_unprivileged("disk.img");
        if (!boot_mount_and_change("disk.img")) return failed_because("the image did not mount");
        flush_all_drives();
        struct stat st {};
        out.file_is_new = read_file("disk.img") == with_sector_written(old_bytes, 0xEE);
        out.owner_kept = stat("disk.img", &st) == 0 && st.st_uid == UNPRIVILEGED &&
                         st.st_gid == UNPRIVILEGED;
        return out;
    });
    ASSERT_TRUE(o.problem.empty()) << o.problem;
    EXPECT_TRUE(o.file_is_new) << "the flush did not save the change";
    EXPECT_TRUE(o.owner_kept) << "the rewritten image changed its owner";
}

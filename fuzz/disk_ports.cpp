// Random disk work through the ports: image files of any size and kind (short, huge geometry,
// a directory, a symbolic link, read-only, missing), mount and unmount command lines that are
// well formed or raw bytes anywhere in guest memory, sector transfers with any registers, and
// flushes. Besides "no crash, no undefined behaviour, nothing touched outside an image", it
// checks that nothing is lost: a flush, unmount or normal end that lets go of a drive's changes
// must leave the file holding exactly the drive's bytes and say "Rewritten" for exactly those
// drives; a drive whose write-back failed keeps its changes; an abort writes no file at all.
#include "fuzz/fresh_machine.h"


#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static const char* const file_names[] = {"a.img", "b.img", "sub/c.img", "link.img"};
constexpr int FILE_NAMES = 4;

static void make_file(FuzzInput& in) {
    std::string name = file_names[in.below(FILE_NAMES - 1)];
    std::error_code ec;
    fs::create_directories("sub", ec);
    fs::permissions("sub", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(name, ec);
    switch (in.below(5)) {
    case 0:
    case 1: {  // a regular file: a size, a pattern to tile it with, and its geometry byte
        std::size_t size = in.word();
        std::vector<uint8_t> pattern = in.bytes(1 + in.below(31));
        std::vector<uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern.empty() ? 0 : static_cast<uint8_t>(pattern[i % pattern.size()] + i / 256);
        if (size > GEOMETRY_OFFSET) bytes[GEOMETRY_OFFSET] = in.byte();
        write_whole_file(name, bytes);
        break;
    }
    case 2:
        fs::create_directory(name, ec);
        break;
    case 3:
        fs::create_symlink(file_names[in.below(FILE_NAMES - 1)], name, ec);
        break;
    case 4:
        chmod(name.c_str(), 0444);
        break;
    case 5:
        chmod("sub", 0555);  // the write-back cannot create a file beside the image
        break;
    }
}

// Puts a command line (bytes, ending in 0x0D or not) at a fuzzed address and points 0xCC14 at it.
static void place_command_line(FuzzInput& in, bool with_name) {
    std::string line;
    if (in.byte() & 1) {
        if (with_name) line = std::string(file_names[in.below(FILE_NAMES - 1)]) + " ";
        line += std::to_string(static_cast<int>(in.below(6)) - 1);
        line += '\r';
    } else {
        std::vector<uint8_t> raw = in.bytes(in.below(300));
        line.assign(raw.begin(), raw.end());
    }
    uint16_t at = in.word();
    for (char c : line) emu_mem[at++] = static_cast<uint8_t>(c);
    uint16_t start = static_cast<uint16_t>(at - line.size());
    emu_mem[0xCC14] = static_cast<uint8_t>(start >> 8);
    emu_mem[0xCC15] = static_cast<uint8_t>(start);
}

static bool file_holds(const char* path, const std::vector<uint8_t>& expected) {
    std::vector<uint8_t> actual;
    return read_whole_file(path, actual) && actual == expected;
}

static std::vector<uint8_t> drive_bytes(int n) {
    const DriveRecord& d = drive_table[n];
    return d.image ? std::vector<uint8_t>(d.image, d.image + d.image_size) : std::vector<uint8_t>();
}

static bool same_file(const char* a, const char* b) {
    std::error_code ec;
    return std::strcmp(a, b) == 0 || fs::equivalent(a, b, ec);
}

static bool screen_shows(const std::string& text) {
    std::string screen;
    for (int i = 0; i < SCREEN_CELLS; ++i) screen += static_cast<char>(screen_buf[i] & 0x7F);
    return screen.find(text) != std::string::npos;
}

static std::string rewritten_line(int n) { return "Drive #" + std::to_string(n) + " Was Changed --- Rewritten"; }

// Whether a recovery copy anywhere in the scratch tree (beside an image, or in the state
// directory under it) holds exactly these bytes.
static bool recovery_copy_holds(const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(".", ec))
        if (e.path().filename().string().find(".recovered") != std::string::npos && file_holds(e.path().c_str(), bytes))
            return true;
    return false;
}

// After a write-back of every drive: a drive whose changed flag went out holds its bytes in its
// file (unless a later drive wrote the same file), and the screen says "Rewritten" for exactly
// those drives; a drive that is still changed is still mounted. At the end, a drive whose file
// would not take its changes may be let go once a recovery copy holds them.
static void check_written_back(const int was_changed[4], const std::vector<uint8_t> before[4],
                               const std::string paths[4], bool released_ok) {
    for (int n = 0; n < 4; ++n) {
        const DriveRecord& d = drive_table[n];
        if (was_changed[n] && !d.logged_in && !screen_shows(rewritten_line(n))) {
            FUZZ_CHECK(released_ok && unsaved_at_exit, "drive %d released without being written", n);
            FUZZ_CHECK(recovery_copy_holds(before[n]), "drive %d let go but no recovery copy holds it", n);
            continue;
        }
        bool written = was_changed[n] && !(d.logged_in && d.changed);
        FUZZ_CHECK(screen_shows(rewritten_line(n)) == written, "drive %d: \"Rewritten\" shown %d, written %d", n,
                   screen_shows(rewritten_line(n)), written);
        FUZZ_CHECK(!was_changed[n] || written || d.logged_in, "drive %d dropped its changes", n);
        FUZZ_CHECK(released_ok || !was_changed[n] || d.logged_in, "drive %d released by a flush", n);
        if (!written) continue;
        bool written_again = false;  // a later drive on the same file wins
        for (int m = n + 1; m < 4; ++m)
            written_again |= was_changed[m] && !(drive_table[m].logged_in && drive_table[m].changed) &&
                             same_file(paths[n].c_str(), paths[m].c_str());
        if (!written_again)
            FUZZ_CHECK(file_holds(paths[n].c_str(), before[n]), "drive %d written back but %s differs", n, paths[n].c_str());
    }
}

struct DriveSnapshot {
    int was_changed[4];
    std::vector<uint8_t> before[4];
    std::string paths[4];
    DriveSnapshot() {
        for (int n = 0; n < 4; ++n) {
            was_changed[n] = drive_table[n].logged_in && drive_table[n].changed;
            if (was_changed[n]) before[n] = drive_bytes(n);
            paths[n] = drive_table[n].path;
        }
    }
};

static void flush_and_check() {
    DriveSnapshot snap;
    clear_screen();
    flush_all_drives();
    check_written_back(snap.was_changed, snap.before, snap.paths, false);
}

static void unmount_and_check(FuzzInput& in) {
    DriveSnapshot snap;
    place_command_line(in, false);
    svc_read(PORT_DKUMNT);
    for (int n = 0; n < 4; ++n)
        if (snap.was_changed[n] && !drive_table[n].logged_in)
            FUZZ_CHECK(file_holds(snap.paths[n].c_str(), snap.before[n]), "drive %d released but %s differs", n,
                       snap.paths[n].c_str());
}

// Every regular file in the scratch tree with its bytes, to see that an abort writes nothing.
static std::vector<std::pair<std::string, std::vector<uint8_t>>> all_files() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(".", ec)) {
        std::vector<uint8_t> bytes;
        if (e.is_regular_file(ec) && !e.is_symlink(ec) && read_whole_file(e.path().string(), bytes))
            files.emplace_back(e.path().string(), bytes);
    }
    return files;
}

static void sector_port(FuzzInput& in) {
    cpu_regs.A = in.byte();
    cpu_regs.B = in.byte();
    cpu_regs.X = in.word();
    cpu_regs.CC = in.byte();
    emu_mem[static_cast<uint16_t>(cpu_regs.X + 3)] = static_cast<uint8_t>(in.below(7)) - 1;
    uint16_t port = static_cast<uint16_t>(PORT_DKREAD + in.below(6));
    uint8_t a = cpu_regs.A, cc = cpu_regs.CC;
    uint16_t x = cpu_regs.X;
    svc_read(port);
    FUZZ_CHECK(cpu_regs.A == a && cpu_regs.X == x, "port %04x changed A or X", port);
    FUZZ_CHECK((cpu_regs.CC & 0xFE) == (cc & 0xFE), "port %04x changed CC beyond the carry", port);
    FUZZ_CHECK(current_drive < 4, "current drive %u", current_drive);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch_directory("disk");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    boot_fresh_machine();
    FuzzInput in(data, size);
    bool abort_at_end = in.byte() & 1;
    int steps = 0;
    while (!in.empty() && steps++ < 64) {
        switch (in.below(7)) {
        case 0: make_file(in); break;
        case 1: place_command_line(in, true); svc_read(PORT_DKMOUNT); break;
        case 2: unmount_and_check(in); break;
        case 3:
        case 4: sector_port(in); break;
        case 5: {
            uint16_t at = in.word();
            for (uint8_t b : in.bytes(in.below(255))) emu_mem[at++] = b;
            break;
        }
        case 6: flush_and_check(); break;
        case 7: for (const char* c = "FLUSH"; *c; ++c) svc_write(PORT_WORDFLU, static_cast<uint8_t>(*c)); break;
        }
    }
    if (abort_at_end) {
        auto files = all_files();
        abort_request = 1;
        guest_shutdown(0);
        FUZZ_CHECK(all_files() == files, "an abort wrote to a file");
    } else {
        DriveSnapshot snap;
        clear_screen();
        guest_shutdown(0);
        check_written_back(snap.was_changed, snap.before, snap.paths, true);
        for (int n = 0; n < 4; ++n)
            FUZZ_CHECK(!drive_table[n].logged_in || drive_table[n].changed, "drive %d unchanged but held after the end", n);
    }
    return 0;
}

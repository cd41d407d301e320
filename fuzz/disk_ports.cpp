// Random disk work through the ports: image files of any size and kind (short, huge geometry,
// a directory, a symbolic link, read-only, missing), mount and unmount command lines that are
// well formed or raw bytes anywhere in guest memory, sector transfers with any registers, and
// flushes. Besides "no crash, no undefined behaviour, nothing touched outside an image", it
// checks that nothing is lost: a flush that clears a drive's changed flag, or an unmount that
// releases a changed drive, must leave the file holding exactly the drive's bytes, and a
// shutdown releases every drive.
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
        if (size > 551) bytes[551] = in.byte();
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

static void flush_and_check() {
    int was_changed[4];
    for (int n = 0; n < 4; ++n) was_changed[n] = drive_table[n].logged_in && drive_table[n].changed;
    flush_all_drives();
    for (int n = 0; n < 4; ++n) {
        const DriveRecord& d = drive_table[n];
        FUZZ_CHECK(!was_changed[n] || d.logged_in, "flush released drive %d", n);
        if (!was_changed[n] || d.changed) continue;
        bool written_again = false;  // a later drive on the same file wins
        for (int m = n + 1; m < 4; ++m)
            written_again |= was_changed[m] && !drive_table[m].changed && same_file(d.path, drive_table[m].path);
        if (!written_again) FUZZ_CHECK(file_holds(d.path, drive_bytes(n)), "drive %d flushed but %s differs", n, d.path);
    }
}

static void unmount_and_check(FuzzInput& in) {
    std::vector<uint8_t> before[4];
    int was_changed[4];
    for (int n = 0; n < 4; ++n) {
        was_changed[n] = drive_table[n].logged_in && drive_table[n].changed;
        if (was_changed[n]) before[n] = drive_bytes(n);
    }
    std::string paths[4];
    for (int n = 0; n < 4; ++n) paths[n] = drive_table[n].path;
    place_command_line(in, false);
    svc_read(0xE018);
    for (int n = 0; n < 4; ++n)
        if (was_changed[n] && !drive_table[n].logged_in)
            FUZZ_CHECK(file_holds(paths[n].c_str(), before[n]), "drive %d released but %s differs", n, paths[n].c_str());
}

static void sector_port(FuzzInput& in) {
    cpu_regs.A = in.byte();
    cpu_regs.B = in.byte();
    cpu_regs.X = in.word();
    cpu_regs.CC = in.byte();
    emu_mem[static_cast<uint16_t>(cpu_regs.X + 3)] = static_cast<uint8_t>(in.below(7)) - 1;
    uint16_t port = static_cast<uint16_t>(0xE010 + in.below(6));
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
    int steps = 0;
    while (!in.empty() && steps++ < 64) {
        switch (in.below(7)) {
        case 0: make_file(in); break;
        case 1: place_command_line(in, true); svc_read(0xE017); break;
        case 2: unmount_and_check(in); break;
        case 3:
        case 4: sector_port(in); break;
        case 5: {
            uint16_t at = in.word();
            for (uint8_t b : in.bytes(in.below(255))) emu_mem[at++] = b;
            break;
        }
        case 6: flush_and_check(); break;
        case 7: for (const char* c = "FLUSH"; *c; ++c) svc_write(0xE002, static_cast<uint8_t>(*c)); break;
        }
    }
    abort_request = in.byte() & 1;
    guest_shutdown(0);
    for (int n = 0; n < 4; ++n)
        FUZZ_CHECK(!drive_table[n].logged_in && drive_table[n].image == nullptr && drive_table[n].image_size == 0,
                   "drive %d still held after shutdown", n);
    return 0;
}

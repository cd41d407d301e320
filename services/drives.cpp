// The four virtual disk drives: mount, unmount, sector transfers, flush and the exit report.
//
// An image is read whole at mount and written whole only when it changed. Transfers are refused
// with B = 0x80 unless all 256 bytes lie inside the image and inside guest memory. Every
// write-back goes through write_back_image, which replaces the file only once its new contents
// are safely on disk, so a failing disk or a read-only file never costs the user the old image.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cpu/machine.h"
#include "services/disk_layout.h"
#include "services/services.h"
#include "terminal/terminal.h"

DriveRecord drive_table[4];
uint16_t current_drive = 0;
uint8_t info_sector[256];

namespace fs = std::filesystem;

namespace {

constexpr int COMMAND_LINE_BYTES = 251;  // a line holds at most 250 characters before its CR

bool mounted(unsigned n) { return n < 4 && drive_table[n].logged_in; }

uint8_t drive_number_at_x() { return mem_direct_read(static_cast<uint16_t>(cpu_regs.X + 3)); }

void set_carry(bool on) {
    cpu_regs.CC = static_cast<uint8_t>(on ? cpu_regs.CC | CC_C : cpu_regs.CC & ~CC_C);
}

// The rest of the guest's command line, up to its CR. Addresses wrap past 0xFFFF like every
// other guest address.
bool read_command_line(char line[COMMAND_LINE_BYTES]) {
    uint16_t p = static_cast<uint16_t>(mem_direct_read(0xCC14) << 8 | mem_direct_read(0xCC15));
    for (int i = 0; i < COMMAND_LINE_BYTES; ++i) {
        uint8_t c = mem_direct_read(static_cast<uint16_t>(p + i));
        if (c == 0x0D) {
            line[i] = '\0';
            return true;
        }
        line[i] = static_cast<char>(c);
    }
    emu_message("\r\nBuffer overrun!");
    return false;
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number as "%d" reads it; false when there is none. Out-of-range values come back
// clamped, which the callers reject as drive numbers.
bool read_number(const char* text, long& number) {
    char* end = nullptr;
    errno = 0;
    number = std::strtol(text, &end, 10);
    return end != text;
}

// "%s %d": a word, then a number.
bool read_name_and_number(const char* line, std::string& name, long& number) {
    while (is_blank(*line)) ++line;
    const char* start = line;
    while (*line && !is_blank(*line)) ++line;
    if (line == start) return false;
    name.assign(start, line);
    return read_number(line, number);
}

// The file that finally receives the bytes: a symbolic link is followed to its target so that
// the link itself survives the replacement.
fs::path write_target(const char* path) {
    fs::path target = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        fs::path link = fs::read_symlink(target, ec);
        if (ec) break;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

// A fresh file in the directory of `target` (a short name, so any target name fits beside it),
// opened for writing; null on failure.
std::FILE* create_temporary(const fs::path& target, std::string& name) {
#ifdef _WIN32
    name = (target.parent_path() / ".vorn-write.tmp").string();
    return std::fopen(name.c_str(), "wb");
#else
    name = (target.parent_path() / ".vorn-write-XXXXXX").string();
    int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(name.c_str());
    }
    return file;
#endif
}

bool sync_to_disk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// Makes the rename itself durable; where a directory cannot be synced this is best effort.
void sync_directory(const fs::path& target) {
#ifndef _WIN32
    fs::path dir = target.parent_path();
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
#else
    (void)target;
#endif
}

// What a file created by fopen would get, since the temporary starts private.
fs::perms new_file_perms() {
#ifdef _WIN32
    return fs::perms::owner_read | fs::perms::owner_write;
#else
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<fs::perms>(0666 & ~mask);
#endif
}

// The replacement keeps the old file's owner where we may set it (root writing back a user's
// image); anyone else already owns what they can write, so a refusal changes nothing.
void keep_owner(const fs::path& target, const std::string& temporary) {
#ifndef _WIN32
    struct stat old_file;
    if (stat(target.c_str(), &old_file) == 0 &&
        (old_file.st_uid != geteuid() || old_file.st_gid != getegid()))
        (void)!chown(temporary.c_str(), old_file.st_uid, old_file.st_gid);
#else
    (void)target;
    (void)temporary;
#endif
}

// The new contents under a temporary name, then renamed over the old file.
bool replace_file(const fs::path& target, const DriveRecord& drive) {
    std::error_code ec;
    bool exists = fs::exists(target, ec);
    if (ec) return false;  // e.g. a loop of links: nothing sane to replace
    if (exists) {
        // A file the user may not write stays as it is, as it would if opened for writing.
        std::FILE* probe = std::fopen(target.string().c_str(), "r+b");
        if (!probe) return false;
        std::fclose(probe);
    }
    std::string temporary;
    std::FILE* file = create_temporary(target, temporary);
    if (!file) return false;
    bool ok = std::fwrite(drive.image, 1, drive.image_size, file) == drive.image_size &&
              sync_to_disk(file);
    ok = std::fclose(file) == 0 && ok;
    if (ok) {
        fs::permissions(temporary, exists ? fs::status(target, ec).permissions() : new_file_perms(),
                        ec);
        ok = !ec;
    }
    if (ok && exists) keep_owner(target, temporary);
    if (ok) {
        fs::rename(temporary, target, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(temporary, ec);
        return false;
    }
    sync_directory(target);
    return true;
}

}  // namespace

bool write_back_image(int n) {
    DriveRecord& drive = drive_table[n];
    if (!replace_file(write_target(drive.path), drive)) {
        emu_message("\r\nEmulator: Drive #%d Write Failed ----- %s Kept", n, drive.path);
        return false;
    }
    drive.changed = 0;
    return true;
}

void release_drive(int n) {
    DriveRecord& drive = drive_table[n];
    drive.logged_in = 0;
    std::free(drive.image);
    drive.changed = 0;
    drive.image = nullptr;
    drive.image_size = 0;
}

long long sector_offset(const DriveRecord& drive, uint8_t track, uint8_t sector) {
    long long offset = image_sector_offset(drive.sectors_per_track, track, sector);
    if (offset < 0 || offset + SECTOR_SIZE > drive.image_size) return -1;
    return offset;
}

void read_sector() {
    if (!mounted(current_drive) || cpu_regs.X > 0xFEFF) {
        cpu_regs.B = 0x80;
        return;
    }
    const DriveRecord& drive = drive_table[current_drive];
    long long offset = sector_offset(drive, cpu_regs.A, cpu_regs.B);
    if (offset < 0) {
        cpu_regs.B = 0x80;
        return;
    }
    std::memcpy(emu_mem + cpu_regs.X, drive.image + offset, SECTOR_SIZE);
    mem_mark_ports(cpu_regs.X, SECTOR_SIZE);
    cpu_regs.B = 0x00;
}

// A buffer running past 0xFFFF is refused like a read's, and a refused transfer changes nothing.
void write_sector() {
    if (!mounted(current_drive) || cpu_regs.X > 0xFF00) {
        cpu_regs.B = 0x80;
        return;
    }
    DriveRecord& drive = drive_table[current_drive];
    long long offset = sector_offset(drive, cpu_regs.A, cpu_regs.B);
    if (offset < 0) {
        cpu_regs.B = 0x80;
        return;
    }
    drive.changed = 1;
    mem_direct_copy(drive.image + offset, cpu_regs.X, SECTOR_SIZE);
    cpu_regs.B = 0x00;
}

void check_drive() {
    bool ok = mounted(drive_number_at_x());
    cpu_regs.B = ok ? 0x00 : 0x0F;
    set_carry(!ok);
}

void select_drive() {
    uint8_t n = drive_number_at_x();
    if (mounted(n)) {
        cpu_regs.B = 0x00;
        current_drive = n;
    } else {
        cpu_regs.B = 0x80;
    }
}

void probe_drive() {
    if (mounted(drive_number_at_x())) {
        cpu_regs.B = 0x00;
        set_carry(false);
    } else {
        cpu_regs.B = 0x80;
    }
}

void mount_drive() {
    char line[COMMAND_LINE_BYTES];
    if (!read_command_line(line)) return;
    std::string name;
    long number;
    if (!read_name_and_number(line, name, number) || number < 0 || number > 3) return;
    int n = static_cast<int>(number);
    DriveRecord& drive = drive_table[n];
    if (drive.logged_in) {
        // Changes that cannot be saved keep the drive as it is rather than being dropped.
        if (drive.changed && !write_back_image(n)) return;
        release_drive(n);
    }

    std::error_code ec;
    if (fs::is_directory(name, ec)) return;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) return;
    long long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::rewind(file);
    uint8_t* image = size >= 0 && size <= 0xFFFFFFFFLL
                         ? static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1))
                         : nullptr;
    if (!image) {
        emu_message("\r\nCouldn't get %lld bytes of memory, disk open failure", size);
        std::fclose(file);
        return;
    }
    // Short reads leave zeros, as a file that shrank under us would.
    size_t got = std::fread(image, 1, static_cast<size_t>(size), file);
    (void)got;
    std::fclose(file);

    drive.logged_in = 1;
    drive.changed = 0;
    std::snprintf(drive.path, sizeof drive.path, "%s", name.c_str());
    drive.image = image;
    drive.image_size = static_cast<uint32_t>(size);
    if (size > INFO_SECTOR_OFFSET) {
        long long present = size - INFO_SECTOR_OFFSET;
        std::memcpy(info_sector, image + INFO_SECTOR_OFFSET,
                    present < SECTOR_SIZE ? present : SECTOR_SIZE);
    }
    drive.sectors_per_track = size > INFO_SECTOR_OFFSET + GEOMETRY_BYTE
                                  ? info_sector[GEOMETRY_BYTE]
                                  : SHORT_IMAGE_SECTORS_PER_TRACK;
}

void unmount_drive() {
    char line[COMMAND_LINE_BYTES];
    if (!read_command_line(line)) return;
    long number;
    if (!read_number(line, number) || number < 0 || number > 3 || !mounted(number)) return;
    int n = static_cast<int>(number);
    if (drive_table[n].changed && !write_back_image(n)) return;
    release_drive(n);
}

void flush_all_drives() {
    for (int n = 0; n < 4; ++n) {
        const DriveRecord& drive = drive_table[n];
        if (!drive.logged_in)
            emu_message("\r\nEmulator: Drive #%d Not Logged In - No Action", n);
        else if (!drive.changed)
            emu_message("\r\nEmulator: Drive #%d Unchanged ----- No Action", n);
        else if (write_back_image(n))
            emu_message("\r\nEmulator: Drive #%d Was Changed --- Rewritten", n);
    }
}

void exit_report() {
    if (abort_request) {
        emu_message("\r\nAborting...");
        for (int n = 0; n < 4; ++n) {
            const DriveRecord& drive = drive_table[n];
            if (drive.changed)
                emu_message("\r\nEmulator: Drive #%d *Changed* ----- All Changes Lost", n);
            else if (drive.logged_in)
                emu_message("\r\nEmulator: Drive #%d Unchanged ----- No Actions Taken", n);
            else
                emu_message("\r\nEmulator: Drive #%d Not Logged in - No Actions Taken", n);
        }
        return;
    }
    for (int n = 0; n < 4; ++n) {
        DriveRecord& drive = drive_table[n];
        if (!drive.logged_in) {
            emu_message("\r\nEmulator: Drive #%d Not Logged In - No Action", n);
            continue;
        }
        if (!drive.changed) {
            emu_message("\r\nEmulator: Drive #%d Unchanged ----- No Action", n);
        } else if (write_back_image(n)) {
            emu_message("\r\nEmulator: Drive #%d Was Changed --- Rewritten", n);
        } else {
            continue;  // still mounted and changed: a later report may try again
        }
        release_drive(n);
    }
    printer_close();
}

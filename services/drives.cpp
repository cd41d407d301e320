// The four virtual disk drives: mount, unmount, sector transfers, flush and the exit report.
//
// An image is read whole at mount and written whole only when it changed. Transfers are refused
// with B = 0x80 unless all 256 bytes lie inside the image and inside guest memory. Every
// write-back goes through write_back_image, which replaces the file (write_image_file) only once
// its new contents are safely on disk, so a failing disk or a read-only file never costs the user
// the old image.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/machine.h"
#include "services/disk_image.h"
#include "services/services.h"
#include "terminal/terminal.h"

DriveRecord drive_table[4];
uint16_t current_drive = 0;
uint8_t info_sector[256];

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

}  // namespace

bool write_back_image(int n) {
    DriveRecord& drive = drive_table[n];
    if (write_image_file(drive.path, drive.image, drive.image_size) != 0) {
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
    return image_sector_in(drive.image_size, drive.sectors_per_track, track, sector);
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
    mount_image(static_cast<int>(number), name.c_str());
}

int mount_image(int n, const char* name) {
    DriveRecord& drive = drive_table[n];
    if (drive.logged_in) {
        // Changes that cannot be saved keep the drive as it is rather than being dropped.
        if (drive.changed && !write_back_image(n)) return EIO;
        release_drive(n);
    }

    uint8_t* image;
    unsigned long long size;
    int error = read_image_file(name, image, size);
    if (error == ENOMEM || error == EFBIG) {
        emu_message("\r\nCouldn't get %llu bytes of memory, disk open failure", size);
        return error;
    }
    if (error) return error;

    drive.logged_in = 1;
    drive.changed = 0;
    std::snprintf(drive.path, sizeof drive.path, "%s", name);
    drive.image = image;
    drive.image_size = static_cast<uint32_t>(size);
    if (size > INFO_SECTOR_OFFSET) {
        unsigned long long present = size - INFO_SECTOR_OFFSET;
        std::memcpy(info_sector, image + INFO_SECTOR_OFFSET,
                    present < SECTOR_SIZE ? present : SECTOR_SIZE);
    }
    drive.sectors_per_track = image_sectors_per_track(image, size);
    return 0;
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

namespace {

// Drive n's line of a flush or of the exit report, writing a changed image back. False when
// that write-back failed: the drive stays mounted and changed, and write_back_image said why.
bool report_drive(int n) {
    const DriveRecord& drive = drive_table[n];
    if (!drive.logged_in)
        emu_message("\r\nEmulator: Drive #%d Not Logged In - No Action", n);
    else if (!drive.changed)
        emu_message("\r\nEmulator: Drive #%d Unchanged ----- No Action", n);
    else if (write_back_image(n))
        emu_message("\r\nEmulator: Drive #%d Was Changed --- Rewritten", n);
    else
        return false;
    return true;
}

}  // namespace

void flush_all_drives() {
    for (int n = 0; n < 4; ++n) report_drive(n);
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
    // A drive whose write-back failed stays mounted and changed: a later report may try again.
    for (int n = 0; n < 4; ++n)
        if (report_drive(n) && drive_table[n].logged_in) release_drive(n);
    printer_close();
}

// The four virtual disk drives: mount, unmount, sector transfers, flush and the exit report.
//
// An image is read whole at mount; its file stays open and locked while it is mounted, so no
// second drive or program can write it too. Transfers are refused with B = 0x80 unless all 256
// bytes lie inside the image and inside guest memory. Every write-back goes through
// write_back_image, which writes only the changed sectors, journalled (services/disk_image.h),
// and saves a recovery copy when the file will not take them, so nothing the guest wrote is lost.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/machine.h"
#include "host/host.h"
#include "services/disk_image.h"
#include "services/disk_layout.h"
#include "services/services.h"
#include "terminal/terminal.h"

DriveRecord drive_table[4];
uint16_t current_drive = 0;
uint8_t info_sector[256];
int unsaved_at_exit = 0;
const char* volatile writing_back_now = nullptr;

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

namespace {

// The rest of a failure line: where the changes went instead.
std::string save_elsewhere(DriveRecord& drive) {
    int error = 0;
    std::string copy = save_recovery_copy(drive.file, drive.image, drive.image_size, error);
    if (copy.empty()) return std::string("; no copy could be saved: ") + file_error_text(error);
    // The newer copy holds everything the older one did.
    if (!drive.recovery_copy.empty() && drive.recovery_copy != copy)
        std::remove(drive.recovery_copy.c_str());
    drive.recovery_copy = copy;
    return "; changes saved in " + copy;
}

void say(const std::string& line) {
    term_puts(("\r\n" + line).c_str());
    host_notice(line.c_str());
}

}  // namespace

bool write_back_image(int n) {
    DriveRecord& drive = drive_table[n];
    writing_back_now = drive.path;
    WriteBackResult result = image_write_back(drive.file, drive.image, drive.image_size, drive.dirty);
    writing_back_now = nullptr;
    if (result.outcome == WriteBack::written || result.outcome == WriteBack::recreated) {
        drive.changed = 0;
        std::fill(drive.dirty.begin(), drive.dirty.end(), false);
        return true;
    }
    std::string drive_name = "Emulator: Drive #" + std::to_string(n) + " ";
    if (result.outcome == WriteBack::changed_outside) {
        say(drive_name + drive.path + " was changed by another program - left as it is" +
            save_elsewhere(drive));
    } else {
        std::string where = drive.path;
        if (result.in_journal) where += ": its journal " + journal_path(drive.file.target);
        say(drive_name + "Write Failed ----- " + where + ": " + file_error_text(result.error) +
            save_elsewhere(drive));
    }
    return false;
}

namespace {
// Set while the guest's own mount or unmount runs, and while a mount replaces the drive's image:
// what the observer hears of then is no separate doing of the host's.
int drive_calls_inside = 0;
struct Inside {
    Inside() { ++drive_calls_inside; }
    ~Inside() { --drive_calls_inside; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};
}  // namespace

void release_drive(int n) {
    DriveRecord& drive = drive_table[n];
    bool was_mounted = drive.logged_in;
    if (was_mounted && machine_observer && !drive_calls_inside) machine_observer->host_drive(n, nullptr, drive.changed);
    drive.logged_in = 0;
    std::free(drive.image);
    drive.changed = 0;
    drive.image = nullptr;
    drive.image_size = 0;
    image_close(drive.file);
    drive.dirty.clear();
    drive.recovery_copy.clear();
    if (was_mounted && machine_observer) machine_observer->drives_changed();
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
    uint8_t sector[SECTOR_SIZE];
    mem_direct_copy(sector, cpu_regs.X, SECTOR_SIZE);
    if (machine_observer) machine_observer->sector_written(current_drive, offset, sector);
    drive.changed = 1;
    drive.dirty[offset / SECTOR_SIZE] = true;
    std::memcpy(drive.image + offset, sector, SECTOR_SIZE);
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
    Inside guest;
    mount_image(static_cast<int>(number), name.c_str());
}

int drive_holding(const char* name) {
    for (int n = 0; n < 4; ++n)
        if (drive_table[n].logged_in && image_is_file(drive_table[n].file, name)) return n;
    return -1;
}

int mount_image(int n, const char* name) {
    DriveRecord& drive = drive_table[n];
    if (drive.logged_in) {
        // Changes that cannot be saved keep the drive as it is rather than being dropped.
        if (drive.changed && !write_back_image(n)) return EIO;
        Inside replacing;
        release_drive(n);
    }

    if (int other = drive_holding(name); other >= 0) {
        emu_message("\r\nEmulator: Drive #%d %s is in use by drive #%d", n, name, other);
        return EBUSY;
    }
    ImageFile file;
    int error = 0;
    switch (image_open(name, file, error)) {
    case ImageOpen::opened: break;
    case ImageOpen::not_found: return ENOENT;  // silent, as ever: the guest may try another spelling
    case ImageOpen::not_regular:
        emu_message("\r\nEmulator: Drive #%d %s is not a regular file", n, name);
        return error;
    case ImageOpen::too_large:
        emu_message("\r\nEmulator: Drive #%d %s is larger than 16 MiB, more than a guest can address",
                    n, name);
        return ERROR_TOO_LARGE;
    case ImageOpen::in_use:
        emu_message("\r\nEmulator: Drive #%d %s is in use by another program", n, name);
        return EBUSY;
    case ImageOpen::failed:
        emu_message("\r\nEmulator: Drive #%d %s cannot be opened: %s", n, name, file_error_text(error));
        return error;
    }
    long long size = file.stamp.size;
    uint8_t* image = static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1));
    if (!image) {
        emu_message("\r\nCouldn't get %lld bytes of memory, disk open failure", size);
        image_close(file);
        return ENOMEM;
    }
    if (!image_read(file, image, error)) {
        emu_message("\r\nEmulator: Drive #%d %s cannot be read: %s", n, name, file_error_text(error));
        std::free(image);
        image_close(file);
        return error;
    }
    if (!file.writable)
        emu_message("\r\nEmulator: Drive #%d %s is read-only (%s): its changes cannot be saved", n,
                    name, file_error_text(file.read_only_error));

    drive.logged_in = 1;
    drive.changed = 0;
    std::snprintf(drive.path, sizeof drive.path, "%s", name);
    drive.image = image;
    drive.image_size = static_cast<uint32_t>(size);
    drive.file = std::move(file);
    drive.dirty.assign((size + SECTOR_SIZE - 1) / SECTOR_SIZE, false);
    drive.recovery_copy.clear();
    if (size > INFO_SECTOR_OFFSET) {
        long long present = size - INFO_SECTOR_OFFSET;
        std::memcpy(info_sector, image + INFO_SECTOR_OFFSET,
                    present < SECTOR_SIZE ? present : SECTOR_SIZE);
    }
    drive.sectors_per_track = image_sectors_per_track(image, static_cast<unsigned long long>(size));
    if (machine_observer) {
        if (!drive_calls_inside) machine_observer->host_drive(n, name, false);
        machine_observer->drives_changed();
    }
    return 0;
}

void unmount_drive() {
    char line[COMMAND_LINE_BYTES];
    if (!read_command_line(line)) return;
    long number;
    if (!read_number(line, number) || number < 0 || number > 3 || !mounted(number)) return;
    int n = static_cast<int>(number);
    if (drive_table[n].changed && !write_back_image(n)) return;
    Inside guest;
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
    for (int n = 0; n < 4; ++n) {
        if (report_drive(n)) {
            if (drive_table[n].logged_in) release_drive(n);
            continue;
        }
        unsaved_at_exit = 1;
        // The recovery copy holds the changes now; with none saved anywhere, the drive stays
        // mounted and changed, and a later report may try again.
        if (!drive_table[n].recovery_copy.empty()) release_drive(n);
    }
    printer_close();
}

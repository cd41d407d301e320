// Guest boot and shutdown, and the one call that puts every service back to its start state.
//
// Boot builds the machine (memory, tags, the flag table), reads the type-ahead, loads the system
// image into 0xC000-0xFFFF and points PC at the cold start. A missing, unreadable or short image
// is a failed boot, and shutdown prints why.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/machine.h"
#include "host/host.h"
#include "services/disk_image.h"
#include "services/services.h"
#include "terminal/terminal.h"

const char* boot_image_name = "vorn.bin";
const char* typeahead_name = "startup.txt";
int boot_open_error = 0;

namespace {

constexpr uint16_t IMAGE_BASE = 0xC000;
constexpr size_t IMAGE_HEADER = 8;
constexpr size_t IMAGE_BYTES = 0x4000;
constexpr uint16_t COLD_START = 0xCD00;

// Reads the image file; returns the boot code. Opened without blocking and only as a regular
// file, so a FIFO or device in its place is refused rather than waited on or read.
int load_system_image() {
    uint8_t file[IMAGE_HEADER + IMAGE_BYTES];
    long long got = read_regular_file(boot_image_name, file, sizeof file, boot_open_error);
    if (got < 0) return BOOT_CANNOT_OPEN;
    // The header lands where the image starts and is then overwritten by it.
    size_t header = static_cast<size_t>(got) < IMAGE_HEADER ? static_cast<size_t>(got) : IMAGE_HEADER;
    std::memcpy(emu_mem + IMAGE_BASE, file, header);
    if (header < IMAGE_HEADER) return BOOT_SHORT_HEADER;
    size_t loaded = static_cast<size_t>(got) - IMAGE_HEADER;
    std::memcpy(emu_mem + IMAGE_BASE, file + IMAGE_HEADER, loaded);
    mem_mark_ports(IMAGE_BASE, static_cast<uint32_t>(loaded));
    if (loaded < IMAGE_BYTES) return BOOT_SHORT_IMAGE;
    set_guest_date();
    return 0;
}

void free_guest_memory() {
    guest_memory_set_present(false);
    std::free(typeahead_buf);
    typeahead_buf = nullptr;
    typeahead_size = typeahead_left = typeahead_pos = 0;
}

}  // namespace

int guest_boot() {
    machine_init();
    guest_memory_set_present(true);
    cpu_regs.dp_base = 0;
    for (DriveRecord& drive : drive_table) drive.changed = 0;
    load_typeahead();
    if (int code = load_system_image()) return code;
    cpu_regs.CC |= CC_F | CC_I;
    cpu_regs.PC = COLD_START;
    emu_message("\r\nstart at %04x", COLD_START);
    return 0;
}

std::string boot_failure_text(int code, const char* image_name) {
    std::string failed = std::string("Failed to load ") + image_name + " - ";
    switch (code) {
    case BOOT_OK: return "Emulator Exiting Normally";
    case BOOT_NO_MEMORY: return "No emu_mem memory!";
    case BOOT_NO_TAGS: return "No emu_tag memory!";
    case BOOT_SHORT_HEADER: return failed + "Incomplete header read";
    case BOOT_SHORT_IMAGE: return failed + "Incomplete data read";
    case BOOT_CANNOT_OPEN: return failed + "cannot open: " + file_error_text(boot_open_error);
    default: return "Unknown internal error #" + std::to_string(code);
    }
}

int guest_shutdown(int code) {
    term_puts(("\r\n" + boot_failure_text(code)).c_str());
    exit_report();
    free_guest_memory();
    return code;
}

void services_reset() {
    for (int n = 0; n < 4; ++n) release_drive(n);
    current_drive = 0;
    std::memset(info_sector, 0, sizeof info_sector);
    exit_request = abort_request = 0;
    unsaved_at_exit = 0;
    suspend_mode = capswitch_mode = autodate_mode = 1;
    word_match_pos = flush_match_pos = 0;
    key_latch = 0x00;
    key_avail = 0;
    redraw_poll_count = 0;
    empty_status_polls = 0;
    steady_status_polls = 0;
    port_activity = 0;
    printer_close();
    free_guest_memory();
    boot_image_name = "vorn.bin";
    typeahead_name = "startup.txt";
    printer_device_name = "LPT1:";
    guest_clock = system_clock_now;
}

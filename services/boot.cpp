// Guest boot and shutdown, and the one call that puts every service back to its start state.
//
// Boot builds the machine (memory, tags, the flag table), reads the type-ahead, loads the system
// image into 0xC000-0xFFFF and points PC at the cold start. A missing image is not an error; a
// short one is, and shutdown prints why.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/machine.h"
#include "host/host.h"
#include "services/services.h"
#include "terminal/terminal.h"

const char* boot_image_name = "vorn.bin";
const char* typeahead_name = "startup.txt";

namespace {

constexpr uint16_t IMAGE_BASE = 0xC000;
constexpr size_t IMAGE_HEADER = 8;
constexpr size_t IMAGE_BYTES = 0x4000;
constexpr uint16_t COLD_START = 0xCD00;

// Reads the image file; returns the boot code (BOOT_OK also when there is no file).
int load_system_image() {
    std::FILE* file = std::fopen(boot_image_name, "rb");
    if (!file) return 0;
    // The header lands where the image starts and is then overwritten by it.
    if (std::fread(emu_mem + IMAGE_BASE, 1, IMAGE_HEADER, file) < IMAGE_HEADER) {
        std::fclose(file);
        return BOOT_SHORT_HEADER;
    }
    size_t loaded = std::fread(emu_mem + IMAGE_BASE, 1, IMAGE_BYTES, file);
    mem_mark_ports(IMAGE_BASE, static_cast<uint32_t>(loaded));
    std::fclose(file);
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

int guest_shutdown(int code) {
    switch (code) {
    case BOOT_OK: emu_message("\r\nEmulator Exiting Normally"); break;
    case BOOT_NO_MEMORY: emu_message("\r\nNo emu_mem memory!"); break;
    case BOOT_NO_TAGS: emu_message("\r\nNo emu_tag memory!"); break;
    case BOOT_SHORT_HEADER: emu_message("\r\nFailed to load VORN.BIN - Incomplete header read"); break;
    case BOOT_SHORT_IMAGE: emu_message("\r\nFailed to load VORN.BIN - Incomplete data read"); break;
    default: emu_message("\r\nUnknown internal error #%d", code); break;
    }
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

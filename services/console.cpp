// Console input: the "startup.txt" type-ahead first, then the one-character keyboard latch.
//
// The status poll also does the housekeeping of a guest waiting for a key: it refreshes the
// window once output has been pending for a hundred polls, and in Suspend mode it yields the
// processor while the guest does nothing but wait (see slice_was_idle).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>
#include <system_error>

#include "host/host.h"
#include "services/disk_image.h"
#include "services/services.h"
#include "terminal/terminal.h"

uint8_t key_latch = 0x00;
int key_avail = 0;
const MachineObserver* machine_observer = nullptr;
bool inputs_held = false;
bool (*key_source)() = nullptr;

void key_enter(uint8_t key) {
    key_latch = key;
    key_avail = 1;
    if (machine_observer) machine_observer->input(InputKind::key, key);
}

uint8_t* typeahead_buf = nullptr;
long typeahead_size = 0;
long typeahead_left = 0;
long typeahead_pos = 0;
int redraw_poll_count = 0;

uint8_t swap_case(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 0x20);
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
    return c;
}

void load_typeahead() {
    std::free(typeahead_buf);
    typeahead_buf = nullptr;
    typeahead_size = typeahead_left = typeahead_pos = 0;
    // Only a regular file of sane size: a FIFO would hold the start for ever and a device or a
    // huge file fill memory with keys nobody typed. A missing file is the usual case.
    std::string keys;
    std::string why = read_small_file(typeahead_name, MAX_TYPEAHEAD_BYTES, keys);
    if (!why.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(typeahead_name, ec)))
            host_notice((std::string("Emulator: ") + typeahead_name + " not typed: " + why).c_str());
        return;
    }
    if (keys.empty()) return;
    typeahead_buf = static_cast<uint8_t*>(std::malloc(keys.size()));
    if (!typeahead_buf) return;
    std::memcpy(typeahead_buf, keys.data(), keys.size());
    typeahead_size = typeahead_left = static_cast<long>(keys.size());
}

int console_status() {
    if (redraw_pending && ++redraw_poll_count > POLLS_BEFORE_REFRESH) {
        refresh_screen();
        redraw_pending = 0;
        redraw_poll_count = 0;
    }
    if (typeahead_left) return 1;
    // Only a guest that has settled into waiting gives the processor away: a yield on every poll
    // would halve the speed of a program that polls once every couple of hundred instructions.
    if (suspend_mode && !key_avail && !inputs_held && steady_status_polls >= IDLE_STEADY_POLLS) host_yield();
    return key_avail;
}

uint8_t console_getc() {
    if (typeahead_left) {
        uint8_t c = typeahead_buf[typeahead_pos++];
        --typeahead_left;
        if (c == 0x0A) c = 0x0D;
        return capswitch_mode ? swap_case(c) : c;
    }
    // Without a waiting key the previous one comes again.
    bool taken = key_avail != 0;
    key_avail = 0;
    uint8_t c = capswitch_mode ? swap_case(key_latch) : key_latch;
    // The debugger's history and a recording count inputs between the instructions they run
    // through whole slices: the next key waits for the slice's end, where its count is known.
    if (taken && key_source && !machine_observer) key_source();
    refresh_screen();
    return c;
}

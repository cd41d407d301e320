// Console input: the "startup.txt" type-ahead first, then the one-character keyboard latch.
//
// The status poll also does the housekeeping of a guest waiting for a key: it refreshes the
// window once output has been pending for a hundred polls, and in Suspend mode it yields the
// processor while the guest does nothing but wait (see slice_was_idle).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/host.h"
#include "services/services.h"
#include "terminal/terminal.h"

uint8_t key_latch = 0x00;
int key_avail = 0;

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
    // A directory opens for reading but has no contents to type; its "size" is unbounded.
    std::error_code ec;
    if (std::filesystem::is_directory(typeahead_name, ec)) return;
    std::FILE* file = std::fopen(typeahead_name, "rb");
    if (!file) return;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::rewind(file);
    std::free(typeahead_buf);
    typeahead_buf = size >= 0 ? static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1)) : nullptr;
    if (typeahead_buf) {
        // A short read leaves zeros in place of the missing bytes.
        size_t got = std::fread(typeahead_buf, 1, static_cast<size_t>(size), file);
        (void)got;
        typeahead_size = size;
    } else {
        typeahead_size = 0;
    }
    typeahead_left = typeahead_size;
    typeahead_pos = 0;
    std::fclose(file);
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
    if (suspend_mode && !key_avail && steady_status_polls >= IDLE_STEADY_POLLS) host_yield();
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
    key_avail = 0;
    uint8_t c = capswitch_mode ? swap_case(key_latch) : key_latch;
    refresh_screen();
    return c;
}

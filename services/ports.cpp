// The two service-port dispatchers and the control words.
//
// Both dispatch on the address alone; a port of the block without a service reads 0x00 and drops
// writes. Services that report status change only B and the carry of CC.

#include "cpu/machine.h"
#include "services/services.h"
#include "terminal/terminal.h"

int exit_request = 0;
int abort_request = 0;
int suspend_mode = 1;
int capswitch_mode = 1;
int autodate_mode = 1;

int word_match_pos = 0;
int flush_match_pos = 0;

unsigned long empty_status_polls = 0;
int port_activity = 0;

namespace {

constexpr char WORD_WINDOWS[] = "WINDOWS";
constexpr char WORD_ABORT[] = "ABORT";
constexpr char WORD_FLUSH[] = "FLUSH";

// One step of matching `word`; true when this byte completed it. A position already at or past
// the end of this word (left there by the other word, or by a completed one) is a mismatch.
template <int Length>
bool match_step(int& position, const char (&word)[Length], uint8_t value) {
    constexpr int letters = Length - 1;
    if (position < letters && value == static_cast<uint8_t>(word[position])) {
        return ++position == letters;
    }
    position = 0;
    return false;
}

uint8_t console_data() {
    uint8_t c = console_getc();
    return c == 0x0A ? 0x0D : c;
}

}  // namespace

uint8_t svc_read(uint16_t address) {
    // The status poll is counted apart: a slice of nothing but empty polls is an idle guest.
    if (address == 0xE004 || address == 0xE008) {
        if (console_status()) {
            port_activity = 1;
            return 0x03;
        }
        ++empty_status_polls;
        return 0x02;
    }
    port_activity = 1;
    switch (address) {
    case 0xE005: case 0xE009: return console_data();
    case 0xE010: read_sector(); break;
    case 0xE011: write_sector(); break;
    case 0xE012: cpu_regs.B = 0x00; break;
    case 0xE013: check_drive(); break;
    case 0xE014: select_drive(); break;
    case 0xE015: case 0xE016: probe_drive(); break;
    case 0xE017: mount_drive(); break;
    case 0xE018: unmount_drive(); break;
    case 0xE019: printer_open(); break;
    case 0xE01A: return printer_status();
    case 0xE01B: printer_putc(); break;
    default: break;
    }
    return 0x00;
}

void svc_write(uint16_t address, uint8_t value) {
    port_activity = 1;
    switch (address) {
    case 0xE000:
        if (match_step(word_match_pos, WORD_WINDOWS, value)) exit_request = 1;
        break;
    case 0xE001:
        if (match_step(word_match_pos, WORD_ABORT, value)) exit_request = abort_request = 1;
        break;
    case 0xE002:
        if (match_step(flush_match_pos, WORD_FLUSH, value)) {
            flush_all_drives();
            flush_match_pos = 0;
        }
        break;
    case 0xE003: capswitch_mode = !capswitch_mode; break;
    case 0xE005: case 0xE009: term_putc(value); break;
    default: break;
    }
}

bool slice_was_idle() {
    bool idle = empty_status_polls > 0 && !port_activity;
    empty_status_polls = 0;
    port_activity = 0;
    return idle;
}

// The two service-port dispatchers and the control words.
//
// Both dispatch on the address alone (the names are those of cpu/ports.def); a port without a
// service in one direction reads 0x00 or drops the write. Services that report status change
// only B and the carry of CC.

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
unsigned long steady_status_polls = 0;
int port_activity = 0;

namespace {

// The registers at the last empty status poll (PC aside, which the core keeps to itself inside a
// slice). A guest that waits for a key polls from a loop that leaves them as they were; one that
// computes between its polls, such as an interpreter checking for a break key once a statement,
// has changed them by the next poll.
struct PollRegisters {
    uint16_t d, x, y, u, s, dp;
    bool operator==(const PollRegisters&) const = default;
};
PollRegisters last_poll{};

void count_empty_poll() {
    ++empty_status_polls;
    PollRegisters now{cpu_regs.D, cpu_regs.X, cpu_regs.Y, cpu_regs.U, cpu_regs.S, cpu_regs.dp_base};
    if (now == last_poll) ++steady_status_polls;
    last_poll = now;
}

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

const PortObserver* port_observer = nullptr;

uint8_t svc_read(uint16_t address) {
    if (port_observer) [[unlikely]]
        return port_observer->read(address);
    return port_read(address);
}

void svc_write(uint16_t address, uint8_t value) {
    if (port_observer) [[unlikely]]
        return port_observer->write(address, value);
    port_write(address, value);
}

uint8_t port_read(uint16_t address) {
    // The status poll is counted apart: a slice that does little but poll an empty console is an
    // idle guest.
    if (address == PORT_CONST || address == PORT_CONST2) {
        if (console_status()) {
            port_activity = 1;
            return 0x03;
        }
        count_empty_poll();
        return 0x02;
    }
    port_activity = 1;
    switch (address) {
    case PORT_CONDAT: case PORT_CONDAT2: return console_data();
    case PORT_DKREAD: read_sector(); break;
    case PORT_DKWRITE: write_sector(); break;
    case PORT_DKCLEAR: cpu_regs.B = 0x00; break;
    case PORT_DKCHECK: check_drive(); break;
    case PORT_DKSEL: select_drive(); break;
    case PORT_DKPROBE: case PORT_DKPROBE2: probe_drive(); break;
    case PORT_DKMOUNT: mount_drive(); break;
    case PORT_DKUMNT: unmount_drive(); break;
    case PORT_PROPEN: printer_open(); break;
    case PORT_PRSTAT: return printer_status();
    case PORT_PRPUT: printer_putc(); break;
    default: break;
    }
    return 0x00;
}

void port_write(uint16_t address, uint8_t value) {
    port_activity = 1;
    switch (address) {
    case PORT_WORDWIN:
        if (match_step(word_match_pos, WORD_WINDOWS, value)) exit_request = 1;
        break;
    case PORT_WORDABT:
        if (match_step(word_match_pos, WORD_ABORT, value)) exit_request = abort_request = 1;
        break;
    case PORT_WORDFLU:
        if (match_step(flush_match_pos, WORD_FLUSH, value)) {
            flush_all_drives();
            flush_match_pos = 0;
        }
        break;
    case PORT_CAPSW: capswitch_mode = !capswitch_mode; break;
    case PORT_CONDAT: case PORT_CONDAT2: term_putc(value); break;
    default: break;
    }
}

bool slice_was_idle() {
    // Going through the past (or a replay) the keys come from the history: nothing to wait for.
    bool idle = steady_status_polls >= IDLE_STEADY_POLLS && !port_activity && !inputs_held;
    empty_status_polls = 0;
    steady_status_polls = 0;
    port_activity = 0;
    return idle;
}

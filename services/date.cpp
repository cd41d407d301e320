// The guest's date cells, filled from the host's local calendar date.

#include "cpu/machine.h"
#include "services/services.h"

std::time_t system_clock_now() { return std::time(nullptr); }

std::time_t (*guest_clock)() = system_clock_now;

void set_guest_date() {
    if (guest_memory_present()) set_guest_date_to(guest_clock());
}

void set_guest_date_to(std::time_t now) {
    if (!guest_memory_present()) return;
    if (machine_observer) machine_observer->input(InputKind::date, now);
    const std::tm* local = std::localtime(&now);
    if (!local) return;
    emu_mem[0xCC0E] = static_cast<uint8_t>(local->tm_mon + 1);
    emu_mem[0xCC0F] = static_cast<uint8_t>(local->tm_mday);
    emu_mem[0xCC10] = static_cast<uint8_t>(local->tm_year);
    mem_mark_ports(0xCC0E, 3);  // a watched cell keeps its byte aside
}

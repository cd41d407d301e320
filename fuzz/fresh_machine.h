// The start state every service-level fuzz run begins from: an empty scratch directory, every
// service, the terminal and the registers reset, and a booted guest without a system image
// (all of memory 0x01, PC at 0xCD00).
#pragma once

#include "cpu/machine.h"
#include "fuzz/fuzz_input.h"
#include "services/services.h"
#include "terminal/terminal.h"

inline void reset_machine() {
    clear_scratch_directory();
    services_reset();
    terminal_reset();
    cpu_reset_state();
}

inline void boot_fresh_machine() {
    reset_machine();
    FUZZ_CHECK(guest_boot() == 0, "boot without vorn.bin must succeed");
}

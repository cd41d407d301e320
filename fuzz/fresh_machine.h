// The start state every service-level fuzz run begins from: an empty scratch directory, every
// service, the terminal and the registers reset, and a guest booted from a blank system image
// (all of memory 0x01 but the date cells, PC at 0xCD00), which is then removed again.
#pragma once

#include <cstdio>
#include <vector>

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
    write_whole_file("vorn.bin", std::vector<uint8_t>(8 + 0x4000, 0x01));
    FUZZ_CHECK(guest_boot() == 0, "boot of a blank vorn.bin must succeed");
    std::remove("vorn.bin");
}

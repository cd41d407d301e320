// The plain C interpreter bench/run measures the core against (bench/plain_core.c).
#pragma once

#include <stdint.h>

enum { PLAIN_RAM = 0, PLAIN_ROM = 1, PLAIN_PORT = 2 };

struct plain_cpu {
    uint8_t a, b, dp, cc;
    uint16_t x, y, u, s, pc;
    uint8_t mem[65536];
    uint8_t map[65536];  // PLAIN_RAM, PLAIN_ROM or PLAIN_PORT for each address
};

#ifdef __cplusplus
extern "C" {
#endif
// Runs `instructions` instructions; returns how many ran, fewer when it met one it does not
// know (PC is then at that instruction).
long plain_run(struct plain_cpu* cpu, long instructions);
#ifdef __cplusplus
}
#endif

// The whole state of the emulated 6809 machine and the only way guest code reaches memory.
//
// One machine per process: `cpu_regs`, `emu_mem` (64 KiB of guest memory) and `emu_tag` (one tag
// per address: service port, RAM or write-protected) are globals. The two arrays are static so
// the compiler knows a guest store cannot touch the registers; guest boot marks them present and
// shutdown absent, and nothing outside the core touches a guest that is not present. Every guest
// access, opcode fetches included, goes through mem_read8/16 and mem_write8/16, which route port
// addresses to svc_read / svc_write. Those two are defined by the services (services/ports.cpp)
// or, in CPU tests, by a recording seam. D and the pair A:B are two
// views of the same 16 bits (A is the high byte); the union below relies on a little-endian host.
#pragma once

#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cpu_regs lays out D as B then A");

struct CpuRegs {
    union {
        uint16_t D;
        struct {
            uint8_t B;  // low byte of D
            uint8_t A;  // high byte of D
        };
    };
    uint16_t X, Y, U, S, PC;
    uint16_t dp_base;  // DP * 256; the low byte is always 0
    uint8_t CC;
};

extern CpuRegs cpu_regs;

constexpr uint8_t CC_E = 0x80;
constexpr uint8_t CC_F = 0x40;
constexpr uint8_t CC_H = 0x20;
constexpr uint8_t CC_I = 0x10;
constexpr uint8_t CC_N = 0x08;
constexpr uint8_t CC_Z = 0x04;
constexpr uint8_t CC_V = 0x02;
constexpr uint8_t CC_C = 0x01;

constexpr uint8_t TAG_PORT = 0;
constexpr uint8_t TAG_RAM = 1;
constexpr uint8_t TAG_ROM = 2;

constexpr uint32_t EMU_MEM_SIZE = 0x10000;

extern uint8_t emu_mem[EMU_MEM_SIZE];  // guest memory, filled by guest_boot
extern uint8_t emu_tag[EMU_MEM_SIZE];  // one tag per address, set by guest_boot

// Whether a guest is booted: guest_boot sets it once memory is ready, guest_shutdown clears it.
bool guest_memory_present();
void guest_memory_set_present(bool present);

extern uint8_t nz_table[256];

// The service-port dispatchers (services/ports.cpp, or a test seam).
uint8_t svc_read(uint16_t address);
void svc_write(uint16_t address, uint8_t value);

inline uint8_t mem_read8(uint16_t address) {
    if (emu_tag[address] == TAG_PORT) [[unlikely]]
        return svc_read(address);
    return emu_mem[address];
}

// A port write goes to the services and a write-protected byte drops it. Out of line, so the
// RAM path inlined into every handler is one compare and a store.
[[gnu::cold]] void mem_write8_other(uint16_t address, uint8_t value);

inline void mem_write8(uint16_t address, uint8_t value) {
    if (emu_tag[address] == TAG_RAM) [[likely]]
        emu_mem[address] = value;
    else
        mem_write8_other(address, value);
}

inline uint16_t mem_read16(uint16_t address) {
    uint8_t high = mem_read8(address);
    return static_cast<uint16_t>(high << 8 | mem_read8(static_cast<uint16_t>(address + 1)));
}

inline void mem_write16(uint16_t address, uint16_t value) {
    mem_write8(address, static_cast<uint8_t>(value >> 8));
    mem_write8(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value));
}

void mem_map_init();   // every byte 0x01, 0xF800-0xFFFF TAG_ROM, the 20 ports TAG_PORT
void nz_table_init();

constexpr int SLICE_INSTRUCTIONS = 1700;
void run_slice();

// Tests: zero the registers (the state before boot). Memory is owned by guest_boot/shutdown.
void cpu_reset_state();

// The whole state of the emulated 6809 machine and the only way guest code reaches memory.
//
// One machine per process: `cpu_regs`, `emu_mem` (64 KiB of guest memory), `emu_tag` (one tag per
// address: service port, RAM or write-protected) and `nz_table` are members of the one global
// `machine`, so the compiler knows a guest store into the memory array cannot touch the
// registers; guest boot marks the guest present and shutdown absent, and nothing outside the
// core touches a guest that is not present. Every guest
// access goes through mem_read8/16 and mem_write8/16 (or the same tag test inlined), which route
// port addresses to svc_read / svc_write; an opcode fetch reaches a port through PORT_OPCODE.
// Those two are defined by the services (services/ports.cpp) or, in CPU tests, by a recording
// seam. D and the pair A:B are two views of the same 16 bits (A is the high byte); the union
// below relies on a little-endian host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The core's small pieces (access functions, operand forms, operations) are always inlined: a
// handler is only fast if it is one straight run of code, whatever the inliner's size budget
// for a large unit says.
#define VORN_INLINE [[gnu::always_inline]] inline
// The same for a lambda, written after its parameter list: `[](int x) VORN_INLINE_LAMBDA { ... }`.
#define VORN_INLINE_LAMBDA __attribute__((always_inline))

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cpu_regs lays out D as B then A");

struct CpuRegs {
    union {
        uint16_t D;
        struct {
            uint8_t B;  // low byte of D
            uint8_t A;  // high byte of D
        };
    };
    // X, Y, U and S each fill the low half of a 32-bit slot. The core loads and stores whole
    // slots (the host of that change hands a 32-bit store on to the next 32-bit load at once, a
    // 16-bit one only after several cycles; not measured again since) and leaves the high halves
    // undefined.
    union {
        struct {
            uint16_t X, x_high, Y, y_high, U, u_high, S, s_high;
        };
        uint32_t index_slots[4];  // X, Y, U, S in the order an indexed postbyte numbers them
    };
    uint16_t PC;
    uint16_t dp_base;  // DP * 256; the low byte is always 0
    uint8_t CC;
};


constexpr uint8_t CC_E = 0x80;
constexpr uint8_t CC_F = 0x40;
constexpr uint8_t CC_H = 0x20;
constexpr uint8_t CC_I = 0x10;
constexpr uint8_t CC_N = 0x08;
constexpr uint8_t CC_Z = 0x04;
constexpr uint8_t CC_V = 0x02;
constexpr uint8_t CC_C = 0x01;

// A tag is two bits that say what an access may not do, so that testing a run of tags is one
// instruction: a read is plain when no tag has TAG_NOT_MEMORY, a write when every tag is 0.
constexpr uint8_t TAG_NOT_MEMORY = 0x01;    // reads and writes go to the services
constexpr uint8_t TAG_NOT_WRITABLE = 0x02;  // writes do not land in memory
constexpr uint8_t TAG_RAM = 0;
constexpr uint8_t TAG_ROM = TAG_NOT_WRITABLE;
constexpr uint8_t TAG_PORT = TAG_NOT_MEMORY | TAG_NOT_WRITABLE;

constexpr uint32_t EMU_MEM_SIZE = 0x10000;

// The service ports by name (PORT_CONDAT and so on), and all twenty in address order.
enum Port : uint16_t {
#define PORT(name, address, what) PORT_##name = address,
#include "cpu/ports.def"
#undef PORT
};
inline constexpr uint16_t port_addresses[] = {
#define PORT(name, address, what) address,
#include "cpu/ports.def"
#undef PORT
};

// Everything an instruction touches lives in one object, so a handler forms a single base
// address for registers, memory, tags and nz_table alike (a position-independent program
// needs one instruction per base it indexes from).
//
// Guest memory is filled by guest_boot, with one tag per address. The tag map has spare entries
// after 0xFFFF, TAG_PORT from machine_init on: a word access at 0xFFFF reads the first with the
// tag of 0xFFFF, fails the fast test and goes byte by byte, wrapping; an instruction fetch just past
// 0xFFFF (see fetch_index) meets them and goes out of line, which wraps PC; a register list
// running past 0xFFFF does the same. The memory has the same spare bytes, never used, so the
// loads the compiler sees there stay inside the array. A stack list is at most 12 bytes, whose
// tags are read in loads of up to 8: the spare covers the last load from 0xFFFF on.
constexpr uint32_t EMU_SPARE = 16;

// What the array holds under every port and in the spare bytes: an undefined opcode, so an
// opcode fetch can read memory without testing the tag and still reach a port (see run_slice).
// The bytes that memory holds there for the services (an image's, a sector's) are kept aside:
// code that writes guest memory directly, not through the access functions, calls
// mem_mark_ports on what it wrote, and services read memory with mem_direct_read or
// mem_direct_copy, which see those bytes.
constexpr uint8_t PORT_OPCODE = 0x01;

struct Machine {
    CpuRegs regs;
    uint8_t nz[256];
    alignas(64) uint8_t mem[EMU_MEM_SIZE + EMU_SPARE];
    alignas(64) uint8_t tag[EMU_MEM_SIZE + EMU_SPARE];
};
extern Machine machine;

inline constexpr CpuRegs& cpu_regs = machine.regs;
inline constexpr auto& emu_mem = machine.mem;
inline constexpr auto& emu_tag = machine.tag;
inline constexpr auto& nz_table = machine.nz;

// Whether a guest is booted: guest_boot sets it once memory is ready, guest_shutdown clears it.
bool guest_memory_present();
void guest_memory_set_present(bool present);


// The service-port dispatchers (services/ports.cpp, or a test seam).
uint8_t svc_read(uint16_t address);
void svc_write(uint16_t address, uint8_t value);

VORN_INLINE uint8_t mem_read8(uint16_t address) {
    if (emu_tag[address] == TAG_PORT) [[unlikely]]
        return svc_read(address);
    return emu_mem[address];
}

// A port write goes to the services and a write-protected byte drops it. Out of line, so the
// RAM path inlined into every handler is one compare and a store.
[[gnu::cold]] void mem_write8_other(uint16_t address, uint8_t value);

VORN_INLINE void mem_write8(uint16_t address, uint8_t value) {
    if (emu_tag[address] == TAG_RAM) [[likely]]
        emu_mem[address] = value;
    else
        mem_write8_other(address, value);
}

// A word that meets a port, or wraps: byte by byte, high byte first. Out of line, so the fast
// path below needs no saved registers in the handlers.
[[gnu::cold]] uint16_t mem_read16_bytes(uint16_t address);
[[gnu::cold]] void mem_write16_bytes(uint16_t address, uint16_t value);

// The tags of N bytes (N up to 8), the first in the low byte, in one load of the narrowest type
// that holds them; the bytes past the Nth are whatever follows, for the caller to mask. These
// helpers take the machine they look at: `machine` here, and inside a slice the core's own way
// to it (addressing.h).
template <unsigned N>
VORN_INLINE auto tag_run(const Machine& m, size_t address) {
    static_assert(N >= 1 && N <= 8);
    using Run = std::conditional_t<N == 1, uint8_t,
                std::conditional_t<N == 2, uint16_t, std::conditional_t<N <= 4, uint32_t, uint64_t>>>;
    Run tags;
    __builtin_memcpy(&tags, m.tag + address, sizeof tags);
    return tags;
}

constexpr uint64_t run_mask(unsigned n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << 8 * n) - 1; }

// N bytes from `address` on, none of whose tags has any of `Bits`? Past 0xFFFF the spare tags
// are TAG_PORT, so a run that wraps fails either test below.
template <unsigned N, uint8_t Bits>
VORN_INLINE bool run_lacks(const Machine& m, size_t address) {
    if constexpr (N > 8) {
        return run_lacks<8, Bits>(m, address) && run_lacks<N - 8, Bits>(m, address + 8);
    } else {
        auto tags = tag_run<N>(m, address);
        using Run = decltype(tags);
        return (tags & static_cast<Run>(Bits * 0x0101010101010101 & run_mask(N))) == 0;
    }
}

// All readable as memory (RAM or ROM, no port)?
template <unsigned N>
VORN_INLINE bool run_is_memory(const Machine& m, size_t address) { return run_lacks<N, TAG_NOT_MEMORY>(m, address); }

// All TAG_RAM?
template <unsigned N>
VORN_INLINE bool run_is_ram(const Machine& m, size_t address) {
    return run_lacks<N, TAG_NOT_MEMORY | TAG_NOT_WRITABLE>(m, address);
}

VORN_INLINE bool word_is_memory(const Machine& m, size_t address) { return run_is_memory<2>(m, address); }
VORN_INLINE bool word_is_ram(const Machine& m, size_t address) { return run_is_ram<2>(m, address); }

// The big-endian word in memory, as one load or store and a byte swap.
VORN_INLINE uint16_t load_word(const Machine& m, size_t address) {
    uint16_t word;
    __builtin_memcpy(&word, m.mem + address, 2);
    return __builtin_bswap16(word);
}

VORN_INLINE void store_word(Machine& m, size_t address, uint16_t value) {
    uint16_t word = __builtin_bswap16(value);
    __builtin_memcpy(m.mem + address, &word, 2);
}

VORN_INLINE uint16_t mem_read16(uint16_t address) {
    if (word_is_memory(machine, address)) [[likely]]
        return load_word(machine, address);
    return mem_read16_bytes(address);
}

VORN_INLINE void mem_write16(uint16_t address, uint16_t value) {
    if (word_is_ram(machine, address)) [[likely]]
        store_word(machine, address, value);
    else
        mem_write16_bytes(address, value);
}

// The bare machine every run starts from (guest boot, the CPU tests, the benchmarks): every byte
// of memory 0x01, the tags RAM with 0xF800-0xFFFF TAG_ROM and the ports and the spare
// TAG_PORT, the flag table filled. The registers are left as they are.
void machine_init();
// After a direct write of `count` bytes from `first` on (wrapping): the bytes it put under ports
// are kept aside and PORT_OPCODE takes their place.
void mem_mark_ports(uint16_t first, uint32_t count);
// Guest memory as the services see it, the bytes under the ports included.
uint8_t mem_direct_read(uint16_t address);
void mem_direct_copy(uint8_t* to, uint16_t first, uint32_t count);  // no wrap: first + count <= 0x10000

// Routing for the debugger's watchpoints: a routed address of RAM or ROM is tagged TAG_PORT, so
// every guest access to it (an opcode fetch included) leaves the inline path for svc_read or
// svc_write, where the debugger sees it; its byte is kept aside as a port's is, and the direct
// accesses above see that byte. Nothing is routed unless the debugger asks, so the plain path
// pays nothing. Routing a port changes nothing (its accesses go out of line already).
void mem_route(uint16_t address, bool routed);
bool mem_routed(uint16_t address);
uint8_t mem_routed_tag(uint16_t address);   // the tag a routed address had
uint8_t& mem_routed_byte(uint16_t address);  // the byte a routed address holds for the guest

constexpr int SLICE_INSTRUCTIONS = 1700;
void run_slice();

// Zero the registers (the state before boot).
void cpu_reset_state();

// The machine-wide state and the memory map set-up. The access functions themselves are inline
// in machine.h so that every instruction pays only a tag lookup and a branch per byte.
#include "cpu/machine.h"

#include <cstring>
#include <iterator>

// Keeps memory so that a fetch can spot a port without reading its tag: where a port is set up,
// emu_mem holds PORT_OPCODE and the byte stored there waits in a side array. machine_init and
// mem_route establish this, mem_mark_ports restores it after a bulk write to emu_mem, and
// mem_direct_copy puts the hidden bytes back for a reader. machine_init has to come before any
// instruction, since it also fills the tags and nz_table.
Machine machine;

namespace {

bool memory_present = false;

constexpr uint32_t ROM_START = 0xF800;

// What memory holds under the ports for the services, in the order of port_addresses.
uint8_t under_ports[std::size(port_addresses)];

// The debugger's routed addresses (mem_route): their bytes and former tags.
bool routed[EMU_MEM_SIZE];
uint8_t routed_bytes[EMU_MEM_SIZE];
uint8_t routed_tags[EMU_MEM_SIZE];
// While this is 0, the bulk functions skip their byte-by-byte scan of routed.
uint32_t routed_count = 0;

}  // namespace

void mem_route(uint16_t address, bool on) {
    // Routing twice would save TAG_PORT and PORT_OPCODE as the former contents; a built-in port
    // already keeps its byte in under_ports.
    if (routed[address] == on || (on && emu_tag[address] == TAG_PORT)) return;
    routed[address] = on;
    if (on) {
        routed_tags[address] = emu_tag[address];
        routed_bytes[address] = emu_mem[address];
        emu_tag[address] = TAG_PORT;
        emu_mem[address] = PORT_OPCODE;
        ++routed_count;
    } else {
        emu_tag[address] = routed_tags[address];
        emu_mem[address] = routed_bytes[address];
        --routed_count;
    }
}

bool mem_routed(uint16_t address) { return routed[address]; }
uint8_t mem_routed_tag(uint16_t address) { return routed_tags[address]; }
// A reference, so a write changes the hidden byte and PORT_OPCODE stays in emu_mem.
uint8_t& mem_routed_byte(uint16_t address) { return routed_bytes[address]; }

void machine_init() {
    std::memset(emu_mem, 0x01, EMU_MEM_SIZE);
    std::memset(emu_tag, TAG_RAM, ROM_START);
    std::memset(emu_tag + ROM_START, TAG_ROM, EMU_MEM_SIZE - ROM_START);
    for (uint16_t port : port_addresses) emu_tag[port] = TAG_PORT;
    // Follows the fill, so under_ports starts as 0x01.
    mem_mark_ports(0, EMU_MEM_SIZE);
    for (uint32_t address = EMU_MEM_SIZE; address < EMU_MEM_SIZE + EMU_SPARE; ++address) {
        emu_mem[address] = PORT_OPCODE;
        emu_tag[address] = TAG_PORT;
    }
    for (int value = 0; value < 256; ++value)
        nz_table[value] = value == 0 ? CC_Z : (value & 0x80) ? CC_N : 0;
}

// Call once per raw write: a second call would save PORT_OPCODE over the hidden bytes.
void mem_mark_ports(uint16_t first, uint32_t count) {
    // The 16-bit difference lets a range wrap: with first 0xFFF0 and count 0x20, address 0x0005
    // gives 0x15 and is inside.
    for (size_t i = 0; i < std::size(port_addresses); ++i)
        if (uint16_t port = port_addresses[i]; static_cast<uint16_t>(port - first) < count) {
            under_ports[i] = emu_mem[port];
            emu_mem[port] = PORT_OPCODE;
        }
    if (routed_count == 0) return;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t address = static_cast<uint16_t>(first + i);
        if (routed[address]) {
            routed_bytes[address] = emu_mem[address];
            emu_mem[address] = PORT_OPCODE;
        }
    }
}

uint8_t mem_direct_read(uint16_t address) {
    uint8_t byte;
    mem_direct_copy(&byte, address, 1);
    return byte;
}

// The range does not wrap here, so first + count must stay within EMU_MEM_SIZE.
void mem_direct_copy(uint8_t* to, uint16_t first, uint32_t count) {
    std::memcpy(to, emu_mem + first, count);
    for (size_t i = 0; i < std::size(port_addresses); ++i)
        if (uint32_t port = port_addresses[i]; port - first < count) to[port - first] = under_ports[i];
    if (routed_count == 0) return;
    for (uint32_t i = 0; i < count; ++i)
        if (routed[first + i]) to[i] = routed_bytes[first + i];
}

void mem_write8_other(uint16_t address, uint8_t value) {
    // Under any tag but TAG_PORT the write is dropped.
    if (emu_tag[address] == TAG_PORT) svc_write(address, value);
}

// High byte first, which a port can observe; the low byte of 0xFFFF comes from 0x0000.
uint16_t mem_read16_bytes(uint16_t address) {
    uint8_t high = mem_read8(address);
    return static_cast<uint16_t>(high << 8 | mem_read8(static_cast<uint16_t>(address + 1)));
}

void mem_write16_bytes(uint16_t address, uint16_t value) {
    mem_write8(address, static_cast<uint8_t>(value >> 8));
    mem_write8(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value));
}

bool guest_memory_present() { return memory_present; }
void guest_memory_set_present(bool present) { memory_present = present; }

void cpu_reset_state() { cpu_regs = CpuRegs{}; }

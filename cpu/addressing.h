// Operand forms: each gives an effective address (or a branch target) and advances PC past the
// operand bytes it reads; none touches the data. Immediate operands are treated as data found at
// PC, so `ea_imm8` / `ea_imm16` return PC and step over the operand, and a handler then reads
// its operand the same way in every mode. The forms that fetch their address (direct, extended)
// hand it on to the rest of the instruction, so that a fetch from a port can take that rest out
// of line (see read8_then below).
//
// Indexed operands are decoded by one lookup in `idx_table` on (postbyte AND 0x9F); the form is
// handed the postbyte, whose bits 5-6 select its register. Everything here is 16-bit and wraps at 0x10000.
#pragma once

#include <array>

#include "cpu/machine.h"

// ---- the program counter, CC and the machine while a slice runs ----
//
// Every fetch reads PC and writes it back, and nearly every instruction reads and writes CC, so
// held in memory each is one long chain of stores and reloads that each wait for the last. Where
// the compiler can pin a variable to a host register (g++ on x86-64), PC lives in r12 and CC in
// r14 for the length of a slice, and `cpu_regs` holds them between slices. The address of the
// machine sits in r13 beside them, so a handler indexes memory, tags and `nz_table` from it
// instead of first forming the address of each (a position-independent program needs an
// instruction per base). `SliceRegisters` moves them in and out and keeps the host's own
// r12-r14, registers every caller expects preserved. Only the core's own files see these
// registers; code they call (the services) preserves them as any callee must. No service looks
// at PC, but a port may read or set CC's carry: a call that may reach a service is made as a
// `ServiceCall`, which puts CC in `cpu_regs` for the call and takes it back after. Elsewhere PC
// and CC simply stay in `cpu_regs` and the core uses `machine`. The accumulators stay in
// `cpu_regs` on every host. Side by side on an AMD EPYC (bench/compare.py, 9 interleaved runs,
// medians), g++ without the pinned registers ran the judged loops 26-48% slower
// (load_store_branch 229 -> 155 M guest instructions per second, memory_copy 213 -> 145,
// push_pull 218 -> 162, arithmetic 272 -> 142) and the NOP loop half as fast (356 -> 177).
//
// Inside a slice, guest memory and tags are reached through `slice_machine()`, and a guest
// access that may meet a port through the slice's access functions below (slice_read8 and the
// others); those of machine.h, which run outside slices too, use `machine` and hand nothing
// over.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VORN_PINNED_REGISTERS 1
register uint64_t guest_pc_register asm("r12");
register Machine* slice_machine_register asm("r13");
register uint64_t guest_cc_register asm("r14");

VORN_INLINE Machine& slice_machine() { return *slice_machine_register; }

// Only the low 16 bits of the register are PC: stepping does not mask (the next read does), so
// a step past 0xFFFF wraps as a 16-bit PC does, one instruction cheaper.
VORN_INLINE uint16_t pc() { return static_cast<uint16_t>(guest_pc_register); }
VORN_INLINE void set_pc(uint16_t value) { guest_pc_register = value; }
VORN_INLINE uint16_t step_pc(unsigned bytes) {
    uint16_t at = pc();
    guest_pc_register = at + bytes;
    return at;
}

// A fetch indexes memory with the register as it stands: PC, or PC + 0x10000 just after a step
// past 0xFFFF, whose spare tags read TAG_PORT (machine.h). Such a fetch goes out of line like a
// port's, and that path wraps the register back to 16 bits. The register is stepped after the
// read, so the fetch needs no copy of it. `fetched_at` undoes a step: the index a fetch of
// `bytes` bytes was made at.
VORN_INLINE size_t fetch_index() { return guest_pc_register; }
VORN_INLINE void fetch_step(size_t at, unsigned bytes) { guest_pc_register = at + bytes; }
VORN_INLINE size_t fetched_at(unsigned bytes) { return guest_pc_register - bytes; }

// The register holds CC zero-extended. apply_flags makes CC (CC AND keep) OR set, as every
// operation defines its flags, and keeps it so with no widening after it. set never holds a bit
// that keep keeps, so the OR is an add, which the host can fold with a shift into one LEA.
VORN_INLINE uint8_t cc() { return static_cast<uint8_t>(guest_cc_register); }
VORN_INLINE void set_cc(uint8_t value) { guest_cc_register = value; }
VORN_INLINE void apply_flags(uint8_t keep, uint8_t set) { guest_cc_register = (guest_cc_register & keep) + set; }

class SliceRegisters {
public:
    SliceRegisters()
        : host_pc_(guest_pc_register), host_machine_(slice_machine_register), host_cc_(guest_cc_register) {
        guest_pc_register = cpu_regs.PC;
        slice_machine_register = &machine;
        guest_cc_register = cpu_regs.CC;
    }
    ~SliceRegisters() {
        cpu_regs.PC = pc();
        cpu_regs.CC = cc();
        guest_pc_register = host_pc_;
        slice_machine_register = host_machine_;
        guest_cc_register = host_cc_;
    }
    SliceRegisters(const SliceRegisters&) = delete;
    SliceRegisters& operator=(const SliceRegisters&) = delete;

private:
    uint64_t host_pc_;
    Machine* host_machine_;
    uint64_t host_cc_;
};

class ServiceCall {
public:
    ServiceCall() { cpu_regs.CC = cc(); }
    ~ServiceCall() { set_cc(cpu_regs.CC); }
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;
};
#else
VORN_INLINE Machine& slice_machine() { return machine; }

VORN_INLINE uint16_t pc() { return cpu_regs.PC; }
VORN_INLINE void set_pc(uint16_t value) { cpu_regs.PC = value; }
VORN_INLINE uint16_t step_pc(unsigned bytes) {
    uint16_t at = cpu_regs.PC;
    cpu_regs.PC = static_cast<uint16_t>(at + bytes);
    return at;
}

VORN_INLINE size_t fetch_index() { return cpu_regs.PC; }
VORN_INLINE void fetch_step(size_t at, unsigned bytes) { cpu_regs.PC = static_cast<uint16_t>(at + bytes); }
VORN_INLINE size_t fetched_at(unsigned bytes) { return static_cast<uint16_t>(cpu_regs.PC - bytes); }

VORN_INLINE uint8_t cc() { return cpu_regs.CC; }
VORN_INLINE void set_cc(uint8_t value) { cpu_regs.CC = value; }
VORN_INLINE void apply_flags(uint8_t keep, uint8_t set) { cpu_regs.CC = static_cast<uint8_t>((cpu_regs.CC & keep) | set); }

class SliceRegisters {
public:
    SliceRegisters() {}  // nothing to move: every register stays in cpu_regs
};

class ServiceCall {
public:
    ServiceCall() {}  // the registers are in cpu_regs already
};
#endif

VORN_INLINE uint8_t& reg_a() { return cpu_regs.A; }
VORN_INLINE uint8_t& reg_b() { return cpu_regs.B; }
VORN_INLINE uint16_t& reg_d() { return cpu_regs.D; }

// X, Y, U or S by its number in an indexed postbyte, loaded and stored as its whole slot. A
// value stored needs no masking: the register is the slot's low half, whatever is above it.
struct IndexReg {
    unsigned n;
    VORN_INLINE uint32_t slot() const {
        uint32_t value = cpu_regs.index_slots[n];
        asm("" : "+r"(value));  // loaded whole, never narrowed to the 16 bits used
        return value;
    }
    VORN_INLINE operator uint16_t() const { return static_cast<uint16_t>(slot()); }
    VORN_INLINE void operator=(uint32_t value) const { cpu_regs.index_slots[n] = value; }
    // A 16-bit value is stored as the host register holding it stands, not widened first (g++
    // takes the register for a wider value; clang refuses operands of two widths tied so).
    VORN_INLINE void operator=(uint16_t value) const {
        uint32_t as_held = value;
#if defined(__GNUC__) && !defined(__clang__)
        asm("" : "=r"(as_held) : "0"(value));
#endif
        cpu_regs.index_slots[n] = as_held;
    }
};
constexpr unsigned INDEX_X = 0, INDEX_Y = 1, INDEX_U = 2, INDEX_S = 3;
VORN_INLINE IndexReg reg_x() { return {INDEX_X}; }
VORN_INLINE IndexReg reg_y() { return {INDEX_Y}; }
VORN_INLINE IndexReg reg_u() { return {INDEX_U}; }
VORN_INLINE IndexReg reg_s() { return {INDEX_S}; }
VORN_INLINE uint16_t value_of(IndexReg r) { return r; }

// Every other register is handed over as a value already.
template <class T>
VORN_INLINE T value_of(T value) { return value; }

// ---- an access together with the rest of its instruction ----
//
// A handler that may call out to a port in the middle keeps its values in saved registers and
// its stack aligned for that call, and the common case pays for it on every instruction. These
// forms take the rest of the instruction as a function object instead: after a memory access it
// runs inline, while a port access and everything after it run in a cold copy out of line, so
// the common path makes no call. The routing is that of mem_read8 and the others: a tag
// lookup and a branch.
//
// Each passes `carried` along: what the rest of the instruction needs from before the access
// (the register that SUB and CMP read before their operand, say). Reads call
// `then(address, carried, value)`, writes `then(carried)`.

// A call that may reach a service, made as a ServiceCall: one out-of-line copy for each
// function called, which every handler shares.
template <auto Function, class... Args>
[[gnu::cold]] [[gnu::noinline]] auto call_services(Args... args) {
    ServiceCall call;
    return Function(args...);
}

// mem_read8 and the others, as a slice makes them.
VORN_INLINE uint8_t slice_read8(uint16_t address) {
    Machine& m = slice_machine();
    if (m.tag[address] == TAG_PORT) [[unlikely]]
        return call_services<svc_read>(address);
    return m.mem[address];
}

VORN_INLINE void slice_write8(uint16_t address, uint8_t value) {
    Machine& m = slice_machine();
    if (m.tag[address] == TAG_RAM) [[likely]]
        m.mem[address] = value;
    else
        call_services<mem_write8_other>(address, value);
}

VORN_INLINE uint16_t slice_read16(uint16_t address) {
    if (word_is_memory(slice_machine(), address)) [[likely]]
        return load_word(slice_machine(), address);
    return call_services<mem_read16_bytes>(address);
}

VORN_INLINE void slice_write16(uint16_t address, uint16_t value) {
    if (word_is_ram(slice_machine(), address)) [[likely]]
        store_word(slice_machine(), address, value);
    else
        call_services<mem_write16_bytes>(address, value);
}

template <class Carried, class Then>
[[gnu::cold]] [[gnu::noinline]] void read8_port_then(uint16_t address, Carried carried) {
    uint8_t value = call_services<svc_read>(address);
    Then{}(address, carried, value);
}

template <class Carried, class Then>
VORN_INLINE void read8_then(uint16_t address, Carried carried, Then) {
    Machine& m = slice_machine();
    if (m.tag[address] == TAG_PORT) [[unlikely]]
        return read8_port_then<Carried, Then>(address, carried);
    Then{}(address, carried, m.mem[address]);
}

template <class Carried, class Then>
[[gnu::cold]] [[gnu::noinline]] void read16_bytes_then(uint16_t address, Carried carried) {
    uint16_t value = call_services<mem_read16_bytes>(address);
    Then{}(address, carried, value);
}

template <class Carried, class Then>
VORN_INLINE void read16_then(uint16_t address, Carried carried, Then) {
    if (!word_is_memory(slice_machine(), address)) [[unlikely]]
        return read16_bytes_then<Carried, Then>(address, carried);
    Then{}(address, carried, load_word(slice_machine(), address));
}

template <class Then, class Carried>
[[gnu::cold]] [[gnu::noinline]] void write8_other_then(uint16_t address, uint8_t value, Carried carried) {
    call_services<mem_write8_other>(address, value);
    Then{}(carried);
}

template <class Carried, class Then>
VORN_INLINE void write8_then(uint16_t address, uint8_t value, Carried carried, Then) {
    Machine& m = slice_machine();
    if (m.tag[address] != TAG_RAM) [[unlikely]]
        return write8_other_then<Then>(address, value, carried);
    m.mem[address] = value;
    Then{}(carried);
}

template <class Then, class Carried>
[[gnu::cold]] [[gnu::noinline]] void write16_bytes_then(uint16_t address, uint16_t value, Carried carried) {
    call_services<mem_write16_bytes>(address, value);
    Then{}(carried);
}

template <class Carried, class Then>
VORN_INLINE void write16_then(uint16_t address, uint16_t value, Carried carried, Then) {
    if (!word_is_ram(slice_machine(), address)) [[unlikely]]
        return write16_bytes_then<Then>(address, value, carried);
    store_word(slice_machine(), address, value);
    Then{}(carried);
}

// An operand byte or word from a port, or fetched just past 0xFFFF, is read out of line by a copy
// that finds its address at PC (so the common path sets up no argument for the call), steps PC
// as a 16-bit register and reads through the access functions.
[[gnu::cold]] [[gnu::noinline]] inline uint8_t fetch8_slow() {
    uint16_t at = step_pc(1);
    return slice_read8(at);
}

[[gnu::cold]] [[gnu::noinline]] inline uint16_t fetch16_slow() {
    uint16_t at = step_pc(2);
    return slice_read16(at);
}

// ---- a byte that picks a handler ----
//
// An opcode, an indexed postbyte and a register list each pick what runs next from a table of
// 256 handlers. They are read from memory with no look at the tag: memory under a port (and past
// 0xFFFF) holds PORT_OPCODE, and the entry for PORT_OPCODE in each such table first asks
// `selector_from_port` where the byte came from.

// The byte at PC, stepped over, in a full-width register so that the table is indexed with it as
// loaded (no copy of PC or widening in between).
VORN_INLINE size_t fetch_selector() {
    size_t at = fetch_index();
    size_t byte = slice_machine().mem[at];
    asm("" : "+r"(byte));
    fetch_step(at, 1);
    return byte;
}

// After a selector read as PORT_OPCODE: if it came from a port or from past 0xFFFF, it is read
// again as an operand from there is (one port read) into `byte`, and the answer is true unless
// that read gave PORT_OPCODE too. Otherwise PORT_OPCODE was really in memory. When the answer is
// false the caller runs its entry for PORT_OPCODE as the byte's own meaning.
[[gnu::cold]] inline bool selector_from_port(uint8_t& byte) {
    size_t at = fetched_at(1);
    if (slice_machine().tag[at] != TAG_PORT) return false;
    fetch_step(at, 0);
    byte = fetch8_slow();
    return byte != PORT_OPCODE;
}

VORN_INLINE uint8_t fetch8() {
    size_t at = fetch_index();
    uint8_t byte = slice_machine().mem[at];
    if (slice_machine().tag[at] == TAG_PORT) [[unlikely]]
        return fetch8_slow();
    fetch_step(at, 1);
    return byte;
}

VORN_INLINE uint16_t fetch16() {
    size_t at = fetch_index();
    uint16_t word = load_word(slice_machine(), at);
    if (!word_is_memory(slice_machine(), at)) [[unlikely]]
        return fetch16_slow();
    fetch_step(at, 2);
    return word;
}

VORN_INLINE uint16_t ea_imm8() { return step_pc(1); }
VORN_INLINE uint16_t ea_imm16() { return step_pc(2); }

// The byte or word at PC, stepped past and handed to the rest of the instruction together with
// `carried` (as read8_then does): `then(value, carried)`. From a port, the read and the rest run
// out of line in a copy that finds the address behind PC.
template <class Carried, class Then>
[[gnu::cold]] [[gnu::noinline]] void fetch8_slow_then(Carried carried) {
    Then{}(fetch8_slow(), carried);
}

template <class Carried, class Then>
VORN_INLINE void fetch8_then(Carried carried, Then) {
    size_t at = fetch_index();
    uint8_t byte = slice_machine().mem[at];
    if (slice_machine().tag[at] == TAG_PORT) [[unlikely]]
        return fetch8_slow_then<Carried, Then>(carried);
    fetch_step(at, 1);
    Then{}(byte, carried);
}

template <class Then>
VORN_INLINE void fetch8_then(Then) {
    fetch8_then(0, [](uint8_t byte, int) { Then{}(byte); });
}

template <class Carried, class Then>
[[gnu::cold]] [[gnu::noinline]] void fetch16_slow_then(Carried carried) {
    Then{}(fetch16_slow(), carried);
}

template <class Carried, class Then>
VORN_INLINE void fetch16_then(Carried carried, Then) {
    size_t at = fetch_index();
    uint16_t word = load_word(slice_machine(), at);
    if (!word_is_memory(slice_machine(), at)) [[unlikely]]
        return fetch16_slow_then<Carried, Then>(carried);
    fetch_step(at, 2);
    Then{}(word, carried);
}

// Direct and extended addresses come from operand bytes, so they are handed on as fetched:
// `then(address, carried)`.
template <class Carried, class Then>
VORN_INLINE void ea_direct(Carried carried, Then) {
    fetch8_then(carried, [](uint8_t offset, Carried carried) {
        Then{}(static_cast<uint16_t>(cpu_regs.dp_base + offset), carried);
    });
}

template <class Carried, class Then>
VORN_INLINE void ea_extended(Carried carried, Then) {
    fetch16_then(carried, Then{});
}

// A short branch's target from its offset byte, PC being just past it.
VORN_INLINE uint16_t rel8_target(uint8_t offset) {
    return static_cast<uint16_t>(pc() + static_cast<int8_t>(offset));
}

VORN_INLINE uint16_t rel8() { return rel8_target(fetch8()); }

VORN_INLINE uint16_t rel16() {
    uint16_t offset = fetch16();
    return static_cast<uint16_t>(pc() + offset);
}

// ---- indexed ----

using IndexForm = uint16_t (*)(unsigned postbyte);

constexpr int IDX_TABLE_SIZE = 0xA0;  // (postbyte AND 0x9F) never exceeds 0x9F

// X, Y, U or S, as bits 5-6 of the postbyte say.
VORN_INLINE IndexReg idx_reg(unsigned postbyte) { return {postbyte >> 5 & 3}; }

// The selected register, pre-decremented for a negative step, post-incremented for a positive one.
template <int Step>
VORN_INLINE uint16_t idx_reg_step(unsigned postbyte) {
    IndexReg reg = idx_reg(postbyte);
    uint32_t value = reg.slot() + (Step < 0 ? Step : 0);
    if constexpr (Step != 0) reg = Step < 0 ? value : value + Step;  // ,R leaves the register as it was
    return static_cast<uint16_t>(value);
}

// The forms behind `idx_table`. A form runs after the postbyte has been read; it reads any offset
// bytes at PC and returns the effective address. The nine undefined forms give 0x0000 and read
// nothing more, so a stray postbyte never traps. They are visible here, not hidden in a .cpp,
// because each indexed instruction builds its own copy of the table with the form inlined.
namespace idx_form {

// Bits 0-4 moved to the top and shifted back arithmetically: the 5-bit offset, -16..+15.
VORN_INLINE uint16_t offset5(unsigned postbyte) {
    int offset = static_cast<int32_t>(postbyte << 27) >> 27;
    return static_cast<uint16_t>(idx_reg(postbyte) + offset);
}

template <int Step>
VORN_INLINE uint16_t stepped(unsigned postbyte) { return idx_reg_step<Step>(postbyte); }

VORN_INLINE uint16_t acc_b(unsigned postbyte) { return static_cast<uint16_t>(idx_reg(postbyte) + static_cast<int8_t>(reg_b())); }
VORN_INLINE uint16_t acc_a(unsigned postbyte) { return static_cast<uint16_t>(idx_reg(postbyte) + static_cast<int8_t>(reg_a())); }
VORN_INLINE uint16_t acc_d(unsigned postbyte) { return static_cast<uint16_t>(idx_reg(postbyte) + reg_d()); }

VORN_INLINE uint16_t offset8(unsigned postbyte) {
    int8_t offset = static_cast<int8_t>(fetch8());
    return static_cast<uint16_t>(idx_reg(postbyte) + offset);
}

VORN_INLINE uint16_t offset16(unsigned postbyte) {
    uint16_t offset = fetch16();
    return static_cast<uint16_t>(idx_reg(postbyte) + offset);
}

VORN_INLINE uint16_t pcr8(unsigned) { return rel8(); }
VORN_INLINE uint16_t pcr16(unsigned) { return rel16(); }
VORN_INLINE uint16_t extended(unsigned) { return fetch16(); }
VORN_INLINE uint16_t undefined(unsigned) { return 0x0000; }

template <IndexForm Form>
VORN_INLINE uint16_t indirect(unsigned postbyte) { return slice_read16(Form(postbyte)); }

constexpr std::array<IndexForm, IDX_TABLE_SIZE> make_idx_table() {
    std::array<IndexForm, IDX_TABLE_SIZE> table{};
    // 0x00-0x1F: the 5-bit offset; 0x20-0x7F cannot be selected and keep the same form.
    for (int i = 0; i < 0x80; ++i) table[i] = offset5;
    const IndexForm forms[32] = {
        /* 0x80 */ stepped<1>, stepped<2>, stepped<-1>, stepped<-2>,
        /* 0x84 */ stepped<0>, acc_b, acc_a, undefined,
        /* 0x88 */ offset8, offset16, undefined, acc_d,
        /* 0x8C */ pcr8, pcr16, undefined, undefined,
        /* 0x90 */ undefined, indirect<stepped<2>>, undefined, indirect<stepped<-2>>,
        /* 0x94 */ indirect<stepped<0>>, indirect<acc_b>, indirect<acc_a>, undefined,
        /* 0x98 */ indirect<offset8>, indirect<offset16>, undefined, indirect<acc_d>,
        /* 0x9C */ indirect<pcr8>, indirect<pcr16>, undefined, indirect<extended>,
    };
    for (int i = 0; i < 32; ++i) table[0x80 + i] = forms[i];
    return table;
}

}  // namespace idx_form

// The form of each (postbyte AND 0x9F): the indexed instructions build their bodies from these
// forms, and the tests check each body against the form alone.
inline constexpr std::array<IndexForm, IDX_TABLE_SIZE> idx_table = idx_form::make_idx_table();

// The handlers of PSHS, PULS, PSHU and PULU, one for each register list (its bits are those of
// register_rows in cpu/opcodes.h: PC, the other stack pointer, Y, X, DP, B, A, CC from bit 7 down).
//
// Each list has a handler of its own, built at compile time, so an instruction makes only the
// moves its list names and tests no bits at run time: the postbyte picks the handler from a
// 256-entry table, as an opcode does. The pointer is kept in a local for the whole list and
// stored once: only the guest could see the steps between, and it is not running while an
// instruction is.
//
// One tag test covers every byte of the list; then the registers move as plain loads and stores.
// A list that meets anything but plain memory goes whole to a cold copy that moves it through
// the access functions, so a port sees its calls in order.
#include "cpu/stack_lists.h"

#include <utility>

#include "cpu/opcodes.h"
#include "cpu/operations.h"

namespace {

constexpr unsigned PC_BIT = list_bits("PC");
constexpr unsigned OTHER_BIT = list_bits("U");  // S in a list of PSHU/PULU
constexpr unsigned Y_BIT = list_bits("Y");
constexpr unsigned X_BIT = list_bits("X");
constexpr unsigned DP_BIT = list_bits("DP");
constexpr unsigned B_BIT = list_bits("B");
constexpr unsigned A_BIT = list_bits("A");
constexpr unsigned CC_BIT = list_bits("CC");
constexpr unsigned D_BITS = list_bits("D");
static_assert(list_bits("S") == OTHER_BIT && D_BITS == (A_BIT | B_BIT));
// Bits from X_BIT up name 16-bit registers, those below it 8-bit ones.
static_assert(X_BIT > DP_BIT && X_BIT > B_BIT && X_BIT > A_BIT && X_BIT > CC_BIT);

constexpr unsigned lowest_bit(unsigned bits) { return bits & (~bits + 1); }
constexpr unsigned highest_bit(unsigned bits) {
    unsigned bit = 0x80;
    while (bit != 0 && !(bits & bit)) bit >>= 1;
    return bit;
}

template <unsigned Other, unsigned Bit>
VORN_INLINE IndexReg list_word() {
    if constexpr (Bit == OTHER_BIT) return {Other};
    else if constexpr (Bit == Y_BIT) return reg_y();
    else return reg_x();
}

template <unsigned Bit>
VORN_INLINE uint8_t list_byte() {
    if constexpr (Bit == B_BIT) return reg_b();
    else if constexpr (Bit == A_BIT) return reg_a();
    else return cc();
}

// Pushes the registers named in `rest` (bit 7 first) through the access functions. One copy
// serves every list: it runs only when a list meets a port.
[[gnu::cold]] [[gnu::noinline]] void push_rest_through_ports(unsigned stack, unsigned other,
                                                          unsigned rest, uint16_t sp) {
    if (rest & PC_BIT) push16(sp, pc());
    if (rest & OTHER_BIT) push16(sp, IndexReg{other});
    if (rest & Y_BIT) push16(sp, reg_y());
    if (rest & X_BIT) push16(sp, reg_x());
    if (rest & DP_BIT) push8(sp, static_cast<uint8_t>(cpu_regs.dp_base >> 8));
    if (rest & B_BIT) push8(sp, reg_b());
    if (rest & A_BIT) push8(sp, reg_a());
    if (rest & CC_BIT) push8(sp, cc());
    IndexReg{stack} = sp;
}

// The moves of a list whose bytes are all plain memory: the pushes from bit 7 down, A and B
// together landing as D does.
template <unsigned Other, unsigned Rest>
VORN_INLINE void push_moves(size_t sp) {
    constexpr unsigned bit = highest_bit(Rest);
    if constexpr (Rest != 0) {
        Machine& m = slice_machine();
        if constexpr (bit >= X_BIT || (bit == B_BIT && (Rest & A_BIT) != 0)) {
            constexpr unsigned moved = bit == B_BIT ? D_BITS : bit;
            if constexpr (bit == PC_BIT) store_word(m, sp - 2, pc());
            else if constexpr (bit == B_BIT) store_word(m, sp - 2, reg_d());
            else store_word(m, sp - 2, list_word<Other, bit>());
            push_moves<Other, Rest & ~moved>(sp - 2);
        } else {
            if constexpr (bit == DP_BIT) m.mem[sp - 1] = static_cast<uint8_t>(cpu_regs.dp_base >> 8);
            else m.mem[sp - 1] = list_byte<bit>();
            push_moves<Other, Rest & ~bit>(sp - 1);
        }
    }
}

// Pulls the registers named in `rest` (bit 0 first) through the access functions; A then B is
// the order a word read takes, high byte first.
[[gnu::cold]] [[gnu::noinline]] void pull_rest_through_ports(unsigned stack, unsigned other,
                                                          unsigned rest, uint16_t sp) {
    if (rest & CC_BIT) set_cc(pull8(sp));
    if ((rest & D_BITS) == D_BITS) {
        reg_d() = pull16(sp);
    } else {
        if (rest & A_BIT) reg_a() = pull8(sp);
        if (rest & B_BIT) reg_b() = pull8(sp);
    }
    if (rest & DP_BIT) cpu_regs.dp_base = static_cast<uint16_t>(pull8(sp) << 8);
    if (rest & X_BIT) reg_x() = pull16(sp);
    if (rest & Y_BIT) reg_y() = pull16(sp);
    if (rest & OTHER_BIT) IndexReg{other} = pull16(sp);
    if (rest & PC_BIT) set_pc(pull16(sp));
    IndexReg{stack} = sp;
}

template <unsigned Other, unsigned Rest>
VORN_INLINE void pull_moves(size_t sp) {
    constexpr unsigned bit = lowest_bit(Rest);
    if constexpr (Rest != 0) {
        const Machine& m = slice_machine();
        if constexpr (bit >= X_BIT || (bit == A_BIT && (Rest & B_BIT) != 0)) {
            constexpr unsigned moved = bit == A_BIT ? D_BITS : bit;
            uint16_t word = load_word(m, sp);
            if constexpr (bit == PC_BIT) set_pc(word);
            else if constexpr (bit == A_BIT) reg_d() = word;
            else list_word<Other, bit>() = word;
            pull_moves<Other, Rest & ~moved>(sp + 2);
        } else {
            uint8_t byte = m.mem[sp];
            if constexpr (bit == DP_BIT) cpu_regs.dp_base = static_cast<uint16_t>(byte << 8);
            else if constexpr (bit == B_BIT) reg_b() = byte;
            else if constexpr (bit == A_BIT) reg_a() = byte;
            else set_cc(byte);
            pull_moves<Other, Rest & ~bit>(sp + 1);
        }
    }
}

// The bytes a list moves: two for each word register, one for each byte register.
constexpr unsigned list_bytes(unsigned list) {
    unsigned bytes = 0;
    for (unsigned bit = 1; bit < 0x100; bit <<= 1)
        if (list & bit) bytes += bit >= X_BIT ? 2 : 1;
    return bytes;
}

// One tag test covers the whole list (the bytes below the pointer for a push, from it for a
// pull); a list that meets a port, a write-protected byte for a push, or wraps, moves entirely
// through the access functions, which give the same result for its plain bytes.
template <unsigned Stack, unsigned Other, unsigned List>
void push_list() {
    constexpr unsigned bytes = list_bytes(List);
    if constexpr (bytes != 0) {
        uint16_t sp = IndexReg{Stack};
        size_t low = static_cast<uint16_t>(sp - bytes);
        if (!run_is_ram<bytes>(slice_machine(), low)) [[unlikely]]
            return push_rest_through_ports(Stack, Other, List, sp);
        push_moves<Other, List>(low + bytes);
        IndexReg{Stack} = static_cast<uint32_t>(low);
    }
}

template <unsigned Stack, unsigned Other, unsigned List>
void pull_list() {
    constexpr unsigned bytes = list_bytes(List);
    if constexpr (bytes != 0) {
        uint32_t slot = IndexReg{Stack}.slot();
        size_t sp = static_cast<uint16_t>(slot);
        if (!run_is_memory<bytes>(slice_machine(), sp)) [[unlikely]]
            return pull_rest_through_ports(Stack, Other, List, static_cast<uint16_t>(sp));
        // S or U in the list (of the other stack) is pulled like any register; the pointer
        // itself moves last.
        pull_moves<Other, List>(sp);
        IndexReg{Stack} = slot + bytes;
    }
}

using ListTable = std::array<OpHandler, 256>;

// The list byte is read as an opcode is (fetch_selector), so entry PORT_OPCODE finds out first
// whether it came from a port.
template <const ListTable& Lists, OpHandler List01>
void list_or_port() {
    uint8_t from_port;
    if (!selector_from_port(from_port)) return List01();
    Lists[from_port]();
}

template <const ListTable& Lists, unsigned Stack, unsigned Other, unsigned... List>
consteval ListTable make_push_lists(std::integer_sequence<unsigned, List...>) {
    return {(List == PORT_OPCODE ? list_or_port<Lists, push_list<Stack, Other, PORT_OPCODE>>
                                 : push_list<Stack, Other, List>)...};
}
template <const ListTable& Lists, unsigned Stack, unsigned Other, unsigned... List>
consteval ListTable make_pull_lists(std::integer_sequence<unsigned, List...>) {
    return {(List == PORT_OPCODE ? list_or_port<Lists, pull_list<Stack, Other, PORT_OPCODE>>
                                 : pull_list<Stack, Other, List>)...};
}

}  // namespace

constexpr std::array<OpHandler, 256> pshs_lists =
    make_push_lists<pshs_lists, INDEX_S, INDEX_U>(std::make_integer_sequence<unsigned, 256>());
constexpr std::array<OpHandler, 256> puls_lists =
    make_pull_lists<puls_lists, INDEX_S, INDEX_U>(std::make_integer_sequence<unsigned, 256>());
constexpr std::array<OpHandler, 256> pshu_lists =
    make_push_lists<pshu_lists, INDEX_U, INDEX_S>(std::make_integer_sequence<unsigned, 256>());
constexpr std::array<OpHandler, 256> pulu_lists =
    make_pull_lists<pulu_lists, INDEX_U, INDEX_S>(std::make_integer_sequence<unsigned, 256>());

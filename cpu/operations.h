// What the instructions compute, kept apart from where their operands come from.
//
// An operation takes its operand values (and CC, for a carry in) and returns the result together
// with the condition codes it defines: CC becomes (CC AND keep) OR set. The handler templates
// below join an operand form of addressing.h to an operation in the one order every instruction
// obeys: effective address first, then the memory accesses, then the register and flag results,
// applied to CC as it stands after those accesses (a service port may have set the carry).
#pragma once

#include "cpu/addressing.h"

struct Alu8 {
    uint8_t value;
    uint8_t keep;  // CC bits the operation leaves alone
    uint8_t set;   // new values of the bits it defines
};

struct Alu16 {
    uint16_t value;
    uint8_t keep;
    uint8_t set;
};

constexpr uint8_t NZ = CC_N | CC_Z;
constexpr uint8_t NZV = CC_N | CC_Z | CC_V;
constexpr uint8_t NZC = CC_N | CC_Z | CC_C;
constexpr uint8_t NZVC = CC_N | CC_Z | CC_V | CC_C;
constexpr uint8_t HNZVC = CC_H | NZVC;

constexpr uint8_t keep_all_but(uint8_t defined) { return static_cast<uint8_t>(~defined); }

// ---- the host's own flags ----
//
// On an x86 host an 8- or 16-bit ADD, ADC, SUB or SBB sets CF, OF, SF, ZF and AF exactly as the
// 6809 sets C, V, N, Z and H for the same operation (a borrow is CF in both). Where the core is
// built for it (VORN_HOST_FLAGS, on x86-64), an arithmetic operation is that host instruction:
// LAHF copies SF, ZF, AF and CF into AH, which indexes a table of CC bits, and SETO gives V.
// That is about a dozen host instructions fewer than working the flags out; side by side on an
// AMD EPYC (bench/compare.py, 9 interleaved runs, medians), the arithmetic loop ran 274 M guest
// instructions per second with it and 250 without, the other judged loops within the spread.
// (PUSHF gives all the flags in one word, but is slow enough that ADC after SUBD, waiting for its
// carry, ran 10% slower.) A TEST gives a word's N and Z the same way. Elsewhere the core works them out
// itself, with the tables below.
#if defined(VORN_HOST_FLAGS)
constexpr unsigned AH_CF = 0x01, AH_AF = 0x10, AH_ZF = 0x40, AH_SF = 0x80;

// What AH holds after LAHF, as CC bits; with_h for the operations that define H.
constexpr std::array<uint8_t, 256> make_host_flags(bool with_h) {
    std::array<uint8_t, 256> table{};
    for (unsigned ah = 0; ah < 256; ++ah)
        table[ah] = static_cast<uint8_t>((with_h && (ah & AH_AF) ? CC_H : 0) | (ah & AH_SF ? CC_N : 0) |
                                         (ah & AH_ZF ? CC_Z : 0) | (ah & AH_CF ? CC_C : 0));
    return table;
}
inline constexpr std::array<uint8_t, 256> host_flags_h = make_host_flags(true);
inline constexpr std::array<uint8_t, 256> host_flags = make_host_flags(false);

enum class HostOp { add, adc, sub, sbb };

struct HostFlags {
    uint64_t ah;  // AH as LAHF left it, zero-extended (as wide as an index, so it needs no widening)
    uint8_t of;   // 1 on a signed overflow
};

// r op= m (with CC's carry for adc and sbb), and the host's flags after it.
template <HostOp Op, class T>
VORN_INLINE HostFlags host_op(T& r, T m, uint8_t cc) {
    HostFlags f;
    if constexpr (Op == HostOp::add)
        asm("add %3, %0\n\tlahf\n\tseto %2\n\tmovzbl %%ah, %k1"
            : "+r"(r), "=a"(f.ah), "=r"(f.of) : "r"(m) : "cc");
    else if constexpr (Op == HostOp::sub)
        asm("sub %3, %0\n\tlahf\n\tseto %2\n\tmovzbl %%ah, %k1"
            : "+r"(r), "=a"(f.ah), "=r"(f.of) : "r"(m) : "cc");
    else if constexpr (Op == HostOp::adc)
        asm("bt $0, %k4\n\tadc %3, %0\n\tlahf\n\tseto %2\n\tmovzbl %%ah, %k1"
            : "+r"(r), "=a"(f.ah), "=r"(f.of) : "r"(m), "r"(cc) : "cc");
    else
        asm("bt $0, %k4\n\tsbb %3, %0\n\tlahf\n\tseto %2\n\tmovzbl %%ah, %k1"
            : "+r"(r), "=a"(f.ah), "=r"(f.of) : "r"(m), "r"(cc) : "cc");
    return f;
}
#endif

VORN_INLINE uint8_t nz8(uint8_t value) { return slice_machine().nz[value]; }
#if defined(VORN_HOST_FLAGS)
VORN_INLINE uint8_t nz16(uint16_t value) {
    uint64_t ah;
    asm("test %1, %1\n\tlahf\n\tmovzbl %%ah, %k0" : "=a"(ah) : "r"(value) : "cc");
    return host_flags[ah];
}
#else
// A word's N and Z from the table too: its high byte, with bit 0 set when the low byte is not
// zero, has the word's sign and is zero only when the word is.
VORN_INLINE uint8_t nz16(uint16_t value) { return nz8(static_cast<uint8_t>(value >> 8 | ((value & 0xFF) != 0))); }
#endif

// ---- 8-bit operations on a register value r and an operand m ----

// r ^ m ^ (full-width result) has, in each bit, the carry (or borrow) that came into it; bit 8
// is the carry out. H is the carry into bit 4, C the carry out of bit 7, and V says the carry
// into bit 7 differs from the carry out. So bits 4-8 of that vector give H, V and C by one
// lookup, which is what makes ADD, SUB and CMP cheap.
constexpr std::array<uint8_t, 32> make_carry_flags() {
    std::array<uint8_t, 32> table{};
    for (unsigned bits = 0; bits < 32; ++bits) {
        unsigned into7 = bits >> 3 & 1, out7 = bits >> 4 & 1;
        table[bits] = static_cast<uint8_t>((bits & 1 ? CC_H : 0) | (into7 != out7 ? CC_V : 0) |
                                           (out7 ? CC_C : 0));
    }
    return table;
}
inline constexpr std::array<uint8_t, 32> carry_flags = make_carry_flags();

// A difference is taken from r + 0x100, so it never goes below zero and bit 8 of the vector is
// the borrow out inverted; the vector then needs no mask to index this table, which gives V and
// C alike (subtraction leaves H alone).
constexpr std::array<uint8_t, 32> make_borrow_flags() {
    std::array<uint8_t, 32> table{};
    for (unsigned bits = 0; bits < 32; ++bits) {
        unsigned into7 = bits >> 3 & 1, borrow = ~bits >> 4 & 1;
        table[bits] = static_cast<uint8_t>((into7 != borrow ? CC_V : 0) | (borrow ? CC_C : 0));
    }
    return table;
}
inline constexpr std::array<uint8_t, 32> borrow_flags = make_borrow_flags();

#if defined(VORN_HOST_FLAGS)
// Defined: the flags the operation sets; a difference (and a shift) leaves H alone.
template <HostOp Op, uint8_t Defined = (Op == HostOp::add || Op == HostOp::adc) ? HNZVC : NZVC>
VORN_INLINE Alu8 host_alu8(uint8_t r, uint8_t m, uint8_t cc) {
    HostFlags f = host_op<Op>(r, m, cc);
    return {r, keep_all_but(Defined),
            static_cast<uint8_t>(((Defined & CC_H) ? host_flags_h : host_flags)[f.ah] | f.of << 1)};
}

template <HostOp Op>
VORN_INLINE Alu16 host_alu16(uint16_t r, uint16_t m) {
    HostFlags f = host_op<Op>(r, m, 0);
    return {r, keep_all_but(NZVC), static_cast<uint8_t>(host_flags[f.ah] | f.of << 1)};
}

VORN_INLINE Alu8 alu_sub(uint8_t r, uint8_t m, uint8_t cc) { return host_alu8<HostOp::sub>(r, m, cc); }
VORN_INLINE Alu8 alu_sbc(uint8_t r, uint8_t m, uint8_t cc) { return host_alu8<HostOp::sbb>(r, m, cc); }
VORN_INLINE Alu8 alu_add(uint8_t r, uint8_t m, uint8_t cc) { return host_alu8<HostOp::add>(r, m, cc); }
VORN_INLINE Alu8 alu_adc(uint8_t r, uint8_t m, uint8_t cc) { return host_alu8<HostOp::adc>(r, m, cc); }
#else
VORN_INLINE Alu8 subtract8(uint8_t r, uint8_t m, unsigned carry) {
    unsigned wide = (r | 0x100u) - m - carry;
    uint8_t value = static_cast<uint8_t>(wide);
    return {value, keep_all_but(NZVC), static_cast<uint8_t>(nz8(value) | borrow_flags[(r ^ m ^ wide) >> 4])};
}

VORN_INLINE Alu8 add8(uint8_t r, uint8_t m, unsigned carry) {
    unsigned wide = r + m + carry;
    uint8_t value = static_cast<uint8_t>(wide);
    return {value, keep_all_but(HNZVC), static_cast<uint8_t>(nz8(value) | carry_flags[(r ^ m ^ wide) >> 4])};
}

VORN_INLINE Alu8 alu_sub(uint8_t r, uint8_t m, uint8_t) { return subtract8(r, m, 0); }
VORN_INLINE Alu8 alu_sbc(uint8_t r, uint8_t m, uint8_t cc) { return subtract8(r, m, cc & CC_C); }
VORN_INLINE Alu8 alu_add(uint8_t r, uint8_t m, uint8_t) { return add8(r, m, 0); }
VORN_INLINE Alu8 alu_adc(uint8_t r, uint8_t m, uint8_t cc) { return add8(r, m, cc & CC_C); }
#endif

VORN_INLINE Alu8 logic_result(uint8_t value) { return {value, keep_all_but(NZV), nz8(value)}; }

VORN_INLINE Alu8 alu_and(uint8_t r, uint8_t m, uint8_t) { return logic_result(r & m); }
VORN_INLINE Alu8 alu_eor(uint8_t r, uint8_t m, uint8_t) { return logic_result(r ^ m); }
VORN_INLINE Alu8 alu_or(uint8_t r, uint8_t m, uint8_t) { return logic_result(r | m); }
VORN_INLINE Alu8 alu_ld(uint8_t, uint8_t m, uint8_t) { return logic_result(m); }

// ---- 8-bit read-modify-write operations on an operand m ----

VORN_INLINE Alu8 alu_neg(uint8_t m, uint8_t) {
    uint8_t value = static_cast<uint8_t>(-m);
    return {value, keep_all_but(NZVC),
            static_cast<uint8_t>(nz8(value) | (m == 0x80 ? CC_V : 0) | (value != 0 ? CC_C : 0))};
}
VORN_INLINE Alu8 alu_com(uint8_t m, uint8_t) {
    uint8_t value = static_cast<uint8_t>(~m);
    return {value, keep_all_but(NZVC), static_cast<uint8_t>(nz8(value) | CC_C)};
}
VORN_INLINE Alu8 shift_right(uint8_t m, uint8_t top) {
    uint8_t value = static_cast<uint8_t>(m >> 1 | top);
    return {value, keep_all_but(NZC), static_cast<uint8_t>(nz8(value) | (m & CC_C))};
}
VORN_INLINE Alu8 alu_lsr(uint8_t m, uint8_t) { return shift_right(m, 0); }
VORN_INLINE Alu8 alu_ror(uint8_t m, uint8_t cc) { return shift_right(m, static_cast<uint8_t>((cc & CC_C) << 7)); }
VORN_INLINE Alu8 alu_asr(uint8_t m, uint8_t) { return shift_right(m, m & 0x80); }
#if defined(VORN_HOST_FLAGS)
// A shift left is m + m (+ the carry for ROL): the host's carry is bit 7 out and its overflow
// bit 7 XOR bit 6, as the 6809 defines C and V for ASL and ROL.
VORN_INLINE Alu8 alu_asl(uint8_t m, uint8_t cc) { return host_alu8<HostOp::add, NZVC>(m, m, cc); }
VORN_INLINE Alu8 alu_rol(uint8_t m, uint8_t cc) { return host_alu8<HostOp::adc, NZVC>(m, m, cc); }
#else
VORN_INLINE Alu8 shift_left(uint8_t m, uint8_t bottom) {
    uint8_t value = static_cast<uint8_t>(m << 1 | bottom);
    return {value, keep_all_but(NZVC),
            static_cast<uint8_t>(nz8(value) | ((m ^ m << 1) & 0x80) >> 6 | m >> 7)};
}
VORN_INLINE Alu8 alu_asl(uint8_t m, uint8_t) { return shift_left(m, 0); }
VORN_INLINE Alu8 alu_rol(uint8_t m, uint8_t cc) { return shift_left(m, cc & CC_C); }
#endif
// DEC and INC define N, Z and V from the result alone (V: it passed 0x80 / 0x7F), so one
// lookup of the result gives all three.
constexpr std::array<uint8_t, 256> make_step_flags(uint8_t overflowed) {
    std::array<uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value)
        table[value] = static_cast<uint8_t>((value == 0 ? CC_Z : 0) | (value & 0x80 ? CC_N : 0) |
                                            (value == overflowed ? CC_V : 0));
    return table;
}
inline constexpr std::array<uint8_t, 256> dec_flags = make_step_flags(0x7F);
inline constexpr std::array<uint8_t, 256> inc_flags = make_step_flags(0x80);

VORN_INLINE Alu8 alu_dec(uint8_t m, uint8_t) {
    uint8_t value = static_cast<uint8_t>(m - 1);
    return {value, keep_all_but(NZV), dec_flags[value]};
}
VORN_INLINE Alu8 alu_inc(uint8_t m, uint8_t) {
    uint8_t value = static_cast<uint8_t>(m + 1);
    return {value, keep_all_but(NZV), inc_flags[value]};
}
VORN_INLINE Alu8 alu_tst(uint8_t m, uint8_t) { return logic_result(m); }
VORN_INLINE Alu8 alu_clr(uint8_t, uint8_t) { return {0, keep_all_but(NZVC), CC_Z}; }

// ---- 16-bit operations ----

// As for 8 bits, from the carries into bit 15 and out of it (bits 15 and 16 of the vector); a
// difference from r + 0x10000, whose bit 16 is the borrow inverted.
inline constexpr uint8_t carry_flags16[4] = {0, CC_V, CC_V | CC_C, CC_C};
inline constexpr uint8_t borrow_flags16[4] = {CC_V | CC_C, CC_C, 0, CC_V};

#if defined(VORN_HOST_FLAGS)
VORN_INLINE Alu16 alu_sub16(uint16_t r, uint16_t m) { return host_alu16<HostOp::sub>(r, m); }
VORN_INLINE Alu16 alu_add16(uint16_t r, uint16_t m) { return host_alu16<HostOp::add>(r, m); }
#else
VORN_INLINE Alu16 alu_sub16(uint16_t r, uint16_t m) {
    uint32_t wide = (r | 0x10000u) - m;
    uint16_t value = static_cast<uint16_t>(wide);
    return {value, keep_all_but(NZVC), static_cast<uint8_t>(nz16(value) | borrow_flags16[(r ^ m ^ wide) >> 15])};
}
VORN_INLINE Alu16 alu_add16(uint16_t r, uint16_t m) {
    uint32_t wide = static_cast<uint32_t>(r) + m;
    uint16_t value = static_cast<uint16_t>(wide);
    return {value, keep_all_but(NZVC),
            static_cast<uint8_t>(nz16(value) | carry_flags16[(r ^ m ^ wide) >> 15])};
}
#endif

// ---- handler templates: operand form + operation ----

// A register is named by a function that gives it, to be read or assigned: reg_a, reg_x and the others.
template <class F>
concept Reg8 = requires(F r) {
    { uint8_t(r()) };
    r() = uint8_t{};
};
template <class F>
concept Reg16 = requires(F r) {
    { uint16_t(r()) };
    r() = uint16_t{};
};
using BinaryOp8 = Alu8 (*)(uint8_t, uint8_t, uint8_t);
using UnaryOp8 = Alu8 (*)(uint8_t, uint8_t);
using BinaryOp16 = Alu16 (*)(uint16_t, uint16_t);

// Each template gets its address from the operand form M (`M::with_ea`) and reads or writes
// through read8_then / write8_then (addressing.h), handing over the rest of the instruction each
// time, so an operand byte or data byte at a port takes that rest out of line with it. What
// happens at the address does not depend on M (a template of its own, ..._at, or for the
// instructions that only read their operand a function object), so every mode and indexed form
// of one instruction shares a single out-of-line copy of it.

// The operand of an instruction that only reads it, handed on with what the instruction carries
// from before the read: `then(address, Carry(), value)`. Carry (a register, say) is read once
// the address is formed, as an indexed form may step it. An immediate operand is the byte or
// word at PC, read as a fetch is.
VORN_INLINE int nothing_carried() { return 0; }

template <class M, auto Carry, class Then>
VORN_INLINE void read8_operand(unsigned postbyte, Then) {
    if constexpr (M::immediate) {
        fetch8_then(value_of(Carry()), [](uint8_t value, auto carried) {
            Then{}(static_cast<uint16_t>(pc() - 1), carried, value);
        });
    } else {
        M::with_ea(postbyte, 0, [](uint16_t ea, int) { read8_then(ea, value_of(Carry()), Then{}); });
    }
}

template <class M, auto Carry, class Then>
VORN_INLINE void read16_operand(unsigned postbyte, Then) {
    if constexpr (M::immediate) {
        fetch16_then(value_of(Carry()), [](uint16_t value, auto carried) {
            Then{}(static_cast<uint16_t>(pc() - 2), carried, value);
        });
    } else {
        M::with_ea(postbyte, 0, [](uint16_t ea, int) { read16_then(ea, value_of(Carry()), Then{}); });
    }
}

// SUB, SBC, ADD, ADC: the register operand is taken before the memory read.
template <Reg8 auto R, BinaryOp8 Op>
struct Arith8 {
    VORN_INLINE void operator()(uint16_t, uint8_t r, uint8_t m) const {
        Alu8 x = Op(r, m, cc());
        R() = x.value;
        apply_flags(x.keep, x.set);
    }
};

template <Reg8 auto R, class M, BinaryOp8 Op>
VORN_INLINE void arith8(unsigned postbyte) { read8_operand<M, R>(postbyte, Arith8<R, Op>{}); }

// CMP: as SUB, the register unchanged.
template <BinaryOp8 Op>
struct Compare8 {
    VORN_INLINE void operator()(uint16_t, uint8_t r, uint8_t m) const {
        Alu8 x = Op(r, m, cc());
        apply_flags(x.keep, x.set);
    }
};

template <Reg8 auto R, class M, BinaryOp8 Op>
VORN_INLINE void compare8(unsigned postbyte) { read8_operand<M, R>(postbyte, Compare8<Op>{}); }

// AND, EOR, OR, LD: the operand meets the register as it is after the read.
template <Reg8 auto R, BinaryOp8 Op>
struct Logic8 {
    VORN_INLINE void operator()(uint16_t, int, uint8_t m) const {
        Alu8 x = Op(R(), m, cc());
        R() = x.value;
        apply_flags(x.keep, x.set);
    }
};

template <Reg8 auto R, class M, BinaryOp8 Op>
VORN_INLINE void logic8(unsigned postbyte) { read8_operand<M, nothing_carried>(postbyte, Logic8<R, Op>{}); }

// BIT: as AND, the register unchanged.
template <Reg8 auto R, BinaryOp8 Op>
struct Test8 {
    VORN_INLINE void operator()(uint16_t, int, uint8_t m) const {
        Alu8 x = Op(R(), m, cc());
        apply_flags(x.keep, x.set);
    }
};

template <Reg8 auto R, class M, BinaryOp8 Op>
VORN_INLINE void test8(unsigned postbyte) { read8_operand<M, nothing_carried>(postbyte, Test8<R, Op>{}); }

// ST writes the register as it was before the address was formed; N and Z come from it after.
template <Reg8 auto R>
VORN_INLINE void store8_at(uint16_t ea, uint8_t old) {
    uint8_t now = R();
    write8_then(ea, old, now, [](uint8_t now) { apply_flags(keep_all_but(NZV), nz8(now)); });
}

// Left to itself, g++ makes the store after the address one copy shared by every form, and
// each store jumps to it (the other lambdas here it inlines; forcing them all nearly doubles
// the compile time of instructions.cpp for nothing).
template <Reg8 auto R, class M>
VORN_INLINE void store8(unsigned postbyte) {
    M::with_ea(postbyte, value_of(R()), [](uint16_t ea, uint8_t old) VORN_INLINE_LAMBDA { store8_at<R>(ea, old); });
}

// Read once, write once at the same address.
template <UnaryOp8 Op>
VORN_INLINE void modify_memory8_at(uint16_t ea) {
    read8_then(ea, 0, [](uint16_t ea, int, uint8_t m) {
        Alu8 x = Op(m, cc());
        write8_then(ea, x.value, x, [](Alu8 x) { apply_flags(x.keep, x.set); });
    });
}

template <class M, UnaryOp8 Op>
VORN_INLINE void modify_memory8(unsigned postbyte) {
    M::with_ea(postbyte, 0, [](uint16_t ea, int) { modify_memory8_at<Op>(ea); });
}

template <Reg8 auto R, UnaryOp8 Op>
VORN_INLINE void modify_register8() {
    Alu8 x = Op(R(), cc());
    R() = x.value;
    apply_flags(x.keep, x.set);
}

// TST only reads.
VORN_INLINE void test_memory8_at(uint16_t ea) {
    read8_then(ea, 0, [](uint16_t, int, uint8_t m) {
        Alu8 x = alu_tst(m, cc());
        apply_flags(x.keep, x.set);
    });
}

template <class M>
VORN_INLINE void test_memory8(unsigned postbyte) {
    M::with_ea(postbyte, 0, [](uint16_t ea, int) { test_memory8_at(ea); });
}

// CLR only writes: a port sees one write of 0x00 and no read.
VORN_INLINE void clear_memory8_at(uint16_t ea) {
    write8_then(ea, 0, 0, [](int) {
        Alu8 x = alu_clr(0, cc());
        apply_flags(x.keep, x.set);
    });
}

template <class M>
VORN_INLINE void clear_memory8(unsigned postbyte) {
    M::with_ea(postbyte, 0, [](uint16_t ea, int) { clear_memory8_at(ea); });
}

// A load's word replaces whatever the indexed form did to the same register (LDX ,X++).
template <Reg16 auto R>
struct Load16 {
    VORN_INLINE void operator()(uint16_t, int, uint16_t m) const {
        R() = m;
        apply_flags(keep_all_but(NZV), nz16(m));
    }
};

template <Reg16 auto R, class M>
VORN_INLINE void load16(unsigned postbyte) { read16_operand<M, nothing_carried>(postbyte, Load16<R>{}); }

// STX ,X++ writes the old X and takes N and Z from the stepped X.
template <Reg16 auto R>
VORN_INLINE void store16_at(uint16_t ea, uint16_t old) {
    uint16_t now = R();
    write16_then(ea, old, now, [](uint16_t now) { apply_flags(keep_all_but(NZV), nz16(now)); });
}

// Inlined for the reason store8's is.
template <Reg16 auto R, class M>
VORN_INLINE void store16(unsigned postbyte) {
    M::with_ea(postbyte, value_of(R()), [](uint16_t ea, uint16_t old) VORN_INLINE_LAMBDA { store16_at<R>(ea, old); });
}

// CMPY ,Y++ compares the stepped Y with the word at the old Y.
struct Compare16 {
    VORN_INLINE void operator()(uint16_t, uint16_t r, uint16_t m) const {
        Alu16 x = alu_sub16(r, m);
        apply_flags(x.keep, x.set);
    }
};

template <Reg16 auto R, class M>
VORN_INLINE void compare16(unsigned postbyte) { read16_operand<M, R>(postbyte, Compare16{}); }

template <Reg16 auto R, BinaryOp16 Op>
struct Arith16 {
    VORN_INLINE void operator()(uint16_t, uint16_t r, uint16_t m) const {
        Alu16 x = Op(r, m);
        R() = x.value;
        apply_flags(x.keep, x.set);
    }
};

template <Reg16 auto R, class M, BinaryOp16 Op>
VORN_INLINE void arith16(unsigned postbyte) { read16_operand<M, R>(postbyte, Arith16<R, Op>{}); }

// ---- stacks: both grow downward; push lowers the pointer first, pull raises it after ----

VORN_INLINE void push8(uint16_t& sp, uint8_t value) {
    sp--;
    slice_write8(sp, value);
}
VORN_INLINE void push16(uint16_t& sp, uint16_t value) {
    sp -= 2;
    slice_write16(sp, value);
}
VORN_INLINE uint8_t pull8(uint16_t& sp) {
    uint8_t value = slice_read8(sp);
    sp++;
    return value;
}
VORN_INLINE uint16_t pull16(uint16_t& sp) {
    uint16_t value = slice_read16(sp);
    sp += 2;
    return value;
}

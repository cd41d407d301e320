// Every instruction handler of the three opcode pages.
//
// Each mnemonic below is one line that joins an operation to the operand form it is handed; the
// handlers themselves (op_suba_imm, op_lda_idx, ...) are generated at the bottom of this file from
// the rows of cpu/opcodes.def, one handler per row, so the mode of every handler is the mode its
// row names and the operation is fixed when it is compiled.
//
// run_slice, at the bottom, inlines the page-0 handlers' bodies (threaded with the pinned
// registers, one switch elsewhere); cpu_step and the prefixes call the handlers through the
// opcode tables.
#include "cpu/handlers.h"
#include "cpu/opcodes.h"
#include "cpu/operations.h"
#include "cpu/stack_lists.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace {

// ---- operand forms, named as the MODE column of opcodes.def ----

// Each hands the effective address of its operand to the rest of the instruction, with what
// that rest carries from before: `then(address, carried)`.
struct mode_IMM8 {
    static constexpr bool immediate = true;
    template <class Carried, class Then>
    VORN_INLINE static void with_ea(unsigned, Carried carried, Then) { Then{}(ea_imm8(), carried); }
};
struct mode_IMM16 {
    static constexpr bool immediate = true;
    template <class Carried, class Then>
    VORN_INLINE static void with_ea(unsigned, Carried carried, Then) { Then{}(ea_imm16(), carried); }
};
struct mode_DIR {
    static constexpr bool immediate = false;
    template <class Carried, class Then>
    VORN_INLINE static void with_ea(unsigned, Carried carried, Then then) { ea_direct(carried, then); }
};
struct mode_EXT {
    static constexpr bool immediate = false;
    template <class Carried, class Then>
    VORN_INLINE static void with_ea(unsigned, Carried carried, Then then) { ea_extended(carried, then); }
};
// An indexed row names the mode; mode_IDX_any below is the form it is handed.
struct mode_IDX {};
template <IndexForm Form>
struct mode_IDX_form {
    static constexpr bool immediate = false;
    template <class Carried, class Then>
    VORN_INLINE static void with_ea(unsigned postbyte, Carried carried, Then) { Then{}(Form(postbyte), carried); }
};
// A branch hands its target on as an operand form hands its address: `then(target)`. The short
// offset comes through fetch8_then, so an offset from a port takes the rest out of line.
struct mode_REL8 {
    template <class Then>
    VORN_INLINE static void with_target(Then) {
        fetch8_then([](uint8_t offset) { Then{}(rel8_target(offset)); });
    }
    static constexpr uint16_t size = 1;
};
struct mode_REL16 {
    template <class Then>
    VORN_INLINE static void with_target(Then) { Then{}(rel16()); }
    static constexpr uint16_t size = 2;
};
struct mode_INH {};
struct mode_REGLIST {};
struct mode_REGPAIR {};
struct mode_PREFIX {};

// ---- branch conditions ----

VORN_INLINE bool flag(uint8_t mask) { return cc() & mask; }
VORN_INLINE bool n_xor_v() { return flag(CC_N) != flag(CC_V); }

VORN_INLINE bool cond_hi() { return !flag(CC_C | CC_Z); }
VORN_INLINE bool cond_ls() { return flag(CC_C | CC_Z); }
VORN_INLINE bool cond_cc() { return !flag(CC_C); }
VORN_INLINE bool cond_cs() { return flag(CC_C); }
VORN_INLINE bool cond_ne() { return !flag(CC_Z); }
VORN_INLINE bool cond_eq() { return flag(CC_Z); }
VORN_INLINE bool cond_vc() { return !flag(CC_V); }
VORN_INLINE bool cond_vs() { return flag(CC_V); }
VORN_INLINE bool cond_pl() { return !flag(CC_N); }
VORN_INLINE bool cond_mi() { return flag(CC_N); }
VORN_INLINE bool cond_ge() { return !n_xor_v(); }
VORN_INLINE bool cond_lt() { return n_xor_v(); }
VORN_INLINE bool cond_gt() { return !flag(CC_Z) && !n_xor_v(); }
VORN_INLINE bool cond_le() { return flag(CC_Z) || n_xor_v(); }
VORN_INLINE bool always() { return true; }  // BRA and LBRA

// The offset is always consumed; PC moves to the target only when the condition holds.
template <class M, bool (*Cond)()>
VORN_INLINE void branch() {
    M::with_target([](uint16_t target) {
        if (Cond()) set_pc(target);
    });
}

// BRN and LBRN step over their offset without reading it.
template <class M>
VORN_INLINE void branch_never() { set_pc(static_cast<uint16_t>(pc() + M::size)); }

// Pushes the return address (PC as it stands) and goes to target. S is lowered before the write,
// as push16 does.
VORN_INLINE void call_to(uint16_t target) {
    uint32_t sp = reg_s().slot() - 2;
    reg_s() = sp;
    write16_then(static_cast<uint16_t>(sp), pc(), target, [](uint16_t target) { set_pc(target); });
}

template <class M>
VORN_INLINE void branch_subroutine() {
    M::with_target([](uint16_t target) { call_to(target); });
}

template <class M>
VORN_INLINE void jump(unsigned postbyte) {
    M::with_ea(postbyte, 0, [](uint16_t target, int) { set_pc(target); });
}

// The address comes first, so JSR [,S++] raises S before the return address is pushed.
template <class M>
VORN_INLINE void jump_subroutine(unsigned postbyte) {
    M::with_ea(postbyte, 0, [](uint16_t target, int) { call_to(target); });
}

// ---- load effective address ----

template <class M, Reg16 auto R>
VORN_INLINE void load_address_flag_z(unsigned postbyte) {
    M::with_ea(postbyte, 0, [](uint16_t address, int) {
        R() = address;
        apply_flags(keep_all_but(CC_Z), address == 0 ? CC_Z : 0);
    });
}

template <class M, Reg16 auto R>
VORN_INLINE void load_address(unsigned postbyte) {
    M::with_ea(postbyte, 0, [](uint16_t address, int) { R() = address; });
}

// ---- push and pull: the handler of each register list is in cpu/stack_lists.cpp ----

template <const std::array<OpHandler, 256>& Lists>
VORN_INLINE void move_registers() { Lists[fetch_selector()](); }

VORN_INLINE void return_from_subroutine() {
    read16_then(reg_s(), 0, [](uint16_t, int, uint16_t target) {
        reg_s() = reg_s().slot() + 2;
        set_pc(target);
    });
}

VORN_INLINE void return_from_interrupt() {
    uint16_t sp = reg_s();
    set_cc(pull8(sp));
    if (cc() & CC_E) {
        reg_a() = pull8(sp);
        reg_b() = pull8(sp);
        cpu_regs.dp_base = static_cast<uint16_t>(pull8(sp) << 8);
        reg_x() = pull16(sp);
        reg_y() = pull16(sp);
        reg_u() = pull16(sp);
    }
    set_pc(pull16(sp));
    reg_s() = sp;
}

// ---- TFR and EXG ----
//
// The codes are those of register_rows (cpu/opcodes.h): 0-7 the 16-bit class, 8-F the 8-bit one.
// A code that names nothing reads as 0 of its class and is never written. Across the classes we do what the original chip is documented to do: a
// 16-bit value arriving in an 8-bit register gives its low byte, and an 8-bit value arriving in a
// 16-bit register gives 0xFF in the high byte and the value in the low byte. EXG converts both
// ways by the same rule, so EXG A,X leaves X = 0xFF:A and A = the low byte of the old X.

constexpr bool is_wide(unsigned code) { return code < 8; }

uint16_t register_value(unsigned code) {
    switch (code) {
    case pair_code("D"): return reg_d();
    case pair_code("X"): return reg_x();
    case pair_code("Y"): return reg_y();
    case pair_code("U"): return reg_u();
    case pair_code("S"): return reg_s();
    case pair_code("PC"): return pc();
    case pair_code("A"): return reg_a();
    case pair_code("B"): return reg_b();
    case pair_code("CC"): return cc();
    case pair_code("DP"): return static_cast<uint16_t>(cpu_regs.dp_base >> 8);
    default: return 0;
    }
}

void register_store(unsigned code, uint16_t value) {
    uint8_t low = static_cast<uint8_t>(value);
    switch (code) {
    case pair_code("D"): reg_d() = value; break;
    case pair_code("X"): reg_x() = value; break;
    case pair_code("Y"): reg_y() = value; break;
    case pair_code("U"): reg_u() = value; break;
    case pair_code("S"): reg_s() = value; break;
    case pair_code("PC"): set_pc(value); break;
    case pair_code("A"): reg_a() = low; break;
    case pair_code("B"): reg_b() = low; break;
    case pair_code("CC"): set_cc(low); break;
    case pair_code("DP"): cpu_regs.dp_base = static_cast<uint16_t>(low << 8); break;
    default: break;
    }
}

uint16_t convert_width(uint16_t value, unsigned from, unsigned to) {
    if (is_wide(from) == is_wide(to)) return value;
    return is_wide(from) ? (value & 0xFF) : static_cast<uint16_t>(0xFF00 | value);
}

void transfer() {
    uint8_t pair = fetch8();
    unsigned from = pair >> 4, to = pair & 0x0F;
    register_store(to, convert_width(register_value(from), from, to));
}

void exchange() {
    uint8_t pair = fetch8();
    unsigned first = pair >> 4, second = pair & 0x0F;
    uint16_t first_value = register_value(first);
    uint16_t second_value = register_value(second);
    register_store(second, convert_width(first_value, first, second));
    register_store(first, convert_width(second_value, second, first));
}

// ---- single instructions ----

// Decimal adjust works on the nibbles as adjusted so far: the high correction sees the carry
// out of the low one, and DAA never clears C. One exception follows the 6809, which decides both
// corrections from A as it was: a high nibble of F whose low correction carried (A = 0xFA-0xFF,
// H and C clear, as 0x61 + 0x99 leaves) is a decimal carry out, giving 0x60-0x65 with C set.
void decimal_adjust() {
    uint8_t a = reg_a();
    unsigned low = a & 0x0F, high = a & 0xF0;
    uint8_t carry = cc() & CC_C;
    bool half = cc() & CC_H;
    bool wrapped = false;
    if (low > 9 || half) {
        low += 6;
        if (low > 0x0F) {
            wrapped = high == 0xF0;
            high = (high + 0x10) & 0xFF;
        }
        low &= 0x0F;
    }
    bool carried_out = wrapped && !half && !carry;
    if (high > 0x90 || carry || (low > 9 && high > 0x80) || carried_out) {
        unsigned wide = high + 0x60;
        high = wide & 0xF0;
        if (wide > 0xFF || carried_out) carry = CC_C;
    }
    reg_a() = static_cast<uint8_t>(high | low);
    apply_flags(keep_all_but(NZC), static_cast<uint8_t>(nz8(reg_a()) | carry));
}

void multiply() {
    reg_d() = static_cast<uint16_t>(reg_a() * reg_b());
    apply_flags(keep_all_but(CC_Z | CC_C),
                static_cast<uint8_t>((reg_d() == 0 ? CC_Z : 0) | (reg_b() >> 7)));
}

void sign_extend() {
    reg_a() = (reg_b() & 0x80) ? 0xFF : 0x00;
    apply_flags(keep_all_but(NZ), static_cast<uint8_t>((reg_a() & CC_N) | (reg_d() == 0 ? CC_Z : 0)));
}

void add_b_to_x() { reg_x() = reg_x().slot() + reg_b(); }
void or_cc() { set_cc(cc() | fetch8()); }
void and_cc() { set_cc(cc() & fetch8()); }

// ---- software interrupts ----

template <uint16_t Vector, uint8_t Masks>
VORN_INLINE void software_interrupt() {
    swi_push_all();
    set_pc(slice_read16(Vector));
    set_cc(cc() | Masks);
}

constexpr uint16_t SWI3_VECTOR = 0xFFF2;
constexpr uint16_t SWI2_VECTOR = 0xFFF4;
constexpr uint16_t SWI_VECTOR = 0xFFFA;

template <const std::array<OpHandler, 256>& Table>
VORN_INLINE void prefixed() { Table[fetch_selector()](); }

}  // namespace

void swi_push_all() {
    set_cc(cc() | CC_E);
    uint16_t sp = reg_s();
    push16(sp, pc());
    push16(sp, reg_u());
    push16(sp, reg_y());
    push16(sp, reg_x());
    push8(sp, static_cast<uint8_t>(cpu_regs.dp_base >> 8));
    push8(sp, reg_b());
    push8(sp, reg_a());
    push8(sp, cc());
    reg_s() = sp;
}

// ---- the mnemonics: one line each, operation applied to the form M of the row ----

namespace isa {

#define MNEMONIC(name, ...)                        \
    struct name {                                  \
        template <class M>                         \
        VORN_INLINE static void run([[maybe_unused]] unsigned postbyte) { __VA_ARGS__; } \
    };

// read-modify-write family
MNEMONIC(NEG, modify_memory8<M, alu_neg>(postbyte))
MNEMONIC(COM, modify_memory8<M, alu_com>(postbyte))
MNEMONIC(LSR, modify_memory8<M, alu_lsr>(postbyte))
MNEMONIC(ROR, modify_memory8<M, alu_ror>(postbyte))
MNEMONIC(ASR, modify_memory8<M, alu_asr>(postbyte))
MNEMONIC(ASL, modify_memory8<M, alu_asl>(postbyte))
MNEMONIC(ROL, modify_memory8<M, alu_rol>(postbyte))
MNEMONIC(DEC, modify_memory8<M, alu_dec>(postbyte))
MNEMONIC(INC, modify_memory8<M, alu_inc>(postbyte))
MNEMONIC(TST, test_memory8<M>(postbyte))
MNEMONIC(CLR, clear_memory8<M>(postbyte))
MNEMONIC(NEGA, modify_register8<reg_a, alu_neg>())
MNEMONIC(COMA, modify_register8<reg_a, alu_com>())
MNEMONIC(LSRA, modify_register8<reg_a, alu_lsr>())
MNEMONIC(RORA, modify_register8<reg_a, alu_ror>())
MNEMONIC(ASRA, modify_register8<reg_a, alu_asr>())
MNEMONIC(ASLA, modify_register8<reg_a, alu_asl>())
MNEMONIC(ROLA, modify_register8<reg_a, alu_rol>())
MNEMONIC(DECA, modify_register8<reg_a, alu_dec>())
MNEMONIC(INCA, modify_register8<reg_a, alu_inc>())
MNEMONIC(TSTA, modify_register8<reg_a, alu_tst>())
MNEMONIC(CLRA, modify_register8<reg_a, alu_clr>())
MNEMONIC(NEGB, modify_register8<reg_b, alu_neg>())
MNEMONIC(COMB, modify_register8<reg_b, alu_com>())
MNEMONIC(LSRB, modify_register8<reg_b, alu_lsr>())
MNEMONIC(RORB, modify_register8<reg_b, alu_ror>())
MNEMONIC(ASRB, modify_register8<reg_b, alu_asr>())
MNEMONIC(ASLB, modify_register8<reg_b, alu_asl>())
MNEMONIC(ROLB, modify_register8<reg_b, alu_rol>())
MNEMONIC(DECB, modify_register8<reg_b, alu_dec>())
MNEMONIC(INCB, modify_register8<reg_b, alu_inc>())
MNEMONIC(TSTB, modify_register8<reg_b, alu_tst>())
MNEMONIC(CLRB, modify_register8<reg_b, alu_clr>())

// accumulator family
MNEMONIC(SUBA, arith8<reg_a, M, alu_sub>(postbyte))
MNEMONIC(CMPA, compare8<reg_a, M, alu_sub>(postbyte))
MNEMONIC(SBCA, arith8<reg_a, M, alu_sbc>(postbyte))
MNEMONIC(ANDA, logic8<reg_a, M, alu_and>(postbyte))
MNEMONIC(BITA, test8<reg_a, M, alu_and>(postbyte))
MNEMONIC(LDA, logic8<reg_a, M, alu_ld>(postbyte))
MNEMONIC(STA, store8<reg_a, M>(postbyte))
MNEMONIC(EORA, logic8<reg_a, M, alu_eor>(postbyte))
MNEMONIC(ADCA, arith8<reg_a, M, alu_adc>(postbyte))
MNEMONIC(ORA, logic8<reg_a, M, alu_or>(postbyte))
MNEMONIC(ADDA, arith8<reg_a, M, alu_add>(postbyte))
MNEMONIC(SUBB, arith8<reg_b, M, alu_sub>(postbyte))
MNEMONIC(CMPB, compare8<reg_b, M, alu_sub>(postbyte))
MNEMONIC(SBCB, arith8<reg_b, M, alu_sbc>(postbyte))
MNEMONIC(ANDB, logic8<reg_b, M, alu_and>(postbyte))
MNEMONIC(BITB, test8<reg_b, M, alu_and>(postbyte))
MNEMONIC(LDB, logic8<reg_b, M, alu_ld>(postbyte))
MNEMONIC(STB, store8<reg_b, M>(postbyte))
MNEMONIC(EORB, logic8<reg_b, M, alu_eor>(postbyte))
MNEMONIC(ADCB, arith8<reg_b, M, alu_adc>(postbyte))
MNEMONIC(ORB, logic8<reg_b, M, alu_or>(postbyte))
MNEMONIC(ADDB, arith8<reg_b, M, alu_add>(postbyte))

// single instructions
MNEMONIC(DAA, decimal_adjust())
MNEMONIC(ORCC, or_cc())
MNEMONIC(ANDCC, and_cc())
MNEMONIC(SEX, sign_extend())
MNEMONIC(ABX, add_b_to_x())
MNEMONIC(MUL, multiply())

// sixteen-bit registers
MNEMONIC(SUBD, arith16<reg_d, M, alu_sub16>(postbyte))
MNEMONIC(ADDD, arith16<reg_d, M, alu_add16>(postbyte))
MNEMONIC(CMPD, compare16<reg_d, M>(postbyte))
MNEMONIC(CMPX, compare16<reg_x, M>(postbyte))
MNEMONIC(CMPY, compare16<reg_y, M>(postbyte))
MNEMONIC(CMPU, compare16<reg_u, M>(postbyte))
MNEMONIC(CMPS, compare16<reg_s, M>(postbyte))
MNEMONIC(LDD, load16<reg_d, M>(postbyte))
MNEMONIC(LDX, load16<reg_x, M>(postbyte))
MNEMONIC(LDY, load16<reg_y, M>(postbyte))
MNEMONIC(LDU, load16<reg_u, M>(postbyte))
MNEMONIC(LDS, load16<reg_s, M>(postbyte))
MNEMONIC(STD, store16<reg_d, M>(postbyte))
MNEMONIC(STX, store16<reg_x, M>(postbyte))
MNEMONIC(STY, store16<reg_y, M>(postbyte))
MNEMONIC(STU, store16<reg_u, M>(postbyte))
MNEMONIC(STS, store16<reg_s, M>(postbyte))

// control flow
MNEMONIC(NOP, )
MNEMONIC(JMP, jump<M>(postbyte))
MNEMONIC(JSR, jump_subroutine<M>(postbyte))
MNEMONIC(BSR, branch_subroutine<M>())
MNEMONIC(LBSR, branch_subroutine<M>())
MNEMONIC(RTS, return_from_subroutine())
MNEMONIC(RTI, return_from_interrupt())
MNEMONIC(BRA, (branch<M, always>()))
MNEMONIC(LBRA, (branch<M, always>()))
MNEMONIC(BRN, branch_never<M>())
MNEMONIC(LBRN, branch_never<M>())
MNEMONIC(BHI, branch<M, cond_hi>())
MNEMONIC(BLS, branch<M, cond_ls>())
MNEMONIC(BCC, branch<M, cond_cc>())
MNEMONIC(BCS, branch<M, cond_cs>())
MNEMONIC(BNE, branch<M, cond_ne>())
MNEMONIC(BEQ, branch<M, cond_eq>())
MNEMONIC(BVC, branch<M, cond_vc>())
MNEMONIC(BVS, branch<M, cond_vs>())
MNEMONIC(BPL, branch<M, cond_pl>())
MNEMONIC(BMI, branch<M, cond_mi>())
MNEMONIC(BGE, branch<M, cond_ge>())
MNEMONIC(BLT, branch<M, cond_lt>())
MNEMONIC(BGT, branch<M, cond_gt>())
MNEMONIC(BLE, branch<M, cond_le>())
MNEMONIC(LBHI, branch<M, cond_hi>())
MNEMONIC(LBLS, branch<M, cond_ls>())
MNEMONIC(LBCC, branch<M, cond_cc>())
MNEMONIC(LBCS, branch<M, cond_cs>())
MNEMONIC(LBNE, branch<M, cond_ne>())
MNEMONIC(LBEQ, branch<M, cond_eq>())
MNEMONIC(LBVC, branch<M, cond_vc>())
MNEMONIC(LBVS, branch<M, cond_vs>())
MNEMONIC(LBPL, branch<M, cond_pl>())
MNEMONIC(LBMI, branch<M, cond_mi>())
MNEMONIC(LBGE, branch<M, cond_ge>())
MNEMONIC(LBLT, branch<M, cond_lt>())
MNEMONIC(LBGT, branch<M, cond_gt>())
MNEMONIC(LBLE, branch<M, cond_le>())

// stack, transfer and address
MNEMONIC(LEAX, load_address_flag_z<M, reg_x>(postbyte))
MNEMONIC(LEAY, load_address_flag_z<M, reg_y>(postbyte))
MNEMONIC(LEAS, load_address<M, reg_s>(postbyte))
MNEMONIC(LEAU, load_address<M, reg_u>(postbyte))
MNEMONIC(PSHS, move_registers<pshs_lists>())
MNEMONIC(PULS, move_registers<puls_lists>())
MNEMONIC(PSHU, move_registers<pshu_lists>())
MNEMONIC(PULU, move_registers<pulu_lists>())
MNEMONIC(TFR, transfer())
MNEMONIC(EXG, exchange())

// software interrupts and prefixes
MNEMONIC(SWI, (software_interrupt<SWI_VECTOR, CC_I | CC_F>()))
MNEMONIC(SWI2, (software_interrupt<SWI2_VECTOR, 0>()))
MNEMONIC(SWI3, (software_interrupt<SWI3_VECTOR, 0>()))
MNEMONIC(PAGE2, prefixed<op_table_10>())
MNEMONIC(PAGE3, prefixed<op_table_11>())

#undef MNEMONIC

}  // namespace isa

namespace {

// ---- indexed instructions ----
//
#ifdef VORN_PINNED_REGISTERS
// Threaded (see run_slice): an indexed instruction reads its postbyte and picks the form in a
// switch of its own, so each instruction has its own indirect jump there (predicted from that
// instruction's history) and the operation follows once, with whatever address the form gave; a
// form's register is taken from the postbyte at run time. Side by side with the table of bodies
// below in the threaded slice (bench/compare.py, 5 interleaved runs, medians, a loaded AMD EPYC)
// the table ran the real-style guests 13-20% slower (BASIC-like 621 -> 496 M guest
// instructions/s, Forth-like 562 -> 472) and load_store_branch 21% slower, for 0.6 MB more code.
// The direct forms with the register built in (64 cases in place of 16) ran the Forth-like guest
// 10% faster and the rest within -2..+6%, for 0.24 MB more code and 1.36 GB in place of 0.78 GB
// and 25 s in place of 15 s to compile this file: not kept.
struct mode_IDX_any {
    static constexpr bool immediate = false;
    template <class Carried, class Then>
    VORN_INLINE static void with_ea(unsigned postbyte, Carried carried, Then) {
        uint16_t address;
        if (!(postbyte & 0x80)) {
            address = idx_form::offset5(postbyte);
        } else {
            switch (postbyte & 0x1F) {
#define VORN_FORM(n) \
            case n: { constexpr IndexForm form = idx_table[0x80 + n]; address = form(postbyte); break; }
            VORN_FORM(0x00) VORN_FORM(0x01) VORN_FORM(0x02) VORN_FORM(0x03) VORN_FORM(0x04) VORN_FORM(0x05)
            VORN_FORM(0x06) VORN_FORM(0x07) VORN_FORM(0x08) VORN_FORM(0x09) VORN_FORM(0x0A) VORN_FORM(0x0B)
            VORN_FORM(0x0C) VORN_FORM(0x0D) VORN_FORM(0x0E) VORN_FORM(0x0F) VORN_FORM(0x10) VORN_FORM(0x11)
            VORN_FORM(0x12) VORN_FORM(0x13) VORN_FORM(0x14) VORN_FORM(0x15) VORN_FORM(0x16) VORN_FORM(0x17)
            VORN_FORM(0x18) VORN_FORM(0x19) VORN_FORM(0x1A) VORN_FORM(0x1B) VORN_FORM(0x1C) VORN_FORM(0x1D)
            VORN_FORM(0x1E) VORN_FORM(0x1F)
#undef VORN_FORM
            default: __builtin_unreachable();
            }
        }
        Then{}(address, carried);
    }
};

// The postbyte is read as an opcode is (fetch_selector): PORT_OPCODE may have come from a port,
// and then the postbyte is read again from there, out of line.
template <class Mn>
[[gnu::cold]] [[gnu::noinline]] void indexed_from_port() {
    uint8_t from_port;
    unsigned postbyte = selector_from_port(from_port) ? from_port : PORT_OPCODE;
    Mn::template run<mode_IDX_any>(postbyte);
}

template <class Mn>
VORN_INLINE void indexed() {
    size_t postbyte = fetch_selector();
    if (postbyte == PORT_OPCODE && slice_machine().tag[fetched_at(1)] == TAG_PORT) [[unlikely]]
        return indexed_from_port<Mn>();
    Mn::template run<mode_IDX_any>(static_cast<unsigned>(postbyte));
}

#else
// With the one-switch slice (other compilers, WebAssembly) an indexed instruction looks its form
// up once, in a table of its own whose entry p is the whole instruction with the form of postbyte
// p built in, register and all: the form's address arithmetic is inlined into the operation with
// the register known, and no call returns in between. (The switch of forms above, built by clang,
// ran the BASIC-like guest 5% slower and the Forth-like 11% slower, and the others 0-4%.) Entry p holds the form of (p AND 0x9F) as idx_table decodes it, so the lookup needs
// no mask. Postbytes that differ only in what the body is handed share one body: the 5-bit
// offset (bits 0-4) of one register, and the register bits of forms that use no register. The
// form is handed the postbyte.
using IndexedBody = void (*)(unsigned postbyte);

// The forms that read no register, PC-relative, extended indirect and the undefined ones, by
// (postbyte AND 0x9F). (Named by postbyte, not by comparing idx_table's entries: a sanitizing
// g++ cannot compare function addresses at compile time.)
consteval bool reads_no_register(unsigned p) {
    switch (p & 0x9F) {
    case 0x87: case 0x8A: case 0x8C: case 0x8D: case 0x8E: case 0x8F: case 0x90:
    case 0x92: case 0x97: case 0x9A: case 0x9C: case 0x9D: case 0x9E: case 0x9F: return true;
    default: return false;
    }
}

// The postbyte whose body entry p runs: its form and register fixed, the offset bits left to p.
consteval unsigned body_postbyte(unsigned p) {
    if (!(p & 0x80)) return p & 0x60;
    return reads_no_register(p) ? p & 0x9F : p;
}

template <class Mn, unsigned Body>
void indexed_body(unsigned postbyte) {
    // Everything but the 5-bit offset is known here, so the form's register is a constant.
    unsigned known = (Body & 0x80) ? Body : (Body | (postbyte & 0x1F));
    Mn::template run<mode_IDX_form<idx_table[Body & 0x9F]>>(known);
}

// The postbyte is read as an opcode is (fetch_selector), so entry PORT_OPCODE finds out first
// whether it came from a port.
template <class Mn>
void indexed_body_or_port(unsigned postbyte);

template <class Mn, std::size_t... Postbyte>
consteval std::array<IndexedBody, 256> make_indexed_table(std::index_sequence<Postbyte...>) {
    return {(Postbyte == PORT_OPCODE ? indexed_body_or_port<Mn>
                                     : indexed_body<Mn, body_postbyte(Postbyte)>)...};
}

template <class Mn>
constexpr std::array<IndexedBody, 256> indexed_table = make_indexed_table<Mn>(std::make_index_sequence<256>());

template <class Mn>
void indexed_body_or_port(unsigned postbyte) {
    uint8_t from_port;
    if (!selector_from_port(from_port)) return indexed_body<Mn, body_postbyte(PORT_OPCODE)>(postbyte);
    indexed_table<Mn>[from_port](from_port);
}

template <class Mn>
VORN_INLINE void indexed() {
    size_t postbyte = fetch_selector();
    indexed_table<Mn>[postbyte](static_cast<unsigned>(postbyte));
}
#endif

template <class Mn, class M>
VORN_INLINE void run_row() {
    if constexpr (std::is_same_v<M, mode_IDX>)
        indexed<Mn>();
    else
        Mn::template run<M>(0);
}

}  // namespace

#define VORN_OP(page, code, mnem, mode, cycles, handler) \
    void handler() { run_row<isa::mnem, mode_##mode>(); }
#include "cpu/opcodes.def"
#undef VORN_OP

#ifdef VORN_PINNED_REGISTERS
// Threaded: every page-0 handler's body is inlined at a label of its own in run_slice and ends
// with a fetch and an indirect jump of its own to the next, so the host predicts each jump from
// the instruction before it and no call or return lies between two instructions. Side by side
// on one processor of a loaded AMD EPYC (bench/compare.py, 5 interleaved runs, medians), against
// a call through the table per instruction: the BASIC-like guest 158 -> 668 M guest
// instructions/s, the Forth-like 209 -> 601, compiled-style code 382 -> 648, the demo monitor
// 207 -> 676, load_store_branch 553 -> 667, arithmetic 569 -> 750, and no loop slower. Built by
// clang, where PC and CC stay in memory, it ran 27-43% slower than the one switch below, so it
// is the pinned-register path only. A row of another page gets a label no opcode byte reaches.
// The labels' table is filled on the first slice: a label's address exists only inside its
// function.
void run_slice() {
    SliceRegisters in_slice;
    static const void* labels[256];
    static bool labelled = false;
    if (!labelled) [[unlikely]] {
        for (auto& label : labels) label = &&undefined;
#define VORN_OP(page, code, mnem, mode, cycles, handler) \
        if (page == 0x00) labels[code] = &&at_##handler;
#include "cpu/opcodes.def"
#undef VORN_OP
        labels[PORT_OPCODE] = &&port_opcode;
        labelled = true;
    }
    int left = SLICE_INSTRUCTIONS;
    goto *labels[fetch_selector()];
#define VORN_NEXT_INSTRUCTION             \
    if (--left == 0) [[unlikely]] return; \
    goto *labels[fetch_selector()]
#define VORN_OP(page, code, mnem, mode, cycles, handler) \
at_##handler:                                           \
    if constexpr (page == 0x00) run_row<isa::mnem, mode_##mode>(); \
    VORN_NEXT_INSTRUCTION;
#include "cpu/opcodes.def"
#undef VORN_OP
port_opcode:
    op_undefined_or_port();
    VORN_NEXT_INSTRUCTION;
undefined:
    op_swi();
    VORN_NEXT_INSTRUCTION;
#undef VORN_NEXT_INSTRUCTION
}
#else
// Elsewhere (other compilers, WebAssembly, which has no indirect jump): one switch over the
// page-0 rows with each handler's body inlined in its case. A call through the table
// per instruction was most of the cost there (the compiler must assume the callee changes every
// register it holds), and WebAssembly gets a br_table for a call_indirect.
// In headless Chromium (the page's benchmark, 5 interleaved runs, medians, a loaded AMD EPYC)
// the bench mix went from 48 to 198 M guest instructions/s. A row of another page gets a label
// no opcode byte reaches, and its case is dropped.
void run_slice() {
    for (int i = 0; i < SLICE_INSTRUCTIONS; ++i) {
        switch (static_cast<uint8_t>(fetch_selector())) {
#define VORN_OP(page, code, mnem, mode, cycles, handler) \
        case page == 0x00 ? code : 0x10000 + page * 0x100 + code: run_row<isa::mnem, mode_##mode>(); break;
#include "cpu/opcodes.def"
#undef VORN_OP
        case PORT_OPCODE: op_undefined_or_port(); break;
        default: op_swi(); break;
        }
    }
}
#endif

// Every instruction handler of the three opcode pages.
//
// Each mnemonic below is one line that joins an operation to the operand form it is handed; the
// handlers themselves (op_suba_imm, op_lda_idx, ...) are generated at the bottom of this file from
// the rows of cpu/opcodes.def, one handler per row, so the mode of every handler is the mode its
// row names and nothing about the form or the operation is decided at run time.
#include "cpu/handlers.h"
#include "cpu/operations.h"

namespace {

// ---- operand forms, named as the MODE column of opcodes.def ----

struct mode_IMM8 {
    static uint16_t ea() { return ea_imm8(); }
};
struct mode_IMM16 {
    static uint16_t ea() { return ea_imm16(); }
};
struct mode_DIR {
    static uint16_t ea() { return ea_direct(); }
};
struct mode_IDX {
    static uint16_t ea() { return ea_indexed(); }
};
struct mode_EXT {
    static uint16_t ea() { return ea_extended(); }
};
struct mode_REL8 {
    static uint16_t target() { return rel8(); }
    static constexpr uint16_t size = 1;
};
struct mode_REL16 {
    static uint16_t target() { return rel16(); }
    static constexpr uint16_t size = 2;
};
struct mode_INH {};
struct mode_REGLIST {};
struct mode_REGPAIR {};
struct mode_PREFIX {};

// ---- branch conditions ----

inline bool flag(uint8_t mask) { return cpu_regs.CC & mask; }
inline bool n_xor_v() { return flag(CC_N) != flag(CC_V); }

inline bool cond_hi() { return !flag(CC_C | CC_Z); }
inline bool cond_ls() { return flag(CC_C | CC_Z); }
inline bool cond_cc() { return !flag(CC_C); }
inline bool cond_cs() { return flag(CC_C); }
inline bool cond_ne() { return !flag(CC_Z); }
inline bool cond_eq() { return flag(CC_Z); }
inline bool cond_vc() { return !flag(CC_V); }
inline bool cond_vs() { return flag(CC_V); }
inline bool cond_pl() { return !flag(CC_N); }
inline bool cond_mi() { return flag(CC_N); }
inline bool cond_ge() { return !n_xor_v(); }
inline bool cond_lt() { return n_xor_v(); }
inline bool cond_gt() { return !flag(CC_Z) && !n_xor_v(); }
inline bool cond_le() { return flag(CC_Z) || n_xor_v(); }

// The offset is always consumed; PC moves to the target only when the condition holds.
template <class M, bool (*Cond)()>
inline void branch() {
    uint16_t target = M::target();
    if (Cond()) cpu_regs.PC = target;
}

// BRN and LBRN step over their offset without reading it.
template <class M>
inline void branch_never() { cpu_regs.PC += M::size; }

template <class M>
inline void branch_subroutine() {
    uint16_t target = M::target();
    push16(cpu_regs.S, cpu_regs.PC);
    cpu_regs.PC = target;
}

template <class M>
inline void jump() { cpu_regs.PC = M::ea(); }

// The address comes first, so JSR [,S++] raises S before the return address is pushed.
template <class M>
inline void jump_subroutine() {
    uint16_t target = M::ea();
    push16(cpu_regs.S, cpu_regs.PC);
    cpu_regs.PC = target;
}

// ---- load effective address ----

template <Reg16 R>
inline void load_address_flag_z() {
    uint16_t address = ea_indexed();
    R() = address;
    apply_flags(keep_all_but(CC_Z), address == 0 ? CC_Z : 0);
}

template <Reg16 R>
inline void load_address() { R() = ea_indexed(); }

// ---- push and pull: bits 7..0 are PC, U or S, Y, X, DP, B, A, CC ----

// The pointer is kept in a local for the whole list and stored once: only the guest could see
// the steps between, and it is not running while an instruction is.
template <uint16_t CpuRegs::*Stack, uint16_t CpuRegs::*Other>
inline void push_registers() {
    uint8_t list = fetch8();
    uint16_t sp = cpu_regs.*Stack;
    if (list & 0xF0) {  // most lists name only the accumulators and CC, or only words
        if (list & 0x80) push16(sp, cpu_regs.PC);
        if (list & 0x40) push16(sp, cpu_regs.*Other);
        if (list & 0x20) push16(sp, cpu_regs.Y);
        if (list & 0x10) push16(sp, cpu_regs.X);
    }
    if (list & 0x08) push8(sp, static_cast<uint8_t>(cpu_regs.dp_base >> 8));
    // A and B together land as D does; as one word only in RAM, where the order cannot be seen.
    if ((list & 0x06) == 0x06 && tag_pair(static_cast<uint16_t>(sp - 2)) == TAG_RAM_PAIR) {
        push16(sp, cpu_regs.D);
    } else {
        if (list & 0x04) push8(sp, cpu_regs.B);
        if (list & 0x02) push8(sp, cpu_regs.A);
    }
    if (list & 0x01) push8(sp, cpu_regs.CC);
    cpu_regs.*Stack = sp;
}

template <uint16_t CpuRegs::*Stack, uint16_t CpuRegs::*Other>
inline void pull_registers() {
    uint8_t list = fetch8();
    uint16_t sp = cpu_regs.*Stack;
    if (list & 0x01) cpu_regs.CC = pull8(sp);
    // A then B is the order a word read takes, high byte first.
    if ((list & 0x06) == 0x06) {
        cpu_regs.D = pull16(sp);
    } else {
        if (list & 0x02) cpu_regs.A = pull8(sp);
        if (list & 0x04) cpu_regs.B = pull8(sp);
    }
    if (list & 0x08) cpu_regs.dp_base = static_cast<uint16_t>(pull8(sp) << 8);
    if (list & 0xF0) {
        if (list & 0x10) cpu_regs.X = pull16(sp);
        if (list & 0x20) cpu_regs.Y = pull16(sp);
        if (list & 0x40) cpu_regs.*Other = pull16(sp);
        if (list & 0x80) cpu_regs.PC = pull16(sp);
    }
    cpu_regs.*Stack = sp;
}

inline void return_from_subroutine() { cpu_regs.PC = pull16(cpu_regs.S); }

inline void return_from_interrupt() {
    uint16_t& sp = cpu_regs.S;
    cpu_regs.CC = pull8(sp);
    if (cpu_regs.CC & CC_E) {
        cpu_regs.A = pull8(sp);
        cpu_regs.B = pull8(sp);
        cpu_regs.dp_base = static_cast<uint16_t>(pull8(sp) << 8);
        cpu_regs.X = pull16(sp);
        cpu_regs.Y = pull16(sp);
        cpu_regs.U = pull16(sp);
    }
    cpu_regs.PC = pull16(sp);
}

// ---- TFR and EXG ----
//
// Codes 0-7 are the 16-bit class (D X Y U S PC, then two codes naming nothing), 8-F the 8-bit
// class (A B CC DP, then four naming nothing). A code that names nothing reads as 0 of its class
// and is never written. Across the classes we do what the original chip is documented to do: a
// 16-bit value arriving in an 8-bit register gives its low byte, and an 8-bit value arriving in a
// 16-bit register gives 0xFF in the high byte and the value in the low byte. EXG converts both
// ways by the same rule, so EXG A,X leaves X = 0xFF:A and A = the low byte of the old X.

constexpr bool is_wide(unsigned code) { return code < 8; }

uint16_t register_value(unsigned code) {
    switch (code) {
    case 0x0: return cpu_regs.D;
    case 0x1: return cpu_regs.X;
    case 0x2: return cpu_regs.Y;
    case 0x3: return cpu_regs.U;
    case 0x4: return cpu_regs.S;
    case 0x5: return cpu_regs.PC;
    case 0x8: return cpu_regs.A;
    case 0x9: return cpu_regs.B;
    case 0xA: return cpu_regs.CC;
    case 0xB: return static_cast<uint16_t>(cpu_regs.dp_base >> 8);
    default: return 0;
    }
}

void register_store(unsigned code, uint16_t value) {
    uint8_t low = static_cast<uint8_t>(value);
    switch (code) {
    case 0x0: cpu_regs.D = value; break;
    case 0x1: cpu_regs.X = value; break;
    case 0x2: cpu_regs.Y = value; break;
    case 0x3: cpu_regs.U = value; break;
    case 0x4: cpu_regs.S = value; break;
    case 0x5: cpu_regs.PC = value; break;
    case 0x8: cpu_regs.A = low; break;
    case 0x9: cpu_regs.B = low; break;
    case 0xA: cpu_regs.CC = low; break;
    case 0xB: cpu_regs.dp_base = static_cast<uint16_t>(low << 8); break;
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
// out of the low one, and DAA never clears C.
void decimal_adjust() {
    uint8_t a = cpu_regs.A;
    unsigned low = a & 0x0F, high = a & 0xF0;
    uint8_t carry = cpu_regs.CC & CC_C;
    if (low > 9 || (cpu_regs.CC & CC_H)) {
        low += 6;
        if (low > 0x0F) high = (high + 0x10) & 0xFF;
        low &= 0x0F;
    }
    if (high > 0x90 || carry || (low > 9 && high > 0x80)) {
        unsigned wide = high + 0x60;
        high = wide & 0xF0;
        if (wide > 0xFF) carry = CC_C;
    }
    cpu_regs.A = static_cast<uint8_t>(high | low);
    apply_flags(keep_all_but(NZC), static_cast<uint8_t>(nz8(cpu_regs.A) | carry));
}

void multiply() {
    cpu_regs.D = static_cast<uint16_t>(cpu_regs.A * cpu_regs.B);
    apply_flags(keep_all_but(CC_Z | CC_C),
                static_cast<uint8_t>((cpu_regs.D == 0 ? CC_Z : 0) | (cpu_regs.B >> 7)));
}

void sign_extend() {
    cpu_regs.A = (cpu_regs.B & 0x80) ? 0xFF : 0x00;
    apply_flags(keep_all_but(NZ), static_cast<uint8_t>((cpu_regs.A & CC_N) | (cpu_regs.D == 0 ? CC_Z : 0)));
}

void add_b_to_x() { cpu_regs.X = static_cast<uint16_t>(cpu_regs.X + cpu_regs.B); }
void or_cc() { cpu_regs.CC |= fetch8(); }
void and_cc() { cpu_regs.CC &= fetch8(); }

// ---- software interrupts ----

template <uint16_t Vector, uint8_t Masks>
inline void software_interrupt() {
    swi_push_all();
    cpu_regs.PC = mem_read16(Vector);
    cpu_regs.CC |= Masks;
}

constexpr uint16_t SWI3_VECTOR = 0xFFF2;
constexpr uint16_t SWI2_VECTOR = 0xFFF4;
constexpr uint16_t SWI_VECTOR = 0xFFFA;

template <const std::array<OpHandler, 256>& Table>
inline void prefixed() {
    uint8_t opcode = fetch8();
    Table[opcode]();
}

}  // namespace

void swi_push_all() {
    cpu_regs.CC |= CC_E;
    uint16_t& sp = cpu_regs.S;
    push16(sp, cpu_regs.PC);
    push16(sp, cpu_regs.U);
    push16(sp, cpu_regs.Y);
    push16(sp, cpu_regs.X);
    push8(sp, static_cast<uint8_t>(cpu_regs.dp_base >> 8));
    push8(sp, cpu_regs.B);
    push8(sp, cpu_regs.A);
    push8(sp, cpu_regs.CC);
}

// ---- the mnemonics: one line each, operation applied to the form M of the row ----

namespace isa {

#define MNEMONIC(name, ...)                        \
    struct name {                                  \
        template <class M>                         \
        static void run() { __VA_ARGS__; }         \
    };

// read-modify-write family
MNEMONIC(NEG, modify_memory8<M::ea, alu_neg>())
MNEMONIC(COM, modify_memory8<M::ea, alu_com>())
MNEMONIC(LSR, modify_memory8<M::ea, alu_lsr>())
MNEMONIC(ROR, modify_memory8<M::ea, alu_ror>())
MNEMONIC(ASR, modify_memory8<M::ea, alu_asr>())
MNEMONIC(ASL, modify_memory8<M::ea, alu_asl>())
MNEMONIC(ROL, modify_memory8<M::ea, alu_rol>())
MNEMONIC(DEC, modify_memory8<M::ea, alu_dec>())
MNEMONIC(INC, modify_memory8<M::ea, alu_inc>())
MNEMONIC(TST, test_memory8<M::ea>())
MNEMONIC(CLR, clear_memory8<M::ea>())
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
MNEMONIC(SUBA, arith8<reg_a, M::ea, alu_sub>())
MNEMONIC(CMPA, compare8<reg_a, M::ea, alu_sub>())
MNEMONIC(SBCA, arith8<reg_a, M::ea, alu_sbc>())
MNEMONIC(ANDA, logic8<reg_a, M::ea, alu_and>())
MNEMONIC(BITA, test8<reg_a, M::ea, alu_and>())
MNEMONIC(LDA, logic8<reg_a, M::ea, alu_ld>())
MNEMONIC(STA, store8<reg_a, M::ea>())
MNEMONIC(EORA, logic8<reg_a, M::ea, alu_eor>())
MNEMONIC(ADCA, arith8<reg_a, M::ea, alu_adc>())
MNEMONIC(ORA, logic8<reg_a, M::ea, alu_or>())
MNEMONIC(ADDA, arith8<reg_a, M::ea, alu_add>())
MNEMONIC(SUBB, arith8<reg_b, M::ea, alu_sub>())
MNEMONIC(CMPB, compare8<reg_b, M::ea, alu_sub>())
MNEMONIC(SBCB, arith8<reg_b, M::ea, alu_sbc>())
MNEMONIC(ANDB, logic8<reg_b, M::ea, alu_and>())
MNEMONIC(BITB, test8<reg_b, M::ea, alu_and>())
MNEMONIC(LDB, logic8<reg_b, M::ea, alu_ld>())
MNEMONIC(STB, store8<reg_b, M::ea>())
MNEMONIC(EORB, logic8<reg_b, M::ea, alu_eor>())
MNEMONIC(ADCB, arith8<reg_b, M::ea, alu_adc>())
MNEMONIC(ORB, logic8<reg_b, M::ea, alu_or>())
MNEMONIC(ADDB, arith8<reg_b, M::ea, alu_add>())

// single instructions
MNEMONIC(DAA, decimal_adjust())
MNEMONIC(ORCC, or_cc())
MNEMONIC(ANDCC, and_cc())
MNEMONIC(SEX, sign_extend())
MNEMONIC(ABX, add_b_to_x())
MNEMONIC(MUL, multiply())

// sixteen-bit registers
MNEMONIC(SUBD, arith16<reg_d, M::ea, alu_sub16>())
MNEMONIC(ADDD, arith16<reg_d, M::ea, alu_add16>())
MNEMONIC(CMPD, compare16<reg_d, M::ea>())
MNEMONIC(CMPX, compare16<reg_x, M::ea>())
MNEMONIC(CMPY, compare16<reg_y, M::ea>())
MNEMONIC(CMPU, compare16<reg_u, M::ea>())
MNEMONIC(CMPS, compare16<reg_s, M::ea>())
MNEMONIC(LDD, load16<reg_d, M::ea>())
MNEMONIC(LDX, load16<reg_x, M::ea>())
MNEMONIC(LDY, load16<reg_y, M::ea>())
MNEMONIC(LDU, load16<reg_u, M::ea>())
MNEMONIC(LDS, load16<reg_s, M::ea>())
MNEMONIC(STD, store16<reg_d, M::ea>())
MNEMONIC(STX, store16<reg_x, M::ea>())
MNEMONIC(STY, store16<reg_y, M::ea>())
MNEMONIC(STU, store16<reg_u, M::ea>())
MNEMONIC(STS, store16<reg_s, M::ea>())

// control flow
MNEMONIC(NOP, )
MNEMONIC(JMP, jump<M>())
MNEMONIC(JSR, jump_subroutine<M>())
MNEMONIC(BSR, branch_subroutine<M>())
MNEMONIC(LBSR, branch_subroutine<M>())
MNEMONIC(RTS, return_from_subroutine())
MNEMONIC(RTI, return_from_interrupt())
MNEMONIC(BRA, cpu_regs.PC = M::target())
MNEMONIC(LBRA, cpu_regs.PC = M::target())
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
MNEMONIC(LEAX, load_address_flag_z<reg_x>())
MNEMONIC(LEAY, load_address_flag_z<reg_y>())
MNEMONIC(LEAS, load_address<reg_s>())
MNEMONIC(LEAU, load_address<reg_u>())
MNEMONIC(PSHS, (push_registers<&CpuRegs::S, &CpuRegs::U>()))
MNEMONIC(PULS, (pull_registers<&CpuRegs::S, &CpuRegs::U>()))
MNEMONIC(PSHU, (push_registers<&CpuRegs::U, &CpuRegs::S>()))
MNEMONIC(PULU, (pull_registers<&CpuRegs::U, &CpuRegs::S>()))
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

#define VORN_OP(page, code, mnem, mode, handler) \
    void handler() { isa::mnem::run<mode_##mode>(); }
#include "cpu/opcodes.def"
#undef VORN_OP

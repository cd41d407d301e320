// The indexed forms behind `idx_table`. A form runs after the postbyte has been read; it reads
// any offset bytes at PC and returns the effective address. The nine undefined forms give
// 0x0000 and read nothing more, so a stray postbyte never traps.
#include "cpu/addressing.h"

uint8_t idx_postbyte;

namespace {

// idx_sign5[n] OR n is the 5-bit offset n sign-extended to a byte: -16..+15.
constexpr uint8_t idx_sign5[32] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
};

uint16_t offset5(unsigned postbyte) {
    unsigned n = postbyte & 0x1F;
    int8_t offset = static_cast<int8_t>(idx_sign5[n] | n);
    return static_cast<uint16_t>(idx_reg(postbyte) + offset);
}

template <int Step>
uint16_t stepped(unsigned postbyte) { return idx_reg_step<Step>(postbyte); }

uint16_t acc_b(unsigned postbyte) { return static_cast<uint16_t>(idx_reg(postbyte) + static_cast<int8_t>(cpu_regs.B)); }
uint16_t acc_a(unsigned postbyte) { return static_cast<uint16_t>(idx_reg(postbyte) + static_cast<int8_t>(cpu_regs.A)); }
uint16_t acc_d(unsigned postbyte) { return static_cast<uint16_t>(idx_reg(postbyte) + cpu_regs.D); }

uint16_t offset8(unsigned postbyte) {
    int8_t offset = static_cast<int8_t>(fetch8());
    return static_cast<uint16_t>(idx_reg(postbyte) + offset);
}

uint16_t offset16(unsigned postbyte) {
    uint16_t offset = fetch16();
    return static_cast<uint16_t>(idx_reg(postbyte) + offset);
}

uint16_t pcr8(unsigned) { return rel8(); }
uint16_t pcr16(unsigned) { return rel16(); }
uint16_t extended(unsigned) { return fetch16(); }
uint16_t undefined(unsigned) { return 0x0000; }

template <IndexForm Form>
uint16_t indirect(unsigned postbyte) { return mem_read16(Form(postbyte)); }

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

}  // namespace

constinit const std::array<IndexForm, IDX_TABLE_SIZE> idx_table = make_idx_table();

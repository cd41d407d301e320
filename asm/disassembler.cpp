// Disassembly from the opcode rows. Each case writes the operand exactly as the assembler reads
// it, and adds < or > where the assembler would otherwise pick a shorter form.
#include "asm/disassembler.h"

#include "cpu/opcodes.h"

#include <array>
#include <cstdio>

namespace vasm {
namespace {

// Rows by page (0, 0x10, 0x11) and opcode, so a trace pays one lookup per instruction.
const std::array<const OpcodeRow*, 3 * 256>& row_table() {
    // Built once, on the first call. A slot no row fills stays null, which disassemble reads as an
    // undefined opcode.
    static const std::array<const OpcodeRow*, 3 * 256> table = [] {
        std::array<const OpcodeRow*, 3 * 256> t{};
        // Page 0 keeps slots 0 to 255, page 0x10 follows from 256 and page 0x11 from 512; opcode
        // 0x83 on page 0x10 lands at 387.
        for (const OpcodeRow& row : opcode_rows)
            t[(row.page == 0 ? 0 : row.page - 0x0F) * 256 + row.opcode] = &row;
        for (const OpcodeRow& row : swi_only_rows) t[row.opcode] = &row;
        return t;
    }();
    return table;
}

std::string hex2(unsigned v) { return hex_text(v, 2); }
std::string hex4(unsigned v) { return hex_text(v, 4); }

Instruction data(const uint8_t* bytes, int count, std::string comment) {
    Instruction in{"FCB", "", std::move(comment), count};
    for (int i = 0; i < count; ++i) in.operand += (i ? "," : "") + hex2(bytes[i]);
    return in;
}

// A register list as the assembler takes it, bit 0 first; bit 6 is the other stack pointer.
std::string register_list(uint8_t bits, bool user_stack) {
    std::string out;
    for (unsigned bit = 1; bit < 0x100; bit <<= 1) {
        if (!(bits & bit)) continue;
        const char* name = nullptr;
        // The first row with this bit gives the name. Some row must match, since a null name
        // cannot become a string below.
        for (const RegisterRow& row : register_rows)
            if (row.list_bits == bit && !name) name = row.name;
        if (bit == list_bits("U")) name = user_stack ? "S" : "U";
        out += (out.empty() ? "" : ",") + std::string(name);
    }
    return out.empty() ? "#$00" : out;
}

struct IndexedOperand {
    std::string text;
    int extra = 0;         // bytes after the postbyte
    bool defined = true;   // false: shown as FCB with `text` as the comment
    int target = -1;       // the address of n,PCR or [n]
};

// `next_pc` is the address just after the postbyte, and `available` counts the bytes from `after`
// on. Forms with no offset bytes return early as text; the rest have their offset or target worked
// out from `after`.
IndexedOperand indexed(uint8_t postbyte, const uint8_t* after, size_t available, unsigned next_pc) {
    const char reg = "XYUS"[(postbyte >> 5) & 3];
    const std::string r(1, reg);
    if (!(postbyte & 0x80)) {
        // Sign extension of five bits: 0x1F becomes 0x0F, then -1 on the next line; 0x0F becomes
        // 0x1F, then 15.
        int off = (postbyte & 0x1F) ^ 0x10;
        off -= 0x10;
        // The assembler writes a zero offset as ",R"; "<<" keeps the five-bit form.
        return {(off == 0 ? "<<0" : std::to_string(off)) + "," + r};
    }
    bool indirect = postbyte & 0x10;
    auto wrap = [&](std::string s) { return indirect ? "[" + s + "]" : s; };
    int form = postbyte & 0x0F;
    IndexedOperand out;
    switch (form) {
    case 0x0: out.text = ",R+"; break;
    case 0x1: out.text = ",R++"; break;
    case 0x2: out.text = ",-R"; break;
    case 0x3: out.text = ",--R"; break;
    case 0x4: out.text = ",R"; break;
    case 0x5: out.text = "B,R"; break;
    case 0x6: out.text = "A,R"; break;
    case 0xB: out.text = "D,R"; break;
    case 0x8: case 0xC: out.extra = 1; break;
    case 0x9: case 0xD: out.extra = 2; break;
    case 0xF: if (indirect) out.extra = 2; break;
    default: break;
    }
    bool undefined = form == 0x7 || form == 0xA || form == 0xE || (form == 0xF && !indirect) ||
                     (indirect && (form == 0x0 || form == 0x2));
    if (undefined) return {"undefined indexed form " + hex2(postbyte) + ", address $0000", 0, false};
    // Has to come before the offset bytes are read below.
    if (size_t(out.extra) > available) return {"operand cut off", out.extra, false};
    if (!out.text.empty()) {
        out.text.replace(out.text.find('R'), 1, r);
        out.text = wrap(out.text);
        return out;
    }
    int off8 = int8_t(after[0]);
    int off16 = int16_t(uint16_t(after[0] << 8 | (out.extra > 1 ? after[1] : 0)));
    unsigned end = next_pc + unsigned(out.extra);  // PC after the whole instruction
    switch (form) {
    case 0x8: {
        // Offsets from -16 to 15 also fit the five-bit form. An indirect operand has no such form,
        // so there only 0 can shrink, to [,R].
        bool smaller = indirect ? off8 == 0 : off8 >= -16 && off8 <= 15;
        out.text = wrap((smaller ? "<" : "") + std::to_string(off8) + "," + r);
        break;
    }
    case 0x9:
        out.text = wrap((off16 >= -128 && off16 <= 127 ? ">" : "") + hex4(unsigned(off16)) + "," + r);
        break;
    case 0xC: out.target = int((end + unsigned(off8)) & 0xFFFF); break;
    case 0xD: out.target = int((end + unsigned(off16)) & 0xFFFF); break;
    case 0xF: out.target = int(unsigned(off16) & 0xFFFF); break;
    }
    switch (form) {
    case 0xC: out.text = wrap(hex4(unsigned(out.target)) + ",PCR"); break;
    // The shorter form would end one byte earlier, so its offset would be off16 + 1: for -129 that
    // is -128, which fits in a byte and needs the >, while 127 gives 128 and needs none.
    case 0xD: out.text = wrap((off16 + 1 >= -128 && off16 + 1 <= 127 ? ">" : "") + hex4(unsigned(out.target)) + ",PCR"); break;
    case 0xF: out.text = "[" + hex4(unsigned(out.target)) + "]"; break;
    }
    // PC-relative and extended indirect ignore the register bits; only the X pattern is what
    // the assembler writes, so the others stay data.
    if ((form == 0xC || form == 0xD || form == 0xF) && (postbyte & 0x60)) {
        out.text = "postbyte " + hex2(postbyte) + " acts as " + hex2(postbyte & 0x9F) + ": " + out.text;
        out.defined = false;
    }
    return out;
}

}  // namespace

std::string hex_text(unsigned value, int digits) {
    // Room for $, four digits and the ending zero; asking for more than six digits would cut the
    // text.
    char buf[8];
    std::snprintf(buf, sizeof buf, "$%0*X", digits, value & (digits == 2 ? 0xFFu : 0xFFFFu));
    return buf;
}

std::string Instruction::text() const {
    std::string out = mnemonic;
    if (!operand.empty()) out += " " + operand;
    if (!comment.empty()) out += "  ; " + comment;
    return out;
}

// Finds the row, checks that its fixed operand bytes are there, then writes the operand by mode.
// Bytes that turn out to have no instruction form go through data, so they still assemble to
// themselves.
Instruction disassemble(const uint8_t* bytes, size_t available, uint16_t address) {
    if (available == 0) return {"FCB", "", "nothing to read", 0};
    const auto& table = row_table();
    const OpcodeRow* row = table[bytes[0]];
    int pos = 1;
    if (row && row->mode == AddrMode::PREFIX) {
        if (available < 2) return data(bytes, 1, "prefix byte cut off");
        row = table[(bytes[0] - 0x0F) * 256 + bytes[1]];
        pos = 2;
        // The CPU takes an undefined prefixed opcode as SWI after reading both bytes.
        if (!row) return data(bytes, 2, "undefined opcode, runs as SWI");
    }
    if (!row) return data(bytes, 1, "undefined opcode, runs as SWI");
    int size = pos + operand_bytes(row->mode);
    // `size` does not yet count an indexed operand's offset bytes; indexed checks those itself.
    // Passing this test also keeps the subtraction in the IDX case from going below zero.
    if (size_t(size) > available) return data(bytes, int(available), std::string(row->mnemonic) + " cut off");
    bool swi_only = row >= std::begin(swi_only_rows) && row < std::end(swi_only_rows);
    Instruction in{row->mnemonic, "", swi_only ? "this machine runs it as SWI" : "", size};
    const uint8_t* op = bytes + pos;
    // May be 0x10000 after an instruction that ends at 0xFFFF; the branch cases mask their sums
    // back to 16 bits.
    unsigned next = address + unsigned(size);
    switch (row->mode) {
    case AddrMode::INH: case AddrMode::PREFIX: break;
    case AddrMode::IMM8: in.operand = "#" + hex2(op[0]); break;
    case AddrMode::IMM16: in.target = op[0] << 8 | op[1], in.operand = "#" + hex4(unsigned(in.target)); break;
    // No target is set: the upper half of the address comes from the DP register, which the bytes
    // do not tell.
    case AddrMode::DIR: in.operand = "<" + hex2(op[0]); break;
    case AddrMode::EXT: in.target = op[0] << 8 | op[1], in.operand = (op[0] == 0 ? ">" : "") + hex4(unsigned(in.target)); break;
    case AddrMode::REL8: in.target = int((next + unsigned(int8_t(op[0]))) & 0xFFFF), in.operand = hex4(unsigned(in.target)); break;
    // Needs no sign extension, as the sum is cut to 16 bits: $1003 + $FFFD gives $1000.
    case AddrMode::REL16: in.target = int((next + unsigned(op[0] << 8 | op[1])) & 0xFFFF), in.operand = hex4(unsigned(in.target)); break;
    // Bit 1 of the opcode tells PSHU and PULU (0x36, 0x37) from PSHS and PULS (0x34, 0x35).
    case AddrMode::REGLIST: in.operand = register_list(op[0], row->opcode & 0x02); break;
    case AddrMode::REGPAIR: {
        const char* first = pair_name(op[0] >> 4);
        const char* second = pair_name(op[0] & 0x0F);
        if (!first || !second)
            return data(bytes, size, std::string(row->mnemonic) + " with register codes " + hex2(op[0] >> 4).substr(2) +
                                         " and " + hex2(op[0] & 0x0F).substr(2));
        in.operand = std::string(first) + "," + second;
        break;
    }
    case AddrMode::IDX: {
        IndexedOperand x = indexed(op[0], op + 1, available - size_t(size), next);
        if (!x.defined) {
            int length = std::min(int(available), size + x.extra);
            return data(bytes, length, std::string(row->mnemonic) + ", " + x.text);
        }
        in.operand = x.text;
        in.length += x.extra;
        in.target = x.target;
        break;
    }
    }
    // Cases with a target write one $ number, so the first $ is where a caller puts a name. An
    // operand such as <$20 has a $ but no target and keeps -1.
    if (in.target >= 0) in.target_at = int(in.operand.find('$'));
    return in;
}

Instruction disassemble_memory(const uint8_t* memory, uint16_t address) {
    // Five bytes hold the longest form: prefix, opcode, postbyte and two offset bytes.
    uint8_t window[5];
    // The cast wraps the address: from $FFFE it reads $FFFE, $FFFF, $0000, $0001 and $0002.
    for (int i = 0; i < 5; ++i) window[i] = memory[uint16_t(address + i)];
    return disassemble(window, sizeof window, address);
}

}  // namespace vasm

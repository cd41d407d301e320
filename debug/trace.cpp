// Lines of text for the debugger and its trace.
#include "debug/trace.h"

#include <cstring>
#include <memory>

#include "asm/debug_info.h"
#include "asm/disassembler.h"

// Turns guest instructions and registers into fixed-column text, with known addresses replaced by
// symbol names. column_text disassembles the bytes and lays out the columns; instruction_column
// calls it afresh each time, while format_trace_line keeps its result per address and rebuilds it
// when the bytes there differ. Symbol names end up inside the kept text, so a change to
// debug_symbols must be followed by trace_cache_clear, or trace lines go on showing the old names.
SymbolTable debug_symbols;

void SymbolTable::add(const std::string& name, uint16_t value) {
    // A repeated name takes the latest value here, whereas emplace below leaves a value's existing
    // name in place.
    by_name[name] = value;
    by_value.emplace(value, name);
}

size_t SymbolTable::add_from(const vasm::DebugInfo& info) {
    size_t count = 0;
    // Pass 0 takes the labels and pass 1 the rest, an order that matters because add does not
    // replace a value's first name. A name added twice counts twice.
    for (int pass = 0; pass < 2; ++pass)
        for (const vasm::DebugSymbol& symbol : info.symbols)
            if (symbol.label == (pass == 0) && symbol.name.find(':') == std::string::npos) add(symbol.name, symbol.value), ++count;
    return count;
}

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// Writes no terminator and returns the position after its two digits, so calls can nest as in
// hex4.
char* hex2(char* out, uint8_t v) {
    out[0] = HEX[v >> 4];
    out[1] = HEX[v & 15];
    return out + 2;
}

char* hex4(char* out, uint16_t v) { return hex2(hex2(out, static_cast<uint8_t>(v >> 8)), static_cast<uint8_t>(v)); }

char* put(char* out, const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

// An operand's 4-digit addresses ("$CD40", not "#$CD40") as symbols, where one is known.
std::string with_symbols(const std::string& operand) {
    if (debug_symbols.by_value.empty()) return operand;
    std::string out;
    for (size_t i = 0; i < operand.size(); ++i) {
        bool address = operand[i] == '$' && (i == 0 || operand[i - 1] != '#') && i + 5 <= operand.size() &&
                       (i + 5 == operand.size() || !std::isxdigit(static_cast<unsigned char>(operand[i + 5])));
        if (address) {
            uint16_t value = static_cast<uint16_t>(std::stoul(operand.substr(i + 1, 4), nullptr, 16));
            auto it = debug_symbols.by_value.find(value);
            if (it != debug_symbols.by_value.end()) {
                // A forced size (">$0010") loses its sign with the number it marked.
                if (!out.empty() && (out.back() == '>' || out.back() == '<')) out.pop_back();
                out += it->second;
                // Together with the loop's own ++i this passes all five characters of "$CD40".
                i += 4;
                continue;
            }
        }
        out += operand[i];
    }
    return out;
}

// Columns: address 0, bytes 6, mnemonic 19, operand 25, registers 42.
std::string column_text(uint16_t address, const uint8_t* bytes, int* length) {
    vasm::Instruction in = vasm::disassemble(bytes, 5, address);
    char buf[128];
    char* p = hex4(buf, address);
    p = put(p, "  ");
    char* bytes_start = p;
    for (int i = 0; i < in.length; ++i) {
        if (i) *p++ = ' ';
        p = hex2(p, bytes[i]);
    }
    while (p < bytes_start + 13) *p++ = ' ';
    // Five bytes take 14 characters, one more than the padding allows for, so they need their own
    // space; the mnemonic then starts at 21, not 19.
    if (p[-1] != ' ') *p++ = ' ';
    std::string text(buf, p);
    std::string mnemonic = in.mnemonic;
    // The size + 1 keeps a space after a long mnemonic, at the price of shifting the operand
    // right.
    mnemonic.resize(std::max<size_t>(mnemonic.size() + 1, 6), ' ');
    std::string operand = with_symbols(in.operand);
    operand.resize(std::max<size_t>(operand.size() + 1, 17), ' ');
    if (length) *length = in.length;
    return text + mnemonic + operand;
}

struct CachedColumn {
    uint8_t bytes[5];
    // Entries start zeroed, so without this flag five 00 bytes would match an unfilled entry and
    // print no text.
    uint8_t valid;
    uint8_t size;
    char text[73];
};
std::unique_ptr<CachedColumn[]> cache;

}  // namespace

void cc_letters(uint8_t cc, char* out) {
    static const char letters[] = "EFHINZVC";
    // Bit 7 comes first: 0x54 gives ".F.I.Z..". No terminator is written.
    for (int i = 0; i < 8; ++i) out[i] = cc & (0x80 >> i) ? letters[i] : '.';
}

size_t format_registers(const CpuRegs& r, char* out) {
    char* p = out;
    p = hex2(put(p, "A="), r.A);
    p = hex2(put(p, " B="), r.B);
    p = hex4(put(p, " X="), r.X);
    p = hex4(put(p, " Y="), r.Y);
    p = hex4(put(p, " U="), r.U);
    p = hex4(put(p, " S="), r.S);
    p = hex2(put(p, " DP="), static_cast<uint8_t>(r.dp_base >> 8));
    p = put(p, " CC=");
    cc_letters(r.CC, p);
    return static_cast<size_t>(p + 8 - out);
}

void guest_bytes(uint16_t address, uint8_t* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = mem_direct_read(static_cast<uint16_t>(address + i));
}

std::string instruction_column(uint16_t address, int* length) {
    uint8_t bytes[5];
    guest_bytes(address, bytes, 5);
    return column_text(address, bytes, length);
}

void trace_cache_clear() { cache.reset(); }

size_t format_trace_line(uint16_t address, const CpuRegs& after, int cycles, char* out) {
    if (!cache) cache = std::make_unique<CachedColumn[]>(EMU_MEM_SIZE);
    CachedColumn& entry = cache[address];
    uint8_t bytes[5];
    // Plain memory is read as it stands; routed bytes and those under ports the long way.
    if (run_is_memory<5>(machine, address)) std::memcpy(bytes, emu_mem + address, 5);
    else guest_bytes(address, bytes, 5);
    // Comparing the bytes catches code that was overwritten or reloaded since the entry was made.
    if (!entry.valid || std::memcmp(entry.bytes, bytes, 5) != 0) {
        std::string text = column_text(address, bytes, nullptr);
        // At most 72 characters are kept; with 55 for the registers and 5 for the cycles and
        // newline, a line reaches 132, within TRACE_LINE_MAX.
        if (text.size() >= sizeof entry.text) text.resize(sizeof entry.text - 1);
        std::memcpy(entry.bytes, bytes, 5);
        std::memcpy(entry.text, text.data(), text.size());
        entry.size = static_cast<uint8_t>(text.size());
        entry.valid = 1;
    }
    std::memcpy(out, entry.text, entry.size);
    char* p = out + entry.size;
    p += format_registers(after, p);
    *p++ = ' ';
    *p++ = '~';
    // There is room for two digits, so cycles must lie between 0 and 99: 12 prints as "~12", 5 as
    // "~5".
    if (cycles >= 10) *p++ = static_cast<char>('0' + cycles / 10);
    *p++ = static_cast<char>('0' + cycles % 10);
    *p++ = '\n';
    return static_cast<size_t>(p - out);
}

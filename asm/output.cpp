// What an Assembly turns into: byte ranges, the "vorn.bin" image and S-records.
#include "asm/assembler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vasm {

// Turns a finished Assembly into what other tools read: one-line messages, byte ranges, a
// fixed-size image and S-record text. The exporters share the memory array; s_records also
// consults the written flags and leaves gaps out, while bytes and image copy whatever memory holds
// there. first_set and last_set scan those flags for the bounds of the output. parse_address
// stands apart and reads addresses from text.
std::string format_error(const Error& error) {
    return error.file + ":" + std::to_string(error.line) + ": " + error.message;
}

std::string format_warning(const Error& warning) {
    return warning.file + ":" + std::to_string(warning.line) + ": warning: " + warning.message;
}

// Addresses wrap at 16 bits: 4 bytes from $FFFE are those at $FFFE, $FFFF, $0000 and $0001.
std::vector<uint8_t> Assembly::bytes(uint16_t from, size_t count) const {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = memory[(from + i) & 0xFFFF];
    return out;
}

std::vector<uint8_t> Assembly::image() const {
    static const uint8_t header[8] = {'V', 'O', 'R', 'N', 0xC0, 0x00, 0x40, 0x00};
    std::vector<uint8_t> out(sizeof header + 0x4000);
    std::copy(header, header + sizeof header, out.begin());
    std::copy(memory.begin() + 0xC000, memory.end(), out.begin() + sizeof header);
    return out;
}

int Assembly::first_set() const {
    for (int a = 0; a < 0x10000; ++a)
        if (written[a]) return a;
    return -1;
}

int Assembly::last_set() const {
    for (int a = 0xFFFF; a >= 0; --a)
        if (written[a]) return a;
    return -1;
}

namespace {

// One record: type, count, address, data, checksum (ones' complement of the byte sum).
std::string s_record(char type, uint16_t address, const uint8_t* data, size_t size) {
    // The count covers the two address bytes and the checksum too, so 32 data bytes give $23.
    std::vector<uint8_t> body = {uint8_t(size + 3), uint8_t(address >> 8), uint8_t(address)};
    body.insert(body.end(), data, data + size);
    unsigned sum = 0;
    std::string line = {'S', type};
    char hex[3];
    for (uint8_t b : body) {
        sum += b;
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    // With no data and address 0 the sum is 3, giving FC and the line S9030000FC.
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
    return line + hex + "\n";
}

}  // namespace

std::string Assembly::s_records(uint16_t from, uint16_t to) const {
    static const uint8_t name[] = {'v', 'o', 'r', 'n'};
    std::string out = s_record('0', 0, name, sizeof name);
    constexpr size_t per_record = 32;
    unsigned data_records = 0;
    uint8_t run[per_record];
    // The counter is wider than 16 bits so that it can pass a `to` of $FFFF and end the loop.
    for (unsigned a = from; a <= to;) {
        if (!written[a]) { ++a; continue; }
        // A run ends at a gap, at `to` or when full: 40 set bytes from $1000 give records at $1000
        // and $1020.
        size_t n = 0;
        unsigned start = a;
        while (a <= to && written[a] && n < per_record) run[n++] = memory[a++];
        out += s_record('1', uint16_t(start), run, n);
        ++data_records;
    }
    out += s_record('5', uint16_t(data_records), nullptr, 0);
    out += s_record('9', uint16_t(entry < 0 ? 0 : entry), nullptr, 0);
    return out;
}

int parse_address(const std::string& text) {
    int base = 10;
    size_t start = 0;
    if (text.size() > 1 && text[0] == '$') base = 16, start = 1;
    else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16, start = 2;
    else if (text.size() > 1 && text[0] == '%') base = 2, start = 1;
    else if (text.size() > 1 && text[0] == '@') base = 8, start = 1;
    if (start >= text.size()) return -1;
    long value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        char c = char(std::toupper(static_cast<unsigned char>(text[i])));
        // 99 exceeds every base, so the test below rejects foreign characters as well as digits
        // too large, such as 9 after @.
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
        if (digit >= base) return -1;
        value = value * base + digit;
        // Checked at each digit, so a long text cannot overflow value.
        if (value > 0xFFFF) return -1;
    }
    return int(value);
}

}  // namespace vasm

// Memory back to source: follow the code, name the targets, write the rest as data, and check
// the result by assembling it.
#include "asm/source.h"

#include "asm/assembler.h"
#include "asm/debug_info.h"
#include "asm/disassembler.h"
#include "cpu/opcodes.h"

#include <functional>
#include <set>
#include <sstream>

namespace vasm {
namespace {

std::string word_text(unsigned v) { return hex_text(v, 4); }
std::string byte_text(unsigned v) { return hex_text(v, 2); }

bool printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// How plain the text is: each step gives up some readability for a form that cannot go wrong.
enum Plainness { NAMED, FORCED_SIZES, NUMBERS, BYTES_ONLY };

struct Item {
    uint32_t address;
    int length;
    std::string operation, operand, comment;
};

// Loads of the address registers and their compares: a 16-bit immediate there is usually an
// address in the program.
bool takes_address(const std::string& mnemonic) {
    static const char* const names[] = {"LDX", "LDY", "LDU", "LDS", "CMPX", "CMPY", "CMPU", "CMPS"};
    for (const char* n : names)
        if (mnemonic == n) return true;
    return false;
}

class Writer {
public:
    explicit Writer(const SourceRequest& request)
        : rq(request), lo(request.from), hi(request.from + request.count), claimed(0x10000, 0),
          regions(request.regions) {}

    void follow();
    std::string text(Plainness plainness);

private:
    const SourceRequest& rq;
    uint32_t lo, hi;              // [lo, hi)
    std::vector<uint8_t> claimed;  // 1 the first byte of an instruction, 2 one of its other bytes
    std::map<uint32_t, Instruction> code;
    std::set<uint32_t> referenced;  // addresses some operand or data word names
    std::map<uint32_t, std::string> names;
    std::vector<Region> regions;  // the map's regions, and what the flow found to be data

    bool in_range(uint32_t a) const { return a >= lo && a < hi; }
    // The row of the instruction at `a` and its operand bytes (a copy, read on across 0xFFFF);
    // nullptr for bytes that are no instruction of the CPU's tables.
    const OpcodeRow* row_at(uint32_t a, const uint8_t** operand) {
        for (int k = 0; k < 5; ++k) window[k] = rq.memory[(a + uint32_t(k)) & 0xFFFF];
        return decode_row(window, operand);
    }
    uint8_t window[5] = {};
    bool data_region(uint32_t a) const {
        Region r = regions[a];
        return r != Region::UNKNOWN && r != Region::CODE;
    }
    bool trace(uint32_t start, bool follow = true, bool trial = false);
    std::map<uint16_t, bool> inline_callers;  // what takes_inline_data found for each routine
    bool takes_inline_data(uint16_t routine);
    uint32_t inline_text_end(uint32_t a) const;
    void tables();
    static bool jumps_into_stack(const Instruction& in);
    bool looks_like_text(uint32_t a) const;
    void vectors();
    void assign_names();
    std::vector<Item> items(Plainness plainness);
    void data_items(uint32_t from, uint32_t to, Region region, Plainness plainness, std::vector<Item>& out);
    // Does the operand name an address (else it is a number, an immediate D, say)? A 16-bit
    // immediate does where an address register takes it and it points into the range or the
    // symbols name it.
    bool names_address(const Instruction& in, AddrMode mode) const {
        if (in.target < 0) return false;
        return mode != AddrMode::IMM16 ||
               (takes_address(in.mnemonic) && (in_range(uint32_t(in.target)) || rq.names.count(uint16_t(in.target))));
    }
    std::string name_or_number(uint32_t value, bool named) const {
        auto it = names.find(value);
        return named && it != names.end() ? it->second : word_text(value);
    }
};

// The constant offset from S of an indexed operand (`post` and the bytes after it), when it has
// one and is not indirect: ,S n,S.
bool stack_offset(const uint8_t* post, int& offset) {
    uint8_t p = post[0];
    if ((p & 0x80) == 0) {
        offset = (p & 0x10) ? int(p & 0x1F) - 32 : int(p & 0x1F);
        return (p & 0x60) == 0x60;
    }
    if ((p & 0x60) != 0x60 || (p & 0x10)) return false;
    switch (p & 0x0F) {
        case 0x04: offset = 0; return true;
        case 0x08: offset = int8_t(post[1]); return true;
        case 0x09: offset = int16_t(uint16_t(post[1] << 8 | post[2])); return true;
        default: return false;
    }
}

// The bytes a PSHS/PULS list moves, and how many of the 8-bit registers come before the first
// 16-bit one in a pull.
int list_bytes(uint8_t post) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (post & (1 << bit)) n += bit < 4 ? 1 : 2;
    return n;
}

// Does the routine at `s` take the bytes after its call as its own (a text printed from there,
// say)? It does when, before any branch, it reads the return address off the stack into a
// register: PULS of one at the top, or LDX/LDY/LDU/LDD n,S where n is what it pushed itself.
bool Writer::takes_inline_data(uint16_t s) {
    auto known = inline_callers.find(s);
    if (known != inline_callers.end()) return known->second;
    bool takes = false;
    int depth = 0;
    uint32_t a = s;
    for (int step = 0; step < 8; ++step) {
        const uint8_t* operand = nullptr;
        const OpcodeRow* row = row_at(a, &operand);
        if (!row) break;
        std::string m = row->mnemonic;
        int offset = 0;
        if (m == "PSHS") {
            depth += list_bytes(operand[0]);
        } else if (m == "PULS") {
            uint8_t post = operand[0];
            takes = (post & 0x70) && !(post & 0x80) && list_bytes(post & 0x0F) == depth;
            break;
        } else if (row->mode == AddrMode::IDX && stack_offset(operand, offset)) {
            if (m == "LDX" || m == "LDY" || m == "LDU" || m == "LDD") {
                if (offset == depth) {
                    takes = true;
                    break;
                }
            } else if (m == "LEAS") {
                depth -= offset;
                if (depth < 0) break;
            }
        } else if (row->mode == AddrMode::REL8 || row->mode == AddrMode::REL16 || m == "JMP" || m == "JSR" ||
                   m == "RTS" || m == "RTI" || m == "SWI" || m == "PULU" || m == "TFR" || m == "EXG") {
            break;
        }
        a = (a + uint32_t(disassemble_memory(rq.memory.data(), uint16_t(a)).length)) & 0xFFFF;
    }
    inline_callers[s] = takes;
    return takes;
}

// Where the text from `a` ends (one past its last byte), or 0 when there is none: at least one
// character, printable or a control a text holds, ended by a 0 or an EOT, or by a last character
// with bit 7 set (FCS); all of it unclaimed and inside the range.
uint32_t Writer::inline_text_end(uint32_t a) const {
    static const std::string controls = "\a\b\t\n\f\r\x1B";
    for (uint32_t k = a; k < hi && k - a <= 256; ++k) {
        if (claimed[k] || regions[k] != Region::UNKNOWN) return 0;
        uint8_t c = rq.memory[k];
        if (c == 0 || c == 4 || (c >= 0x80 && printable(c & 0x7F))) return k > a ? k + 1 : 0;
        if (!printable(c) && controls.find(char(c)) == std::string::npos) return 0;
    }
    return 0;
}

// Follows the flow from `start` as the CPU would, one path at a time, claiming each instruction's
// bytes. A path stops where it meets bytes already claimed, a data region, the end of the range,
// bytes that are no instruction, or an instruction after which the flow never falls through.
// After a call of a routine that takes the bytes behind its call, a zero-ended text there is data
// and the path goes on after it (with data of another shape it stops). Without `follow` it takes
// the one instruction at `start` (a coverage map says where each is). A `trial` is for bytes that
// only might be code: it fails, and takes nothing, where a path meets anything but code (bytes
// that are no instruction, the inside of an instruction, data, the end of the range).
bool Writer::trace(uint32_t start, bool follow, bool trial) {
    // What a trial took, to give back when it fails.
    std::vector<uint32_t> took_bytes, took_code, took_names, took_data;
    auto fail = [&] {
        for (uint32_t a : took_bytes) claimed[a] = 0;
        for (uint32_t a : took_code) code.erase(a);
        for (uint32_t a : took_names) referenced.erase(a);
        for (uint32_t a : took_data) regions[a] = Region::UNKNOWN;
        return false;
    };
    if (trial && looks_like_text(start)) return false;
    std::vector<uint32_t> work{start};
    while (!work.empty()) {
        uint32_t a = work.back();
        work.pop_back();
        while (true) {
            if (!in_range(a) || claimed[a] == 2 || data_region(a)) {
                if (trial) return fail();
                break;
            }
            if (claimed[a]) break;
            Instruction in = disassemble(&rq.memory[a], hi - a, uint16_t(a));
            bool fits = in.length > 0;
            for (int k = 1; k < in.length && fits; ++k) fits = !claimed[a + k] && !data_region(a + k);
            if (!fits || (trial && (in.mnemonic == "FCB" || jumps_into_stack(in)))) {
                if (trial) return fail();
                break;
            }
            claimed[a] = 1;
            for (int k = 1; k < in.length; ++k) claimed[a + k] = 2;
            code[a] = in;
            if (trial) {
                for (int k = 0; k < in.length; ++k) took_bytes.push_back(a + uint32_t(k));
                took_code.push_back(a);
            }
            if (in.mnemonic == "FCB") break;  // the CPU takes SWI here; what follows is unknown
            const std::string& m = in.mnemonic;
            const uint8_t* operand = nullptr;
            const OpcodeRow* row = row_at(a, &operand);
            AddrMode mode = row ? row->mode : AddrMode::INH;
            bool indirect = !in.operand.empty() && in.operand[0] == '[';
            if (names_address(in, mode) && referenced.insert(uint32_t(in.target)).second && trial)
                took_names.push_back(uint32_t(in.target));
            bool branch = (mode == AddrMode::REL8 || mode == AddrMode::REL16) && m != "BRN" && m != "LBRN";
            bool jump = (m == "JMP" || m == "JSR") && in.target >= 0 && !indirect;
            if (!follow) break;
            if ((branch || jump) && in_range(uint32_t(in.target))) work.push_back(uint32_t(in.target));
            const uint8_t post = operand ? operand[0] : 0;
            bool pulls_pc = (m == "PULS" || m == "PULU") && (post & 0x80);
            bool sets_pc = (m == "TFR" && (post & 0x0F) == 5) || (m == "EXG" && ((post & 0x0F) == 5 || post >> 4 == 5));
            if (m == "BRA" || m == "LBRA" || m == "JMP" || m == "RTS" || m == "RTI" || pulls_pc || sets_pc) break;
            a += uint32_t(in.length);
            bool call = m == "BSR" || m == "LBSR" || (m == "JSR" && jump);
            if (call && takes_inline_data(uint16_t(in.target))) {
                uint32_t end = inline_text_end(a);
                if (!end) break;
                for (uint32_t k = a; k < end; ++k) {
                    regions[k] = Region::STRINGS;  // inline_text_end took only unknown bytes
                    if (trial) took_data.push_back(k);
                }
                a = end;
            }
        }
    }
    return true;
}

// What code does not do: jump or call to n,S (bytes of text decode so: "nt" is JMP -12,S).
bool Writer::jumps_into_stack(const Instruction& in) {
    if (in.mnemonic != "JMP" && in.mnemonic != "JSR") return false;
    const std::string& o = in.operand;
    return o.size() >= 2 && o.compare(o.size() - 2, 2, ",S") == 0 && o[0] != '[';
}

// Four printable characters or more, then a 0 or a carriage return: a text, not code.
bool Writer::looks_like_text(uint32_t a) const {
    uint32_t k = a;
    while (k < hi && printable(rq.memory[k])) ++k;
    return k - a >= 4 && k < hi && (rq.memory[k] == 0 || rq.memory[k] == 0x0D);
}

// The words of a vectors region name code: each is followed.
void Writer::vectors() {
    for (uint32_t a = lo; a + 1 < hi; ++a) {
        if (regions[a] != Region::VECTORS) continue;
        uint32_t value = uint32_t(rq.memory[a] << 8 | rq.memory[a + 1]);
        referenced.insert(value);
        if (in_range(value)) trace(value);
        ++a;
    }
}

// Tables of addresses: where the code names an address that is still unknown and two or more
// words there each point into the range, they are FDB of those addresses (a table of handlers,
// of texts). Each address the table gives is tried as code (a text fails the trial), and what
// the new code names may be a table in turn.
void Writer::tables() {
    std::set<uint32_t> seen;
    // Data of no given shape (a debug-info file's FCB lines, say) may be a table too.
    auto unshaped = [&](uint32_t k) { return regions[k] == Region::UNKNOWN || regions[k] == Region::DATA; };
    for (bool more = true; more;) {
        more = false;
        std::vector<uint32_t> candidates(referenced.begin(), referenced.end());
        for (uint32_t t : candidates) {
            if (!in_range(t) || claimed[t] || !unshaped(t) || !seen.insert(t).second) continue;
            std::vector<uint32_t> targets;
            uint32_t a = t;
            auto free = [&](uint32_t k) { return !claimed[k] && unshaped(k) && (k == t || !referenced.count(k)); };
            while (a + 1 < hi && free(a) && free(a + 1) && targets.size() < 256) {
                uint32_t word = uint32_t(rq.memory[a] << 8 | rq.memory[a + 1]);
                // A table ends where what it points at begins.
                if (!in_range(word) || claimed[word] == 2 || (word >= t && word < a + 2)) break;
                targets.push_back(word);
                a += 2;
            }
            if (targets.size() < 2) continue;
            for (uint32_t k = t; k < a; ++k) regions[k] = Region::WORDS;
            for (uint32_t word : targets) referenced.insert(word);
            for (uint32_t word : targets)
                if (!claimed[word] && regions[word] == Region::UNKNOWN && trace(word, true, true)) more = true;
        }
        // A word that holds the address just after it is the code field of a threaded
        // interpreter's primitive: the primitive's instructions follow.
        for (uint32_t a = lo; a + 2 < hi; ++a) {
            uint32_t word = uint32_t(rq.memory[a] << 8 | rq.memory[a + 1]);
            if (word != a + 2 || claimed[a] || claimed[a + 1] || !unshaped(a) || !unshaped(a + 1) || claimed[word] ||
                regions[word] != Region::UNKNOWN || !trace(word, true, true))
                continue;
            regions[a] = regions[a + 1] = Region::WORDS;
            referenced.insert(word);
            more = true;
        }
    }
}

void Writer::follow() {
    // Where a code region starts, and after each path through it stops, the next byte goes on.
    for (uint32_t a = lo; a < hi; ++a)
        if (regions[a] == Region::CODE && !claimed[a]) trace(a);
    for (uint16_t entry : rq.entries) trace(entry);
    vectors();
    if (!rq.executed.empty()) {
        for (uint32_t a = lo; a < hi; ++a)
            if (rq.executed[a] && !claimed[a]) trace(a, false);
        // What ran is code; so is either way of a conditional branch that ran, where the run
        // never went. (After any other instruction that ran, bytes that did not are not code:
        // a text behind a call, say.)
        std::vector<uint32_t> ways;
        for (const auto& [a, in] : code) {
            const uint8_t* operand = nullptr;
            const OpcodeRow* row = row_at(a, &operand);
            bool conditional = row && (row->mode == AddrMode::REL8 || row->mode == AddrMode::REL16) &&
                               in.mnemonic != "BRA" && in.mnemonic != "LBRA" && in.mnemonic != "BSR" &&
                               in.mnemonic != "LBSR" && in.mnemonic != "BRN" && in.mnemonic != "LBRN";
            if (conditional && rq.executed[a]) ways.insert(ways.end(), {uint32_t(in.target), a + uint32_t(in.length)});
        }
        for (uint32_t a : ways)
            if (in_range(a) && !rq.executed[a]) trace(a);
    }
    tables();
    for (uint32_t a = lo; a < hi; ++a)
        if (regions[a] == Region::WORDS && a + 1 < hi) {
            uint32_t value = uint32_t(rq.memory[a] << 8 | rq.memory[a + 1]);
            if (in_range(value)) referenced.insert(value);
            ++a;
        }
    assign_names();
}

// A name for every address referenced and for every label the symbols put in the range: the
// given name where it is one vorn-asm takes and not used yet, else L and the address.
void Writer::assign_names() {
    std::set<std::string> used;
    std::function<void(uint32_t)> give = [&](uint32_t address) {
        if (names.count(address)) return;
        std::string name;
        auto given = rq.names.find(uint16_t(address));
        if (given != rq.names.end() && is_symbol_name(given->second.name) && !used.count(given->second.name))
            name = given->second.name;
        // Outside the range, the byte after a named one (the low byte of a word) is NAME+1.
        auto before = rq.names.find(uint16_t(address - 1));
        if (name.empty() && given == rq.names.end() && !in_range(address) && address > 0 &&
            before != rq.names.end() && !in_range(address - 1) && is_symbol_name(before->second.name)) {
            give(address - 1);
            if (names[address - 1] == before->second.name) name = before->second.name + "+1";
        }
        if (name.empty()) {
            name = "L" + word_text(address).substr(1);
            while (used.count(name) || (rq.names.count(uint16_t(address)) == 0 && [&] {
                       for (const auto& [a, n] : rq.names)
                           if (n.name == name) return true;
                       return false;
                   }()))
                name += "_";
        }
        used.insert(name);
        names[address] = name;
    };
    for (const auto& [address, name] : rq.names)
        if (name.label && in_range(address) && is_symbol_name(name.name)) give(address);
    for (uint32_t address : referenced) give(address);
}

void Writer::data_items(uint32_t from, uint32_t to, Region region, Plainness plainness, std::vector<Item>& out) {
    // A line ends at the next named address, so that its label stands at the start of a line.
    auto stop_at = [&](uint32_t a, uint32_t limit) {
        auto next = names.upper_bound(a);
        return next != names.end() && next->first < limit && plainness != BYTES_ONLY ? next->first : limit;
    };
    bool named = plainness < NUMBERS;
    for (uint32_t a = from; a < to;) {
        uint32_t end = stop_at(a, to);
        if ((region == Region::WORDS || region == Region::VECTORS) && plainness != BYTES_ONLY && a + 1 < end) {
            Item item{a, 0, "FDB", "", ""};
            for (int n = 0; n < 4 && a + 1 < end; ++n, a += 2) {
                uint32_t value = uint32_t(rq.memory[a] << 8 | rq.memory[a + 1]);
                item.operand += (n ? "," : "") + name_or_number(value, named);
                item.length += 2;
            }
            out.push_back(item);
            continue;
        }
        // Printable runs: any length in a strings region, elsewhere four or more, or three ended
        // by a 0.
        size_t least = region == Region::STRINGS ? 1 : 4;
        auto run_length = [&](uint32_t at) {
            uint32_t k = at;
            while (k < end && printable(rq.memory[k])) ++k;
            return k - at;
        };
        auto text_at = [&](uint32_t at) {
            uint32_t n = run_length(at);
            return n >= least || (n == 3 && at + n < end && rq.memory[at + n] == 0);
        };
        // A long run of one byte that is no character: ZMB or FILL.
        auto filled = [&](uint32_t at) {
            uint32_t k = at;
            while (k < end && rq.memory[k] == rq.memory[at]) ++k;
            return plainness != BYTES_ONLY && !printable(rq.memory[at]) && k - at >= 16 ? k - at : 0;
        };
        if (uint32_t n = filled(a)) {
            uint8_t value = rq.memory[a];
            out.push_back({a, int(n), value ? "FILL" : "ZMB", (value ? byte_text(value) + "," : "") + std::to_string(n), ""});
            a += n;
            continue;
        }
        if (plainness != BYTES_ONLY && region != Region::BYTES && text_at(a)) {
            uint32_t n = std::min<uint32_t>(run_length(a), 56);
            std::string text(rq.memory.begin() + a, rq.memory.begin() + a + n);
            // A text behind a call whose last character has bit 7 set: FCS.
            uint8_t last = a + n < end ? rq.memory[a + n] : 0;
            bool marked = region == Region::STRINGS && n < 56 && last >= 0x80 && printable(last & 0x7F);
            if (marked) text += char(last & 0x7F);
            char delimiter = 0;
            for (char d : std::string("/\"'|!#%&:+=.")) {
                if (text.find(d) == std::string::npos) {
                    delimiter = d;
                    break;
                }
            }
            if (delimiter) {
                out.push_back({a, int(text.size()), marked ? "FCS" : "FCC", delimiter + text + delimiter, ""});
                a += uint32_t(text.size());
                continue;
            }
        }
        Item item{a, 0, "FCB", "", ""};
        for (int n = 0; n < 8 && a < end; ++n, ++a) {
            if (n > 0 && plainness != BYTES_ONLY && region != Region::BYTES && text_at(a)) break;
            if (n > 0 && filled(a)) break;
            item.operand += (n ? "," : "") + byte_text(rq.memory[a]);
            ++item.length;
        }
        out.push_back(item);
    }
}

std::vector<Item> Writer::items(Plainness plainness) {
    std::vector<Item> out;
    bool named = plainness < NUMBERS;
    for (uint32_t a = lo; a < hi;) {
        if (claimed[a] == 1 && plainness != BYTES_ONLY) {
            const Instruction& in = code.at(a);
            Item item{a, in.length, in.mnemonic, in.operand, in.comment};
            auto name = names.find(uint32_t(in.target));
            const uint8_t* operand = nullptr;
            const OpcodeRow* row = row_at(a, &operand);
            if (named && in.target_at >= 0 && name != names.end() && names_address(in, row ? row->mode : AddrMode::INH)) {
                size_t at = size_t(in.target_at);
                item.operand.replace(at, 5, name->second);
                // Every size said outright: nothing is left for the passes to choose.
                bool prefixed = at > 0 && (item.operand[at - 1] == '<' || item.operand[at - 1] == '>');
                if (plainness == FORCED_SIZES && !prefixed && row) {
                    if (row->mode == AddrMode::EXT) item.operand.insert(at, ">");
                    if (row->mode == AddrMode::IDX && (operand[0] & 0x8E) == 0x8C)
                        item.operand.insert(at, (operand[0] & 0x01) ? ">" : "<");
                }
            }
            out.push_back(item);
            a += uint32_t(in.length);
            continue;
        }
        // Bytes of no given shape run on together, whatever said they are not code.
        auto shape = [&](uint32_t k) {
            Region r = regions[k];
            return r == Region::CODE || r == Region::DATA ? Region::UNKNOWN : r;
        };
        uint32_t end = a;
        Region region = shape(a);
        while (end < hi && (claimed[end] == 0 || plainness == BYTES_ONLY) && shape(end) == region) ++end;
        if (end == a) end = a + 1;  // bytes inside an instruction that was not kept
        data_items(a, end, region, plainness, out);
        a = end;
    }
    return out;
}

std::string source_line(const std::string& label, const std::string& operation, const std::string& operand,
                        const std::string& comment) {
    std::string line = label;
    if (operation.empty()) return line + "\n";
    if (line.size() >= 8) line += ' ';
    else line.resize(8, ' ');
    line += operation;
    if (!operand.empty()) {
        if (operation.size() < 8) line.resize(line.size() + 8 - operation.size(), ' ');
        else line += ' ';
        line += operand;
    }
    if (!comment.empty()) {
        if (line.size() < 40) line.resize(40, ' ');
        line += "  ; " + comment;
    }
    return line + "\n";
}

std::string Writer::text(Plainness plainness) {
    std::vector<Item> list = items(plainness);
    std::string out;
    if (!rq.heading.empty()) out += "* " + rq.heading + "\n";
    if (plainness != BYTES_ONLY) {
        bool any = false;
        for (const auto& [address, name] : names) {
            if (in_range(address) || name.find('+') != std::string::npos) continue;
            out += (any || out.empty() ? "" : "\n") + source_line(name, "EQU", word_text(address), "");
            any = true;
        }
    }
    out += (out.empty() ? "" : "\n") + source_line("", "ORG", word_text(lo), "");
    auto name = names.begin();
    for (const Item& item : list) {
        std::string label;
        if (plainness != BYTES_ONLY) {
            while (name != names.end() && name->first < item.address) ++name;
            for (; name != names.end() && name->first < item.address + uint32_t(item.length); ++name) {
                if (name->first == item.address) label = name->second;
                else out += source_line(name->second, "EQU", "*+" + std::to_string(name->first - item.address), "");
            }
        }
        // A label on a line of its own before a long one keeps the columns.
        if (label.size() >= 8) out += source_line(label, "", "", ""), label.clear();
        out += source_line(label, item.operation, item.operand, item.comment);
    }
    return out;
}

// Does `text` assemble to exactly the bytes of the range, and set nothing else?
bool assembles_back(const std::string& text, const SourceRequest& rq) {
    Assembly a = assemble_text(text, "<vorn-dis>");
    if (!a.ok()) return false;
    for (uint32_t address = 0; address < 0x10000; ++address) {
        bool inside = address >= rq.from && address < rq.from + rq.count;
        if (a.is_set(uint16_t(address)) != inside) return false;
        if (inside && a.byte_at(uint16_t(address)) != rq.memory[address]) return false;
    }
    return true;
}

// A map file's address: hex, with or without $ or 0x.
int map_address(std::string token) {
    if (!token.empty() && token[0] == '$') token.erase(0, 1);
    else if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token.erase(0, 2);
    if (token.empty() || token.size() > 4) return -1;
    return parse_address("$" + token);
}

// The lines of a map file without comments (from '#', ';' or a leading '*') and blank lines,
// with their numbers.
std::vector<std::pair<int, std::vector<std::string>>> map_lines(const std::string& text) {
    std::vector<std::pair<int, std::vector<std::string>>> out;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        size_t cut = line.find_first_of("#;");
        if (cut != std::string::npos) line.erase(cut);
        if (!line.empty() && line[0] == '*') continue;
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;) tokens.push_back(w);
        if (!tokens.empty()) out.push_back({number, tokens});
    }
    return out;
}

// "A" or "A-B", both inclusive.
bool map_range(const std::string& token, int& first, int& last) {
    size_t dash = token.find('-');
    first = map_address(token.substr(0, dash));
    last = dash == std::string::npos ? first : map_address(token.substr(dash + 1));
    return first >= 0 && last >= first;
}

}  // namespace

std::string write_source(const SourceRequest& request, std::string* fallback) {
    Writer writer(request);
    writer.follow();
    static const char* const why[] = {"", "every operand size forced", "numbers in place of names", "bytes only"};
    for (Plainness p : {NAMED, FORCED_SIZES, NUMBERS, BYTES_ONLY}) {
        std::string text = writer.text(p);
        if (p == BYTES_ONLY || assembles_back(text, request)) {
            if (fallback) *fallback = why[p];
            return text;
        }
    }
    return "";
}

bool read_hints(const std::string& text, std::vector<Region>& regions, std::string& error) {
    static const std::pair<const char*, Region> kinds[] = {
        {"code", Region::CODE},   {"bytes", Region::BYTES},     {"words", Region::WORDS},
        {"strings", Region::STRINGS}, {"vectors", Region::VECTORS},
    };
    std::vector<Region> result = regions;
    for (const auto& [number, tokens] : map_lines(text)) {
        int first = 0, last = 0;
        Region region = Region::UNKNOWN;
        bool known = false;
        if (tokens.size() == 2)
            for (const auto& [word, r] : kinds)
                if (tokens[1] == word) region = r, known = true;
        if (!known || !map_range(tokens[0], first, last)) {
            error = "line " + std::to_string(number) + ": want ADDR[-ADDR] and one of code, bytes, words, strings, vectors";
            return false;
        }
        for (int a = first; a <= last; ++a) result[size_t(a)] = region;
    }
    regions = std::move(result);
    return true;
}

bool read_coverage(const std::string& text, std::vector<bool>& executed, std::string& error,
                   std::vector<Region>* regions) {
    std::vector<bool> result(0x10000, false);
    std::vector<std::pair<int, int>> data;
    auto lines = map_lines(text);
    if (!lines.empty() && lines[0].second[0] == "vorn") {
        const auto& t = lines[0].second;
        if (t.size() != 4 || t[1] != "coverage" || t[2] != "map" || t[3] != "1") {
            error = "line " + std::to_string(lines[0].first) + ": not a coverage map this vorn-dis reads";
            return false;
        }
        lines.erase(lines.begin());
    }
    for (const auto& [number, tokens] : lines) {
        int first = 0, last = 0;
        if (!map_range(tokens[0], first, last)) {
            error = "line " + std::to_string(number) + ": want an address or ADDR-ADDR first";
            return false;
        }
        // Without marks a line names addresses executed.
        bool marked = tokens.size() > 1 && tokens[1].find_first_not_of("xorw") == std::string::npos;
        if (marked && tokens[1].find_first_of("xo") == std::string::npos) data.push_back({first, last});
        if (marked && tokens[1].find('x') == std::string::npos) continue;
        for (int a = first; a <= last; ++a) result[size_t(a)] = true;
    }
    executed = std::move(result);
    if (regions)
        for (const auto& [first, last] : data)
            for (int a = first; a <= last; ++a)
                if ((*regions)[size_t(a)] == Region::UNKNOWN) (*regions)[size_t(a)] = Region::DATA;
    return true;
}

bool read_symbols(const std::string& text, std::map<uint16_t, SourceName>& names, std::string& error,
                  std::vector<Region>* regions) {
    std::map<uint16_t, SourceName> result;
    // A label wins over an EQU of the same value; otherwise the first name stays.
    auto add = [&](int address, const std::string& name, bool label) {
        auto it = result.find(uint16_t(address));
        if (it == result.end() || (label && !it->second.label)) result[uint16_t(address)] = {name, label};
    };
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && text[start] == '{') {
        DebugInfo info;
        if (!read_debug_info(text, info, error)) return false;
        for (const DebugSymbol& s : info.symbols)
            if (s.name.find(':') == std::string::npos) add(s.value, s.name, s.label);
        if (regions)
            for (const SourceLine& line : info.lines)
                for (uint32_t k = 0; k < line.size; ++k)
                    (*regions)[(line.address + k) & 0xFFFF] = line.code ? Region::CODE : Region::DATA;
        names = std::move(result);
        return true;
    }
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    size_t table = 0;
    while (table < lines.size() && lines[table] != "Symbols") ++table;
    if (table < lines.size()) {
        // A listing: an EQU line shows "=value" where others show the address; its label is the
        // first word of the source text.
        constexpr size_t VALUE_COLUMN = 8, SOURCE_COLUMN = 37;
        // The bytes of a line: five a row from BYTES_COLUMN, the address before them; an
        // instruction's first row shows its cycles ("~4") at CYCLES_COLUMN, data none.
        constexpr size_t BYTES_COLUMN = 14, CYCLES_COLUMN = 30;
        auto hex_at = [](const std::string& l, size_t at, size_t digits) {
            if (l.size() < at + digits) return -1;
            return map_address(l.substr(at, digits));
        };
        bool code_line = false;
        std::set<std::string> constants;
        for (size_t k = 0; k < table; ++k) {
            const std::string& l = lines[k];
            int address = hex_at(l, VALUE_COLUMN, 4);
            if (regions && address >= 0 && l[VALUE_COLUMN + 4] == ' ' && hex_at(l, BYTES_COLUMN, 2) >= 0) {
                bool first_row = l.find_first_not_of(' ') < VALUE_COLUMN;  // a continuation has no number
                if (first_row) code_line = l.size() > CYCLES_COLUMN && l[CYCLES_COLUMN] == '~';
                for (size_t at = BYTES_COLUMN, n = 0; n < 5 && hex_at(l, at, 2) >= 0; at += 3, ++n)
                    (*regions)[(size_t(address) + n) & 0xFFFF] = code_line ? Region::CODE : Region::DATA;
            }
            if (l.size() > SOURCE_COLUMN && l[VALUE_COLUMN] == '=' && l[SOURCE_COLUMN] != ' ')
                constants.insert(l.substr(SOURCE_COLUMN, l.find_first_of(" \t:", SOURCE_COLUMN) - SOURCE_COLUMN));
        }
        for (size_t k = table + 1; k < lines.size(); ++k) {
            std::istringstream words(lines[k]);
            std::string name, value;
            if (!(words >> name >> value)) continue;
            int address = map_address(value);
            if (address < 0 || name.find(':') != std::string::npos) continue;
            add(address, name, !constants.count(name));
        }
        names = std::move(result);
        return true;
    }
    for (const auto& [number, tokens] : map_lines(text)) {
        int address = map_address(tokens[0]);
        if (tokens.size() != 2 || address < 0) {
            error = "line " + std::to_string(number) + ": want ADDR NAME";
            return false;
        }
        add(address, tokens[1], true);
    }
    names = std::move(result);
    return true;
}

}  // namespace vasm

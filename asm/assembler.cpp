// The assembler proper: source lines, expressions, operand encoding and the passes.
//
// Passes repeat until nothing moves: no operand grew and every symbol kept its value. Operand
// sizes only ever grow (a line remembers the largest form it has needed), so the passes always
// come to rest; an unknown forward reference starts at the smallest form. Only the errors of the
// last pass are kept, so a forward reference is an error only if it is still unknown at the end.
#include "asm/assembler.h"

#include "cpu/opcodes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace vasm {
namespace {

constexpr int MODE_COUNT = int(AddrMode::PREFIX) + 1;
constexpr int MAX_PASSES = 40;
constexpr int MAX_INCLUDE_DEPTH = 16;

// The encodings one mnemonic has, by mode, straight from the opcode rows.
struct Encodings {
    const OpcodeRow* rows[MODE_COUNT] = {};
    const OpcodeRow* operator[](AddrMode mode) const { return rows[int(mode)]; }
};

const std::unordered_map<std::string, Encodings>& instruction_set() {
    static const std::unordered_map<std::string, Encodings> table = [] {
        std::unordered_map<std::string, Encodings> t;
        for (const OpcodeRow& row : opcode_rows)
            if (row.mode != AddrMode::PREFIX) t[row.mnemonic].rows[int(row.mode)] = &row;
        // Other names programmers use for the same opcodes.
        static const char* const aliases[][2] = {
            {"LSL", "ASL"}, {"LSLA", "ASLA"}, {"LSLB", "ASLB"}, {"BHS", "BCC"},
            {"BLO", "BCS"}, {"LBHS", "LBCC"}, {"LBLO", "LBCS"},
        };
        for (const auto& alias : aliases) t[alias[0]] = t.at(alias[1]);
        return t;
    }();
    return table;
}

struct LineError {
    std::string message;
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

std::string hex(int64_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%0*X", digits, unsigned(value) & (digits == 2 ? 0xFFu : 0xFFFFu));
    return buf;
}

// Index just past a character constant or string that starts at i, so that a ';' or ',' inside
// one is not taken for punctuation.
size_t skip_quoted(std::string_view s, size_t i) {
    if (s[i] == '"') {
        size_t end = s.find('"', i + 1);
        return end == std::string_view::npos ? s.size() : end + 1;
    }
    // 'c or 'c'
    size_t j = std::min(s.size(), i + 2);
    if (j < s.size() && s[j] == '\'') ++j;
    return j;
}

// Position of the first ',' outside parentheses and quotes, or npos.
size_t top_level_comma(std::string_view s, size_t from = 0) {
    int depth = 0;
    for (size_t i = from; i < s.size();) {
        char c = s[i];
        if (c == '"' || c == '\'') { i = skip_quoted(s, i); continue; }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) return i;
        ++i;
    }
    return std::string_view::npos;
}

std::vector<std::string_view> split_list(std::string_view s) {
    std::vector<std::string_view> items;
    size_t start = 0;
    for (;;) {
        size_t comma = top_level_comma(s, start);
        items.push_back(trim(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) return items;
        start = comma + 1;
    }
}

// A source line taken apart: label, operation (upper case) and operand, comment dropped.
struct Fields {
    std::string label;
    std::string operation;
    std::string operand;
};

bool takes_delimited_string(const std::string& operation) { return operation == "FCC" || operation == "FCS"; }

Fields split_fields(std::string_view text) {
    Fields f;
    size_t i = 0, n = text.size();
    auto skip_space = [&] {
        while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    auto token = [&] {
        size_t start = i;
        while (i < n && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ';') ++i;
        return std::string(text.substr(start, i - start));
    };
    if (n == 0 || text[0] == '*' || text[0] == ';') return f;
    if (!std::isspace(static_cast<unsigned char>(text[0]))) {
        f.label = token();
        if (!f.label.empty() && f.label.back() == ':') f.label.pop_back();
    }
    skip_space();
    if (i < n && text[i] != ';') {
        std::string op = token();
        if (f.label.empty() && op.size() > 1 && op.back() == ':') {  // an indented "label:"
            op.pop_back();
            f.label = op;
            skip_space();
            op = i < n && text[i] != ';' ? token() : std::string();
        }
        f.operation = upper(op);
    }
    skip_space();
    size_t start = i;
    if (takes_delimited_string(f.operation) && i < n) {
        size_t close = text.find(text[i], i + 1);
        i = close == std::string_view::npos ? n : close + 1;
    }
    while (i < n && text[i] != ';') {
        if (text[i] == '"' || text[i] == '\'') i = skip_quoted(text, i);
        else ++i;
    }
    f.operand = std::string(trim(text.substr(start, i - start)));
    return f;
}

struct Line {
    int file;
    int number;
    std::string text;
};

struct Symbol {
    int64_t value = 0;
    bool known = true;        // false when its definition used a symbol nobody defined
    bool redefinable = false;  // made by SET
    int pass = 0;             // the pass that last defined it
    int line = -1;
};

struct Value {
    int64_t n = 0;
    bool known = true;
};

class Assembler;

// Expression reader; precedence as in C: | ^ & (<< >>) (+ -) (* / %), then unary - + ~.
class Expression {
public:
    Expression(std::string_view text, Assembler& as) : s(text), as(as) {}
    Value read();
    Value read_all() {
        Value v = read();
        skip();
        if (i < s.size()) throw LineError{"unexpected text '" + std::string(s.substr(i)) + "'"};
        return v;
    }

private:
    std::string_view s;
    size_t i = 0;
    int depth = 0;  // nesting of operands, so that no input can exhaust the stack
    Assembler& as;

    void skip() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    bool at(std::string_view t) const { return s.substr(i, t.size()) == t; }
    Value binary(int level);
    Value unary();
    Value primary();
    Value number(int base, size_t start);
};

class Assembler {
public:
    explicit Assembler(const Options& options) : options(options) {}

    void load(const std::string& text, const std::string& file_name, int depth);
    void add_load_error(const std::string& file, int line, const std::string& message) {
        load_errors.push_back({file, line, message});
    }
    Assembly run();
    Value lookup(const std::string& name);
    int64_t location() const { return line_pc; }

private:
    Options options;
    std::vector<std::string> files;
    std::vector<Line> lines;
    std::vector<uint8_t> levels;  // per line: the largest operand form needed so far
    std::vector<Error> load_errors;
    std::map<std::string, Symbol> symbols;

    // State of the pass in progress.
    int pass = 0;
    bool grew = false;
    Assembly out;
    size_t current = 0;
    int64_t pc = 0, line_pc = 0;
    int dp = 0;  // -1 while SETDP names a value not known yet: no operand grows on its account
    bool ended = false;
    std::vector<uint8_t> code;
    bool code_is_instruction = false;  // the listing gives an instruction's cycles
    int64_t reserved = 0;

    void run_pass();
    void settle_error(const std::map<std::string, std::pair<int64_t, bool>>& now,
                      const std::map<std::string, std::pair<int64_t, bool>>& previous);
    void assemble_line(const Fields& f);
    void define(const std::string& name, Value value, bool redefinable);
    void error(const std::string& message) {
        const Line& l = lines[current];
        out.errors.push_back({files[l.file], l.number, message});
    }
    Value eval(std::string_view text) { return Expression(text, *this).read_all(); }
    int64_t eval_known(std::string_view text, const char* what);
    int grow(int needed) {
        uint8_t& level = levels[current];
        if (needed > level) {
            level = uint8_t(needed);
            grew = true;
        }
        return level;
    }
    void check_range(const Value& v, int64_t lo, int64_t hi, const char* what);
    void emit8(int64_t v) { code.push_back(uint8_t(v)); }
    void emit16(int64_t v) {
        code.push_back(uint8_t(v >> 8));
        code.push_back(uint8_t(v));
    }
    void opcode(const OpcodeRow* row) {
        if (row->page) code.push_back(row->page);
        code.push_back(row->opcode);
    }
    void data(const Fields& f);
    void instruction(const Encodings& e, const std::string& name, std::string_view operand);
    void branch(const OpcodeRow* row, std::string_view operand);
    void register_list(const OpcodeRow* row, std::string_view operand);
    void register_pair(const OpcodeRow* row, std::string_view operand);
    void indexed(const Encodings& e, const std::string& name, std::string_view operand);
    void memory(const Encodings& e, const std::string& name, std::string_view operand);
    void commit_line(const Fields& f);
    void list_line(int64_t address, bool show_address, const std::string& value_column);
    std::string cycles_column(bool instruction) const;
};

// ---- expressions ----

Value Expression::read() { return binary(0); }

Value Expression::binary(int level) {
    static const std::string_view ops[6][3] = {
        {"|"}, {"^"}, {"&"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"},
    };
    if (level == 6) return unary();
    Value left = binary(level + 1);
    for (;;) {
        skip();
        std::string_view op;
        for (std::string_view candidate : ops[level])
            if (!candidate.empty() && at(candidate)) op = candidate;
        if (op.empty()) return left;
        i += op.size();
        Value right = binary(level + 1);
        Value v{0, left.known && right.known};
        int64_t a = left.n, b = right.n;
        switch (op[0]) {
        case '|': v.n = a | b; break;
        case '^': v.n = a ^ b; break;
        case '&': v.n = a & b; break;
        case '<': v.n = b < 0 || b > 62 ? 0 : int64_t(uint64_t(a) << b); break;
        case '>': v.n = b < 0 || b > 62 ? (a < 0 ? -1 : 0) : a >> b; break;
        case '+': v.n = a + b; break;
        case '-': v.n = a - b; break;
        case '*': v.n = int64_t(uint64_t(a) * uint64_t(b)); break;
        case '/':
        case '%':
            if (b == 0) {
                if (v.known) throw LineError{"division by zero"};
                break;
            }
            v.n = op[0] == '/' ? a / b : a % b;
            break;
        }
        // Keep values within reach so no chain of operations can overflow.
        if (v.n > 0xFFFFFFFFLL || v.n < -0xFFFFFFFFLL) v.n &= 0xFFFFFFFFLL;
        left = v;
    }
}

Value Expression::unary() {
    skip();
    if (++depth > 64) throw LineError{"expression nested too deeply"};
    Value v;
    if (i < s.size() && (s[i] == '-' || s[i] == '+' || s[i] == '~')) {
        char op = s[i++];
        v = unary();
        if (op == '-') v.n = -v.n;
        if (op == '~') v.n = ~v.n;
    } else {
        v = primary();
    }
    --depth;
    return v;
}

Value Expression::number(int base, size_t start) {
    int64_t v = 0;
    size_t digits = 0;
    while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) {
        int d = std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : std::toupper(s[i]) - 'A' + 10;
        if (d >= base) throw LineError{"bad number '" + std::string(s.substr(start, i + 1 - start)) + "'"};
        v = (v * base + d) & 0xFFFFFFFFLL;
        ++i;
        ++digits;
    }
    if (digits == 0) throw LineError{"bad number '" + std::string(s.substr(start, i + 1 - start)) + "'"};
    return {v, true};
}

Value Expression::primary() {
    skip();
    if (i >= s.size()) throw LineError{"missing value in expression"};
    size_t start = i;
    char c = s[i];
    if (c == '(') {
        ++i;
        Value v = read();
        skip();
        if (i >= s.size() || s[i] != ')') throw LineError{"missing ')'"};
        ++i;
        return v;
    }
    if (c == '$') return ++i, number(16, start);
    if (c == '%') return ++i, number(2, start);
    if (c == '@') return ++i, number(8, start);
    if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) return i += 2, number(16, start);
    if (std::isdigit(static_cast<unsigned char>(c))) return number(10, start);
    if (c == '\'') {
        if (i + 1 >= s.size()) throw LineError{"missing character after '"};
        Value v{static_cast<unsigned char>(s[i + 1]), true};
        i = skip_quoted(s, i);
        return v;
    }
    if (c == '*') return ++i, Value{as.location(), true};
    if (ident_start(c)) {
        while (i < s.size() && ident_char(s[i])) ++i;
        std::string name(s.substr(start, i - start));
        std::string key = upper(name);
        skip();
        if ((key == "HI" || key == "LO") && i < s.size() && s[i] == '(') {
            Value v = primary();
            v.n = key == "HI" ? (v.n >> 8) & 0xFF : v.n & 0xFF;
            return v;
        }
        return as.lookup(name);
    }
    throw LineError{"unexpected '" + std::string(s.substr(i)) + "' in expression"};
}

// ---- symbols ----

Value Assembler::lookup(const std::string& name) {
    auto it = symbols.find(name);
    // A symbol of this pass, or a forward reference to one the previous pass defined; a SET
    // symbol means its latest value above, so it has no forward references.
    if (it != symbols.end() && (it->second.pass == pass || (it->second.pass == pass - 1 && !it->second.redefinable)))
        return {it->second.value, it->second.known};
    error("undefined symbol " + name);
    return {0, false};
}

void Assembler::define(const std::string& name, Value value, bool redefinable) {
    if (!ident_start(name[0]) ||
        !std::all_of(name.begin(), name.end(), [](char c) { return ident_char(c); }))
        throw LineError{"bad label '" + name + "'"};
    Symbol& sym = symbols[name];
    if (sym.pass == pass && !(sym.redefinable && redefinable)) {
        const Line& first = lines[sym.line];
        error("duplicate label " + name + " (first defined at " + files[first.file] + ":" +
              std::to_string(first.number) + ")");
        return;
    }
    sym = {value.n, value.known, redefinable, pass, int(current)};
}

int64_t Assembler::eval_known(std::string_view text, const char* what) {
    Value v = eval(text);
    if (!v.known) throw LineError{std::string(what) + " needs a value known here"};
    return v.n;
}

void Assembler::check_range(const Value& v, int64_t lo, int64_t hi, const char* what) {
    if (v.known && (v.n < lo || v.n > hi))
        error("value out of range: " + std::to_string(v.n) + " does not fit " + what + " (" + std::to_string(lo) +
              ".." + std::to_string(hi) + ")");
}

// ---- loading ----

void Assembler::load(const std::string& text, const std::string& file_name, int depth) {
    int file = int(files.size());
    files.push_back(file_name);
    std::string dir;
    size_t slash = file_name.find_last_of('/');
    if (slash != std::string::npos) dir = file_name.substr(0, slash + 1);
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        lines.push_back({file, number, raw});
        Fields f = split_fields(raw);
        if (f.operation != "INCLUDE") continue;
        std::string name(f.operand);
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
            name = name.substr(1, name.size() - 2);
        if (name.empty()) {
            add_load_error(file_name, number, "INCLUDE needs a file name");
            continue;
        }
        if (depth >= MAX_INCLUDE_DEPTH) {
            add_load_error(file_name, number, "INCLUDE nested too deeply");
            continue;
        }
        std::vector<std::string> candidates;
        candidates.push_back(name.front() == '/' ? name : dir + name);
        for (const std::string& d : options.include_dirs) candidates.push_back(d + "/" + name);
        bool found = false;
        for (const std::string& path : candidates) {
            std::ifstream f_in(path, std::ios::binary);
            if (!f_in) continue;
            std::ostringstream content;
            content << f_in.rdbuf();
            load(content.str(), path, depth + 1);
            found = true;
            break;
        }
        if (!found) add_load_error(file_name, number, "cannot open include file \"" + name + "\"");
    }
}

// ---- passes ----

Assembly Assembler::run() {
    levels.assign(lines.size(), 0);
    std::map<std::string, std::pair<int64_t, bool>> previous;
    for (pass = 1;; ++pass) {
        run_pass();
        std::map<std::string, std::pair<int64_t, bool>> now;
        for (const auto& [name, sym] : symbols)
            if (sym.pass == pass) now[name] = {sym.value, sym.known};
        bool settled = !grew && now == previous;
        if (settled || pass == MAX_PASSES) {
            if (!settled) settle_error(now, previous);
            break;
        }
        previous = std::move(now);
    }
    for (const auto& [name, sym] : symbols)
        if (sym.pass == pass) out.symbols[name] = int(sym.value);
    out.errors.insert(out.errors.begin(), load_errors.begin(), load_errors.end());
    if (!out.symbols.empty()) {
        out.listing += "\nSymbols\n";
        char buf[96];
        for (const auto& [name, value] : out.symbols) {
            std::snprintf(buf, sizeof buf, "  %-24s %04X\n", name.c_str(), unsigned(value) & 0xFFFF);
            out.listing += buf;
        }
    }
    return std::move(out);
}

// Names a symbol that still changed in the last pass, where it is defined.
void Assembler::settle_error(const std::map<std::string, std::pair<int64_t, bool>>& now,
                             const std::map<std::string, std::pair<int64_t, bool>>& previous) {
    for (const auto& [name, value] : now) {
        auto before = previous.find(name);
        if (before != previous.end() && before->second == value) continue;
        current = size_t(symbols[name].line);
        error("value of " + name + " does not settle (a definition that depends on itself?)");
        return;
    }
    current = 0;
    error("operand sizes do not settle");
}

void Assembler::run_pass() {
    out = Assembly();
    grew = false;
    pc = 0;
    dp = 0;
    ended = false;
    for (current = 0; current < lines.size() && !ended; ++current) {
        Fields f = split_fields(lines[current].text);
        line_pc = pc;
        code.clear();
        code_is_instruction = false;
        reserved = 0;
        try {
            assemble_line(f);
        } catch (const LineError& e) {
            error(e.message);
        }
        commit_line(f);
    }
}

void Assembler::commit_line(const Fields& f) {
    bool overlap = false, beyond = false;
    for (size_t k = 0; k < code.size(); ++k) {
        int64_t a = line_pc + int64_t(k);
        if (a > 0xFFFF) {
            beyond = true;
            break;
        }
        overlap |= out.written[a];
        out.memory[a] = code[k];
        out.written[a] = true;
    }
    if (overlap) error("overwrites bytes already assembled at " + hex(line_pc, 4));
    pc = line_pc + int64_t(code.size()) + reserved;
    if (beyond || pc > 0x10000) {
        // Everything after would be out of memory too: one error, and the pass stops here.
        error("code passes the end of memory at $FFFF");
        ended = true;
    }

    std::string value_column;
    if (f.operation == "EQU" || f.operation == "SET" || f.operation == "=") {
        auto it = symbols.find(f.label);
        if (it != symbols.end()) value_column = "=" + hex(it->second.value, 4).substr(1);
    }
    bool show = !code.empty() || reserved || f.operation == "ORG" || !f.label.empty();
    list_line(f.operation == "ORG" ? pc : line_pc, show && value_column.empty(), value_column);
}

// "~N" for an instruction, "~N/M" when it may take more (a long conditional branch taken, an RTI
// that pulls the entire state); blank beside anything else.
std::string Assembler::cycles_column(bool instruction) const {
    std::string column;
    if (instruction && !code.empty()) {
        uint8_t bytes[5] = {};
        std::copy_n(code.begin(), std::min<size_t>(code.size(), 5), bytes);
        int least = instruction_cycles(bytes), most = instruction_cycles(bytes, true, true);
        column = "~" + std::to_string(least);
        if (most != least) column += "/" + std::to_string(most);
    }
    column.resize(7, ' ');
    return column;
}

void Assembler::list_line(int64_t address, bool show_address, const std::string& value_column) {
    const Line& l = lines[current];
    constexpr size_t per_row = 5;
    for (size_t k = 0; k == 0 || k < code.size(); k += per_row) {
        char buf[64];
        std::string row = k == 0 ? std::to_string(l.number) : "";
        row.insert(0, 6 - std::min<size_t>(6, row.size()), ' ');
        if (!value_column.empty() && k == 0) std::snprintf(buf, sizeof buf, "  %-5s", value_column.c_str());
        else if (show_address) std::snprintf(buf, sizeof buf, "  %04X ", unsigned(address + int64_t(k)) & 0xFFFF);
        else std::snprintf(buf, sizeof buf, "       ");
        row += buf;
        std::string bytes;
        for (size_t b = k; b < code.size() && b < k + per_row; ++b) {
            std::snprintf(buf, sizeof buf, " %02X", code[b]);
            bytes += buf;
        }
        bytes.resize(per_row * 3 + 2, ' ');
        row += bytes;
        row += cycles_column(k == 0 && code_is_instruction);
        if (k == 0) row += l.text;
        while (!row.empty() && row.back() == ' ') row.pop_back();
        out.listing += row + "\n";
    }
}

void Assembler::assemble_line(const Fields& f) {
    const std::string& op = f.operation;
    if (op == "EQU" || op == "SET" || op == "=") {
        if (f.label.empty()) throw LineError{op + " needs a label"};
        define(f.label, eval(f.operand), op == "SET");
        return;
    }
    if (op == "ORG") {
        if (f.operand.empty()) throw LineError{"ORG needs an address"};
        Value v = eval(f.operand);
        check_range(v, 0, 0xFFFF, "an address");
        pc = line_pc = v.n & 0xFFFF;
        if (!f.label.empty()) define(f.label, {pc, v.known}, false);
        return;
    }
    if (!f.label.empty()) define(f.label, {line_pc, true}, false);
    if (op.empty() || op == "INCLUDE") return;
    if (op == "END") {
        if (!f.operand.empty()) out.entry = int(eval_known(f.operand, "END") & 0xFFFF);
        ended = true;
        return;
    }
    if (op == "SETDP") {
        Value v = eval(f.operand);
        check_range(v, 0, 0xFF, "a direct page number");
        dp = v.known ? int(v.n & 0xFF) : -1;
        return;
    }
    if (op == "RMB") {
        Value v = eval(f.operand);
        check_range(v, 0, 0x10000, "a byte count");
        if (v.n > 0 && v.n <= 0x10000) reserved = v.n;
        return;
    }
    if (op == "FCB" || op == "FDB" || op == "FCC" || op == "FCS" || op == "FILL") {
        data(f);
        return;
    }
    const auto& set = instruction_set();
    auto it = set.find(op);
    if (it == set.end()) throw LineError{"unknown instruction " + op};
    instruction(it->second, op, f.operand);
}

void Assembler::data(const Fields& f) {
    const std::string& op = f.operation;
    std::string_view operand = f.operand;
    if (operand.empty()) throw LineError{op + " needs an operand"};
    if (op == "FILL") {
        auto items = split_list(operand);
        if (items.size() != 2) throw LineError{"FILL needs a value and a count"};
        Value value = eval(items[0]);
        check_range(value, -128, 255, "a byte");
        int64_t count = eval_known(items[1], "FILL count");
        if (count < 0 || count > 0x10000) throw LineError{"FILL count out of range: " + std::to_string(count)};
        code.assign(size_t(count), uint8_t(value.n));
        return;
    }
    if (takes_delimited_string(op)) {
        char delimiter = operand[0];
        size_t close = operand.find(delimiter, 1);
        if (close == std::string_view::npos) throw LineError{op + " string has no closing " + std::string(1, delimiter)};
        for (char c : operand.substr(1, close - 1)) code.push_back(uint8_t(c));
        if (op == "FCS" && close > 1) code.back() |= 0x80;  // the last character marks the end
        operand.remove_prefix(close + 1);
        operand = trim(operand);
        if (operand.empty()) return;
        if (operand[0] != ',') throw LineError{"unexpected text '" + std::string(operand) + "'"};
        operand.remove_prefix(1);
    }
    bool words = op == "FDB";
    for (std::string_view item : split_list(operand)) {
        if (item.empty()) throw LineError{"empty item in " + op};
        if (!words && item.size() >= 2 && item.front() == '"' && item.back() == '"') {
            for (char c : item.substr(1, item.size() - 2)) code.push_back(uint8_t(c));
            continue;
        }
        Value v = eval(item);
        if (words) {
            check_range(v, -32768, 0xFFFF, "a word");
            emit16(v.n);
        } else {
            check_range(v, -128, 255, "a byte");
            emit8(v.n);
        }
    }
}

// ---- instructions ----

void Assembler::instruction(const Encodings& e, const std::string& name, std::string_view operand) {
    code_is_instruction = true;
    if (const OpcodeRow* row = e[AddrMode::INH]) {
        if (!operand.empty()) throw LineError{name + " takes no operand"};
        opcode(row);
        return;
    }
    if (operand.empty()) throw LineError{"missing operand for " + name};
    if (const OpcodeRow* row = e[AddrMode::REL8] ? e[AddrMode::REL8] : e[AddrMode::REL16])
        return branch(row, operand);
    if (const OpcodeRow* row = e[AddrMode::REGLIST]) return register_list(row, operand);
    if (const OpcodeRow* row = e[AddrMode::REGPAIR]) return register_pair(row, operand);
    if (operand[0] == '#') {
        const OpcodeRow* row = e[AddrMode::IMM8] ? e[AddrMode::IMM8] : e[AddrMode::IMM16];
        if (!row) throw LineError{"immediate mode not allowed for " + name};
        std::string_view rest = trim(operand.substr(1));
        if (!rest.empty() && (rest[0] == '<' || rest[0] == '>'))
            throw LineError{"< and > do not apply to an immediate value"};
        Value v = eval(rest);
        opcode(row);
        if (row->mode == AddrMode::IMM8) {
            check_range(v, -128, 255, "8 bits");
            emit8(v.n);
        } else {
            check_range(v, -32768, 0xFFFF, "16 bits");
            emit16(v.n);
        }
        return;
    }
    if (operand[0] == '[' || top_level_comma(operand) != std::string_view::npos) return indexed(e, name, operand);
    memory(e, name, operand);
}

void Assembler::branch(const OpcodeRow* row, std::string_view operand) {
    Value target = eval(operand);
    check_range(target, -32768, 0xFFFF, "an address");
    opcode(row);
    bool is_short = row->mode == AddrMode::REL8;
    int64_t next = line_pc + int64_t(code.size()) + (is_short ? 1 : 2);
    int64_t distance = int16_t(uint16_t(target.n - next));  // addresses wrap at 64 KiB
    if (is_short) {
        if (target.known && (distance < -128 || distance > 127))
            error("branch out of range: distance " + std::to_string(distance) + " (a short branch reaches -128..127)");
        emit8(distance);
    } else {
        emit16(distance);
    }
}

// A register operand by name; CCR is another name for CC.
const RegisterRow* find_register(std::string_view text) {
    std::string key = upper(trim(text));
    return find_register_row(key == "CCR" ? "CC" : key);
}

void Assembler::register_list(const OpcodeRow* row, std::string_view operand) {
    opcode(row);
    if (operand[0] == '#') {
        Value v = eval(operand.substr(1));
        check_range(v, 0, 255, "a register list");
        emit8(v.n);
        return;
    }
    // PSHS/PULS stack on S, so U takes bit 6; PSHU/PULU the other way round.
    const char* own_stack = (row->opcode & 0x02) ? "U" : "S";
    uint8_t bits = 0;
    for (std::string_view item : split_list(operand)) {
        const RegisterRow* r = find_register(item);
        if (!r) throw LineError{"bad register list: unknown register '" + std::string(item) + "'"};
        if (std::string_view(r->name) == own_stack)
            throw LineError{"bad register list: " + std::string(row->mnemonic) + " cannot stack " + own_stack};
        if (bits & r->list_bits) throw LineError{"bad register list: " + upper(item) + " given twice"};
        bits |= r->list_bits;
    }
    emit8(bits);
}

void Assembler::register_pair(const OpcodeRow* row, std::string_view operand) {
    auto items = split_list(operand);
    if (items.size() != 2) throw LineError{"bad register pair: " + std::string(row->mnemonic) + " needs two registers"};
    const RegisterRow* first = find_register(items[0]);
    const RegisterRow* second = find_register(items[1]);
    if (!first || !second) throw LineError{"bad register pair: unknown register in '" + std::string(operand) + "'"};
    if ((first->pair_code & 0x8) != (second->pair_code & 0x8))
        throw LineError{"bad register pair: " + upper(items[0]) + " and " + upper(items[1]) + " differ in size"};
    opcode(row);
    emit8(first->pair_code << 4 | second->pair_code);
}

// Forced sizes written before an operand: "<<" 5-bit offset, "<" direct / 8-bit, ">" extended / 16-bit.
enum class Force { NONE, FIVE, SHORT, LONG };

Force take_force(std::string_view& s) {
    s = trim(s);
    if (s.substr(0, 2) == "<<") return s.remove_prefix(2), Force::FIVE;
    if (s.substr(0, 1) == "<") return s.remove_prefix(1), Force::SHORT;
    if (s.substr(0, 1) == ">") return s.remove_prefix(1), Force::LONG;
    return Force::NONE;
}

void Assembler::indexed(const Encodings& e, const std::string& name, std::string_view operand) {
    const OpcodeRow* row = e[AddrMode::IDX];
    if (!row) throw LineError{"indexed mode not allowed for " + name};
    bool indirect = operand[0] == '[';
    std::string_view inner = operand;
    if (indirect) {
        if (operand.back() != ']') throw LineError{"missing ']'"};
        inner = trim(operand.substr(1, operand.size() - 2));
    }
    opcode(row);
    uint8_t ind = indirect ? 0x10 : 0x00;
    size_t comma = top_level_comma(inner);
    if (comma == std::string_view::npos) {  // [address]
        std::string_view rest = inner;
        if (take_force(rest) == Force::FIVE) throw LineError{"<< does not apply to an extended indirect address"};
        Value v = eval(rest);
        check_range(v, -32768, 0xFFFF, "an address");
        emit8(0x9F);
        emit16(v.n);
        return;
    }
    std::string_view left = trim(inner.substr(0, comma));
    std::string reg = upper(trim(inner.substr(comma + 1)));
    int step = 0;  // +1 ,R+  +2 ,R++  -1 ,-R  -2 ,--R
    while (!reg.empty() && reg.back() == '+') reg.pop_back(), ++step;
    while (!reg.empty() && reg.front() == '-') reg.erase(0, 1), --step;
    static const char* const index_registers[] = {"X", "Y", "U", "S"};
    int select = -1;
    for (int r = 0; r < 4; ++r)
        if (reg == index_registers[r]) select = r << 5;
    bool pcr = reg == "PCR" || reg == "PC";
    if (select < 0 && !pcr) throw LineError{"bad index register '" + std::string(trim(inner.substr(comma + 1))) + "'"};
    if (step < -2 || step > 2 || (step && pcr)) throw LineError{"bad auto increment or decrement"};
    if (step) {
        if (!left.empty()) throw LineError{"auto increment or decrement takes no offset"};
        if (indirect && (step == 1 || step == -1))
            throw LineError{"[,R+] and [,-R] are not 6809 forms; use [,R++] or [,--R]"};
        static const uint8_t forms[] = {0x83, 0x82, 0, 0x80, 0x81};
        emit8(forms[step + 2] | select | ind);
        return;
    }
    std::string acc = upper(left);
    if (!pcr && (acc.empty() || acc == "A" || acc == "B" || acc == "D")) {
        uint8_t form = acc.empty() ? 0x84 : acc == "A" ? 0x86 : acc == "B" ? 0x85 : 0x8B;
        emit8(form | select | ind);
        return;
    }
    if (pcr && acc.empty()) throw LineError{"PC-relative form needs an offset"};
    Force force = take_force(left);
    Value v = eval(left);
    check_range(v, -32768, 0xFFFF, "a 16-bit offset");
    if (pcr) {
        if (force == Force::FIVE) throw LineError{"<< does not apply to a PC-relative offset"};
        int64_t after = line_pc + int64_t(code.size()) + 1;  // past the postbyte
        int64_t near = int16_t(uint16_t(v.n - (after + 1)));
        int level = force == Force::SHORT ? 0 : force == Force::LONG ? 1
                                                                     : grow(v.known && (near < -128 || near > 127));
        if (level == 0) {
            if (v.known && (near < -128 || near > 127))
                error("value out of range: PC-relative distance " + std::to_string(near) + " does not fit 8 bits");
            emit8(0x8C | ind);
            emit8(near);
        } else {
            emit8(0x8D | ind);
            emit16(v.n - (after + 2));
        }
        return;
    }
    int64_t off = int16_t(uint16_t(v.n));
    int level;  // 0 none, 1 five bits, 2 eight bits, 3 sixteen bits
    if (force == Force::FIVE) {
        if (indirect) throw LineError{"<< does not apply to an indirect offset"};
        if (v.known && (off < -16 || off > 15))
            error("value out of range: " + std::to_string(off) + " does not fit a 5-bit offset (-16..15)");
        level = 1;
    } else if (force == Force::SHORT) {
        if (v.known && (off < -128 || off > 127))
            error("value out of range: " + std::to_string(off) + " does not fit an 8-bit offset (-128..127)");
        level = 2;
    } else if (force == Force::LONG) {
        level = 3;
    } else {
        int needed = !v.known || off == 0 ? 0 : (off >= -16 && off <= 15 && !indirect) ? 1 : off >= -128 && off <= 127 ? 2 : 3;
        level = grow(needed);
        if (level == 1 && indirect) level = 2;
    }
    switch (level) {
    case 0: emit8(0x84 | select | ind); break;
    case 1: emit8(select | (off & 0x1F)); break;
    case 2: emit8(0x88 | select | ind), emit8(off); break;
    default: emit8(0x89 | select | ind), emit16(off); break;
    }
}

void Assembler::memory(const Encodings& e, const std::string& name, std::string_view operand) {
    const OpcodeRow* dir = e[AddrMode::DIR];
    const OpcodeRow* ext = e[AddrMode::EXT];
    Force force = take_force(operand);
    if (force == Force::FIVE) throw LineError{"<< applies only to an indexed offset"};
    Value v = eval(operand);
    check_range(v, -32768, 0xFFFF, "an address");
    int64_t address = v.n & 0xFFFF;
    bool in_page = (address >> 8) == dp;
    bool use_direct;
    if (force == Force::SHORT) {
        if (!dir) throw LineError{"direct mode not allowed for " + name};
        // "<$10" names the offset in the page; a full address must lie in the page SETDP named.
        if (v.known && dp >= 0 && !in_page && !(v.n >= 0 && v.n <= 0xFF))
            error("address " + hex(address, 4) + " is not in the direct page " + hex(dp, 2));
        use_direct = true;
    } else if (force == Force::LONG || !dir) {
        if (!ext) throw LineError{"extended mode not allowed for " + name};
        use_direct = false;
    } else {
        use_direct = !ext || grow(v.known && dp >= 0 && !in_page) == 0;
    }
    if (use_direct) {
        opcode(dir);
        emit8(address);
    } else {
        opcode(ext);
        emit16(address);
    }
}

std::string read_file(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    std::ostringstream content;
    if (ok) content << in.rdbuf();
    return content.str();
}

}  // namespace

Assembly assemble_text(const std::string& source, const std::string& file_name, const Options& options) {
    Assembler as(options);
    as.load(source, file_name, 0);
    return as.run();
}

Assembly assemble_text(const std::string& source, const std::string& file_name) {
    return assemble_text(source, file_name, Options{});
}

Assembly assemble_file(const std::string& path, const Options& options) {
    bool ok = false;
    std::string text = read_file(path, ok);
    if (!ok) {
        Assembly failed;
        failed.errors.push_back({path, 0, "cannot open source file"});
        return failed;
    }
    return assemble_text(text, path, options);
}

Assembly assemble_file(const std::string& path) { return assemble_file(path, Options{}); }

}  // namespace vasm

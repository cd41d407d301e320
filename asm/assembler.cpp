// The assembler proper: source lines, expressions, operand encoding and the passes.
//
// Passes repeat until nothing moves: no operand changed size and every symbol kept its value. In
// the first passes each operand takes the form its value needs now, so one that looked far while
// earlier lines were still growing (a forward n,PCR measured against an old label) shrinks back;
// after that sizes only ever grow (a line remembers the largest form it has needed), so passes
// that keep swapping forms still come to rest. An unknown forward reference starts at the
// smallest form. Only the errors of the
// last pass are kept, so a forward reference is an error only if it is still unknown at the end.
//
// Every pass reads the lines afresh, deciding IFxx blocks and defining and expanding macros as
// it goes, so each pass sees the lines a reader of the source would. A source line keeps its
// operand size by its place in the file, a line of an expansion by its place in the pass.
#include "asm/assembler.h"

#include "cpu/opcodes.h"
#include "services/disk_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace vasm {
namespace {

constexpr int MODE_COUNT = int(AddrMode::PREFIX) + 1;
constexpr int MAX_PASSES = 40;
constexpr int FREE_SIZE_PASSES = 12;  // passes in which an operand may shrink again
constexpr int MAX_INCLUDE_DEPTH = 16;
// Far more source than 64 KiB of code needs, and a bound on what a device or a runaway file
// can make us read.
constexpr size_t MAX_SOURCE_BYTES = 16u << 20;
constexpr size_t MAX_EXPANDED_LINES = 100000;  // per pass, beyond any 64 KiB of code: a runaway stops

// The encodings one mnemonic has, by mode, straight from the opcode rows.
struct Encodings {
    const OpcodeRow* rows[MODE_COUNT] = {};
    bool runs_as_swi = false;  // SYNC, CWAI: assembled, with a warning
    const OpcodeRow* operator[](AddrMode mode) const { return rows[int(mode)]; }
};

const std::unordered_map<std::string, Encodings>& instruction_set() {
    static const std::unordered_map<std::string, Encodings> table = [] {
        std::unordered_map<std::string, Encodings> t;
        for (const OpcodeRow& row : opcode_rows)
            if (row.mode != AddrMode::PREFIX) t[row.mnemonic].rows[int(row.mode)] = &row;
        for (const OpcodeRow& row : swi_only_rows) {
            t[row.mnemonic].rows[int(row.mode)] = &row;
            t[row.mnemonic].runs_as_swi = true;
        }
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

// Thrown to give up on the line in hand; statement() and expand() catch it and record it as an
// error. A fault that should leave the line's bytes and size in place goes through error()
// instead, which returns.
struct LineError {
    std::string message;
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Local labels live between two ordinary labels: "@loop", "WAIT@" or "more?".
bool is_local(std::string_view name) {
    return !name.empty() && (name.front() == '@' || name.back() == '@' || name.back() == '?');
}

// Index just past the symbol that starts at i (an identifier, or a local label's form of one).
size_t symbol_end(std::string_view s, size_t i) {
    // s[i] must be an identifier start or '@'; the callers check this first, and s[i - 1] below
    // depends on something having been consumed. In "WAIT@+1" the scan stops after T, then takes
    // the '@' and returns 5.
    if (s[i] == '@') ++i;
    while (i < s.size() && ident_char(s[i])) ++i;
    // The first test keeps a bare '@' from swallowing a second '@' or '?' as its suffix.
    if (s[i - 1] != '@' && i < s.size() && (s[i] == '@' || s[i] == '?')) ++i;
    return i;
}

// The symbol must fill the whole name, so "A-B" fails. "@1" fails too: in an expression, '@'
// before a digit begins an octal number.
bool is_symbol(std::string_view name) {
    return !name.empty() && (ident_start(name[0]) || (name[0] == '@' && name.size() > 1 && ident_start(name[1]))) &&
           symbol_end(name, 0) == name.size();
}

// Negative values show as their low bits: -1 with four digits gives $FFFF, with two digits $FF.
std::string hex(int64_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%0*X", digits, unsigned(value) & (digits == 2 ? 0xFFu : 0xFFFFu));
    return buf;
}

// 'AB': a word constant, the first character in the high byte. It needs its closing quote and
// must not run on into another constant ('A,'B' is two).
bool two_characters(std::string_view s, size_t i) {
    return i + 3 < s.size() && s[i + 3] == '\'' && s[i + 2] != '\'' &&
           (i + 4 == s.size() || !(ident_char(s[i + 4]) || s[i + 4] == '\''));
}

// Index just past a character constant or string that starts at i, so that a ';' or ',' inside
// one is not taken for punctuation.
size_t skip_quoted(std::string_view s, size_t i) {
    if (s[i] == '"') {
        size_t end = s.find('"', i + 1);
        return end == std::string_view::npos ? s.size() : end + 1;
    }
    if (two_characters(s, i)) return i + 4;
    // 'c or 'c'
    size_t j = std::min(s.size(), i + 2);
    if (j < s.size() && s[j] == '\'') ++j;
    return j;
}

// Position of the first ',' outside parentheses and quotes, or npos.
size_t top_level_comma(std::string_view s, size_t from = 0) {
    // Square brackets do not count, so the comma in "[5,X]" is found; instruction() relies on the
    // '[' itself and indexed() strips the brackets before splitting. `from` must lie outside
    // parentheses, as the depth starts at 0 there.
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

// Empty text yields one empty item and "A,,B" yields three, so callers must handle empty items
// themselves. The items are views into s.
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
    std::string dropped;  // a comment that looks like more of the operand ("+2" in "intbuf +2")
};

bool is_conditional_test(const std::string& operation) {
    static const char* const tests[] = {"IF", "IFEQ", "IFNE", "IFGT", "IFGE", "IFLT", "IFLE"};
    for (const char* t : tests)
        if (operation == t) return true;
    return false;
}

bool is_operator(char c) { return std::string_view("+-*/%&|^<>=!").find(c) != std::string_view::npos; }

// split_fields() uses this to find where the operand ends and data() to read it. Both must agree
// on the list, or a string with blanks would be cut at the first one.
bool takes_delimited_string(const std::string& operation) {
    return operation == "FCC" || operation == "FCS" || operation == "FCN" || operation == "FCZ";
}

// Directives whose operand field is the rest of the line, blanks and all.
bool takes_rest_of_line(const std::string& operation) { return operation == "NAM" || operation == "TTL"; }

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// Operations without an operand: whatever follows them on the line is a comment.
bool takes_no_operand(const std::string& operation) {
    static const char* const directives[] = {"ELSE", "ENDC", "ENDIF", "ENDM", "MACRO", "PAGE", "PAG"};
    for (const char* d : directives)
        if (operation == d) return true;
    // An aliased name such as LSLA is found here as well. instruction() also tries INH first, so
    // the two agree that such a mnemonic has no operand.
    const auto& set = instruction_set();
    auto it = set.find(operation);
    return it != set.end() && it->second[AddrMode::INH];
}

// The operand is one field: it ends at the first blank (or ';') outside a string or character
// constant, and what follows is the comment, as in the Motorola format.
Fields split_fields(std::string_view text) {
    Fields f;
    size_t i = 0, n = text.size();
    auto skip_space = [&] {
        while (i < n && is_space(text[i])) ++i;
    };
    auto token = [&] {
        size_t start = i;
        while (i < n && !is_space(text[i]) && text[i] != ';') ++i;
        return std::string(text.substr(start, i - start));
    };
    if (n == 0 || text[0] == '*' || text[0] == ';') return f;
    if (!is_space(text[0])) {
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
    if (f.operation.empty() || takes_no_operand(f.operation)) return f;
    skip_space();
    size_t start = i;
    if (takes_rest_of_line(f.operation)) {
        f.operand = std::string(trim(text.substr(start)));
        return f;
    }
    if (takes_delimited_string(f.operation) && i < n) {
        size_t close = text.find(text[i], i + 1);
        i = close == std::string_view::npos ? n : close + 1;
    }
    // "# 48": the blank after the immediate sign is not the end of the operand.
    if (i < n && text[i] == '#') {
        f.operand = "#";
        ++i;
        skip_space();
        start = i;
    }
    // A condition reads through blanks beside its operators: "IF SIZE = 2".
    bool joins = is_conditional_test(f.operation);
    for (;;) {
        while (i < n && text[i] != ';' && !is_space(text[i])) {
            if (text[i] == '"' || text[i] == '\'') i = skip_quoted(text, i);
            else ++i;
        }
        size_t after = i;
        while (after < n && is_space(text[after])) ++after;
        if (!joins || after >= n || after == i) break;
        if (!is_operator(text[after]) && !is_operator(text[i - 1])) break;
        i = after;
    }
    f.operand += std::string(text.substr(start, i - start));
    // "intbuf +2" or "1, 2": the comment reads as the rest of the operand. A comment that merely
    // starts with a digit ("32-bit sum") is common and fine.
    skip_space();
    bool open_end = !f.operand.empty() && (is_operator(f.operand.back()) || f.operand.back() == ',');
    if (i < n && !f.operand.empty() && text[i] != ';' &&
        (is_operator(text[i]) || text[i] == ',' || (open_end && std::isdigit(static_cast<unsigned char>(text[i]))))) {
        size_t end = i;
        while (end < n && !is_space(text[end]) && text[end] != ';') ++end;
        f.dropped = std::string(text.substr(i, end - i));
    }
    return f;
}

// `file` indexes Assembler::files and `number` counts from 1 within that file, so messages stay
// right after included files are merged into one list.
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
    int site = -1;            // the source line that defined it: a macro's call, not its body
    bool label = true;        // an address (a label, ORG) rather than an EQU or SET value
};

struct Value {
    int64_t n = 0;
    bool known = true;
};

class Assembler;

// Expression reader; precedence as in C: relations (= == != <> < <= > >=, 1 when true, else 0),
// | ^ & (<< >>) (+ -) (* / %), then unary - + ~.
class Expression {
public:
    // The text is held as a view, so it must outlive the expression. The Assembler supplies symbol
    // values and the address for '*'.
    Expression(std::string_view text, Assembler& as) : s(text), as(as) {}
    Value read();
    // read() stops at the first thing it cannot continue with, which suits a parenthesised part. A
    // whole operand must be used up, so leftovers such as the second number in "1 2" are an error.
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
    // i may equal s.size(): substr() then gives an empty view, which matches no operator.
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
    // An INCLUDE that failed; it counts only if its line is assembled (not skipped by IFxx).
    void add_load_error(const std::string& file, int line, const std::string& message) {
        // The INCLUDE line must be the last one stored when this is called, as its index is taken
        // from the size of `lines`. run() later looks that index up in `included`.
        load_errors.push_back({lines.size() - 1, {file, line, message}});
    }
    Assembly run();
    Value lookup(const std::string& name);
    // The address where the line starts, not the next byte to emit: at $1000, FDB *,* stores $1000
    // twice.
    int64_t location() const { return line_pc; }

private:
    // The body holds indexes into `lines`, so the text is read and its arguments filled in anew at
    // each expansion, and an error can name the body's own line.
    struct Macro {
        int line;               // the MACRO line
        std::vector<int> body;  // the lines up to ENDM
    };
    // One IF.. ENDC in force. Lines are assembled while every level is taking them.
    struct Condition {
        std::string operation;
        size_t line;
        // Whether the lines around the IF were being assembled when it was met. An IF inside a
        // skipped block therefore stays off whatever its own test or ELSE says.
        bool enclosing_active;
        bool taking;
        bool had_else = false;
    };
    struct Expansion {
        std::string name;
        size_t call;  // the line that called the macro
        std::vector<std::string> arguments;
        std::string unique;  // what \@ stands for in this expansion
    };

    Options options;
    std::vector<std::string> files;
    std::vector<Line> lines;
    // Per source line, then per expanded line in the order of the pass: the largest operand form
    // needed so far.
    std::vector<uint8_t> levels;
    std::vector<std::pair<size_t, Error>> load_errors;  // by the line of the INCLUDE
    std::vector<bool> included;                        // per line: an INCLUDE assembled this pass
    // The keys come from symbol_key(), so a local label is stored together with its scope.
    std::map<std::string, Symbol> symbols;

    // State of the pass in progress.
    int pass = 0;
    bool grew = false;  // an operand changed its size this pass
    Assembly out;
    size_t current = 0;  // the source line in hand (in a macro's body while expanding)
    size_t slot = 0;     // its entry in `levels`
    size_t expanded_lines = 0;
    int64_t pc = 0, line_pc = 0;
    int dp = 0;  // -1 while SETDP names a value not known yet: no operand grows on its account
    bool ended = false;
    std::vector<uint8_t> code;
    bool code_is_instruction = false;  // the listing gives an instruction's cycles
    int64_t reserved = 0;
    std::string scope;  // the ordinary label that local labels belong to
    std::map<std::string, Macro> macros;
    Macro* defining = nullptr;
    Macro discarded;  // what a faulty MACRO line defines
    std::vector<Condition> conditions;
    size_t condition_floor = 0;  // conditions opened outside the macro being expanded
    std::vector<Expansion> expansions;
    int expansion_count = 0;
    // The listing: on or off (OPT), the program's name (NAM), its first and current title (TTL)
    // and the file it last showed a line of.
    bool listing_on = true;
    std::string program_name, first_title, title;
    int listed_file = -1;
    std::vector<bool> swi_warned;  // per file: the SYNC/CWAI warning was given this pass

    void run_pass();
    void settle_error(const std::map<std::string, std::pair<int64_t, bool>>& now,
                      const std::map<std::string, std::pair<int64_t, bool>>& previous);
    void statement(const std::string& text);
    bool conditional(const Fields& f);
    bool active() const {
        return conditions.empty() || (conditions.back().enclosing_active && conditions.back().taking);
    }
    void expand(const Macro& macro, const Fields& f);
    std::string substitute(const std::string& text, const Expansion& e);
    void assemble_line(const Fields& f);
    void header(const Fields& f);
    std::string heading(const std::string& t) const {
        return program_name + (program_name.empty() || t.empty() ? "" : "  ") + t;
    }
    std::string symbol_key(const std::string& name) const { return is_local(name) ? scope + ":" + name : name; }
    void define(const std::string& name, Value value, bool redefinable, bool label = true);
    Error located(const std::string& message) const;
    // The line of the source in hand: the outermost macro call while expanding.
    size_t source_line() const { return expansions.empty() ? current : expansions.front().call; }
    void error(const std::string& message) { out.errors.push_back(located(message)); }
    void warning(const std::string& message) { out.warnings.push_back(located(message)); }
    Value eval(std::string_view text) { return Expression(text, *this).read_all(); }
    int64_t eval_known(std::string_view text, const char* what);
    int64_t count(std::string_view text, const std::string& what, int64_t most);
    int grow(int needed) {
        uint8_t& level = levels[slot];
        if (needed > level || (needed < level && pass <= FREE_SIZE_PASSES)) {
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
    void commit_line(const Fields& f, const std::string& text);
    void list_line(int64_t address, bool show_address, const std::string& value_column, const std::string& text);
    std::string cycles_column(bool instruction) const;
};

// ---- expressions ----

Value Expression::read() { return binary(0); }

Value Expression::binary(int level) {
    // Within a level the last candidate that matches is taken, so the longer ones come later.
    static const std::string_view ops[7][8] = {
        {"=", "<", ">", "==", "!=", "<>", "<=", ">="},
        {"|"}, {"^"}, {"&"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"},
    };
    if (level == 7) return unary();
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
        if (level == 0) {
            bool less = a < b, equal = a == b;
            v.n = op == "=" || op == "==" ? equal
                  : op == "!=" || op == "<>" ? !equal
                  : op == "<" ? less
                  : op == "<=" ? less || equal
                  : op == ">" ? !less && !equal
                              : !less;
            left = v;
            continue;
        }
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
    // Signs and parentheses both come back through here, so "----1" and "((1))" add depth. A long
    // chain such as 1+1+1 does not, as the count drops again after each operand. A throw leaves it
    // raised, but the Expression is then abandoned.
    if (++depth > 64) throw LineError{"expression nested too deeply"};
    Value v;
    if (i < s.size() && (s[i] == '-' || s[i] == '+' || s[i] == '~')) {
        char op = s[i++];
        v = unary();
        if (op == '-') v.n = -v.n;
        // ~ works on the full 64-bit value, so ~$0F is -16. That passes the byte check and is
        // stored as F0.
        if (op == '~') v.n = ~v.n;
    } else {
        v = primary();
    }
    --depth;
    return v;
}

// The digits of s[from, to) in `base`; `whole` is the number as written, for the message.
int64_t digits_value(std::string_view s, size_t from, size_t to, int base, std::string_view whole) {
    // Catches a prefix with nothing after it, such as a lone '$'.
    if (from >= to) throw LineError{"bad number '" + std::string(whole) + "'"};
    int64_t v = 0;
    for (size_t k = from; k < to; ++k) {
        char c = s[k];
        // Letters count from 10 in any base and other characters become 99, so the one test below
        // refuses whatever does not fit: 'G' is 16 and fails even in hexadecimal.
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : std::isalpha(static_cast<unsigned char>(c)) ? std::toupper(static_cast<unsigned char>(c)) - 'A' + 10
                                                               : 99;
        if (d >= base) throw LineError{"bad number '" + std::string(whole) + "'"};
        // Keeps the low 32 bits at each step, so a very long number cannot overflow: $123456789
        // reads as $23456789.
        v = (v * base + d) & 0xFFFFFFFFLL;
    }
    return v;
}

// A number after its prefix ($ % @ 0x), or, when `base` is 0, one that starts with a digit and
// may end in a base letter: 0FFH, 101B, 17Q or 17O.
Value Expression::number(int base, size_t start) {
    size_t end = i;
    while (end < s.size() && std::isalnum(static_cast<unsigned char>(s[end]))) ++end;
    std::string_view whole = s.substr(start, std::max(end, i + 1) - start);
    size_t from = i, to = end;
    if (base == 16 && s[start] == '$' && to > from + 1 && (s[to - 1] == 'h' || s[to - 1] == 'H')) --to;
    if (base == 0) {
        char last = char(std::toupper(static_cast<unsigned char>(s[end - 1])));
        base = last == 'H' ? 16 : last == 'B' ? 2 : last == 'Q' || last == 'O' ? 8 : 10;
        if (base != 10) --to;
    }
    int64_t v = digits_value(s, from, to, base, whole);
    i = end;
    return {v, true};
}

// Tells the local label "@loop" from the octal number "@17" by the character after the '@'.
bool local_start(std::string_view s, size_t i) { return s[i] == '@' && i + 1 < s.size() && ident_start(s[i + 1]); }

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
    if (c == '$') return ++i, number(16, start);  // also "$80h", the suffix said twice
    if (c == '%') return ++i, number(2, start);
    if (c == '@' && !local_start(s, i)) return ++i, number(8, start);
    if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) return i += 2, number(16, start);
    if (std::isdigit(static_cast<unsigned char>(c))) return number(0, start);
    if (c == '\'') {
        if (i + 1 >= s.size()) throw LineError{"missing character after '"};
        Value v{static_cast<unsigned char>(s[i + 1]), true};
        if (two_characters(s, i)) v.n = v.n << 8 | static_cast<unsigned char>(s[i + 2]);
        i = skip_quoted(s, i);
        return v;
    }
    if (c == '*') return ++i, Value{as.location(), true};
    if (ident_start(c) || c == '@') {
        i = symbol_end(s, i);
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
    // A local label is sought in the scope in force at this line, so the same "@loop" can mean
    // different addresses under different ordinary labels.
    auto it = symbols.find(symbol_key(name));
    // A symbol of this pass, or a forward reference to one the previous pass defined; a SET
    // symbol means its latest value above, so it has no forward references.
    if (it != symbols.end() && (it->second.pass == pass || (it->second.pass == pass - 1 && !it->second.redefinable)))
        return {it->second.value, it->second.known};
    // Recorded rather than thrown, so the line still gets a length and later labels get usable
    // addresses. The next pass finds a name defined further down and starts with an empty error
    // list.
    error("undefined symbol " + name);
    return {0, false};
}

void Assembler::define(const std::string& name, Value value, bool redefinable, bool label) {
    if (!is_symbol(name)) throw LineError{"bad label '" + name + "'"};
    Symbol& sym = symbols[symbol_key(name)];
    if (sym.pass == pass && !(sym.redefinable && redefinable)) {
        const Line& first = lines[sym.line];
        error("duplicate label " + name + " (first defined at " + files[first.file] + ":" +
              std::to_string(first.number) + ")");
        return;
    }
    sym = {value.n, value.known, redefinable, pass, int(current), int(source_line()), label};
}

// An error on the line in hand. Inside a macro it is placed at the call in the source and names
// the macro's line, and each enclosing macro's call.
Error Assembler::located(const std::string& message) const {
    auto where = [this](size_t line) { return files[lines[line].file] + ":" + std::to_string(lines[line].number); };
    if (expansions.empty()) return {files[lines[current].file], lines[current].number, message};
    std::string context;
    for (size_t k = expansions.size(); k-- > 0;) {
        size_t line = k + 1 < expansions.size() ? expansions[k + 1].call : current;
        context += std::string(context.empty() ? " (" : ", ") + "in macro " + expansions[k].name + " at " + where(line);
    }
    const Line& call = lines[expansions.front().call];
    return {files[call.file], call.number, message + context + ")"};
}

int64_t Assembler::eval_known(std::string_view text, const char* what) {
    Value v = eval(text);
    // For values that decide how many bytes a line has or where the program starts. A forward name
    // throws in pass 1, so the line adds nothing; pass 2 uses the value pass 1 found.
    if (!v.known) throw LineError{std::string(what) + " needs a value known here"};
    return v.n;
}

// A count for ZMB, SPC, ALIGN and the like: known here and within 0..most.
int64_t Assembler::count(std::string_view text, const std::string& what, int64_t most) {
    if (text.empty()) throw LineError{what + " needs a count"};
    int64_t n = eval_known(text, what.c_str());
    if (n < 0 || n > most) throw LineError{what + " count out of range: " + std::to_string(n)};
    return n;
}

void Assembler::check_range(const Value& v, int64_t lo, int64_t hi, const char* what) {
    if (v.known && (v.n < lo || v.n > hi) && !options.truncate)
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
            std::string content;
            std::error_code missing;
            if (!std::filesystem::exists(path, missing)) continue;
            std::string why = read_small_file(path.c_str(), MAX_SOURCE_BYTES, content);
            // Found but unusable (a directory, a device, a huge file): said, not searched on.
            if (!why.empty()) {
                add_load_error(file_name, number, "cannot include \"" + name + "\": " + why);
            } else {
                load(content, path, depth + 1);
            }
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
    for (const auto& [name, sym] : symbols) {
        if (sym.pass != pass) continue;
        out.symbols[name] = int(sym.value);
        const Line& site = lines[size_t(sym.site)];
        out.debug.symbols.push_back({name, uint16_t(sym.value), site.file, site.number, sym.label});
    }
    out.debug.files = files;
    std::error_code cwd_error;
    out.debug.directory = std::filesystem::current_path(cwd_error).string();
    out.debug.entry = out.entry;
    out.debug.build_index();
    std::vector<Error> failed_includes;
    for (const auto& [line, e] : load_errors)
        if (included[line]) failed_includes.push_back(e);
    out.errors.insert(out.errors.begin(), failed_includes.begin(), failed_includes.end());
    if (std::string head = heading(first_title); !head.empty()) out.listing.insert(0, head + "\n\n");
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
    // Reports the first such symbol in name order and stops, since one value that moves usually
    // drags others along.
    for (const auto& [name, value] : now) {
        auto before = previous.find(name);
        if (before != previous.end() && before->second == value) continue;
        // located() reads `current`, so pointing it at the definition puts the error there. No
        // expansion is open once a pass has ended.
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
    scope.clear();
    macros.clear();
    defining = nullptr;
    discarded = Macro();
    conditions.clear();
    condition_floor = 0;
    expansions.clear();
    expansion_count = 0;
    expanded_lines = 0;
    included.assign(lines.size(), false);
    listing_on = true;
    program_name.clear();
    first_title.clear();
    title.clear();
    listed_file = -1;
    swi_warned.assign(files.size(), false);
    for (current = 0; current < lines.size() && !ended; ++current) statement(lines[current].text);
    if (ended) return;
    if (defining) {
        current = size_t(defining->line);
        error("MACRO has no ENDM");
    }
    for (const Condition& c : conditions) {
        current = c.line;
        error(c.operation + " has no ENDC");
    }
}

// One line of source, or of a macro's expansion: macro definitions and conditionals first, as
// they decide whether the line is assembled at all.
void Assembler::statement(const std::string& text) {
    Fields f = split_fields(text);
    line_pc = pc;
    code.clear();
    code_is_instruction = false;
    reserved = 0;
    if (defining) {
        if (f.operation == "ENDM") defining = nullptr;
        else if (f.operation == "MACRO") error("a macro definition inside a macro is not supported");
        else defining->body.push_back(int(current));
        list_line(0, false, "", text);
        return;
    }
    bool was_active = active();
    try {
        if (conditional(f)) {
            list_line(0, false, "", text);
            return;
        }
    } catch (const LineError& e) {
        error(e.message);
        list_line(0, false, "", text);
        return;
    }
    if (!was_active) {
        list_line(0, false, "", text);
        return;
    }
    auto macro = macros.find(f.operation);
    if (f.operation == "MACRO" || macro != macros.end()) {
        try {
            if (f.operation == "MACRO") {
                // A faulty definition still runs to its ENDM, so that its body is not assembled.
                std::string name = upper(f.label);
                defining = &discarded;
                discarded = {int(current), {}};
                if (f.label.empty()) throw LineError{"MACRO needs a name in the label field"};
                if (macros.count(name)) throw LineError{"duplicate macro " + name};
                defining = &macros[name];
                defining->line = int(current);
            } else if (!f.label.empty()) {
                define(f.label, {line_pc, true}, false);
                if (!is_local(f.label)) scope = f.label;
            }
        } catch (const LineError& e) {
            error(e.message);
        }
        list_line(line_pc, !f.label.empty() && f.operation != "MACRO", "", text);
        if (macro != macros.end()) expand(macro->second, f);
        return;
    }
    slot = expansions.empty() ? current : lines.size() + expanded_lines;
    if (slot >= levels.size()) levels.resize(slot + 1, 0);
    if (!f.dropped.empty())
        warning("'" + f.dropped + "' after a blank is taken as a comment, not as part of the operand " + f.operand);
    try {
        assemble_line(f);
    } catch (const LineError& e) {
        error(e.message);
    }
    commit_line(f, text);
}

// IFxx, ELSE and ENDC (or ENDIF); false when the line is none of them. They nest, and are
// followed inside lines that are skipped so that the right ENDC ends the skipping.
bool Assembler::conditional(const Fields& f) {
    const std::string& op = f.operation;
    static const char* const tests[] = {"IFEQ", "IFNE", "IFGT", "IFGE", "IFLT", "IFLE", "IFDEF", "IFNDEF", "IF"};
    int test = -1;
    for (int k = 0; k < 9; ++k)
        if (op == tests[k]) test = k;
    if (test >= 0) {
        Condition c{op, current, active(), false};
        conditions.push_back(c);
        if (!c.enclosing_active) return true;
        if (!f.label.empty()) throw LineError{op + " takes no label"};
        if (f.operand.empty()) throw LineError{op + (test == 6 || test == 7 ? " needs a symbol" : " needs a value")};
        bool taking;
        if (test == 6 || test == 7) {
            if (!is_symbol(f.operand)) throw LineError{op + " needs a symbol, not '" + f.operand + "'"};
            // Defined above this line: the answer must not change from one pass to the next.
            auto it = symbols.find(symbol_key(f.operand));
            taking = (it != symbols.end() && it->second.pass == pass) == (test == 6);
        } else {
            int64_t v = eval(f.operand).n;
            const bool results[] = {v == 0, v != 0, v > 0, v >= 0, v < 0, v <= 0, false, false, v != 0};
            taking = results[test];
        }
        conditions.back().taking = taking;
        return true;
    }
    if (op != "ELSE" && op != "ENDC" && op != "ENDIF") return false;
    if (conditions.size() <= condition_floor) throw LineError{op + " without IF"};
    bool labelled = !f.label.empty() && conditions.back().enclosing_active;
    if (op == "ELSE") {
        Condition& c = conditions.back();
        if (c.had_else) throw LineError{"second ELSE for one IF"};
        c.had_else = true;
        c.taking = !c.taking;
    } else {
        conditions.pop_back();
    }
    if (labelled) throw LineError{op + " takes no label"};
    return true;
}

// The macro's body with the call's arguments in place, one line at a time, as if it stood in
// the source at the call.
void Assembler::expand(const Macro& macro, const Fields& f) {
    constexpr size_t MAX_MACRO_DEPTH = 32;
    std::vector<std::string> arguments;
    // Without this test a call with no operand would pass one empty argument, because split_list()
    // always returns an item.
    if (!f.operand.empty())
        for (std::string_view a : split_list(f.operand)) arguments.emplace_back(a);
    if (expansions.size() >= MAX_MACRO_DEPTH) return error("macros nested too deeply (a macro that calls itself?)");
    if (arguments.size() > 9) return error("a macro takes at most 9 arguments");
    // The first expansion of a pass gets "_1", so a body line "WAIT\@" defines WAIT_1 there and
    // WAIT_2 in the next.
    expansions.push_back({f.operation, current, arguments, "_" + std::to_string(++expansion_count)});
    size_t call = current, floor = condition_floor;
    // Ordinary labels in the body change the scope; restoring it lets the caller's local labels
    // reach across the call.
    std::string caller_scope = scope;
    // Levels open at the call lie below the new floor, out of reach of the body's ELSE and ENDC.
    condition_floor = conditions.size();
    for (int line : macro.body) {
        if (ended) break;
        // The depth limit alone is not enough: a macro that calls itself twice could double its
        // lines at each of 32 levels. Setting `ended` also stops the outer expansions and the rest
        // of the pass.
        if (expanded_lines >= MAX_EXPANDED_LINES) {
            error("macro expansions pass " + std::to_string(MAX_EXPANDED_LINES) + " lines (a macro that calls itself?)");
            ended = true;
            break;
        }
        ++expanded_lines;
        current = size_t(line);
        std::string text;
        try {
            text = substitute(lines[current].text, expansions.back());
        } catch (const LineError& e) {
            error(e.message);
            // The line is left out altogether, as its text cannot be completed; the rest of the
            // body is still assembled.
            continue;
        }
        statement(text);
    }
    // Drops levels the body left open, so that a missing ENDC in a macro does not make the
    // caller's lines vanish.
    while (conditions.size() > condition_floor) {
        current = conditions.back().line;
        error(conditions.back().operation + " has no ENDC in the macro");
        conditions.pop_back();
    }
    condition_floor = floor;
    scope = caller_scope;
    expansions.pop_back();
    current = call;
}

// \1 to \9 are the call's arguments (empty when not given), \@ a suffix unique to the expansion.
std::string Assembler::substitute(const std::string& text, const Expansion& e) {
    // Full comment lines are copied as they stand, so a backslash in one is not taken for an
    // argument.
    if (text.empty() || text[0] == '*' || text[0] == ';') return text;
    std::string result;
    for (size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        char next = k + 1 < text.size() ? text[k + 1] : '\0';
        if (c != '\\') {
            result += c;
        } else if (next >= '1' && next <= '9') {
            size_t n = size_t(next - '1');
            // With the call's arguments "5,X", " LDA \1,\2" becomes " LDA 5,X". The inserted text
            // is not scanned again, so a backslash in an argument stays as it is.
            if (n < e.arguments.size()) result += e.arguments[n];
            ++k;
        } else if (next == '@') {
            result += e.unique;
            ++k;
        } else if (next == '0') {
            throw LineError{"macro argument \\0 is not supported (the arguments are \\1 to \\9)"};
        } else if (ident_start(next)) {
            size_t end = k + 1;
            while (end < text.size() && ident_char(text[end])) ++end;
            throw LineError{"named macro argument \\" + text.substr(k + 1, end - k - 1) +
                            " is not supported (the arguments are \\1 to \\9)"};
        } else {
            // A backslash before anything else is kept, for instance inside a string.
            result += c;
        }
    }
    return result;
}

void Assembler::commit_line(const Fields& f, const std::string& text) {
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
    if (!code.empty() && line_pc <= 0xFFFF) {
        // Where these bytes came from, for the debugger and the editor: the source line, and
        // inside a macro also the line of its body.
        const Line& site = lines[source_line()];
        SourceLine where;
        where.address = uint16_t(line_pc);
        where.size = uint32_t(std::min<int64_t>(int64_t(code.size()), 0x10000 - line_pc));
        where.file = site.file;
        where.line = site.number;
        where.code = code_is_instruction;
        if (!expansions.empty()) {
            where.macro = expansions.back().name;
            where.macro_file = lines[current].file;
            where.macro_line = lines[current].number;
        }
        out.debug.lines.push_back(std::move(where));
    }
    pc = line_pc + int64_t(code.size()) + reserved;
    if (beyond || pc > 0x10000) {
        // Everything after would be out of memory too: one error, and the pass stops here.
        error("code passes the end of memory at $FFFF");
        ended = true;
    }

    std::string value_column;
    if (f.operation == "EQU" || f.operation == "SET" || f.operation == "=") {
        auto it = symbols.find(symbol_key(f.label));
        if (it != symbols.end()) value_column = "=" + hex(it->second.value, 4).substr(1);
    }
    // PAGE and SPC act on the listing; they are not shown in it.
    if (f.operation == "PAGE" || f.operation == "PAG" || f.operation == "SPC") return;
    bool show = !code.empty() || reserved || f.operation == "ORG" || !f.label.empty();
    list_line(f.operation == "ORG" ? pc : line_pc, show && value_column.empty(), value_column, text);
}

// "~N" for an instruction, "~N/M" when it may take more (a long conditional branch taken, an RTI
// that pulls the entire state); blank beside anything else.
std::string Assembler::cycles_column(bool instruction) const {
    std::string column;
    if (instruction && !code.empty()) {
        // Five bytes hold the longest 6809 instruction: prefix, opcode, postbyte and a 16-bit
        // offset. Shorter ones are padded with zeros.
        uint8_t bytes[5] = {};
        std::copy_n(code.begin(), std::min<size_t>(code.size(), 5), bytes);
        int least = instruction_cycles(bytes), most = instruction_cycles(bytes, true, true);
        column = "~" + std::to_string(least);
        if (most != least) column += "/" + std::to_string(most);
    }
    // The fixed width keeps the source text aligned on lines with and without cycles.
    column.resize(7, ' ');
    return column;
}

// Number, address (or value), bytes and text. A line of a macro's expansion is marked '+'; a
// line from another file than the one before is preceded by that file's name.
void Assembler::list_line(int64_t address, bool show_address, const std::string& value_column,
                          const std::string& text) {
    if (!listing_on) return;
    // For an expanded line this is the outermost call, so a macro defined in another file does not
    // bring up that file's name.
    const Line& l = lines[expansions.empty() ? current : expansions.front().call];
    if (l.file != listed_file) {
        listed_file = l.file;
        out.listing += "               " + files[l.file] + "\n";
    }
    constexpr size_t per_row = 5;
    // Runs once even without bytes, so the text is still listed. Twelve bytes take three rows of
    // 5, 5 and 2, and only the first carries the number, cycles and text.
    for (size_t k = 0; k == 0 || k < code.size(); k += per_row) {
        char buf[64];
        std::string row = k > 0 ? "" : expansions.empty() ? std::to_string(l.number) : "+";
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
        if (k == 0) row += text;
        while (!row.empty() && row.back() == ' ') row.pop_back();
        out.listing += row + "\n";
    }
}

// What other 6809 assemblers accept and this one does not, so that the message can say so.
const char* refused(const std::string& op) {
    static const char* const hd6309[] = {
        "LDQ", "STQ", "LDW", "STW", "LDE", "LDF", "STE", "STF", "TFM", "MULD", "DIVD", "DIVQ", "ADDW",
        "SUBW", "CMPW", "ADDE", "ADDF", "SUBE", "SUBF", "CMPE", "CMPF", "INCW", "DECW", "CLRW", "COMW",
        "NEGD", "INCD", "DECD", "CLRD", "COMD", "ASLD", "LSLD", "LSRD", "RORD", "ROLD", "ASRD", "TSTD",
        "TSTW", "SEXW", "PSHSW", "PULSW", "PSHUW", "PULUW", "ADCD", "SBCD", "ANDD", "ORD", "EORD", "BITD",
        "LDMD", "BITMD", "AIM", "OIM", "EIM", "TIM", "ADCR", "ADDR", "ANDR", "CMPR", "EORR", "ORR", "SBCR",
        "SUBR", "BAND", "BIAND", "BOR", "BIOR", "BEOR", "BIEOR", "LDBT", "STBT",
    };
    for (const char* name : hd6309)
        if (op == name) return "is a 6309 instruction, not a 6809 one";
    static const char* const directives[][2] = {
        {"REPT", "(a repeated block) is not supported; a macro can stand in"},
        {"ENDR", "(the end of a repeated block) is not supported"},
        {"IFP1", "(assembly in the first pass only) is not supported"},
        {"IFP2", "(assembly in the second pass only) is not supported"},
        {"SECTION", "(a relocatable section) is not supported; vorn-asm writes absolute code"},
        {"ENDSECTION", "(a relocatable section) is not supported; vorn-asm writes absolute code"},
        {"EXPORT", "(a symbol for a linker) is not supported; vorn-asm writes absolute code"},
        {"IMPORT", "(a symbol from a linker) is not supported; vorn-asm writes absolute code"},
        {"XDEF", "(a symbol for a linker) is not supported; vorn-asm writes absolute code"},
        {"XREF", "(a symbol from a linker) is not supported; vorn-asm writes absolute code"},
        {"EXTERN", "(a symbol from a linker) is not supported; vorn-asm writes absolute code"},
        {"STRUCT", "(a structure) is not supported; EQU the offsets"},
    };
    for (const auto& d : directives)
        if (op == d[0]) return d[1];
    return nullptr;
}

void Assembler::assemble_line(const Fields& f) {
    const std::string& op = f.operation;
    if (op == "EQU" || op == "SET" || op == "=") {
        if (f.label.empty()) throw LineError{op + " needs a label"};
        define(f.label, eval(f.operand), op == "SET", false);
        return;
    }
    if (op == "ORG") {
        if (f.operand.empty()) throw LineError{"ORG needs an address"};
        Value v = eval(f.operand);
        check_range(v, 0, 0xFFFF, "an address");
        pc = line_pc = v.n & 0xFFFF;
        if (!f.label.empty()) define(f.label, {pc, v.known}, false);
        if (!f.label.empty() && !is_local(f.label)) scope = f.label;
        return;
    }
    if (!f.label.empty()) {
        define(f.label, {line_pc, true}, false);
        if (!is_local(f.label)) scope = f.label;
    }
    if (op == "INCLUDE") included[current] = true;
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
    if (op == "RMB" || op == "RMD") {
        Value v = eval(f.operand);
        int64_t size = op == "RMD" ? 2 : 1;
        check_range(v, 0, 0x10000 / size, op == "RMD" ? "a word count" : "a byte count");
        if (v.n > 0 && v.n <= 0x10000 / size) reserved = v.n * size;
        return;
    }
    if (op == "ZMB" || op == "BSZ") {
        code.assign(size_t(count(f.operand, op, 0x10000)), 0);
        return;
    }
    if (op == "ALIGN") {
        int64_t n = count(f.operand, op, 0x10000);
        if (n == 0) throw LineError{"ALIGN needs a count of at least 1"};
        reserved = (n - line_pc % n) % n;
        return;
    }
    if (op == "FCB" || op == "FDB" || op == "FQB" || takes_delimited_string(op) || op == "FILL") {
        data(f);
        return;
    }
    if (op == "NAM" || op == "TTL" || op == "OPT" || op == "PAGE" || op == "PAG" || op == "SPC") {
        header(f);
        return;
    }
    if (op == "ENDM") throw LineError{"ENDM without MACRO"};
    const auto& set = instruction_set();
    auto it = set.find(op);
    if (it != set.end()) return instruction(it->second, op, f.operand);
    if (const char* what = refused(op)) throw LineError{op + " " + what};
    throw LineError{"unknown instruction " + op};
}

// The listing's title, options and layout; nothing here changes the bytes.
void Assembler::header(const Fields& f) {
    const std::string& op = f.operation;
    if (op == "NAM") {
        program_name = f.operand;
    } else if (op == "TTL") {
        title = f.operand;
        // Kept apart because the first title heads the whole listing, while `title` changes for
        // later pages.
        if (first_title.empty()) first_title = title;
    } else if (op == "OPT") {
        // The option takes effect before commit_line() lists this line, so an OPT line that turns
        // the listing off is itself hidden and one that turns it on is shown.
        for (std::string_view option : split_list(f.operand)) {
            std::string name = upper(option);
            if (name == "L" || name == "LIST") listing_on = true;
            else if (name == "NOL" || name == "NOLIST") listing_on = false;
            else warning("option " + std::string(option) + " is not known and is ignored");
        }
    } else if (op == "SPC") {
        int64_t n = f.operand.empty() ? 1 : count(f.operand, op, 100);
        if (listing_on) out.listing.append(size_t(n), '\n');
    } else if (listing_on) {
        // A page starts with a form feed, then the program's name and the title in force.
        std::string head = heading(title);
        out.listing += "\f" + (head.empty() ? "" : head + "\n");
    }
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
        // The count must be known, as it sets the line's length; the value may still be a forward
        // reference.
        int64_t count = eval_known(items[1], "FILL count");
        if (count < 0 || count > 0x10000) throw LineError{"FILL count out of range: " + std::to_string(count)};
        code.assign(size_t(count), uint8_t(value.n));
        return;
    }
    if (takes_delimited_string(op)) {
        char delimiter = operand[0];
        size_t close = operand.find(delimiter, 1);
        // split_fields() took the rest of the line in this case, so the error is found here.
        if (close == std::string_view::npos) throw LineError{op + " string has no closing " + std::string(1, delimiter)};
        for (char c : operand.substr(1, close - 1)) code.push_back(uint8_t(c));
        // FCS /AB/ stores 41 C2. An empty string adds no byte, and the test keeps back() from
        // being called on an empty vector.
        if (op == "FCS" && close > 1) code.back() |= 0x80;  // the last character marks the end
        // The zero follows the string itself, before any further items: FCN /A/,13 stores 41 00
        // 0D.
        if (op == "FCN" || op == "FCZ") code.push_back(0);
        operand.remove_prefix(close + 1);
        operand = trim(operand);
        if (operand.empty()) return;
        // After the closing delimiter only a comma and a list of values may follow.
        if (operand[0] != ',') throw LineError{"unexpected text '" + std::string(operand) + "'"};
        operand.remove_prefix(1);
    }
    for (std::string_view item : split_list(operand)) {
        if (item.empty()) throw LineError{"empty item in " + op};
        // A quoted string in a byte list stands for all its characters. For FDB and FQB it goes to
        // eval(), which refuses it.
        if (op != "FDB" && op != "FQB" && item.size() >= 2 && item.front() == '"' && item.back() == '"') {
            for (char c : item.substr(1, item.size() - 2)) code.push_back(uint8_t(c));
            continue;
        }
        Value v = eval(item);
        if (op == "FDB") {
            // The range covers signed and unsigned words: -1 and $FFFF both pass and store FF FF.
            check_range(v, -32768, 0xFFFF, "a word");
            emit16(v.n);
        } else if (op == "FQB") {
            check_range(v, -0x80000000LL, 0xFFFFFFFFLL, "32 bits");
            // Two words, high one first: $12345678 is stored as 12 34 56 78.
            emit16(v.n >> 16);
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
    if (e.runs_as_swi) {
        int file = lines[expansions.empty() ? current : expansions.front().call].file;
        if (!swi_warned[size_t(file)])
            warning(name + ": this machine runs SYNC and CWAI as SWI (it has no interrupts to wait for)");
        swi_warned[size_t(file)] = true;
    }
    if (const OpcodeRow* row = e[AddrMode::INH]) {
        opcode(row);
        return;
    }
    if (operand.empty() && e[AddrMode::REGLIST]) {  // an empty list: the instruction does nothing
        opcode(e[AddrMode::REGLIST]);
        emit8(0);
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
    // The offset counts from the end of the instruction. The opcode and any prefix are already in
    // `code`, so only the offset's own one or two bytes are added. BRA to itself at $1000 has next
    // = $1002 and distance -2, stored as FE.
    int64_t next = line_pc + int64_t(code.size()) + (is_short ? 1 : 2);
    // From next = $FFF2 to $0010 the difference is -65506, which wraps to +30, so a short branch
    // can cross the end of memory.
    int64_t distance = int16_t(uint16_t(target.n - next));  // addresses wrap at 64 KiB
    if (is_short) {
        // The mnemonic fixes the length, so a far target is an error and the branch is not
        // widened. An unknown target is not tested, as its distance means nothing.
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
    // A number gives the postbyte directly, one bit per register, instead of a list of names.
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
        // The test is on bits, so two different names that share a bit clash just as a repeated
        // name does.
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
    // A and X and the like are allowed: the chip defines what a transfer between sizes does.
    opcode(row);
    emit8(first->pair_code << 4 | second->pair_code);
}

// Forced sizes written before an operand: "<<" 5-bit offset, "<" direct / 8-bit, ">" extended / 16-bit.
enum class Force { NONE, FIVE, SHORT, LONG };

Force take_force(std::string_view& s) {
    s = trim(s);
    // "<<" must be tested before "<", or it would be read as the short mark with a stray '<' left
    // over. The mark is removed from the caller's view.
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
    Force force = take_force(left);
    // ",PCR" is a zero offset: the byte after the instruction.
    if (pcr && left.empty()) reg = "PC";
    Value v = pcr && left.empty() ? Value{0, true} : eval(left);
    check_range(v, -32768, 0xFFFF, "a 16-bit offset");
    if (pcr) {
        if (force == Force::FIVE) throw LineError{"<< does not apply to a PC-relative offset"};
        // n,PCR names the target; n,PC is the offset itself, as other assemblers read it.
        bool target = reg == "PCR";
        int64_t after = line_pc + int64_t(code.size()) + 1;  // past the postbyte
        int64_t near = int16_t(uint16_t(target ? v.n - (after + 1) : v.n));
        int level = force == Force::SHORT ? 0 : force == Force::LONG ? 1
                                                                     : grow(v.known && (near < -128 || near > 127));
        if (level == 0) {
            if (v.known && (near < -128 || near > 127))
                error("value out of range: PC-relative " + std::string(target ? "distance " : "offset ") +
                      std::to_string(near) + " does not fit 8 bits");
            emit8(0x8C | ind);
            emit8(near);
        } else {
            emit8(0x8D | ind);
            emit16(target ? v.n - (after + 2) : v.n);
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
        // "<$10" names the offset in the page; a full address outside the page SETDP named keeps
        // its low byte, as other assemblers do, but that is rarely what was meant.
        if (v.known && dp >= 0 && !in_page && !(v.n >= 0 && v.n <= 0xFF))
            warning("address " + hex(address, 4) + " is not in the direct page " + hex(dp, 2) + "; its low byte " +
                    hex(address, 2) + " is used");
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

}  // namespace

bool is_symbol_name(const std::string& name) {
    static const char* const registers[] = {"A", "B", "D", "X", "Y", "U", "S", "PC", "PCR", "CC", "CCR", "DP"};
    for (const char* r : registers)
        if (upper(name) == r) return false;
    return is_symbol(name) && !is_local(name);
}

// Uses a new Assembler for the call, so nothing carries over between programs. file_name appears
// in messages, and its directory is where relative INCLUDEs are sought first.
Assembly assemble_text(const std::string& source, const std::string& file_name, const Options& options) {
    Assembler as(options);
    as.load(source, file_name, 0);
    return as.run();
}

Assembly assemble_text(const std::string& source, const std::string& file_name) {
    return assemble_text(source, file_name, Options{});
}

Assembly assemble_file(const std::string& path, const Options& options) {
    std::string text;
    if (std::string why = read_small_file(path.c_str(), MAX_SOURCE_BYTES, text); !why.empty()) {
        Assembly failed;
        failed.errors.push_back({path, 0, "cannot open source file: " + why});
        return failed;
    }
    return assemble_text(text, path, options);
}

Assembly assemble_file(const std::string& path) { return assemble_file(path, Options{}); }

}  // namespace vasm

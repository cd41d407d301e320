// The profiler's call tree and the coverage marks (debug/profile.h).
#include "debug/profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "asm/debug_info.h"
#include "asm/disassembler.h"
#include "cpu/machine.h"
#include "debug/trace.h"

// Charges each instruction's cycles to the path of calls open at that moment, and keeps byte marks
// and run counts for the guest's memory. A root frame must be open before profile_step, which
// takes the innermost frame for granted, and profile_start and profile_resume open it. Calls push
// frames, and the stack pointer rising pops them. Figures merged from other runs stay apart from
// this run's until collect adds the two for a report, folded stacks or a dump. Coverage notes the
// range of the latest instruction so that fetching its own bytes does not count as reading data.
bool profiling = false;
bool covering = false;
const vasm::DebugInfo* coverage_sources = nullptr;

namespace {

// ---- the profile ----

struct Node {
    int parent;
    int symbol;
    // Cycles spent while this exact path was innermost; those of its children are not in it.
    uint64_t exclusive;
};
struct SymbolStats {
    uint64_t calls = 0, inclusive = 0, exclusive = 0;
    int active = 0;        // frames of it open now (recursion counts its outermost only)
    uint64_t entered = 0;  // the cycle count when the outermost one opened
};
struct Frame {
    int node;
    int symbol;
    int32_t return_at;  // S after the call pushed; the frame closes once S rises above it
};

std::vector<Node> nodes;
// A root has parent -1. A routine called from two places gets two nodes, while repeated calls
// along one path share a node.
std::map<std::pair<int, int>, int> children;  // (parent node, symbol) -> node
std::vector<std::string> names;
// Grows in step with names, so one symbol index serves both.
std::vector<SymbolStats> stats;
std::unordered_map<std::string, int> symbol_index;
std::vector<Frame> frames;
// cycles_now is also the clock that inclusive times are measured against.
uint64_t cycles_now = 0, instructions_now = 0;

// Figures merged from other runs, by name and by path.
struct Totals {
    uint64_t calls = 0, inclusive = 0, exclusive = 0;
};
std::map<std::string, Totals> merged_symbols;
std::map<std::string, uint64_t> merged_stacks;
uint64_t merged_cycles = 0, merged_instructions = 0;

std::string hex4(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "$%04X", value & 0xFFFF);
    return buf;
}

// Symbols are keyed by name, so addresses with the same name share their figures. An address
// without a symbol goes by its hex text, such as $1234.
int symbol_for(uint16_t address) {
    auto it = debug_symbols.by_value.find(address);
    std::string name = it != debug_symbols.by_value.end() ? it->second : hex4(address);
    // The size of names is the index a new entry will get; emplace ignores it when the name is
    // already there.
    auto [at, added] = symbol_index.emplace(name, static_cast<int>(names.size()));
    if (added) {
        names.push_back(name);
        stats.emplace_back();
    }
    return at->second;
}

// Does not count a call. The callers that stand for one do so themselves, which keeps roots from
// adding to the calls.
void open_frame(uint16_t address, int32_t return_at) {
    int symbol = symbol_for(address);
    int parent = frames.empty() ? -1 : frames.back().node;
    auto [it, added] = children.emplace(std::make_pair(parent, symbol), static_cast<int>(nodes.size()));
    if (added) nodes.push_back({parent, symbol, 0});
    SymbolStats& s = stats[static_cast<size_t>(symbol)];
    // Only the outermost frame sets the clock. A routine entered at cycle 100 and again at 150,
    // with the frames closing at 180 and 200, gets 100 inclusive cycles, not 130.
    if (s.active++ == 0) s.entered = cycles_now;
    frames.push_back({it->second, symbol, return_at});
}

void close_frame() {
    SymbolStats& s = stats[static_cast<size_t>(frames.back().symbol)];
    if (--s.active == 0) s.inclusive += cycles_now - s.entered;
    frames.pop_back();
}

}  // namespace

// The software interrupts count as calls because they push a return address too. The second byte
// is looked at only after a $10 or $11 prefix.
bool instruction_calls(const uint8_t* b) {
    switch (b[0]) {
    case 0x17: case 0x8D: case 0x9D: case 0xAD: case 0xBD: case 0x3F: return true;  // LBSR BSR JSR SWI
    case 0x10: case 0x11: return b[1] == 0x3F;                                      // SWI2 SWI3
    default: return false;
    }
}

namespace {

// Climbs from the node to its root, then joins the names in reverse, so the outermost caller comes
// first: "main;draw;plot".
std::string path_of(int node) {
    std::vector<int> chain;
    for (int n = node; n >= 0; n = nodes[static_cast<size_t>(n)].parent) chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += (path.empty() ? "" : ";") + names[static_cast<size_t>(nodes[static_cast<size_t>(*it)].symbol)];
    return path;
}

// This run and the merged ones together.
void collect(std::map<std::string, Totals>& symbols, std::map<std::string, uint64_t>& stacks, uint64_t& cycles,
             uint64_t& instructions) {
    // Works on copies, so asking for a report twice does not add this run's figures twice.
    symbols = merged_symbols;
    stacks = merged_stacks;
    cycles = merged_cycles + cycles_now;
    instructions = merged_instructions + instructions_now;
    for (size_t i = 0; i < names.size(); ++i) {
        const SymbolStats& s = stats[i];
        // A symbol whose frame opened and closed with no step or call has nothing to show.
        if (s.calls == 0 && s.exclusive == 0 && s.active == 0) continue;
        Totals& t = symbols[names[i]];
        t.calls += s.calls;
        t.exclusive += s.exclusive;
        // Frames still open have not banked their time yet, so the part up to now is added without
        // closing them.
        t.inclusive += s.inclusive + (s.active ? cycles_now - s.entered : 0);
    }
    for (size_t n = 0; n < nodes.size(); ++n)
        if (nodes[n].exclusive) stacks[path_of(static_cast<int>(n))] += nodes[n].exclusive;
}

// ---- coverage ----

uint8_t marks[EMU_MEM_SIZE];
uint32_t runs[EMU_MEM_SIZE];  // how often an instruction started at each address, for lcov's counts
uint32_t calls_to[EMU_MEM_SIZE];  // how often a call went to each address, for lcov's functions
bool after_call = false;          // the instruction before was a call: this one is where it went
// With fetch_length, the bytes of the latest instruction; a length of 0 means there is none.
uint16_t fetch_first = 0;
int fetch_length = 0;

}  // namespace

// Leaves no frame open, so a root has to be opened before the next profile_step.
void profile_clear() {
    nodes.clear();
    children.clear();
    names.clear();
    stats.clear();
    symbol_index.clear();
    frames.clear();
    cycles_now = instructions_now = 0;
    merged_symbols.clear();
    merged_stacks.clear();
    merged_cycles = merged_instructions = 0;
}

void profile_start() {
    profile_clear();
    profiling = true;
    // S is a 16-bit register and can never rise above INT32_MAX, so a root does not close by the
    // stack.
    open_frame(cpu_regs.PC, INT32_MAX);
}

// Frames stay open and the figures stay readable. The clock stands still meanwhile, so the pause
// adds nothing to inclusive times.
void profile_stop() { profiling = false; }

// Closing the frames banks their inclusive time. Unlike profile_start, this keeps everything
// counted so far.
void profile_new_root() {
    while (!frames.empty()) close_frame();
    open_frame(cpu_regs.PC, INT32_MAX);
}

void profile_resume() {
    profiling = true;
    // The guest may have called and returned unseen since the stop, so the old frames no longer
    // match its stack.
    profile_new_root();
}

// For an entry the caller reports itself, rather than one seen in an instruction's bytes.
// return_at is S after the push, as in a frame opened by profile_step.
void profile_enter(uint16_t address, uint16_t return_at) {
    open_frame(address, return_at);
    ++stats[static_cast<size_t>(frames.back().symbol)].calls;
}

// Called after the instruction has run, with its bytes: PC and S already hold its results. If a
// JSR leaves S at $1FFE, the frame stays open while S is at or below that, and the RTS that brings
// S to $2000 closes it. One instruction can close several frames when it discards several return
// addresses, but the root always stays.
void profile_step(const uint8_t* bytes, int cycles) {
    cycles_now += static_cast<unsigned>(cycles);
    ++instructions_now;
    // Charged before frames close or open, so a call's cycles go to the caller and a return's to
    // the routine it leaves. The reference must not be used after that, since popping or pushing
    // frames can invalidate it.
    Frame& top = frames.back();
    nodes[static_cast<size_t>(top.node)].exclusive += static_cast<unsigned>(cycles);
    stats[static_cast<size_t>(top.symbol)].exclusive += static_cast<unsigned>(cycles);
    while (frames.size() > 1 && cpu_regs.S > frames.back().return_at) close_frame();
    if (instruction_calls(bytes)) {
        // PC is now the call's target and S its value after the push, just what the frame needs.
        open_frame(cpu_regs.PC, cpu_regs.S);
        ++stats[static_cast<size_t>(frames.back().symbol)].calls;
    }
}

std::string profile_report() {
    std::map<std::string, Totals> symbols;
    std::map<std::string, uint64_t> stacks;
    uint64_t cycles, instructions;
    collect(symbols, stacks, cycles, instructions);
    std::vector<std::pair<std::string, Totals>> rows(symbols.begin(), symbols.end());
    // The rows arrive in name order and the sort is stable, so equal figures stay alphabetical.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.second.inclusive != b.second.inclusive) return a.second.inclusive > b.second.inclusive;
        return a.second.exclusive > b.second.exclusive;
    });
    std::string out = "Profile: " + std::to_string(cycles) + " cycles, " + std::to_string(instructions) + " instructions\n";
    char line[160];
    std::snprintf(line, sizeof line, "%12s %12s %9s  %s\n", "inclusive", "exclusive", "calls", "symbol");
    out += line;
    for (const auto& [name, t] : rows) {
        std::snprintf(line, sizeof line, "%12llu %12llu %9llu  %s\n", static_cast<unsigned long long>(t.inclusive),
                      static_cast<unsigned long long>(t.exclusive), static_cast<unsigned long long>(t.calls),
                      name.c_str());
        out += line;
    }
    return out;
}

std::string profile_folded() {
    std::map<std::string, Totals> symbols;
    std::map<std::string, uint64_t> stacks;
    uint64_t cycles, instructions;
    collect(symbols, stacks, cycles, instructions);
    std::string out;
    // One path and its exclusive cycles per line, the folded form that flame graph tools read.
    for (const auto& [path, n] : stacks) out += path + " " + std::to_string(n) + "\n";
    return out;
}

// Figures merged earlier are included, so a dump can be merged onward through several runs.
std::string profile_dump() {
    std::map<std::string, Totals> symbols;
    std::map<std::string, uint64_t> stacks;
    uint64_t cycles, instructions;
    collect(symbols, stacks, cycles, instructions);
    std::string out = "vorn profile 1\ntotal " + std::to_string(cycles) + " " + std::to_string(instructions) + "\n";
    for (const auto& [name, t] : symbols)
        out += "symbol " + name + " " + std::to_string(t.calls) + " " + std::to_string(t.inclusive) + " " +
               std::to_string(t.exclusive) + "\n";
    for (const auto& [path, n] : stacks) out += "stack " + path + " " + std::to_string(n) + "\n";
    return out;
}

// Each line is added as it is read, so a false on a later line leaves the earlier ones merged. An
// empty line is refused like any unknown kind.
bool profile_merge(const std::string& dump) {
    std::istringstream in(dump);
    std::string line;
    if (!std::getline(in, line) || line != "vorn profile 1") return false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, name;
        words >> kind;
        if (kind == "total") {
            uint64_t c = 0, i = 0;
            if (!(words >> c >> i)) return false;
            merged_cycles += c, merged_instructions += i;
        } else if (kind == "symbol") {
            Totals t;
            if (!(words >> name >> t.calls >> t.inclusive >> t.exclusive)) return false;
            Totals& m = merged_symbols[name];
            m.calls += t.calls, m.inclusive += t.inclusive, m.exclusive += t.exclusive;
        } else if (kind == "stack") {
            uint64_t n = 0;
            if (!(words >> name >> n)) return false;
            merged_stacks[name] += n;
        } else {
            return false;
        }
    }
    return true;
}

void coverage_clear() {
    std::memset(marks, 0, sizeof marks);
    std::memset(runs, 0, sizeof runs);
    std::memset(calls_to, 0, sizeof calls_to);
    after_call = false;
    fetch_length = 0;
}

void coverage_start() { covering = true; }
void coverage_stop() {
    covering = false;
    // Keeps later reads from being taken for the last instruction's own bytes.
    fetch_length = 0;
}

void coverage_enter(uint16_t address) { ++calls_to[address]; }

// after_call is tested before it is replaced: a JSR at $1000 sets it, and the next instruction, at
// $2000, adds to calls_to[$2000]. Without count only the marks change, and a pending call stays
// pending.
void coverage_instruction(uint16_t pc, int length, bool call, bool count) {
    if (count) {
        if (after_call) ++calls_to[pc];
        after_call = call;
        ++runs[pc];
    }
    marks[pc] |= COVER_EXECUTED;
    // The cast wraps an instruction that runs past $FFFF round to $0000.
    for (int i = 1; i < length; ++i) marks[static_cast<uint16_t>(pc + i)] |= COVER_OPERAND;
    fetch_first = pc;
    fetch_length = length;
}

void coverage_access(uint16_t address, bool write) {
    // The 16-bit difference handles the wrap: with a 3-byte fetch at $FFFF, address $0001 gives 2
    // and is skipped. Writes are marked even there, so self-modifying code shows.
    if (!write && static_cast<uint16_t>(address - fetch_first) < fetch_length) return;  // the instruction's own bytes
    marks[address] |= write ? COVER_WRITTEN : COVER_READ;
}

uint8_t coverage_marks(uint16_t address) { return marks[address]; }

std::string coverage_map_text() {
    std::string out = "vorn coverage map 1\n";
    static const char letters[] = "xorw";
    // The counter is wider than an address so that it can step past the last one and end the loop.
    for (uint32_t a = 0; a < EMU_MEM_SIZE;) {
        uint8_t m = marks[a];
        uint32_t end = a;
        while (end + 1 < EMU_MEM_SIZE && marks[end + 1] == m) ++end;
        if (m) {
            char line[32];
            // A 3-byte instruction at $1000 that is only executed gives "1000 x" and "1001-1002
            // o".
            int n = end == a ? std::snprintf(line, sizeof line, "%04X ", a)
                             : std::snprintf(line, sizeof line, "%04X-%04X ", a, end);
            out.append(line, static_cast<size_t>(n));
            for (int bit = 0; bit < 4; ++bit)
                if (m & (1 << bit)) out += letters[bit];
            // A letter's place in the string is its bit number, so coverage_merge_map must use the
            // same order.
            out += '\n';
        }
        a = end + 1;
    }
    return out;
}

// Marks are ORed in, so merging a map twice changes nothing. Maps hold no run or call counts, so
// the counts in coverage_lcov do not grow from them.
bool coverage_merge_map(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "vorn coverage map 1") return false;
    while (std::getline(in, line)) {
        unsigned first = 0, last = 0;
        char flags[8] = {};
        int n = 0;
        // The range form is tried first; on "1000 x" it stops at the missing dash and the single
        // form takes over.
        if (std::sscanf(line.c_str(), "%4X-%4X %7s%n", &first, &last, flags, &n) == 3) {
        } else if (std::sscanf(line.c_str(), "%4X %7s%n", &first, flags, &n) == 2) {
            last = first;
        } else {
            return false;
        }
        // Keeps the loop below inside marks and refuses a reversed range.
        if (last < first || last > 0xFFFF) return false;
        uint8_t m = 0;
        for (const char* f = flags; *f; ++f) {
            const char* at = std::strchr("xorw", *f);
            if (!at) return false;
            m |= static_cast<uint8_t>(1 << (at - "xorw"));
        }
        for (unsigned a = first; a <= last; ++a) marks[a] |= m;
    }
    return true;
}

std::string coverage_lcov(const vasm::DebugInfo& info) {
    // file -> line -> runs; a macro's body line counts each of its expansions too.
    std::map<std::string, std::map<int, uint64_t>> hits;
    // A routine is a label that a JSR, BSR or LBSR in the program names, or that a call reached.
    std::set<uint16_t> routines;
    for (const vasm::SourceLine& line : info.lines) {
        if (!line.code) continue;
        // A line that never ran still gets an entry with 0, which is how it shows up as missed.
        // Several instructions from one source line add up.
        uint64_t n = runs[line.address];
        hits[info.path_of(line.file)][line.line] += n;
        if (line.macro_file >= 0) hits[info.path_of(line.macro_file)][line.macro_line] += n;
        uint8_t bytes[5];
        // Reads the guest's memory as it is now, so the program must still be loaded there. Five
        // bytes cover the longest 6809 instruction.
        for (int i = 0; i < 5; ++i) bytes[i] = mem_direct_read(static_cast<uint16_t>(line.address + i));
        vasm::Instruction in = vasm::disassemble(bytes, sizeof bytes, line.address);
        if ((in.mnemonic == "JSR" || in.mnemonic == "BSR" || in.mnemonic == "LBSR") && in.target >= 0 &&
            (in.operand.empty() || in.operand[0] != '['))
            routines.insert(static_cast<uint16_t>(in.target));
        if (calls_to[line.address]) routines.insert(line.address);
    }
    // file -> (line, name, calls); a routine's line is its label's.
    std::map<std::string, std::vector<std::tuple<int, std::string, uint64_t>>> functions;
    // Gives each address one name: the first symbol to claim it wins.
    std::set<uint16_t> named;
    for (int pass = 0; pass < 2; ++pass)  // labels before EQUs of the same value
        for (const vasm::DebugSymbol& symbol : info.symbols) {
            // The insert comes last, so a symbol turned down by an earlier test does not use up
            // the address.
            if (symbol.label != (pass == 0) || symbol.file < 0 || symbol.name.find(':') != std::string::npos ||
                !routines.count(symbol.value) || !named.insert(symbol.value).second)
                continue;
            functions[info.path_of(symbol.file)].emplace_back(symbol.line, symbol.name, calls_to[symbol.value]);
        }
    std::string out;
    // Only files with at least one line of code get a record.
    for (const auto& [path, lines] : hits) {
        out += "SF:" + path + "\n";
        size_t called = 0;
        auto found = functions.find(path);
        if (found != functions.end()) {
            std::sort(found->second.begin(), found->second.end());
            for (const auto& [number, name, n] : found->second) out += "FN:" + std::to_string(number) + "," + name + "\n";
            for (const auto& [number, name, n] : found->second) {
                out += "FNDA:" + std::to_string(n) + "," + name + "\n";
                // Adds 1 for a routine called at least once, however often that was.
                called += n > 0;
            }
            out += "FNF:" + std::to_string(found->second.size()) + "\nFNH:" + std::to_string(called) + "\n";
        }
        size_t hit = 0;
        for (const auto& [number, n] : lines) {
            out += "DA:" + std::to_string(number) + "," + std::to_string(n) + "\n";
            hit += n > 0;
        }
        out += "LF:" + std::to_string(lines.size()) + "\nLH:" + std::to_string(hit) + "\nend_of_record\n";
    }
    return out;
}

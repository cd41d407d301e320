// Reading, checking and running one test file (tools/test_file.h).
//
// A file is read line by line against the command table below. `load` and `symbols` take effect
// as they are read, so every later line is checked against the program's symbols at once: a
// bad line stops the file before anything runs, with its line and why. The other lines become
// steps, closures over what their line said, that a case runs in order.
#include "tools/test_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "asm/assembler.h"
#include "cpu/machine.h"
#include "debug/debugger.h"
#include "debug/profile.h"
#include "debug/trace.h"
#include "services/disk_image.h"
#include "services/services.h"
#include "shell/shell.h"
#include "terminal/terminal.h"

namespace fs = std::filesystem;

// What the guest has printed since the last boot: boot_case empties it, and the printer check
// compares the whole of it. It stands outside the unnamed namespace so that other translation
// units can reach it.
std::string printer_output;

namespace {

// The guest's date in every case (2000-01-01 12:00 UTC), so the date cells never depend on the day.
constexpr std::time_t TEST_DATE = 946728000;
// In cycles, and for one call or run: run_guest counts from where each of them starts, so a case
// with several may take longer in total.
constexpr unsigned long long DEFAULT_TIMEOUT = 1000000;
// 16 MiB, the most read_small_file is asked to take for a test file.
constexpr size_t MAX_TEST_FILE_BYTES = 16u << 20;

// Thrown while a file is read, by code that need not know where it is: run_test_file catches it
// and puts the file's name and line number in front.
struct BadLine {
    std::string why;
};

// ---- words of a line ----

// Blanks split words, except inside double quotes; '#' with a blank or the line's end after it
// starts a comment ('#10' is a decimal number).
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // A '#' inside a word is kept, so cycles<=#500 stays one word, and so is one inside
        // quotes.
        if (!quoted && c == '#' && !in_word && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t'))
            break;
        // A carriage return counts as a blank, so lines that end in CR LF give the same words.
        if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (in_word) out.push_back(word), word.clear(), in_word = false;
            continue;
        }
        // Quotes may open in the middle of a word and stay in it: [BUF]="a b" comes out as one
        // word, blank and quotes included, for unquote to decode later.
        in_word = true;
        word += c;
        // Inside quotes a backslash takes the next character with it, so \" does not close the
        // string. Both are kept as written.
        if (c == '\\' && quoted && i + 1 < line.size()) word += line[++i];
        else if (c == '"') quoted = !quoted;
    }
    if (quoted) throw BadLine{"a string is not closed (\")"};
    if (in_word) out.push_back(word);
    return out;
}

// "text" with \r \n \t \e \0 \\ \" and \xHH.
std::string unquote(const std::string& word) {
    // The length test turns down a lone quote, which is its own first and last character.
    if (word.size() < 2 || word.front() != '"' || word.back() != '"')
        throw BadLine{"'" + word + "' is not a string in double quotes"};
    std::string out;
    for (size_t i = 1; i + 1 < word.size(); ++i) {
        char c = word[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        char e = word[++i];
        switch (e) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'e': out += '\x1b'; break;
        // Takes no more digits: \012 is a zero byte followed by the characters 1 and 2.
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            // In "\x41" the digits are 4 and 1, giving the character A. In "\x4" the second
            // character is the closing quote, no hex digit, so the string is refused.
            std::string digits = word.substr(i + 1, 2);
            if (digits.size() != 2 || !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
                !std::isxdigit(static_cast<unsigned char>(digits[1])))
                throw BadLine{"\\x needs two hex digits in " + word};
            out += static_cast<char>(std::stoi(digits, nullptr, 16));
            i += 2;
            break;
        }
        default: throw BadLine{std::string("unknown escape \\") + e + " in " + word};
        }
    }
    return out;
}

// What a string shows in a message: escapes for what is not printable.
std::string shown(const std::string& bytes) {
    // Every escape written here is one unquote reads, so a string in a message can be copied back
    // into a test file. The loop variable is unsigned so that bytes from 80 up are seen as large,
    // not negative.
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// The digits are a minimum, filled with zeros: hex(10, 4) is 000A, while hex(0x1234, 1) is still
// 1234.
std::string hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// A value: the debugger's numbers and symbols (hex; #decimal), 'c' for a character, and a
// symbol or number with +N or -N after it.
unsigned value_of(const std::string& text, unsigned most) {
    if (text.size() == 3 && text.front() == '\'' && text.back() == '\'') return static_cast<unsigned char>(text[1]);
    long v = debug_parse_number(text, 0xFFFF);
    // The whole word is tried first, so the sign matters only when the word alone means nothing.
    // With BUFFER at 1020, BUFFER+4 is 1024. The sum wraps at 16 bits, so 0-1 is FFFF, and a sign
    // in first place does not count.
    if (v < 0) {
        size_t sign = text.find_last_of("+-");
        if (sign != std::string::npos && sign > 0) {
            long base = debug_parse_number(text.substr(0, sign), 0xFFFF);
            long offset = debug_parse_number(text.substr(sign + 1), 0xFFFF);
            if (base >= 0 && offset >= 0) v = (text[sign] == '+' ? base + offset : base - offset) & 0xFFFF;
        }
    }
    if (v < 0) throw BadLine{"'" + text + "' is not a value (hex, #decimal, 'c', a symbol, SYMBOL+N)"};
    // The limit is shown in as many digits as it needs: 100 for A is more than FF, and 2 for a
    // flag is more than 01.
    if (static_cast<unsigned long>(v) > most) throw BadLine{"'" + text + "' is more than " + hex(most, most > 0xFF ? 4 : 2)};
    return static_cast<unsigned>(v);
}

// A count: cycles, a row. Decimal, as counts are written ('#' before it changes nothing).
unsigned long long count_of(const std::string& text, unsigned long long least, unsigned long long most) {
    // One '#' is dropped, so #500 and 500 are the same count, unlike in value_of, where a bare 500
    // is hex.
    std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // refuse a good number.
    errno = 0;
    unsigned long long v = std::strtoull(digits.c_str(), &end, 10);
    // The first character must be a digit because strtoull would also take blanks or a sign, and
    // turns -1 into a huge count. Text left over after the digits, as in 10x, is refused through
    // *end.
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) || *end || errno || v < least || v > most)
        throw BadLine{"'" + text + "' is not a count (decimal)" +
                      (most < UINT64_MAX ? " from " + std::to_string(least) + " to " + std::to_string(most) : "")};
    return v;
}

// ---- what a value names: a register, a flag, memory, the cycles ----

struct Place {
    // place_of gives any kind but bytes. value_check and assignments_of change byte to bytes when
    // the value turns out to be a string or a list.
    enum Kind { reg, flag, byte, word, bytes, cycles } kind;
    const char* name = "";
    int index = 0;  // register number, or the flag's bit
    uint16_t address = 0;
    std::string text;  // as written, for messages
};

// The position here is the register number that read_register, write_register and byte_register
// switch on, so a change of order has to be made in all of them.
constexpr const char* REGISTERS[] = {"A", "B", "D", "X", "Y", "U", "S", "PC", "DP", "CC"};
// The position is the bit in CC: C is bit 0 (01), Z is bit 2 (04) and E is bit 7 (80).
constexpr const char FLAGS[] = "CVZNIHFE";  // bit 0 up

unsigned read_register(int r) {
    switch (r) {
    case 0: return cpu_regs.A;
    case 1: return cpu_regs.B;
    case 2: return cpu_regs.D;
    case 3: return cpu_regs.X;
    case 4: return cpu_regs.Y;
    case 5: return cpu_regs.U;
    case 6: return cpu_regs.S;
    case 7: return cpu_regs.PC;
    // The direct page is kept as the address it starts at, so DP=CD is held as CD00. Reading
    // shifts it down and write_register shifts it up again.
    case 8: return cpu_regs.dp_base >> 8;
    default: return cpu_regs.CC;
    }
}

void write_register(int r, unsigned v) {
    switch (r) {
    case 0: cpu_regs.A = static_cast<uint8_t>(v); break;
    case 1: cpu_regs.B = static_cast<uint8_t>(v); break;
    case 2: cpu_regs.D = static_cast<uint16_t>(v); break;
    case 3: cpu_regs.X = static_cast<uint16_t>(v); break;
    case 4: cpu_regs.Y = static_cast<uint16_t>(v); break;
    case 5: cpu_regs.U = static_cast<uint16_t>(v); break;
    case 6: cpu_regs.S = static_cast<uint16_t>(v); break;
    case 7: cpu_regs.PC = static_cast<uint16_t>(v); break;
    case 8: cpu_regs.dp_base = static_cast<uint16_t>(v << 8); break;
    default: cpu_regs.CC = static_cast<uint8_t>(v); break;
    }
}

// A and B, then DP and CC. The answer sets both the largest value allowed (FF or FFFF) and the
// digits shown in messages (2 or 4).
bool byte_register(int r) { return r == 0 || r == 1 || r >= 8; }

// Works out the left side of a check or an assignment. Registers and flags may be in either case.
// A word that fits nothing is refused with a list of what would fit.
Place place_of(const std::string& text, bool for_check) {
    Place p;
    p.text = text;
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int r = 0; r < 10; ++r)
        if (upper == REGISTERS[r]) {
            p.kind = Place::reg, p.index = r, p.name = REGISTERS[r];
            return p;
        }
    if (upper.size() == 1 && std::strchr(FLAGS, upper[0])) {
        p.kind = Place::flag, p.index = static_cast<int>(std::strchr(FLAGS, upper[0]) - FLAGS);
        return p;
    }
    // Only a check may name the cycles, as they can be read but not set. Unlike register names
    // this must be in lower case.
    if (for_check && text == "cycles") {
        p.kind = Place::cycles;
        return p;
    }
    size_t close = text.rfind(']');
    if (text.size() > 2 && text[0] == '[' && close != std::string::npos) {
        // What follows the last bracket chooses the width: nothing for a byte, .w for a word of
        // two bytes. The address between the brackets may be any value, such as BUFFER+4.
        std::string suffix = text.substr(close + 1);
        if (suffix != "" && suffix != ".w") throw BadLine{"'" + text + "': memory is [ADDR] or [ADDR].w"};
        p.kind = suffix == ".w" ? Place::word : Place::byte;
        p.address = static_cast<uint16_t>(value_of(text.substr(1, close - 1), 0xFFFF));
        return p;
    }
    throw BadLine{"'" + text + "' is not a register (A B D X Y U S PC DP CC), a flag (E F H I N Z V C), [ADDR], [ADDR].w" +
                  (for_check ? " or cycles" : "")};
}

// The largest value the place can hold, which value_of enforces while the file is read, so a value
// too wide never gets as far as being cut down by write_register.
unsigned most_of(const Place& p) {
    switch (p.kind) {
    case Place::reg: return byte_register(p.index) ? 0xFF : 0xFFFF;
    case Place::flag: return 1;
    case Place::byte: return 0xFF;
    default: return 0xFFFF;
    }
}

// A memory value as bytes: "text", or BYTE,BYTE,...
std::vector<uint8_t> bytes_of(const std::string& text) {
    // A string gives its characters and a list gives one byte for each item: 31,32,#10 is 31 32
    // 0A. An empty string gives no bytes at all.
    std::vector<uint8_t> out;
    if (!text.empty() && text[0] == '"') {
        std::string s = unquote(text);
        return {s.begin(), s.end()};
    }
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(static_cast<uint8_t>(value_of(item, 0xFF)));
    return out;
}

// High byte first, as the 6809 keeps words: 12 at a and 34 at a+1 read as 1234. The second address
// wraps, so a word at FFFF ends at 0000.
uint16_t read_word(uint16_t a) {
    return static_cast<uint16_t>(mem_direct_read(a) << 8 | mem_direct_read(static_cast<uint16_t>(a + 1)));
}

// ---- a case as it runs ----

struct Run {
    // What the steps of one case share. run_case makes a new one for each case, so neither a
    // time-out set by a step nor a count carries over to the next.
    std::string file;
    unsigned long long timeout = DEFAULT_TIMEOUT;
    unsigned long long cycles = 0;       // this case's runs so far
    // This is what a cycles check reads, not the sum. It is updated in the setup too, so before
    // the case's first call it still holds the setup's last run.
    unsigned long long last_cycles = 0;  // the last call or run
    bool counting = false;               // past the setup
    std::string message, expected, actual;
    // Records the failure and returns false, so a step or a check can end with return
    // run.fail(...). want and got are for reports that give expected and actual values apart from
    // the message.
    bool fail(int line, const std::string& why, const std::string& want = "", const std::string& got = "") {
        message = file + ":" + std::to_string(line) + ": " + why;
        expected = want, actual = got;
        return false;
    }
};

using Step = std::function<bool(Run&)>;

// Shared by the whole process, as are the machine and its registers, so two test files cannot run
// at the same time in one process. boot_case empties it, so keys one case left untaken do not
// reach the next.
std::deque<uint8_t> keys;  // typed, not yet taken by the guest

// The front end the shell runs: a typed key goes to the guest once it has read the one before.
EventResult take_event() {
    // Handing over a key while one is still waiting would overwrite it in the latch, so the rest
    // stay in the queue. With nothing to hand over the answer is none.
    if (key_avail == 0 && !keys.empty()) {
        key_latch = keys.front();
        keys.pop_front();
        key_avail = 1;
        return EventResult::handled;
    }
    return EventResult::none;
}
const FrontEnd runner_front_end = {take_event, nullptr};

std::string where_is(uint16_t address) {
    std::string name;
    uint16_t best = 0;
    // Finds the symbol closest below the address or on it. With TRAP at 1004 the address 1004
    // gives "1004 (TRAP)", and 1006 gives "1004 (TRAP)" with its own number and +2 if no other
    // name is nearer.
    for (const auto& [symbol, value] : debug_symbols.by_name)
        if (value <= address && (name.empty() || value > best)) name = symbol, best = value;
    // More than 400 hex bytes past the nearest symbol, its name would say nothing useful, so only
    // the address is given.
    if (name.empty() || address - best > 0x400) return hex(address, 4);
    return hex(address, 4) + " (" + name + (address != best ? "+" + hex(address - best, 1) : "") + ")";
}

// Runs the guest through the debugger `command` (call ADDR, until ADDR) to its stop, within the
// time-out. `returns_to`: for a call, where the routine must come back to.
bool run_guest(Run& run, int line, const std::string& command, const char* ok_reason, int returns_to) {
    uint64_t start = debug_cycles();
    // The limit is set before the command, so it already holds when the guest starts to move. It
    // has to be lifted on every way out, or it would stop a later run too.
    debug_stop_at_cycle(start + run.timeout);
    std::string out = debug_command(command);
    if (out.rfind("Error: ", 0) == 0) {
        debug_stop_at_cycle(UINT64_MAX);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return run.fail(line, command + ": " + out.substr(7));
    }
    // Each shell_step moves the guest on and lets take_event hand it keys. The loop ends at a
    // debugger stop, at an exit request or when the shell says the guest has ended.
    while (!debug_stopped() && !exit_request)
        if (shell_step() == StepResult::ended) break;
    debug_stop_at_cycle(UINT64_MAX);
    unsigned long long took = debug_cycles() - start;
    // Noted before any failure is looked at, so a run that timed out still counts towards the
    // case's cycles.
    run.last_cycles = took;
    if (run.counting) run.cycles += took;
    // The guest left without the debugger stopping it. It is stopped here so that the debugger
    // holds it again before the next boot.
    if (!debug_stopped()) {
        debug_break();
        return run.fail(line, command + ": the guest ended the run (an exit request)");
    }
    std::string reason = debug_stop_reason();
    // The debugger tells why it stopped only as text, so the beginning of that text decides the
    // case. A change of its wording has to be followed here and in the reasons parse_call and
    // parse_run pass.
    if (reason.rfind("Time-out", 0) == 0)
        return run.fail(line, command + ": time-out after " + std::to_string(took) + " cycles at " + where_is(cpu_regs.PC) +
                                  (last_slice_idle ? "; the guest waits for a key" : ""));
    if (reason.rfind("Caught", 0) == 0) {
        // Takes what stands between "Caught " and " at ", which is the part that names the event,
        // such as SWI.
        std::string what = reason.substr(7, reason.find(" at ") - 7);
        return run.fail(line, command + ": " + what + " at " + where_is(cpu_regs.PC) + " after " + std::to_string(took) + " cycles");
    }
    // Any other stop is a failure, even a normal one of the wrong sort: a call must end with
    // "Finished" and a run with "Reached".
    if (reason.rfind(ok_reason, 0) != 0) return run.fail(line, command + ": stopped: " + reason);
    // A routine can return and still come out in the wrong place, for instance after spoiling the
    // stack. -1 means there is no caller to come back to, as for run until.
    if (returns_to >= 0 && cpu_regs.PC != returns_to)
        return run.fail(line, command + ": returned to " + where_is(cpu_regs.PC) + ", not to the caller at " + hex(static_cast<unsigned>(returns_to), 4));
    return true;
}

// ---- a check ----

enum class Op { eq, ne, lt, le, gt, ge };
// The longer operators come first because op_at takes the first that fits: with "<" ahead of "<=",
// the check A<=5 would be read as A < "=5".
constexpr std::pair<const char*, Op> OPS[] = {{"==", Op::eq}, {"!=", Op::ne}, {"<=", Op::le},
                                              {">=", Op::ge}, {"<", Op::lt},  {">", Op::gt}};

bool compare(unsigned long long a, Op op, unsigned long long b) {
    switch (op) {
    case Op::eq: return a == b;
    case Op::ne: return a != b;
    case Op::lt: return a < b;
    case Op::le: return a <= b;
    case Op::gt: return a > b;
    case Op::ge: return a >= b;
    }
    return false;
}

// The operator at the start of `text`, or nullptr.
const std::pair<const char*, Op>* op_at(const std::string& text, size_t at) {
    // An offset at the very end of the text is allowed and finds nothing; one beyond it would make
    // compare throw.
    for (const auto& op : OPS)
        if (text.compare(at, std::strlen(op.first), op.first) == 0) return &op;
    return nullptr;
}

using Check = std::function<bool(Run&, int)>;

// Splits the text at its first operator and works out both sides now, while the file is read, so a
// bad name or value is reported before anything runs. The closures keep copies, since they run
// long after this returns.
Check value_check(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && !op_at(text, at)) ++at;
    const auto* op = op_at(text, at);
    // An operator in first place leaves nothing to check, so ==41 is refused like a text without
    // an operator, such as A=1.
    if (!op || at == 0) throw BadLine{"'" + text + "' is not a check such as A==41, [ADDR]==12, C==1 or cycles<=#500"};
    Place place = place_of(text.substr(0, at), true);
    std::string right = text.substr(at + std::strlen(op->first));
    Op how = op->second;
    std::string said = text.substr(0, at) + op->first + right;
    if (place.kind == Place::byte && !right.empty() && (right[0] == '"' || right.find(',') != std::string::npos)) {
        // A run of bytes is the same or it is not; the four order operators have no meaning for it
        // here.
        if (how != Op::eq && how != Op::ne) throw BadLine{"bytes compare with == or != only"};
        std::vector<uint8_t> want = bytes_of(right);
        place.kind = Place::bytes;
        return [place, want, how, said](Run& run, int line) {
            // As many bytes are read as the test expects, with the address wrapping at FFFF.
            std::string got(want.size(), '\0');
            for (size_t i = 0; i < want.size(); ++i) got[i] = static_cast<char>(mem_direct_read(static_cast<uint16_t>(place.address + i)));
            bool same = got == std::string(want.begin(), want.end());
            // Passes when the bytes are the same for == or differ for !=. With != and different
            // bytes both sides are false, so they are equal and the check holds.
            if (same == (how == Op::eq)) return true;
            return run.fail(line, said + ": memory holds " + shown(got), said, place.text + "=" + shown(got));
        };
    }
    // Cycles are decimal and may need all 64 bits; everything else is a hex value no larger than
    // its place can hold.
    unsigned long long want = place.kind == Place::cycles ? count_of(right, 0, UINT64_MAX) : value_of(right, most_of(place));
    return [place, want, how, said](Run& run, int line) {
        unsigned long long got = 0;
        std::string got_text;
        switch (place.kind) {
        case Place::reg: got = read_register(place.index); got_text = hex(static_cast<unsigned>(got), byte_register(place.index) ? 2 : 4); break;
        // The index is the bit number, so Z is CC shifted right by 2 and cut to its last bit.
        case Place::flag: got = (cpu_regs.CC >> place.index) & 1; got_text = std::to_string(got); break;
        case Place::byte: got = mem_direct_read(place.address); got_text = hex(static_cast<unsigned>(got), 2); break;
        case Place::word: got = read_word(place.address); got_text = hex(static_cast<unsigned>(got), 4); break;
        case Place::cycles: got = run.last_cycles; got_text = std::to_string(got); break;
        default: break;
        }
        if (compare(got, how, want)) return true;
        // A byte that is a printable character is shown as one too: most such checks are of text.
        bool byte = place.kind == Place::byte || (place.kind == Place::reg && byte_register(place.index));
        std::string as_char = byte && got >= 0x20 && got < 0x7F ? std::string(" ('") + static_cast<char>(got) + "')" : "";
        return run.fail(line, said + ": " + place.text + " is " + got_text + as_char, said, place.text + "=" + got_text);
    };
}

// expect's words: checks, and screen "TEXT", row N "TEXT", printer "TEXT".
std::vector<Check> checks_of(const std::vector<std::string>& w, size_t from) {
    // Works through the words from `from` on. screen, row and printer use up the words after them;
    // any other word is a check complete in itself.
    std::vector<Check> out;
    for (size_t i = from; i < w.size(); ++i) {
        if (w[i] == "screen") {
            if (++i >= w.size()) throw BadLine{"screen needs \"TEXT\""};
            std::string text = unquote(w[i]);
            out.push_back([text](Run& run, int line) {
                // Rows are searched one by one, so text that runs over the end of a row is not
                // found. On failure the whole screen goes into the report as the actual value.
                for (int row = 0; row < SCREEN_ROWS; ++row)
                    if (row_text(&screen_buf[row * SCREEN_COLS]).find(text) != std::string::npos) return true;
                std::string screen;
                for (int row = 0; row < SCREEN_ROWS; ++row) screen += row_text(&screen_buf[row * SCREEN_COLS]) + "\n";
                return run.fail(line, "the screen does not show " + shown(text), "screen " + shown(text), screen);
            });
        } else if (w[i] == "row") {
            if (i + 2 >= w.size()) throw BadLine{"row needs N (1-24) and \"TEXT\""};
            // Rows count from 1 for the writer and from 0 in the buffer: row 1 starts at cell 0,
            // row 24 at 23 times SCREEN_COLS.
            int row = static_cast<int>(count_of(w[i + 1], 1, SCREEN_ROWS));
            std::string text = unquote(w[i + 2]);
            i += 2;
            out.push_back([row, text](Run& run, int line) {
                std::string got = row_text(&screen_buf[(row - 1) * SCREEN_COLS]);
                // The whole row must match, unlike screen, which is content to find its text
                // anywhere in a row.
                if (got == text) return true;
                return run.fail(line, "row " + std::to_string(row) + " is " + shown(got), shown(text), shown(got));
            });
        } else if (w[i] == "printer") {
            if (++i >= w.size()) throw BadLine{"printer needs \"TEXT\""};
            std::string text = unquote(w[i]);
            out.push_back([text](Run& run, int line) {
                // All the output since the boot has to match, so text printed during the setup
                // counts as well.
                if (printer_output == text) return true;
                return run.fail(line, "the printer got " + shown(printer_output), shown(text), shown(printer_output));
            });
        } else {
            out.push_back(value_check(w[i]));
        }
    }
    if (out.empty()) throw BadLine{"expect needs at least one check"};
    return out;
}

// set's words: PLACE=VALUE each.
Step assignments_of(const std::vector<std::string>& w, size_t from, int line) {
    // One assignment with its value worked out. Registers and flags use value; memory of any width
    // is turned into bytes, so the step has one way to write it.
    struct Assign {
        Place place;
        unsigned value;
        std::vector<uint8_t> bytes;
    };
    std::vector<Assign> all;
    for (size_t i = from; i < w.size(); ++i) {
        // The first '=' splits the word, so a string on the right may hold more of them.
        size_t eq = w[i].find('=');
        if (eq == std::string::npos || eq == 0) throw BadLine{"'" + w[i] + "' is not PLACE=VALUE (A=41, C=1, [ADDR]=12, [ADDR]=\"text\")"};
        Assign a{place_of(w[i].substr(0, eq), false), 0, {}};
        std::string right = w[i].substr(eq + 1);
        if (a.place.kind == Place::byte && !right.empty() && (right[0] == '"' || right.find(',') != std::string::npos))
            a.bytes = bytes_of(right), a.place.kind = Place::bytes;
        else if (a.place.kind == Place::word) {
            unsigned v = value_of(right, 0xFFFF);
            // The high byte goes first: [1000].w=1234 becomes the bytes 12 34.
            a.bytes = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}, a.place.kind = Place::bytes;
        } else if (a.place.kind == Place::byte)
            a.bytes = {static_cast<uint8_t>(value_of(right, 0xFF))}, a.place.kind = Place::bytes;
        else
            a.value = value_of(right, most_of(a.place));
        all.push_back(a);
    }
    if (all.empty()) throw BadLine{"set needs PLACE=VALUE"};
    return [all, line](Run& run) {
        // Assignments are made from left to right. If one is refused the step fails there, and
        // those before it stay made.
        for (const Assign& a : all) {
            // A flag changes only its own bit: for Z=1 the mask clears 04 in CC and then sets it,
            // leaving the other flags alone. An empty string has no bytes and writes nothing.
            if (a.place.kind == Place::reg) write_register(a.place.index, a.value);
            else if (a.place.kind == Place::flag)
                cpu_regs.CC = static_cast<uint8_t>((cpu_regs.CC & ~(1u << a.place.index)) | (a.value << a.place.index));
            else if (!a.bytes.empty()) {
                // Through the debugger, which knows watched and covered bytes and refuses ports.
                std::string poke = "poke " + hex(a.place.address, 4);
                // All the bytes go in one command: 12 34 at 1000 is sent as "poke 1000 12 34".
                for (uint8_t b : a.bytes) poke += " " + hex(b, 2);
                std::string out = debug_command(poke);
                // Drops the seven characters of "Error: " in front and the newline at the end,
                // hence the length less 8.
                if (out.rfind("Error: ", 0) == 0) return run.fail(line, "set " + a.place.text + ": " + out.substr(7, out.size() - 8));
            }
        }
        return true;
    };
}

// ---- the file ----

struct Case {
    std::string name;
    int line = 0;
    std::vector<std::pair<int, Step>> steps;
};

// The table being read. It makes no case itself: parse_row turns each row into one, with a copy of
// the preamble in front.
struct Table {
    std::vector<std::string> action;  // the table line's command
    int line = 0;
    std::vector<std::pair<int, Step>> preamble;
    std::vector<std::string> inputs, outputs;
    // The first row with a bar is the header. parse_end refuses a table that never had one.
    bool has_header = false;
};

// All that is known of a file while it is read, and then what its cases run from. It has to
// outlive every case, because the boot is given pointers into it.
struct Parser {
    std::string path, file_name;  // the file, and as messages name it
    fs::path directory;
    const RunSettings* settings = nullptr;
    bool loaded = false;
    enum class Block { none, setup, test, table } block = Block::none;
    // Where the open block starts, so that a missing end can be reported at the block's first line
    // and not at the end of the file.
    int block_line = 0;
    std::vector<std::pair<int, Step>> setup;
    std::vector<Case> cases;
    // Points into cases, so it is good only until another case is added. That holds because a new
    // case cannot open while a block is open; parse_row adds its own and points here again.
    Case* open_case = nullptr;
    Table table;
    unsigned long long timeout = DEFAULT_TIMEOUT;
    bool covering = false;

    // The program.
    std::string image_path;       // what the guest boots
    std::unique_ptr<vasm::Assembly> assembly;  // a source, when one was loaded

    // Where a line's step goes: the setup, the table's preamble or the open case. It must not be
    // called outside a block, where open_case is null.
    std::vector<std::pair<int, Step>>& steps() {
        if (block == Block::setup) return setup;
        if (block == Block::table) return table.preamble;
        return open_case->steps;
    }
    // Names in a test file are relative to the directory of that file, not to the current one, so
    // a test works from wherever it is started.
    std::string resolve(const std::string& name) const {
        fs::path p(name);
        return (p.is_absolute() ? p : directory / p).lexically_normal().string();
    }
};

// One row of the command table: where it may stand, its usage and what it does with its words.
enum class Where { file, in_case, anywhere };
struct Command {
    const char* name;
    const char* usage;
    Where where;
    void (*parse)(Parser&, const std::vector<std::string>&, int line);
};

// The counts include the command itself, so "load FILE" needs exactly 2.
void need(const std::vector<std::string>& w, size_t least, size_t most, const char* usage) {
    if (w.size() < least || w.size() > most) throw BadLine{std::string("usage: ") + usage};
}

void parse_load(Parser& p, const std::vector<std::string>& w, int) {
    need(w, 2, 2, "load FILE");
    if (p.loaded) throw BadLine{"a file loads one program"};
    std::string path = p.resolve(w[1]);
    std::string ext = fs::path(path).extension().string();
    std::error_code error;
    // Only a regular file will do, so a directory or a FIFO is turned down before anything tries
    // to read it.
    if (!fs::is_regular_file(path, error)) throw BadLine{"cannot open '" + w[1] + "'"};
    if (ext == ".asm" || ext == ".s" || ext == ".a09") {
        vasm::Options options;
        options.include_dirs = p.settings->include_dirs;
        p.assembly = std::make_unique<vasm::Assembly>(vasm::assemble_file(path, options));
        if (!p.assembly->ok()) throw BadLine{"cannot assemble " + w[1] + ": " + vasm::format_error(p.assembly->errors[0])};
        std::vector<uint8_t> image = p.assembly->image();
        // The boot reads the image from a file, as it does for any run: the scratch directory's.
        std::ofstream out("vorn.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out.flush()) throw BadLine{"cannot write the image of " + w[1] + " into " + fs::current_path().string()};
        // Made absolute here, so that finding the image at each boot does not depend on the
        // current directory.
        p.image_path = fs::absolute("vorn.bin").string();
        // From here on the program's own labels can be used as values, which is why load has to
        // come before the lines that name them.
        debug_symbols.add_from(p.assembly->debug);
        trace_cache_clear();
        coverage_sources = &p.assembly->debug;
    } else {
        // The only test of an image is its size, 16392 bytes. If the size cannot be read,
        // file_size gives a value that does not match either, so the file is refused.
        if (fs::file_size(path, error) != 8 + 0x4000)
            throw BadLine{"'" + w[1] + "' is not a system image (8 header bytes and 16384 bytes) nor a source (.asm)"};
        p.image_path = path;
    }
    p.loaded = true;
}

void parse_symbols(Parser& p, const std::vector<std::string>& w, int) {
    need(w, 2, 2, "symbols FILE");
    // Run while the file is being read, so the names can be used from the next line on.
    std::string out = debug_command("symbols " + p.resolve(w[1]));
    if (out.rfind("Error: ", 0) == 0) throw BadLine{out.substr(7, out.size() - 8)};
}

void parse_timeout(Parser& p, const std::vector<std::string>& w, int line) {
    need(w, 2, 2, "timeout CYCLES");
    unsigned long long cycles = count_of(w[1], 1, 1ULL << 40);
    if (p.block == Parser::Block::none) {
        // The cases take this value when they run, after the whole file is read. So it holds for
        // cases above it too, and the last such line wins.
        p.timeout = cycles;
        return;
    }
    (void)line;
    // Inside a block it is a step like any other and takes effect from that point of the case. In
    // the setup it holds for every case.
    p.steps().push_back({line, [cycles](Run& run) {
                             run.timeout = cycles;
                             return true;
                         }});
}

void parse_setup(Parser& p, const std::vector<std::string>& w, int line) {
    need(w, 1, 1, "setup");
    if (!p.setup.empty()) throw BadLine{"a file has one setup"};
    p.block = Parser::Block::setup;
    p.block_line = line;
}

void parse_case(Parser& p, const std::vector<std::string>& w, int line) {
    if (w.size() < 2) throw BadLine{"usage: case NAME"};
    std::string name;
    // Joins the words with single blanks, however many stood between them in the file.
    for (size_t i = 1; i < w.size(); ++i) name += (i > 1 ? " " : "") + w[i];
    p.cases.push_back({name, line, {}});
    p.open_case = &p.cases.back();
    p.block = Parser::Block::test;
    p.block_line = line;
}

void parse_table(Parser& p, const std::vector<std::string>& w, int line) {
    if (w.size() < 2) throw BadLine{"usage: table COMMAND (call LABEL, run until LABEL, ...)"};
    // Starts from an empty table, so no header or preamble is left over from one before.
    p.table = Table{};
    // Kept as words and not looked at yet: each row hands them to parse_line, so a fault in the
    // command is reported at the first row after the header.
    p.table.action.assign(w.begin() + 1, w.end());
    p.table.line = line;
    p.block = Parser::Block::table;
    p.block_line = line;
}

void parse_set(Parser& p, const std::vector<std::string>& w, int line) { p.steps().push_back({line, assignments_of(w, 1, line)}); }

void parse_call(Parser& p, const std::vector<std::string>& w, int line) {
    need(w, 2, 2, "call LABEL");
    unsigned address = value_of(w[1], 0xFFFF);
    std::string command = "call " + hex(address, 4);
    std::string said = "call " + w[1];
    p.steps().push_back({line, [command, said, line](Run& run) {
                             // Read when the step runs, not when the line is read: the routine
                             // must come back to where the guest stands at that moment.
                             unsigned back = cpu_regs.PC;
                             if (!run_guest(run, line, command, "Finished", static_cast<int>(back))) {
                                 // The debugger was given an address, such as "call 1004", but the
                                 // message should show the label the test's author wrote, "call
                                 // TRAP".
                                 run.message.replace(run.message.find(command), command.size(), said);
                                 return false;
                             }
                             return true;
                         }});
}

void parse_run(Parser& p, const std::vector<std::string>& w, int line) {
    if (w.size() != 3 || w[1] != "until") throw BadLine{"usage: run until LABEL"};
    unsigned address = value_of(w[2], 0xFFFF);
    std::string command = "until " + hex(address, 4);
    std::string said = "run until " + w[2];
    p.steps().push_back({line, [command, said, line](Run& run) {
                             // No place to return to: reaching the address is all that is asked.
                             if (!run_guest(run, line, command, "Reached", -1)) {
                                 run.message.replace(run.message.find(command), command.size(), said);
                                 return false;
                             }
                             return true;
                         }});
}

void parse_type(Parser& p, const std::vector<std::string>& w, int line) {
    need(w, 2, 2, "type \"TEXT\"");
    std::string text = unquote(w[1]);
    p.steps().push_back({line, [text](Run&) {
                             // Only puts the keys in the queue. The guest takes them during a
                             // later call or run, so an expect straight after this sees no effect
                             // yet.
                             keys.insert(keys.end(), text.begin(), text.end());
                             return true;
                         }});
}

void parse_expect(Parser& p, const std::vector<std::string>& w, int line) {
    std::vector<Check> checks = checks_of(w, 1);
    p.steps().push_back({line, [checks, line](Run& run) {
                             // The first check that fails ends the case, so the message is about
                             // that one and the checks after it are not made.
                             for (const Check& c : checks)
                                 if (!c(run, line)) return false;
                             return true;
                         }});
}

void parse_end(Parser& p, const std::vector<std::string>& w, int line);

// Names, usage texts, places and functions in one table. The list in the "unknown command" message
// is made from it, in this order.
const Command COMMANDS[] = {
    {"load", "load FILE            the program: a source (.asm) or a system image", Where::file, parse_load},
    {"symbols", "symbols FILE         names for an image: a listing, NAME VALUE lines, debug info", Where::file, parse_symbols},
    {"timeout", "timeout CYCLES       the longest a call or run may take (decimal; 1000000)", Where::anywhere, parse_timeout},
    {"setup", "setup                lines every case starts with, up to end", Where::file, parse_setup},
    {"case", "case NAME            a case, up to end", Where::file, parse_case},
    {"table", "table COMMAND        a case per row: IN... | OUT..., up to end", Where::file, parse_table},
    {"end", "end                  closes setup, case or table", Where::in_case, parse_end},
    {"set", "set PLACE=VALUE...   A=41 X=LINEBUF C=1 [ADDR]=12 [ADDR].w=1234 [ADDR]=\"text\"", Where::in_case, parse_set},
    {"call", "call LABEL           run the routine until it returns", Where::in_case, parse_call},
    {"run", "run until LABEL      run until the guest gets to LABEL", Where::in_case, parse_run},
    {"type", "type \"TEXT\"          keys for the guest, taken one at a time", Where::in_case, parse_type},
    {"expect", "expect CHECK...      A==41 [ADDR]!=0 C==1 cycles<=500, screen/row N/printer \"TEXT\"", Where::in_case, parse_expect},
};

const Command* command_named(const std::string& name) {
    for (const Command& c : COMMANDS)
        if (name == c.name) return &c;
    return nullptr;
}

// Declared ahead because the two call each other: parse_line hands a row to parse_row, which hands
// the row's command and checks back.
void parse_line(Parser& p, const std::vector<std::string>& w, int line);

// A table row: its inputs set, the table's command run, its outputs checked.
void parse_row(Parser& p, const std::vector<std::string>& w, int line) {
    Table& t = p.table;
    auto bar = std::find(w.begin(), w.end(), "|");
    // Only the first bar divides the row. With nothing on one side that list is empty, so a table
    // may have no inputs or no outputs.
    std::vector<std::string> in(w.begin(), bar), out(bar == w.end() ? bar : bar + 1, w.end());
    if (!t.has_header) {
        t.inputs = in, t.outputs = out, t.has_header = true;
        // The header's columns are worked out only to have a bad name refused at the header's own
        // line; the results are thrown away.
        for (const std::string& column : t.inputs)
            if (column != "type") place_of(column, false);
        for (const std::string& column : t.outputs)
            if (column != "screen" && column != "printer") place_of(column, true);
        return;
    }
    if (in.size() != t.inputs.size() || out.size() != t.outputs.size())
        throw BadLine{"the row has " + std::to_string(in.size()) + " | " + std::to_string(out.size()) +
                      " cells; the header has " + std::to_string(t.inputs.size()) + " | " + std::to_string(t.outputs.size())};
    std::string name;
    for (const std::string& a : t.action) name += (name.empty() ? "" : " ") + a;
    std::string settings;
    // The preamble is copied as it stands now, so a line placed between two rows counts only for
    // the rows below it.
    Case row{"", line, t.preamble};
    std::vector<std::string> set = {"set"};
    std::vector<std::pair<int, Step>> typed;
    for (size_t i = 0; i < in.size(); ++i) {
        // A dash leaves the cell out: that input is not set for this row and does not appear in
        // the name.
        if (in[i] == "-") continue;
        settings += (settings.empty() ? "" : " ") + t.inputs[i] + "=" + in[i];
        if (t.inputs[i] == "type") {
            std::string text = unquote(in[i]);
            typed.push_back({line, [text](Run&) {
                                 keys.insert(keys.end(), text.begin(), text.end());
                                 return true;
                             }});
        } else {
            set.push_back(t.inputs[i] + "=" + in[i]);
        }
    }
    // The name tells rows apart by their inputs, as in "call DOUBLE A=21". A row that sets nothing
    // is named by its line.
    row.name = name + (settings.empty() ? " row " + std::to_string(line) : " " + settings);
    // Inputs are set before keys are queued, and both before the command runs, whatever the order
    // of the columns.
    if (set.size() > 1) row.steps.push_back({line, assignments_of(set, 1, line)});
    row.steps.insert(row.steps.end(), typed.begin(), typed.end());
    // The command and the checks go in as the case's own lines would.
    Case* outer = p.open_case;
    Parser::Block block = p.block;
    p.cases.push_back(row);
    p.open_case = &p.cases.back();
    // The block is a case for the next lines, so steps() gives the new case and not the preamble,
    // and a "|" in a cell cannot be taken for another row.
    p.block = Parser::Block::test;
    parse_line(p, t.action, line);
    std::vector<std::string> expect = {"expect"};
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == "-") continue;
        const std::string& column = t.outputs[i];
        // A cell with its own operator is used as it is, so <=#500 under cycles becomes
        // cycles<=#500. A bare value is tested for equality, so 01 under A becomes A==01.
        if (column == "screen" || column == "printer") expect.push_back(column), expect.push_back(out[i]);
        else expect.push_back(column + (op_at(out[i], 0) ? "" : "==") + out[i]);
    }
    // A row whose outputs are all dashes checks no values: it passes if the command itself does.
    if (expect.size() > 1) parse_line(p, expect, line);
    p.open_case = outer;
    p.block = block;
}

void parse_end(Parser& p, const std::vector<std::string>& w, int) {
    need(w, 1, 1, "end");
    if (p.block == Parser::Block::table && !p.table.has_header) throw BadLine{"the table has no header row (IN... | OUT...)"};
    p.block = Parser::Block::none;
    p.open_case = nullptr;
}

void parse_line(Parser& p, const std::vector<std::string>& w, int line) {
    // In a table a bar marks a row; lines without one are ordinary commands and join the preamble.
    // Strings do not count, as only a word that is just "|" matches.
    if (p.block == Parser::Block::table && std::find(w.begin(), w.end(), "|") != w.end()) return parse_row(p, w, line);
    const Command* c = command_named(w[0]);
    if (!c) {
        std::string names;
        for (const Command& k : COMMANDS) names += std::string(names.empty() ? "" : ", ") + k.name;
        throw BadLine{"unknown command '" + w[0] + "' (" + names + ")"};
    }
    bool in_block = p.block != Parser::Block::none;
    // Reported with the line of the open block, since a forgotten end there is a likely cause.
    if (c->where == Where::file && in_block)
        throw BadLine{std::string("'") + c->name + "' cannot stand inside a block; the one from line " + std::to_string(p.block_line) + " needs its end"};
    if (c->where == Where::in_case && !in_block) throw BadLine{std::string("'") + c->name + "' belongs in a setup, case or table"};
    // Without a program there are no labels to check a line against. Only load and a timeout
    // outside any block may come before it.
    if (!p.loaded && c->parse != parse_load && (in_block || c->parse == parse_setup || c->parse == parse_case || c->parse == parse_table || c->parse == parse_symbols))
        throw BadLine{"load the program first (load FILE)"};
    c->parse(p, w, line);
}

// ---- running ----

// A fresh machine for a case: every service, the terminal and the registers at their start,
// then the boot; the debugger holds the guest at its first instruction.
const Parser* booting = nullptr;
// True while a machine from an earlier case is still up. A case leaves its machine running, and
// the next boot or the end of the file takes it down.
bool booted_before = false;
std::time_t test_clock() { return TEST_DATE; }

void place_program() {
    // Called through restore_hook during the boot. That takes no arguments, so the file is found
    // through booting, and it is set only when a source was assembled.
    const vasm::Assembly& a = *booting->assembly;
    // The boot loaded 0xC000-0xFFFF; the rest of the program goes in as a loader would put it.
    for (uint32_t at = 0; at < 0xC000; ++at)
        if (a.is_set(static_cast<uint16_t>(at))) emu_mem[at] = a.byte_at(static_cast<uint16_t>(at));
    mem_mark_ports(0, 0xC000);
    // A negative entry means the source named none, and the PC stays where the boot put it.
    if (a.entry >= 0) cpu_regs.PC = static_cast<uint16_t>(a.entry);
}

bool boot_case(const Parser& p, Run& run, int line) {
    if (booted_before) {
        // The debugger must hold the old guest before coverage is turned off and the shell is
        // ended, so the order of these steps matters.
        if (!debug_stopped()) debug_break();
        // The next boot builds memory afresh: nothing may stay routed to the debugger across it.
        if (covering) debug_command("coverage off");
        shell_end();
    }
    // Set before the boot is tried, so a boot that fails is still cleaned up by the next one.
    booted_before = true;
    services_reset();
    terminal_reset();
    cpu_reset_state();
    // What a case sees must not depend on the host: a fixed date, keys as typed, no waiting.
    guest_clock = test_clock;
    capswitch_mode = suspend_mode = autodate_mode = 0;
    // A pointer into p, not a copy, so image_path must not change while cases run.
    boot_image_name = p.image_path.c_str();
    typeahead_name = "";
    printer_output.clear();
    keys.clear();
    booting = &p;
    // Cleared for a system image, so that a hook set for an assembled program is not run on it.
    restore_hook = p.assembly ? place_program : nullptr;
    shell_window_created();
    // A boot that fails counts as a failure of this case, at the case's own line, and the file
    // goes on with its next case.
    if (int code = shell_begin(runner_front_end)) return run.fail(line, "the guest did not boot: " + boot_failure_text(code, p.image_path.c_str()));
    if (p.covering) debug_command("coverage on");
    return true;
}

// Boots, then runs the setup's steps and the case's own until one fails. After the first failure
// nothing more is run, and its message is the result.
CaseResult run_case(const Parser& p, const Case& c) {
    CaseResult result;
    result.name = c.name;
    result.line = c.line;
    Run run;
    run.file = p.file_name;
    run.timeout = p.timeout;
    bool ok = boot_case(p, run, c.line);
    // The profile, like the case's cycles, holds the case's own lines: the boot and the setup
    // every case repeats would swamp what the cases call.
    bool profile = p.settings->profile;
    if (profile) profile_stop();
    // A failing setup line fails the case, with the setup's line in the message. This happens
    // again in every case, as each runs the setup anew.
    for (size_t i = 0; ok && i < p.setup.size(); ++i) ok = p.setup[i].second(run);
    if (ok && profile) profile_resume();
    // Only from here do runs add to the case's cycles, so the figure printed for a case leaves out
    // its setup.
    run.counting = true;
    for (size_t i = 0; ok && i < c.steps.size(); ++i) ok = c.steps[i].second(run);
    result.passed = ok;
    result.cycles = run.cycles;
    result.message = run.message;
    result.expected = run.expected;
    result.actual = run.actual;
    return result;
}

}  // namespace

// Reads the whole file before running any of it: a bad line gives a result with bad_file set and
// no cases. Otherwise each case is booted and run in the order of the file.
FileResult run_test_file(const std::string& path, const std::string& name, const RunSettings& settings) {
    FileResult result;
    result.file = name;
    Parser p;
    p.path = path;
    p.file_name = name;
    p.directory = fs::absolute(path).parent_path();
    p.settings = &settings;

    // The debugger stops the guest at each boot's first instruction and keeps it for us.
    debug_reset();
    debug_interactive = true;
    debug_on_stop = [] {};
    debug_attach_to_shell();
    DebugSettings debug;
    // Lets a case set registers and memory before the guest has run its first instruction.
    debug.stop_at_start = true;
    std::string error;
    debug_configure(debug, error);
    // A software interrupt stops the guest, and run_guest reports it as a failure with its
    // address.
    debug_command("catch swi");

    // A FIFO, a device or a huge file is no test file: refused, not read for ever.
    std::string text;
    if (std::string why = read_small_file(path.c_str(), MAX_TEST_FILE_BYTES, text); !why.empty()) {
        result.bad_file = name + ": cannot open: " + why;
        return result;
    }
    std::istringstream in(text);
    int number = 0;
    try {
        for (std::string line; std::getline(in, line);) {
            ++number;
            std::vector<std::string> w = split(line);
            // Blank lines and comments give no words and are skipped, but they have been counted,
            // so line numbers match the file.
            if (!w.empty()) parse_line(p, w, number);
        }
        if (p.block != Parser::Block::none) {
            // The fault is found at the end of the file but belongs to the line that opened the
            // block, so that number is put into the message.
            number = p.block_line;
            throw BadLine{"no end for the block that starts here"};
        }
        if (!p.loaded) throw BadLine{"nothing to test: the file loads no program (load FILE)"};
        if (p.cases.empty()) throw BadLine{"no cases (case NAME ... end, or a table)"};
    } catch (const BadLine& bad) {
        result.bad_file = name + ":" + std::to_string(number) + ": " + bad.why;
        return result;
    }

    // Set only now, when the whole file has been read without fault; boot_case then turns coverage
    // on for each case.
    p.covering = settings.coverage;
    if (settings.profile) profile_start();
    for (const Case& c : p.cases) result.cases.push_back(run_case(p, c));
    if (booted_before) {
        // Takes down the last case's machine in the same order as boot_case does between cases,
        // and leaves nothing for the next file to clean up.
        if (!debug_stopped()) debug_break();
        if (covering) debug_command("coverage off");
        shell_end();
        booted_before = false;
    }
    if (settings.profile) result.profile = profile_dump();
    if (settings.coverage) {
        result.coverage = coverage_map_text();
        // A source's own lines, else those of the debug info `symbols` read for an image.
        const vasm::DebugInfo* sources = p.assembly ? &p.assembly->debug : coverage_sources;
        // With an image and a plain listing there are no source lines to report on: the pointer is
        // null, lcov stays empty and only the map is given.
        if (sources) result.lcov = coverage_lcov(*sources);
    }
    coverage_sources = nullptr;
    return result;
}

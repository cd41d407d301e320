// The requests of the Debug Adapter Protocol, one row each, turned into the debugger's commands.
#include "dap/dap.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "asm/assembler.h"
#include "asm/debug_info.h"
#include "asm/disassembler.h"
#include "cpu/machine.h"
#include "dap/transport.h"
#include "debug/debugger.h"
#include "debug/frames.h"
#include "debug/history.h"
#include "debug/trace.h"
#include "services/services.h"
#include "shell/shell.h"
#include "shell/typing.h"
#include "terminal/terminal.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A request that cannot be carried out: its error response says why, and nothing was changed.
struct Refused {
    std::string message;
};

constexpr int THREAD_ID = 1;  // the one CPU
// These start at 1 because a variablesReference of 0 tells the editor that a value has no children
// to ask for; on_variables picks its list by these numbers.
constexpr int REGISTERS = 1, FLAGS = 2, SCREEN = 3;  // variablesReference of the scopes
// Going by source line through code without lines (a ROM routine, a wait for a key) gives up
// after this many instructions and stops where it is.
constexpr uint64_t LINE_STEP_LIMIT = 1000000;

// ---- the session ----

struct Session {
    bool stdio = false;  // `vorn --dap`: the editor launched us; its leaving ends the run
    // launched and configured must both be true before dap_launch_session lets the guest boot.
    // attached means that the front end's stop hooks are saved in the two front_ fields, and
    // detach restores them only then.
    bool launched = false, configured = false, attached = false;
    // on_configuration_done looks at this so that an attach to a stopped guest is told of the stop
    // once, not a second time.
    bool stop_told = false;  // a stop was reported since the editor came
    bool stop_on_entry = false;   // a launch boots stopped either way, so the history starts there
    bool history_ours = false;    // the attach turned the history on; the detach turns it off
    // Numbers each outgoing message, responses and events alike; send_message is where it
    // advances.
    int seq = 1;
    // Meaningful only while have_info is true; line_at and the breakpoint requests test that flag
    // before they look in here.
    vasm::DebugInfo info;
    bool have_info = false;
    std::string temporary_image;  // an assembled source's image, removed at the end
    // What the front end had before an editor attached, given back when it detaches.
    bool front_interactive = false;
    void (*front_on_stop)() = nullptr;
};
Session session;

// The protocol's additions to one of the debugger's breakpoints or watches.
struct Extra {
    // Empty means that every hit counts. keep_extra refuses text that cannot be read before it is
    // stored here.
    std::string hit_condition;  // "5", ">= 5", "%3" ...
    std::string log_message;    // a logpoint: said, not stopped at
    // handle_stop raises this before it tests the condition, so the first hit is number 1.
    uint64_t hits = 0;
};
// An entry has to go when its debugger point is deleted, or a later point with the same number
// would take over its count and message; forget_points does both together.
std::map<int, Extra> extras;                        // by the debugger's point number
// The editor sends the whole list for a source each time, so the points are kept by path and
// replaced as a group.
std::map<std::string, std::vector<int>> by_source;  // line breakpoints, by the source's path
std::vector<int> function_points, instruction_points, data_points;
// One debugger catch serves both exception filters, with 0 for none. The two flags below say which
// of its stops the editor asked for, and handle_stop runs on from the others.
int catch_point = 0;
bool catch_swi = false, catch_undefined = false;

// Going by source line: the debugger steps, the adapter looks at each line it arrives on.
enum class LineStepKind { in, over };
// State of one next or stepIn request. It outlives the request: when a call is stepped over, the
// guest runs in later slices and adapter_turn resumes the step once pending is set.
struct LineStep {
    bool active = false;
    bool pending = false;  // the guest is stopped and the next step is due
    LineStepKind kind = LineStepKind::in;
    // The two negative values work through at_new_line: -1 equals no file number, so the start of
    // any known line ends the step, while -2 ends it at whatever instruction comes next.
    int file = -1, line = 0;  // where it started (-1: no source line; -2: by instruction)
    // Instructions stepped so far, a call stepped over counting as one; compared with
    // LINE_STEP_LIMIT.
    uint64_t count = 0;
} line_step;
// While it is set, on_stop returns at once, because line_step_on reads the stop reason itself
// after the step command comes back.
bool internal_step = false;  // a step the line step takes: its stop is not the editor's

// The order is that of the reasons table in report_stop, which is indexed by these values; a new
// value needs an entry there at the same place.
enum class Why { entry, pause, step, breakpoint, data, swi, undefined, other };
// A stop as read from the debugger's text. An id of 0 means that no numbered point caused it, and
// report_stop then names none.
struct Stop {
    Why why = Why::other;
    int id = 0;
    // The last stop told to the editor, kept for the exceptionInfo request that can follow it.
    std::string text;
} last_stop;

// ---- messages ----

void send_message(json message) {
    // The message is taken by value so that its sequence number can be added here, in the one
    // place that every response and event passes through.
    message["seq"] = session.seq++;
    dap::send(message.dump());
}

void respond(const json& request, json body = json::object()) {
    send_message({{"type", "response"}, {"request_seq", request.value("seq", 0)}, {"success", true},
                  {"command", request.value("command", "")}, {"body", std::move(body)}});
}

// The counterpart of respond for a failed request. The reason is given twice, as the short message
// and inside the structured error body, since the protocol has room for both.
void refuse(const json& request, const std::string& message) {
    send_message({{"type", "response"},
                  {"request_seq", request.value("seq", 0)},
                  {"success", false},
                  {"command", request.value("command", "")},
                  {"message", message},
                  {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}}}});
}

void event(const std::string& name, json body = json::object()) {
    send_message({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

void output(const std::string& text, const char* category = "console") {
    event("output", {{"category", category}, {"output", text}});
}

// ---- the debugger's words ----

std::string hex(unsigned value, int digits) {
    // A 32-bit value has at most eight hex digits, so the buffer has room to spare. The digits
    // argument is a minimum width: 0xA with 4 gives 000A, and a larger value is not cut.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// The 0x form is one that address_of reads, so a reference handed to the editor can come back in
// readMemory, disassemble or an instruction breakpoint.
std::string reference(uint16_t address) { return "0x" + hex(address, 4); }

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A debugger command whose error is the request's.
std::string command(const std::string& line) {
    // The debugger reports failure in its text, so the first seven characters, "Error: ", decide.
    // Use debug_command directly where a failure must not end the whole request.
    std::string out = debug_command(line);
    if (out.rfind("Error: ", 0) == 0) throw Refused{trimmed(out.substr(7))};
    return out;
}

// "Breakpoint 3 at CD17", "Watchpoint 4: ...", "Catch 5: ...": the number.
int point_number(const std::string& reply) {
    // atoi stops at the first character that is not a digit, so "Watchpoint 4: ..." gives 4. A
    // reply without a space gives 0, the value that also stands for no point.
    size_t space = reply.find(' ');
    return space == std::string::npos ? 0 : std::atoi(reply.c_str() + space + 1);
}

// The replies to the deletes are not looked at, so a point that the user has already deleted in
// the console does not stop the rest from being cleared.
void forget_points(std::vector<int>& ids) {
    for (int id : ids) {
        debug_command("delete " + std::to_string(id));
        extras.erase(id);
    }
    ids.clear();
}

// An address as the debugger reads one: hex ($ and 0x allowed), #decimal, or a symbol (the
// debug info's are the debugger's too, take_symbols).
int address_of(std::string text) {
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // A negative result means that the text could not be read. The return type is int so that this
    // stays apart from the addresses 0 to FFFF.
    return int(debug_parse_value(text));
}

// For requests that cannot go on without an address; the refusal unwinds to handle_message, or to
// the loop that answers each breakpoint by itself.
uint16_t need_address(const std::string& text) {
    int a = address_of(text);
    if (a < 0) throw Refused{"'" + text + "' is not an address (hex, $hex, 0xhex, #decimal or a symbol)"};
    return uint16_t(a);
}

// ---- registers, flags and the screen ----

struct RegisterRow {
    // The getters are lambdas without captures, stored as plain function pointers, so each call
    // reads the register as it is at that moment. digits is 2 or 4 and also tells which registers
    // can serve as addresses.
    const char* name;
    int digits;
    unsigned (*get)();
};
const RegisterRow register_rows[] = {
    {"PC", 4, [] { return unsigned(cpu_regs.PC); }}, {"A", 2, [] { return unsigned(cpu_regs.A); }},
    {"B", 2, [] { return unsigned(cpu_regs.B); }},   {"D", 4, [] { return unsigned(cpu_regs.D); }},
    {"X", 4, [] { return unsigned(cpu_regs.X); }},   {"Y", 4, [] { return unsigned(cpu_regs.Y); }},
    {"U", 4, [] { return unsigned(cpu_regs.U); }},   {"S", 4, [] { return unsigned(cpu_regs.S); }},
    {"DP", 2, [] { return unsigned(cpu_regs.dp_base >> 8); }}, {"CC", 2, [] { return unsigned(cpu_regs.CC); }},
};
// A letter's index counts from the top bit, so its mask is 0x80 >> index: Z is at index 5 and
// gives 0x04. flag_variables and on_set_variable both depend on this order.
const char flag_names[] = "EFHINZVC";  // bit 7 first

const RegisterRow* register_named(std::string name) {
    // The cast matters because toupper is undefined for a negative char, which a byte above 7F
    // would be where char is signed.
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const RegisterRow& r : register_rows)
        if (name == r.name) return &r;
    return nullptr;
}

// The text behind the word "screen" in evaluate; the Screen scope shows the same rows as separate
// variables.
std::string screen_text() {
    std::string text;
    for (int row = 0; row < SCREEN_ROWS; ++row) text += row_text(&screen_buf[row * SCREEN_COLS]) + "\n";
    return text;
}

uint8_t byte_at(uint16_t address) {
    uint8_t b;
    guest_bytes(address, &b, 1);
    return b;
}

// What a watch, a hover or a log message's {...} shows: a register, [address] (the byte
// there), a symbol, or a number. Empty when it is none of them.
std::string value_text(const std::string& expression, int* memory = nullptr) {
    // Registers are tried first, so "A" shows the accumulator and not the address 000A. Write 0x0A
    // or $A to mean the number.
    std::string e = trimmed(expression);
    if (const RegisterRow* r = register_named(e)) {
        // A 16-bit register can point at memory, so its value is passed back for the editor's
        // memory view; the 8-bit ones leave *memory as the caller set it.
        if (memory && r->digits == 4) *memory = int(r->get());
        return "$" + hex(r->get(), r->digits);
    }
    // The length test excludes an empty pair of brackets. "[E005]" passes E005 on and shows the
    // byte there, while E005 without brackets shows the number itself.
    if (e.size() > 2 && e.front() == '[' && e.back() == ']') {
        int a = address_of(e.substr(1, e.size() - 2));
        if (a < 0) return "";
        if (memory) *memory = a;
        return "$" + hex(byte_at(uint16_t(a)), 2);
    }
    int a = address_of(e);
    if (a < 0) return "";
    if (memory) *memory = a;
    return "$" + hex(unsigned(a), 4);
}

json register_variables() {
    json list = json::array();
    for (const RegisterRow& r : register_rows) {
        // Every register gets $ and its full width, so the text shown can be typed back as a new
        // value.
        json v = {{"name", r.name}, {"value", "$" + hex(r.get(), r.digits)}, {"variablesReference", 0}};
        if (r.digits == 4) v["memoryReference"] = reference(uint16_t(r.get()));
        // CC also carries its flag letters after a space; on_set_variable cuts at that space, so
        // an edited value may keep them. The nine characters are eight flags and the terminator.
        if (std::strcmp(r.name, "CC") == 0) {
            char letters[9] = {};
            cc_letters(cpu_regs.CC, letters);
            v["value"] = "$" + hex(cpu_regs.CC, 2) + " " + letters;
        }
        list.push_back(v);
    }
    return list;
}

json flag_variables() {
    json list = json::array();
    // Here bit counts from the left as flag_names does, hence the shift by 7 - bit: index 0 reads
    // bit 7, and index 7 reads bit 0.
    for (int bit = 0; bit < 8; ++bit)
        list.push_back({{"name", std::string(1, flag_names[bit])},
                        {"value", (cpu_regs.CC >> (7 - bit)) & 1 ? "1" : "0"},
                        {"variablesReference", 0}});
    return list;
}

json screen_variables() {
    json list = json::array();
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        char name[8];
        std::snprintf(name, sizeof name, "%02d", row + 1);
        // Dumping the row as a JSON string puts quotes round it and escapes awkward characters, so
        // blanks at the end of a screen row stay visible.
        list.push_back({{"name", name},
                        {"value", json(row_text(&screen_buf[row * SCREEN_COLS])).dump()},
                        {"variablesReference", 0}});
    }
    return list;
}

// ---- source lines ----

const vasm::SourceLine* line_at(uint16_t address) { return session.have_info ? session.info.line_at(address) : nullptr; }

json source_of(int file) {
    std::string path = session.info.path_of(file);
    return {{"name", fs::path(path).filename().string()}, {"path", path}};
}

// The routine an address lies in: the nearest label at or below it, outside local stretches.
std::string routine_name(uint16_t address) {
    // The scan covers all symbols and keeps the highest qualifying label at or below the address.
    // Names with a colon are the local ones and are passed over.
    const vasm::DebugSymbol* best = nullptr;
    if (session.have_info)
        for (const vasm::DebugSymbol& s : session.info.symbols)
            if (s.label && s.value <= address && s.name.find(':') == std::string::npos &&
                (!best || s.value > best->value)) {
                const vasm::SourceLine* at = session.info.line_at(s.value);
                if (at && at->code) best = &s;  // a routine's label, not a variable's below the code
            }
    // Without a usable label the address itself is the name, so a stack frame has something to
    // show in code that has no debug info.
    if (!best) return "$" + hex(address, 4);
    // The offset is decimal: with START at CD10, the address CD17 becomes START+7.
    return address == best->value ? best->name : best->name + "+" + std::to_string(address - best->value);
}

// Where a breakpoint on a source line stops: the first instruction of the line (a macro call
// gives several: the first is where the line begins), or, for a line of a macro's body, that
// instruction in every expansion.
std::vector<uint16_t> stops_for_line(int file, int line) {
    // A direct match wins and ends the search at the first entry in the list, so a line that
    // produced several instructions gets one breakpoint at its beginning.
    for (const vasm::SourceLine& l : session.info.lines)
        if (l.code && l.file == file && l.line == line) return {l.address};
    // Reached when the line produced no code of its own. A macro body line has one address for
    // each expansion, and each of them needs a breakpoint; an empty result means that there is no
    // code here.
    std::vector<uint16_t> in_macros;
    for (const vasm::SourceLine& l : session.info.lines)
        if (l.code && l.macro_file == file && l.macro_line == line) in_macros.push_back(l.address);
    return in_macros;
}

bool at_new_line(uint16_t pc) {
    // A step by instruction accepts any address, so line_step_on relies on its count to take at
    // least one instruction first.
    if (line_step.file == -2) return true;
    const vasm::SourceLine* l = line_at(pc);
    // The PC has to be exactly where the line begins. Returning from a call into the middle of a
    // line does not end a step, and neither does a loop that jumps back to the start of the line
    // it began on.
    return l && l->code && l->address == pc && (l->file != line_step.file || l->line != line_step.line);
}

// ---- hit counts and log messages ----

// Whether a hit condition is well formed; and whether `hits` satisfies it.
bool hit_condition_holds(const std::string& condition, uint64_t hits, bool* well_formed = nullptr) {
    // Blanks are dropped first, so ">= 5" and ">=5" are the same condition.
    std::string c;
    for (char ch : condition)
        if (ch != ' ') c += ch;
    // All leading operator characters are gathered before the comparison, so a wrong pair such as
    // "=>" ends up as an unknown operator and is refused rather than read in part.
    std::string op;
    while (!c.empty() && std::strchr("<>=%!", c[0])) op += c[0], c.erase(0, 1);
    char* end = nullptr;
    // The end pointer has to reach the terminator, so "5x" is malformed and not taken as 5.
    unsigned long long n = std::strtoull(c.c_str(), &end, 10);
    // A remainder by 0 is rejected here because the last line of the function divides by n.
    bool ok = !c.empty() && *end == '\0' &&
              (op.empty() || op == "==" || op == "=" || op == ">" || op == ">=" || op == "<" || op == "<=" ||
               op == "%" || op == "!=") &&
              !(op == "%" && n == 0);
    if (well_formed) *well_formed = ok;
    // Unreadable text counts as met, so it would lead to a stop and not to a breakpoint that is
    // silently passed. keep_extra asks through well_formed and ignores this result.
    if (!ok) return true;
    if (op.empty() || op == "==" || op == "=") return hits == n;
    if (op == ">") return hits > n;
    if (op == ">=") return hits >= n;
    if (op == "<") return hits < n;
    if (op == "<=") return hits <= n;
    if (op == "!=") return hits != n;
    // What is left is "%": "%3" holds at hits 3, 6 and 9.
    return hits % n == 0;
}

// "{A} at {PC}, count {[count]}": each {...} as value_text shows it.
std::string log_line(const std::string& message) {
    std::string out;
    for (size_t i = 0; i < message.size(); ++i) {
        // A brace that is not closed finds no end and is copied as ordinary text, so a message can
        // hold a lone one.
        size_t close = message[i] == '{' ? message.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            out += message[i];
            continue;
        }
        std::string inside = message.substr(i + 1, close - i - 1);
        std::string v = value_text(inside);
        // An expression that has no value stays in the output with a question mark, {foo?}, so the
        // user sees which part failed while the rest is still printed.
        out += v.empty() ? "{" + inside + "?}" : v;
        // Continues at the closing brace; the loop's own increment then moves past it.
        i = close;
    }
    return out + "\n";
}

// Throws unless the hit condition can be read; records the extras of a new point.
void keep_extra(int id, const json& breakpoint) {
    Extra e;
    e.hit_condition = breakpoint.value("hitCondition", "");
    e.log_message = breakpoint.value("logMessage", "");
    bool ok = true;
    // The count of 0 is a dummy: this call asks only whether the text can be read.
    if (!e.hit_condition.empty()) hit_condition_holds(e.hit_condition, 0, &ok);
    if (!ok) {
        // The debugger has already made the point, and the caller has not yet put its number in a
        // list, so it has to be deleted here or nothing would remove it later.
        debug_command("delete " + std::to_string(id));
        throw Refused{"'" + e.hit_condition + "' is not a hit count (5, >= 5, < 5, % 5)"};
    }
    // Stored even when both texts are empty, with the hit count at zero, so replacing a breakpoint
    // starts its count again.
    extras[id] = e;
}

// ---- stops ----

Stop classify(const std::string& reason) {
    // The debugger describes a stop in words, and this turns the words into a kind by how they
    // begin. The prefixes must therefore follow the debugger's messages; text that matches none
    // keeps Why::other, which the editor is told is a pause.
    Stop s;
    // Only the first line describes the stop. If there is no newline, find gives npos and the
    // whole text is kept.
    s.text = reason.substr(0, reason.find('\n'));
    auto starts = [&](const char* prefix) { return reason.rfind(prefix, 0) == 0; };
    if (starts("Stopped at the first instruction")) s.why = Why::entry;
    else if (starts("Stopped by the user")) s.why = Why::pause;
    else if (starts("Stepped") || starts("Next:") || starts("Finished:") || starts("Reached ") || starts("Back") ||
             starts("Not moved") || starts("No breakpoint") || starts("The call of this routine"))
        s.why = Why::step;
    else if (starts("Breakpoint ")) s.why = Why::breakpoint, s.id = point_number(reason);
    else if (starts("Watchpoint ")) s.why = Why::data, s.id = point_number(reason);
    else if (starts("Caught port ")) {
        // A caught port counts as a data breakpoint, but its point number stands in parentheses
        // and not as the second word, so point_number cannot read it.
        s.why = Why::data;
        size_t open = reason.find('(');
        s.id = open == std::string::npos ? 0 : std::atoi(reason.c_str() + open + 1);
    } else if (starts("Caught an undefined opcode")) s.why = Why::undefined;
    else if (starts("Caught SW")) s.why = Why::swi;
    return s;
}

void go_on() {
    // The guest is not released during a line step, as it would then run past the next line.
    // line_step_on sees the flag if it is already looping; otherwise adapter_turn picks it up.
    if (line_step.active) line_step.pending = true;  // on by line from here, at the next turn
    else debug_command("continue");
}

void report_stop(const Stop& s) {
    // A stop that the editor hears of ends a line step, whatever caused it; a leftover step would
    // otherwise move the guest on while the user is looking at it.
    line_step.active = false;
    session.stop_told = true;
    last_stop = s;
    // Indexed by Why, so both exception kinds share a word, and the last entry covers stops that
    // classify did not recognise.
    static const char* const reasons[] = {"entry", "pause", "step", "breakpoint", "data breakpoint",
                                          "exception", "exception", "pause"};
    json body = {{"reason", reasons[int(s.why)]}, {"threadId", THREAD_ID}, {"allThreadsStopped", true},
                 {"description", s.text}};
    // Naming the point lets the editor mark the breakpoint that was hit; 0 is left out since it is
    // no point at all.
    if (s.id) body["hitBreakpointIds"] = {s.id};
    if (s.why == Why::swi || s.why == Why::undefined || s.why == Why::data) body["text"] = s.text;
    event("stopped", body);
}

void handle_stop(const Stop& s) {
    if (s.why == Why::breakpoint || s.why == Why::data) {
        // Points set from the debug console have no entry here and go straight on to be reported.
        if (auto it = extras.find(s.id); it != extras.end()) {
            Extra& e = it->second;
            ++e.hits;
            // The hit condition comes before the log message, so a logpoint with "%3" prints at
            // every third hit and is silent at the others.
            if (!e.hit_condition.empty() && !hit_condition_holds(e.hit_condition, e.hits)) return go_on();
            if (!e.log_message.empty()) {
                output(log_line(e.log_message));
                return go_on();
            }
        }
    }
    if ((s.why == Why::swi && !catch_swi) || (s.why == Why::undefined && !catch_undefined)) return go_on();
    // This is the end of a "next" over a call. The stop belongs to the line step, so it is not
    // reported; adapter_turn takes the next step.
    if (s.why == Why::step && line_step.active) {
        line_step.pending = true;  // a call stepped over: the line step looks on from here
        return;
    }
    report_stop(s);
}

void on_stop() {
    // A single step taken inside line_step_on would otherwise be handled twice, once here and once
    // by the loop that asked for it.
    if (internal_step) return;
    Stop s = classify(debug_stop_reason());
    // A launch always boots stopped, so that the history reaches back to the first instruction;
    // the editor hears of it only when it asked.
    if (s.why == Why::entry && session.stdio && !session.stop_on_entry) return (void)debug_command("continue");
    handle_stop(s);
}

bool is_call(uint16_t pc) {
    // Five bytes cover the longest 6809 instruction, so whatever starts at pc can be decoded
    // whole.
    uint8_t bytes[5];
    guest_bytes(pc, bytes, 5);
    vasm::Instruction in = vasm::disassemble(bytes, 5, pc);
    // The SWI test is by prefix so that SWI2 and SWI3 count too; their handlers are stepped over
    // like subroutines.
    return in.mnemonic == "JSR" || in.mnemonic == "BSR" || in.mnemonic == "LBSR" || in.mnemonic.rfind("SWI", 0) == 0;
}

// Runs the line step on while the guest is stopped: single steps (a call stepped over whole),
// until it stands at the start of another source line.
void line_step_on() {
    // Cleared on entry so that, further down, a set flag can only mean that handle_stop wants this
    // step to go on.
    line_step.pending = false;
    while (line_step.active) {
        uint16_t pc = cpu_regs.PC;
        // The count test lets the step leave the place where it began: by instruction at_new_line
        // is true everywhere, and the step would otherwise end before it moved.
        if ((line_step.count > 0 && at_new_line(pc)) || line_step.count >= LINE_STEP_LIMIT) {
            Stop s;
            s.why = Why::step;
            s.text = line_step.count >= LINE_STEP_LIMIT ? "Stepped " + std::to_string(line_step.count) +
                                                              " instructions without reaching a source line"
                                                        : "Stepped";
            return report_stop(s);
        }
        ++line_step.count;
        // Stepping over needs the guest to run, which it cannot do while this function holds the
        // thread, so the loop is left. on_stop sets pending when the call returns, and
        // adapter_turn calls this function again.
        if (line_step.kind == LineStepKind::over && is_call(pc)) {
            debug_command("next");  // the guest runs the call; its stop comes to on_stop
            return;
        }
        // The flag has to be up for the whole command, since debug_on_stop may be called from
        // within it.
        internal_step = true;
        debug_command("step");
        internal_step = false;
        Stop s = classify(debug_stop_reason());
        if (s.why != Why::step) {
            handle_stop(s);  // a watch or catch met on the way
            // handle_stop either reported the stop, which ended the line step, or set pending
            // through go_on. Only the second case continues the loop, with the flag taken back.
            if (!line_step.pending) return;
            line_step.pending = false;
        }
    }
}

// ---- requests ----

using Handler = void (*)(const json& request, const json& args);

// Requests that read or change the guest call this first, because in a launched session requests
// are answered before the guest has booted.
void need_guest() {
    if (!guest_memory_present()) throw Refused{"the guest is not running yet"};
}

// For requests that move the guest on or back. Reading memory or registers needs only need_guest
// and is allowed while it runs.
void need_stopped() {
    need_guest();
    if (!debug_stopped()) throw Refused{"the guest is running; pause it first"};
}

// The editor offers only what is announced here, so an entry should go together with its row in
// the table of handlers. The filter names are those on_set_exception_breakpoints accepts, and
// their defaults match its flags, which start false.
json capabilities() {
    return {
        {"supportsConfigurationDoneRequest", true},
        {"supportsFunctionBreakpoints", true},
        {"supportsConditionalBreakpoints", true},
        {"supportsHitConditionalBreakpoints", true},
        {"supportsLogPoints", true},
        {"supportsEvaluateForHovers", true},
        {"supportsSetVariable", true},
        {"supportsDataBreakpoints", true},
        {"supportsDataBreakpointBytes", true},
        {"supportsReadMemoryRequest", true},
        {"supportsWriteMemoryRequest", true},
        {"supportsDisassembleRequest", true},
        {"supportsSteppingGranularity", true},
        {"supportsStepBack", true},
        {"supportsInstructionBreakpoints", true},
        {"supportsTerminateRequest", true},
        {"supportsExceptionInfoRequest", true},
        {"exceptionBreakpointFilters",
         {{{"filter", "swi"}, {"label", "SWI, SWI2, SWI3"}, {"default", false}},
          {{"filter", "undefined"}, {"label", "Undefined opcode"}, {"default", false}}}},
    };
}

void on_initialize(const json& request, const json&) {
    session.seq = std::max(session.seq, 1);
    respond(request, capabilities());
}

// The symbols of the debug info become the debugger's, so conditions and commands can name them.
void take_symbols() {
    // Three passes over the same list set the order in which names are added: routine labels, then
    // local labels, then plain values. An address that has both a label and an equal constant so
    // gets the label first.
    for (int pass = 0; pass < 3; ++pass)
        for (const vasm::DebugSymbol& s : session.info.symbols) {
            bool local = s.name.find(':') != std::string::npos;
            int kind = s.label ? (local ? 1 : 0) : 2;  // a value's first name: a routine's label
            if (kind == pass) debug_symbols.add(s.name, s.value);
        }
    trace_cache_clear();
}

void use_debug_info(const std::string& path, bool named) {
    std::string error;
    // Loaded into a local object first, so a file that cannot be read leaves the lines already in
    // use as they were.
    vasm::DebugInfo info;
    if (!vasm::load_debug_info(path, info, error)) {
        // A file the user named must load, so its error refuses the request. One merely looked for
        // beside the image may be absent, and the session then runs without source lines.
        if (named) throw Refused{error};
        return;
    }
    session.info = std::move(info);
    session.have_info = true;
    take_symbols();
}

std::string absolute(const std::string& path, const fs::path& from) {
    fs::path p(path);
    // The path is tidied as text only, without looking at the disk: "../a.asm" taken from /w/src
    // becomes /w/a.asm.
    return (p.is_relative() ? from / p : p).lexically_normal().string();
}

bool is_source(const fs::path& path) {
    // The extension alone decides, in either case of letters; anything else is taken as a listing
    // or an image by on_launch.
    std::string ext = path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".asm" || ext == ".s" || ext == ".a09" || ext == ".src";
}

// A source: assembled here into a system image in a temporary file, its lines at hand.
std::string assemble_program(const std::string& program, const json& args, const fs::path& dir) {
    vasm::Options options;
    // Relative include directories start from the guest's directory. Entries that are not strings
    // are passed over.
    for (const json& d : args.value("includeDirs", json::array()))
        if (d.is_string()) options.include_dirs.push_back(absolute(d.get<std::string>(), dir));
    vasm::Assembly assembly = vasm::assemble_file(program, options);
    // All warnings and errors go to the editor's console; the refusal below can carry just one
    // message and takes the first error.
    for (const vasm::Error& w : assembly.warnings) output(vasm::format_warning(w) + "\n", "stderr");
    for (const vasm::Error& e : assembly.errors) output(vasm::format_error(e) + "\n", "stderr");
    if (!assembly.ok())
        throw Refused{program + " does not assemble: " + vasm::format_error(assembly.errors.front())};
    // The image holds C000 to FFFF, so a byte set below that would be lost without a word. The
    // lowest such address is named in the refusal.
    for (int a = 0; a < 0xC000; ++a)
        if (assembly.is_set(uint16_t(a)))
            throw Refused{program + ": bytes at $" + hex(unsigned(a), 4) +
                          " lie outside a system image (0xC000-0xFFFF)"};
    std::vector<uint8_t> image = assembly.image();
    // A name of its own (mkstemps makes it, never follows a link planted in the shared
    // directory) that the boot reads and the end removes.
    std::string name = (fs::temp_directory_path() / "vorn-dap-XXXXXX.bin").string();
    // The 4 is the length of ".bin", which mkstemps has to leave alone. It replaces the X
    // characters in place, so name must be a writable buffer and holds the real path afterwards.
    int fd = mkstemps(name.data(), 4);
    if (fd < 0) throw Refused{"cannot make a file for the assembled image in " + fs::temp_directory_path().string()};
    // Recorded as soon as the file exists, so dap_finish knows of it even if the writing below
    // fails.
    session.temporary_image = name;
    size_t written = 0;
    // write may take fewer bytes than it was given, so it is repeated from where it left off; an
    // interrupted call is tried again, and any other failure leaves written short for the test
    // below.
    while (written < image.size()) {
        ssize_t n = ::write(fd, image.data() + written, image.size() - written);
        if (n <= 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    // close is checked as well because some file systems report a failed write only then.
    if (::close(fd) != 0 || written != image.size()) throw Refused{"cannot write the assembled image " + name};
    session.info = std::move(assembly.debug);
    session.have_info = true;
    take_symbols();
    return name;
}

// Points at the caller's options while dap_launch_session waits for the launch; it is set to null
// afterwards, so a late launch request cannot change a running guest's options.
Options* launch_options = nullptr;  // filled by the launch request of `vorn --dap`

void on_launch(const json& request, const json& args) {
    // A session over a port has no options to fill, since its guest was started by other means.
    if (!session.stdio || !launch_options) throw Refused{"this vorn is running already: attach to it instead"};
    if (session.launched) throw Refused{"launched already"};
    std::string program = args.value("program", "");
    if (program.empty()) throw Refused{"launch needs \"program\": a system image or a vorn-asm source"};
    fs::path start = fs::current_path();
    // program and cwd are relative to the directory vorn was started in, whereas drive files and a
    // listing's image are relative to the guest's directory worked out next.
    program = absolute(program, start);
    if (!fs::is_regular_file(program)) throw Refused{"cannot open " + program};
    fs::path dir = args.contains("cwd") && args["cwd"].is_string()
                       ? fs::path(absolute(args["cwd"].get<std::string>(), start))
                       : fs::path(program).parent_path();
    if (!fs::is_directory(dir)) throw Refused{"the guest directory " + dir.string() + " is not a directory"};

    Options& options = *launch_options;
    std::string image = program;
    std::string ext = fs::path(program).extension().string();
    if (is_source(program)) {
        image = assemble_program(program, args, dir);
    } else if (ext == ".lst") {
        // This goes through command, so a listing that cannot be read refuses the launch.
        command("symbols " + program);  // names only: lines need a source or its debug info
        image = absolute(args.value("image", "vorn.bin"), dir);
    }
    // The overload with an error code is used because a filesystem exception is not among those
    // handle_message turns into a refusal.
    std::error_code size_error;
    uintmax_t size = fs::file_size(image, size_error);
    // The error is tested as well as the size, because file_size returns the largest possible
    // number on failure and would pass the comparison. The least accepted is 8 + 16384 = 16392
    // bytes.
    if (size_error || size < 16392)
        throw Refused{image + " is not a system image (8 header bytes and the 16384 bytes of 0xC000-0xFFFF)"};
    // A program assembled above has brought its lines along. Otherwise the file named in debugInfo
    // is required, or one beside the image is tried: vorn.bin leads to vorn.debug.json.
    if (!session.have_info) {
        if (args.contains("debugInfo") && args["debugInfo"].is_string())
            use_debug_info(absolute(args["debugInfo"].get<std::string>(), start), true);
        else
            use_debug_info(fs::path(image).replace_extension(".debug.json").string(), false);
    }

    // Collected aside and copied to the options only after every entry has passed, so a refused
    // mount does not leave half a list there.
    std::vector<DriveMount> mounts;
    if (args.contains("mounts")) {
        const json& m = args["mounts"];
        // Shared by both forms of the argument, an object such as {"0": "a.dsk"} and an array such
        // as ["0=a.dsk"]. The drive must be a single digit, which the subtraction of '0' below
        // turns into its number.
        auto add = [&](const std::string& drive, const std::string& file) {
            if (drive.size() != 1 || drive[0] < '0' || drive[0] > '3')
                throw Refused{"mounts: '" + drive + "' is not a drive (0-3)"};
            mounts.push_back({drive[0] - '0', absolute(file, dir)});
        };
        if (m.is_object()) {
            for (auto& [drive, file] : m.items())
                if (file.is_string()) add(drive, file.get<std::string>());
        } else if (m.is_array()) {
            for (const json& item : m) {
                std::string text = item.is_string() ? item.get<std::string>() : "";
                // The split is at the first equals sign, so a file name may contain more of them.
                size_t eq = text.find('=');
                if (eq == std::string::npos) throw Refused{"mounts: '" + text + "' is not N=FILE"};
                add(text.substr(0, eq), text.substr(eq + 1));
            }
        }
    }
    options.image = image;
    options.dir = dir.string();
    options.mounts = mounts;
    session.stop_on_entry = args.value("stopOnEntry", false);
    // Set whatever stopOnEntry says; on_stop continues from the first stop by itself when the
    // editor did not ask for it.
    options.debug = true;
    if (args.contains("speed") && args["speed"].is_number()) options.speed_mhz = args["speed"].get<double>();
    options.front_end = FrontEndChoice::headless;
    session.launched = true;
    respond(request);
    // Tells the editor that it may now send its breakpoints. It ends that exchange with
    // configurationDone, which dap_launch_session is waiting for.
    event("initialized");
}

void on_attach(const json& request, const json& args) {
    // A launched session already has its own stop hooks and no front end to give them back to.
    if (session.stdio) throw Refused{"attach reaches a vorn started with --dap-port; this one was launched"};
    if (args.contains("debugInfo") && args["debugInfo"].is_string())
        use_debug_info(absolute(args["debugInfo"].get<std::string>(), fs::current_path()), true);
    session.attached = true;
    session.stop_told = false;
    // Going back reaches to the moment the editor came.
    if (guest_memory_present() && !history_kept()) session.history_ours = debug_command("history on").rfind("Error", 0) != 0;
    // The front end's two settings have to be saved before they are overwritten below, since
    // detach puts these copies back.
    session.front_interactive = debug_interactive;
    session.front_on_stop = debug_on_stop;
    debug_interactive = true;
    debug_on_stop = on_stop;
    respond(request);
    event("initialized");
}

void on_configuration_done(const json& request, const json&) {
    // In a launched session this is the second of the two flags that let the guest boot.
    session.configured = true;
    respond(request);
    // An attach to a guest stopped already: the editor is shown where.
    if (session.attached && !session.stop_told && guest_memory_present() && debug_stopped())
        report_stop(classify(debug_stop_reason()));
}

void on_set_breakpoints(const json& request, const json& args) {
    const json& source = args.at("source");
    std::string path = source.value("path", "");
    // The request replaces all breakpoints of this source, so the old ones go first; an empty list
    // therefore clears the file.
    forget_points(by_source[path]);
    // A negative number means that the file is unknown to the debug info. Each breakpoint then
    // gets an unverified answer and the request still succeeds.
    int file = session.have_info ? session.info.file_index(path) : -1;
    json result = json::array();
    // One answer is added for each breakpoint, in order, because the editor matches them by
    // position; a failure is told in its own answer and does not throw.
    for (const json& bp : args.value("breakpoints", json::array())) {
        int line = bp.value("line", 0);
        json answer = {{"verified", false}, {"line", line}, {"source", source}};
        std::vector<uint16_t> stops;
        int actual = line;
        if (file >= 0) {
            stops = stops_for_line(file, line);
            // A line without code moves to the next one that has some, and the answer carries that
            // line: set on a comment at 10 with code at 12, the breakpoint shows at 12.
            if (stops.empty() && (actual = session.info.next_code_line(file, line)) > 0)
                stops = stops_for_line(file, actual);
        }
        if (file < 0) answer["message"] = "no debug information for this file";
        else if (stops.empty()) answer["message"] = "no code on or after this line";
        std::string condition = bp.value("condition", "");
        for (size_t k = 0; k < stops.size(); ++k) {
            // debug_command is used here, not command, because a bad condition should fail this
            // breakpoint and leave the others in the request alone.
            std::string reply = debug_command("break " + hex(stops[k], 4) + (condition.empty() ? "" : " if " + condition));
            if (reply.rfind("Error: ", 0) == 0) {
                answer["message"] = trimmed(reply.substr(7));
                break;
            }
            int id = point_number(reply);
            // keep_extra has deleted the point when it throws, so its number must not reach
            // by_source.
            try {
                keep_extra(id, bp);
            } catch (const Refused& r) {
                answer["message"] = r.message;
                break;
            }
            by_source[path].push_back(id);
            // A line in a macro body can give several debugger points, but the editor knows one
            // breakpoint. It gets the first one's id; the others are still in by_source and are
            // removed with it.
            if (k == 0) {
                answer["id"] = id;
                answer["verified"] = true;
                answer["line"] = actual;
                answer["instructionReference"] = reference(stops[k]);
            }
        }
        result.push_back(answer);
    }
    respond(request, {{"breakpoints", result}});
}

// Function and instruction breakpoints: an address each.
json address_breakpoints(std::vector<int>& ids, const json& list, uint16_t (*where)(const json&)) {
    // As with source lines, each request brings the full list and replaces the previous one.
    forget_points(ids);
    json result = json::array();
    for (const json& bp : list) {
        json answer = {{"verified", false}};
        // The try is inside the loop, so a name that cannot be resolved spoils only its own
        // answer.
        try {
            uint16_t a = where(bp);
            std::string condition = bp.value("condition", "");
            int id = point_number(command("break " + hex(a, 4) + (condition.empty() ? "" : " if " + condition)));
            // It has to come before the number is recorded: if the hit condition is refused the
            // point is already deleted, and ids holds just the ones that exist.
            keep_extra(id, bp);
            ids.push_back(id);
            answer = {{"id", id}, {"verified", true}, {"instructionReference", reference(a)}};
            if (const vasm::SourceLine* l = line_at(a)) answer["source"] = source_of(l->file), answer["line"] = l->line;
        } catch (const Refused& r) {
            answer["message"] = r.message;
        }
        result.push_back(answer);
    }
    return result;
}

void on_set_function_breakpoints(const json& request, const json& args) {
    json result = address_breakpoints(function_points, args.value("breakpoints", json::array()),
                                      [](const json& bp) { return need_address(bp.value("name", "")); });
    respond(request, {{"breakpoints", result}});
}

void on_set_instruction_breakpoints(const json& request, const json& args) {
    json result = address_breakpoints(instruction_points, args.value("breakpoints", json::array()), [](const json& bp) {
        // The sum is cut to 16 bits, so an offset past FFFF wraps round as addresses do.
        return uint16_t(need_address(bp.value("instructionReference", "")) + bp.value("offset", 0));
    });
    respond(request, {{"breakpoints", result}});
}

void on_set_exception_breakpoints(const json& request, const json& args) {
    // Collected in locals first, so an unknown filter refuses the request before the catch or the
    // flags change.
    bool swi = false, undefined = false;
    for (const json& f : args.value("filters", json::array())) {
        std::string name = f.is_string() ? f.get<std::string>() : "";
        if (name == "swi") swi = true;
        else if (name == "undefined") undefined = true;
        else throw Refused{"no exception filter '" + name + "' (swi, undefined)"};
    }
    // The same catch is set even when only "undefined" was asked for; handle_stop drops the kind
    // that was not wanted. It is made once and kept while either filter is on.
    if ((swi || undefined) && !catch_point) catch_point = point_number(command("catch swi"));
    if (!swi && !undefined && catch_point) {
        debug_command("delete " + std::to_string(catch_point));
        catch_point = 0;
    }
    catch_swi = swi;
    catch_undefined = undefined;
    respond(request, {{"breakpoints", json::array({{{"verified", true}}, {{"verified", true}}})}});
}

// "E005" or "BC00-BC0F": the range a data breakpoint watches.
std::pair<uint16_t, uint16_t> watch_range(const std::string& text) {
    // The search starts at index 1, so a dash in first place is not taken as the separator.
    // "BC00-BC0F" splits into BC00 and BC0F, and text without a dash gives a range of one byte.
    size_t dash = text.find('-', 1);
    uint16_t first = need_address(text.substr(0, dash));
    uint16_t last = dash == std::string::npos ? first : need_address(text.substr(dash + 1));
    if (last < first) throw Refused{"the range " + text + " ends before it starts"};
    return {first, last};
}

void on_data_breakpoint_info(const json& request, const json& args) {
    int ref = args.value("variablesReference", 0);
    std::string name = args.value("name", "");
    // A null dataId is the protocol's way to say that nothing can be watched here; the description
    // tells the user why, and the request itself does not fail.
    json body = {{"dataId", nullptr}, {"description", ""}};
    if (ref == REGISTERS || ref == FLAGS || ref == SCREEN) {
        body["description"] = "a register is not memory: add a data breakpoint on an address";
        return respond(request, body);
    }
    // address_of is used and not need_address, so text that is no address leads to the polite
    // answer below.
    int first = address_of(name.substr(0, name.find('-', 1)));
    if (first < 0) {
        body["description"] = "'" + name + "' is not an address or a symbol";
        return respond(request, body);
    }
    std::string range = name.find('-', 1) != std::string::npos ? name : hex(unsigned(first), 4);
    // The end is held at the last address: FFFE with 4 bytes gives FFFE-FFFF.
    if (args.value("asAddress", false) && args.value("bytes", 1) > 1)
        range = hex(unsigned(first), 4) + "-" + hex(unsigned(std::min(0xFFFF, first + args.value("bytes", 1) - 1)), 4);
    // Reading the range back turns symbols and other spellings into two numbers, so the dataId
    // built from them is plain hex that the watch command can take later.
    auto [from, to] = watch_range(range);
    // Looks at the first address alone, for the note in the description.
    bool port = emu_tag[from] == TAG_PORT;
    body["dataId"] = hex(from, 4) + (to != from ? "-" + hex(to, 4) : "");
    body["description"] = "$" + hex(from, 4) + (to != from ? "-$" + hex(to, 4) : "") + (port ? " (port)" : "");
    body["accessTypes"] = {"read", "write", "readWrite"};
    body["canPersist"] = true;
    respond(request, body);
}

void on_set_data_breakpoints(const json& request, const json& args) {
    forget_points(data_points);
    json result = json::array();
    for (const json& bp : args.value("breakpoints", json::array())) {
        json answer = {{"verified", false}};
        try {
            if (!bp.value("condition", "").empty()) throw Refused{"a data breakpoint takes no condition"};
            std::string access = bp.value("accessType", "readWrite");
            // Anything other than read or write, including a missing accessType, watches both.
            const char* how = access == "read" ? "r" : access == "write" ? "w" : "rw";
            int id = point_number(command("watch " + bp.value("dataId", "") + " " + how));
            keep_extra(id, bp);
            data_points.push_back(id);
            answer = {{"id", id}, {"verified", true}};
        } catch (const Refused& r) {
            answer["message"] = r.message;
        }
        result.push_back(answer);
    }
    respond(request, {{"breakpoints", result}});
}

void on_threads(const json& request, const json&) {
    respond(request, {{"threads", {{{"id", THREAD_ID}, {"name", "6809"}}}}});
}

json frame_at(int id, uint16_t pc) {
    // The line stays 0 unless debug info covers the address; such a frame is shown dimmed, and the
    // editor can still disassemble from its address.
    json frame = {{"id", id}, {"name", routine_name(pc)}, {"line", 0}, {"column", 0},
                  {"instructionPointerReference", reference(pc)}};
    if (const vasm::SourceLine* l = line_at(pc)) {
        frame["source"] = source_of(l->file);
        frame["line"] = l->line;
        frame["column"] = 1;
    } else {
        frame["presentationHint"] = "subtle";
    }
    return frame;
}

void on_stack_trace(const json& request, const json& args) {
    need_guest();
    // Frame 1 is the current PC. The frames after it are placed at f.call, where each caller made
    // its call, so the ids follow the order of the list.
    json frames = json::array({frame_at(1, cpu_regs.PC)});
    for (const CallFrame& f : debug_call_frames()) frames.push_back(frame_at(int(frames.size()) + 1, f.call));
    size_t start = size_t(std::max(0, args.value("startFrame", 0)));
    // Zero or a missing value asks for all frames. totalFrames counts them before this cut, so an
    // editor that loads in pages knows how many remain.
    size_t levels = size_t(std::max(0, args.value("levels", 0)));
    json shown = json::array();
    for (size_t k = start; k < frames.size() && (levels == 0 || shown.size() < levels); ++k) shown.push_back(frames[k]);
    respond(request, {{"stackFrames", shown}, {"totalFrames", frames.size()}});
}

void on_scopes(const json& request, const json&) {
    need_guest();
    respond(request, {{"scopes",
                       {{{"name", "Registers"}, {"variablesReference", REGISTERS}, {"presentationHint", "registers"},
                         {"expensive", false}},
                        {{"name", "Flags"}, {"variablesReference", FLAGS}, {"expensive", false}},
                        {{"name", "Screen"}, {"variablesReference", SCREEN}, {"expensive", false}}}}});
}

void on_variables(const json& request, const json& args) {
    need_guest();
    int ref = args.value("variablesReference", 0);
    // The last branch throws, so list is not built for an unknown number.
    json list = ref == REGISTERS ? register_variables() : ref == FLAGS ? flag_variables()
              : ref == SCREEN    ? screen_variables()
                                 : throw Refused{"no variables numbered " + std::to_string(ref)};
    respond(request, {{"variables", list}});
}

void on_set_variable(const json& request, const json& args) {
    need_guest();
    int ref = args.value("variablesReference", 0);
    std::string name = args.value("name", ""), value = trimmed(args.value("value", ""));
    if (ref == REGISTERS) {
        const RegisterRow* r = register_named(name);
        if (!r) throw Refused{"no register " + name};
        // Drops the flag letters that register_variables shows after the value of CC, so that
        // editing the text in place works; only the part before the space is kept.
        if (value.size() > 1 && value[0] == '$') value = value.substr(0, value.find(' '));
        command("set " + std::string(r->name) + "=" + value);
        // The register is read again rather than the typed text repeated, so the editor shows what
        // it really holds, in the usual width.
        return respond(request, {{"value", "$" + hex(r->get(), r->digits)}});
    }
    if (ref == FLAGS) {
        const char* at = name.size() == 1 ? std::strchr(flag_names, std::toupper(static_cast<unsigned char>(name[0]))) : nullptr;
        // strchr also finds the terminating zero of the string, so a match that points at it is
        // not a flag.
        if (!at || !*at) throw Refused{"no flag " + name};
        if (value != "0" && value != "1") throw Refused{"a flag is 0 or 1, not '" + value + "'"};
        uint8_t bit = uint8_t(0x80 >> (at - flag_names));
        // The whole of CC is worked out and set through the debugger, which leaves the other seven
        // flags as they are. For Z the mask is 0x04, so clearing it in 0x54 gives 0x50.
        uint8_t cc = value == "1" ? uint8_t(cpu_regs.CC | bit) : uint8_t(cpu_regs.CC & ~bit);
        command("set CC=" + hex(cc, 2));
        return respond(request, {{"value", value}});
    }
    throw Refused{"only registers and flags can be changed here"};
}

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Three bytes make 24 bits, and these make four characters of six bits each. A single last
    // byte 0x41 becomes 0x410000, which gives 16 and 16, so the text is "QQ==".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                     (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += BASE64[n >> 18 & 63];
        out += BASE64[n >> 12 & 63];
        out += i + 1 < bytes.size() ? BASE64[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? BASE64[n & 63] : '=';
    }
    return out;
}

std::vector<uint8_t> unbase64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t n = 0;
    // How many bits of n have not been given out yet. Older bits stay above them in n and are cut
    // off by the cast to a byte.
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const char* at = std::strchr(BASE64, c);
        // A zero character would match the end of the alphabet string, so it is tested apart.
        if (!at || !c) throw Refused{"the data is not base64"};
        n = n << 6 | uint32_t(at - BASE64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // For "QQ==" n is 1040 after two characters with 12 bits held; shifted right by the 4
            // that remain it gives 65, the byte 0x41. The left-over bits are padding and are
            // dropped.
            out.push_back(uint8_t(n >> bits));
        }
    }
    return out;
}

void on_read_memory(const json& request, const json& args) {
    need_guest();
    // Worked out as a long, so an offset that leads outside memory is noticed below and does not
    // wrap to another address.
    long start = long(need_address(args.value("memoryReference", ""))) + args.value("offset", 0L);
    long count = args.value("count", 0L);
    if (count < 0) throw Refused{"a negative count"};
    json body = {{"address", reference(uint16_t(std::clamp(start, 0L, 0xFFFFL)))}};
    // Memory views may scroll past either end. That is answered with unreadable bytes and not an
    // error.
    if (start < 0 || start > 0xFFFF) {
        body["unreadableBytes"] = count;
        return respond(request, body);
    }
    // From FFF0 with a count of 32, 16 bytes are read and the other 16 are reported as unreadable.
    long readable = std::min(count, 0x10000L - start);
    std::vector<uint8_t> bytes(static_cast<size_t>(readable));
    if (readable) guest_bytes(uint16_t(start), bytes.data(), int(readable));
    body["data"] = base64(bytes);
    if (readable < count) body["unreadableBytes"] = count - readable;
    respond(request, body);
}

void on_write_memory(const json& request, const json& args) {
    need_guest();
    long start = long(need_address(args.value("memoryReference", ""))) + args.value("offset", 0L);
    // Decoding comes before any write, so text that is not base64 changes nothing.
    std::vector<uint8_t> bytes = unbase64(args.value("data", ""));
    // A write that would pass the end is refused as a whole, unlike a read, which is shortened.
    if (start < 0 || start + long(bytes.size()) > 0x10000) throw Refused{"the bytes pass the end of memory at FFFF"};
    if (!bytes.empty()) {
        std::string line = "poke " + hex(unsigned(start), 4);
        for (uint8_t b : bytes) line += " " + hex(b, 2);
        command(line);  // refuses a port before it writes anything
        // Tells the editor to refresh other views of these bytes.
        event("memory", {{"memoryReference", reference(uint16_t(start))}, {"offset", 0}, {"count", bytes.size()}});
    }
    respond(request, {{"offset", 0}, {"bytesWritten", bytes.size()}});
}

// A byte that starts no instruction the adapter can place: shown as data, so that the rows
// before the address still line up with it.
json data_row(uint16_t at) {
    std::string b = hex(byte_at(at), 2);
    return {{"address", reference(at)}, {"instructionBytes", b}, {"instruction", "FCB $" + b},
            {"presentationHint", "invalid"}};
}

// The editor asks for rows around an address, often starting instructions before it: exactly
// that many rows, the address's own at its place. Where no decoding runs into the address
// (data before a routine) the rows before it are bytes.
void on_disassemble(const json& request, const json& args) {
    need_guest();
    long base = long(need_address(args.value("memoryReference", ""))) + args.value("offset", 0L);
    // The limits bound the work that one request can cause.
    int skip = std::clamp(args.value("instructionOffset", 0), -4096, 4096);
    int count = std::clamp(args.value("instructionCount", 0), 0, 4096);
    uint16_t a = uint16_t(base & 0xFFFF);
    json list = json::array();
    if (skip < 0) {
        std::vector<uint16_t> before;
        // Decoding backwards is a search for a run of instructions that ends exactly at a. Rows of
        // data are left out here because they would not count as one row a byte.
        for (const DisassemblyLine& l : debug_disassembly(a, -skip, 0))
            if (l.address < a && !l.is_data) before.push_back(l.address);  // bytes shown one a row here
        uint16_t first = before.empty() ? a : before.front();
        // The rows still missing are made of single bytes, but there are no more of them than
        // there are addresses below first.
        int pad = std::min<int>(-skip - int(before.size()), first);
        for (int k = pad; k > 0; --k) list.push_back(data_row(uint16_t(first - k)));
        // Listing starts from the earliest row found. With 10 rows asked for before the address, 7
        // found and first at 0002, pad is 2, one row cannot exist, and count drops by 1.
        a = first;
        // The rows asked for that lie before address 0 are left out.
        count -= -skip - pad - int(before.size());
    }
    auto length_at = [](uint16_t at) {
        // Starts at 1 so that the address moves on even if the call leaves the length as it is.
        int length = 1;
        instruction_column(at, &length);
        return length;
    };
    // A positive offset is skipped by walking over instruction lengths, since their addresses
    // cannot be known without decoding them.
    for (int k = 0; k < skip; ++k) a = uint16_t(a + length_at(a));
    int last_file = -1, last_line = -1;
    while (int(list.size()) < count) {
        uint8_t bytes[5];
        guest_bytes(a, bytes, 5);
        vasm::Instruction in = vasm::disassemble(bytes, 5, a);
        std::string shown;
        for (int b = 0; b < in.length; ++b) shown += (b ? " " : "") + hex(bytes[b], 2);
        json item = {{"address", reference(a)}, {"instructionBytes", shown}, {"instruction", in.text()}};
        if (auto it = debug_symbols.by_value.find(a); it != debug_symbols.by_value.end()) item["symbol"] = it->second;
        // The source position is given where a new line begins, so the editor prints each line
        // once above its instructions and not at every row.
        if (const vasm::SourceLine* l = line_at(a); l && l->address == a && (l->file != last_file || l->line != last_line)) {
            item["location"] = source_of(l->file);
            item["line"] = l->line;
            last_file = l->file, last_line = l->line;
        }
        list.push_back(item);
        // At least one byte is passed each time, or a length of 0 would repeat the same row. The
        // address wraps from FFFF to 0000, which keeps the promised number of rows.
        a = uint16_t(a + std::max(1, in.length));
    }
    respond(request, {{"instructions", list}});
}

// For a guest set going by a console command. After a continue or step request the response itself
// tells the editor that the guest runs.
void resumed() { event("continued", {{"threadId", THREAD_ID}, {"allThreadsContinued", true}}); }

void on_continue(const json& request, const json&) {
    need_stopped();
    line_step.active = false;
    // The response goes out before the guest is released, so that it cannot arrive after the stop
    // it leads to.
    respond(request, {{"allThreadsContinued", true}});
    debug_command("continue");
}

void on_pause(const json& request, const json&) {
    need_guest();
    respond(request);
    // A guest that has already stopped will not stop again, so the present stop is reported
    // afresh. A running one is broken into, and its stop comes through on_stop.
    if (debug_stopped()) report_stop(classify(debug_stop_reason()));
    else debug_break();
}

// next, stepIn: by instruction the debugger's own next and step; by line, the line step.
void step(const json& request, const json& args, LineStepKind kind) {
    need_stopped();
    respond(request);
    const vasm::SourceLine* l = line_at(cpu_regs.PC);
    // In order: active, not pending, the kind, the file and line to leave, and a count of zero.
    // Without a source line here, the start of any line ends the step.
    line_step = {true, false, kind, l ? l->file : -1, l ? l->line : 0, 0};
    // By instruction: the first instruction that starts anywhere else ends the step.
    if (args.value("granularity", "line") == "instruction" || !session.have_info) line_step.file = -2;
    // The single steps are taken at once, inside this request; only a call stepped over is left to
    // later turns.
    line_step_on();
}

void on_next(const json& request, const json& args) { step(request, args, LineStepKind::over); }
void on_step_in(const json& request, const json& args) { step(request, args, LineStepKind::in); }

void on_step_out(const json& request, const json&) {
    need_stopped();
    respond(request);
    // With a line step still active, handle_stop would take the end of "finish" for a step on the
    // way and not report it.
    line_step.active = false;
    debug_command("finish");
}

// Going back: the debugger's history puts the whole machine back, then the editor hears of a
// stop there. A refusal (no history, a running guest) changes nothing.
void went_back(const json& request, const std::string& reply) {
    // Tested before respond, since a request gets one answer, either a response or a refusal.
    if (reply.rfind("Error: ", 0) == 0) throw Refused{trimmed(reply.substr(7))};
    respond(request);
    report_stop(classify(reply));
}

void on_step_back(const json& request, const json& args) {
    need_stopped();
    line_step.active = false;
    if (args.value("granularity", "line") == "instruction" || !session.have_info) return went_back(request, debug_back(1));
    // By line: back over calls to the start of the line (from inside it) or of the line before,
    // in this routine or its caller.
    const vasm::SourceLine* l = line_at(cpu_regs.PC);
    // True when the PC is past the first instruction of its line, in which case the start of that
    // same line is where to go.
    bool inside = l && l->address != cpu_regs.PC;
    // Filled only for at_new_line to compare with; active stays false, so nothing runs forward.
    // From inside a line the file is -1, which lets the start of the current line count as new.
    line_step = {false, false, LineStepKind::over, l && !inside ? l->file : -1, l ? l->line : 0, 0};
    // The 6809 stack grows down, so S below this value means a routine called from here. The loop
    // passes over lines met there and accepts those of this routine or its caller.
    uint16_t stack = cpu_regs.S;
    std::string reply = debug_reverse_next();
    // Ends when the debugger no longer says that it stepped back, as at the start of the history,
    // or when the limit is reached; the last reply then describes where the guest stands.
    for (uint64_t n = 1; reply.rfind("Stepped back", 0) == 0 && n < LINE_STEP_LIMIT; ++n) {
        if (at_new_line(cpu_regs.PC) && cpu_regs.S >= stack) break;
        reply = debug_reverse_next();
    }
    went_back(request, reply);
}

void on_reverse_continue(const json& request, const json&) {
    need_stopped();
    line_step.active = false;
    went_back(request, debug_reverse_continue());
}

void on_evaluate(const json& request, const json& args) {
    std::string expression = trimmed(args.value("expression", ""));
    std::string context = args.value("context", "hover");
    if (expression == "screen") {
        need_guest();
        // The reference to the Screen scope lets the editor unfold the text into its rows.
        return respond(request, {{"result", screen_text()}, {"variablesReference", SCREEN}});
    }
    auto answer_value = [&](const std::string& failure) {
        int memory = -1;
        // Without a guest the value is left empty, so a hover before the boot is refused and does
        // not read registers or memory.
        std::string value = guest_memory_present() ? value_text(expression, &memory) : "";
        if (value.empty()) throw Refused{failure};
        json body = {{"result", value}, {"variablesReference", 0}};
        if (memory >= 0) body["memoryReference"] = reference(uint16_t(memory));
        respond(request, body);
    };
    // Hovers and watch expressions stop here, so only what is typed in the debug console can run a
    // debugger command.
    if (context != "repl") return answer_value("'" + expression + "' is not a register, symbol, [address] or number");
    // The word must stand alone or be followed by a space, so a longer word that begins with
    // "type" goes on to the debugger.
    if (expression.rfind("type", 0) == 0 && (expression.size() == 4 || expression[4] == ' ')) {
        // Keys for the guest: the text and Enter, handed over as the guest reads them.
        type_text(expression.size() > 5 ? expression.substr(5) : "");
        type_key(0x0D);
        return respond(request, {{"result", ""}, {"variablesReference", 0}});
    }
    // The debug console takes the debugger's commands; a word that is none is shown as a value.
    bool was_stopped = debug_stopped();
    std::string out = debug_command(expression);
    // A single word such as a register name is no command, so it is tried as a value, and the
    // debugger's own message is used if that fails too.
    if (out.rfind("Error: unknown command", 0) == 0) return answer_value(trimmed(out.substr(7)));
    if (out.rfind("Error: ", 0) == 0) throw Refused{trimmed(out.substr(7))};
    respond(request, {{"result", trimmed(out)}, {"variablesReference", 0}});
    // A command such as continue sets the guest going without a continue request, so the editor
    // has to be told or it would go on showing a stopped guest.
    if (was_stopped && !debug_stopped()) resumed();
}

void on_exception_info(const json& request, const json&) {
    if (last_stop.why != Why::swi && last_stop.why != Why::undefined) throw Refused{"the guest did not stop at an exception"};
    respond(request, {{"exceptionId", last_stop.why == Why::swi ? "swi" : "undefined"},
                      {"description", last_stop.text},
                      {"breakMode", "always"}});
}

// The editor detaches: what it set is taken away and the guest goes on as it was before.
void detach() {
    // Cleared first, so that no step is taken on behalf of an editor that has gone.
    line_step = {};
    for (auto& [path, ids] : by_source) forget_points(ids);
    by_source.clear();
    forget_points(function_points);
    forget_points(instruction_points);
    forget_points(data_points);
    if (catch_point) debug_command("delete " + std::to_string(catch_point));
    catch_point = 0;
    catch_swi = catch_undefined = false;
    extras.clear();
    if (session.history_ours) debug_command("history off");
    session.history_ours = false;
    // In a launched session nothing was saved in the front_ fields, so restoring them would put
    // their initial values over the real settings.
    if (session.attached) {
        debug_interactive = session.front_interactive;
        debug_on_stop = session.front_on_stop;
    }
    session.attached = session.configured = false;
    // Comes last: by now the editor's points are gone and the front end's hooks are back, so the
    // guest cannot stop for the editor again.
    if (guest_memory_present() && debug_stopped()) debug_command("continue");
}

void on_disconnect(const json& request, const json& args) {
    // Unless the request says otherwise, a launched guest ends with its editor and one attached to
    // goes on.
    bool end = args.value("terminateDebuggee", session.stdio);
    // Answered before anything is torn down, as hang_up below closes the connection that the
    // answer needs.
    respond(request);
    if (end) {
        session.launched = false;  // the run ends: nothing is left to tell
        debug_command("quit");
        // Besides ending the run, this gets dap_launch_session out of its loop when the editor
        // leaves before the guest has booted.
        exit_request = 1;
    } else {
        detach();
    }
    if (!session.stdio) dap::hang_up();
}

void on_terminate(const json& request, const json&) {
    respond(request);
    debug_command("quit");
    exit_request = 1;
}

struct Row {
    const char* command;
    Handler handle;
};
// handle_message searches this table by name, so a new request needs a handler and a row here; a
// name that is not found gets an error response.
const Row rows[] = {
    {"initialize", on_initialize},
    {"launch", on_launch},
    {"attach", on_attach},
    {"configurationDone", on_configuration_done},
    {"setBreakpoints", on_set_breakpoints},
    {"setFunctionBreakpoints", on_set_function_breakpoints},
    {"setInstructionBreakpoints", on_set_instruction_breakpoints},
    {"setExceptionBreakpoints", on_set_exception_breakpoints},
    {"dataBreakpointInfo", on_data_breakpoint_info},
    {"setDataBreakpoints", on_set_data_breakpoints},
    {"threads", on_threads},
    {"stackTrace", on_stack_trace},
    {"scopes", on_scopes},
    {"variables", on_variables},
    {"setVariable", on_set_variable},
    {"readMemory", on_read_memory},
    {"writeMemory", on_write_memory},
    {"disassemble", on_disassemble},
    {"continue", on_continue},
    {"pause", on_pause},
    {"next", on_next},
    {"stepIn", on_step_in},
    {"stepOut", on_step_out},
    {"stepBack", on_step_back},
    {"reverseContinue", on_reverse_continue},
    {"evaluate", on_evaluate},
    {"exceptionInfo", on_exception_info},
    {"disconnect", on_disconnect},
    {"terminate", on_terminate},
};

void handle_message(const std::string& body) {
    // The last argument asks for a discarded value rather than an exception, so text that is not
    // JSON is dropped on the next line, as are messages other than requests.
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object() || message.value("type", "") != "request") return;
    std::string name = message.value("command", "");
    const Row* row = nullptr;
    for (const Row& r : rows)
        if (name == r.command) row = &r;
    // Handlers report failure by throwing. Refused carries words for the user, and the JSON
    // library's exceptions cover arguments that are missing or of the wrong type, so a bad request
    // gets an answer and the session goes on.
    try {
        if (!row) throw Refused{"vorn does not handle the request '" + name + "'"};
        // Missing arguments become an empty object, because value() with a default works only on
        // objects.
        json args = message.contains("arguments") && message["arguments"].is_object() ? message["arguments"] : json::object();
        row->handle(message, args);
    } catch (const Refused& r) {
        refuse(message, r.message);
    } catch (const json::exception& e) {
        refuse(message, std::string("bad arguments: ") + e.what());
    }
}

// The editor went away without a word.
void editor_left() {
    // The same outcome as a disconnect with its default choice, but without a response, since no
    // one is there to read it.
    if (session.stdio) {
        session.launched = false;
        debug_command("quit");
        exit_request = 1;
    } else {
        detach();
    }
}

// Between slices: keys typed through evaluate, the requests that came, the line step's next
// step.
EventResult adapter_turn() {
    bool handled = hand_over_key();
    std::string body;
    bool closed = false;
    // Takes all requests that have come in without waiting for more, so the guest is not held up.
    while (dap::message_waiting() && dap::next_message(body, closed, 0)) {
        handled = true;
        if (closed) editor_left();
        else handle_message(body);
    }
    // After the requests, so that a continue or a disconnect among them can call the step off
    // before it moves the guest again.
    if (line_step.active && line_step.pending && debug_stopped()) {
        line_step_on();
        handled = true;
    }
    return handled ? EventResult::handled : EventResult::none;
}

}  // namespace

int dap_launch_session(Options& options) {
    session.stdio = true;
    launch_options = &options;
    dap::open_stdio();
    // Requests are handled here one after another, on the caller's thread, until the launch is
    // accepted and the breakpoints are set; the guest does not exist yet.
    while (!(session.launched && session.configured)) {
        std::string body;
        bool closed = false;
        if (!dap::next_message(body, closed, -1)) continue;
        if (closed) return EXIT_NORMAL;
        // Remembered so that the stop hooks go in just once, directly after the launch succeeds
        // and before the boot can produce its first stop.
        bool was_launched = session.launched;
        handle_message(body);
        if (exit_request) return EXIT_NORMAL;  // disconnect before the guest ran
        if (!was_launched && session.launched) {
            debug_interactive = true;
            debug_on_stop = on_stop;
        }
    }
    launch_options = nullptr;
    // From here on the requests are taken between slices of the running guest and no longer by the
    // loop above.
    adapter_events = adapter_turn;
    return -1;
}

bool dap_listen(int port, std::string& error) {
    int got = dap::open_port(port, error);
    if (got < 0) return false;
    std::fprintf(stderr, "vorn: the debug adapter listens on 127.0.0.1:%d\n", got);
    std::fflush(stderr);
    // Set only after the port is open, so a failure leaves the emulator without an adapter and
    // dap_finish has nothing to say.
    adapter_events = adapter_turn;
    return true;
}

bool dap_owns_stdio() { return session.stdio; }

void dap_wait(int max_ms) {
    // Returns at once when a request is already queued, so it is not left lying for the length of
    // the wait.
    if (!dap::message_waiting()) dap::wait_for_message(max_ms);
}

void dap_finish(int exit_status) {
    // Comes before the test below, so the temporary image is removed even if the adapter was never
    // put in place.
    if (!session.temporary_image.empty()) std::remove(session.temporary_image.c_str());
    if (!adapter_events) return;
    // Cleared before the last two events, so no more requests are taken up once the run has ended.
    adapter_events = nullptr;
    event("exited", {{"exitCode", exit_status}});
    event("terminated");
}

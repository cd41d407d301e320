// The profiler and coverage against the trace: a guest with known loop counts runs once with a
// trace, the profile and coverage on; the profile's cycles must be the trace's cycles summed, per
// routine and in all, and the executed addresses exactly the trace's PCs.
#include <map>
#include <set>
#include <sstream>

#include "asm/assembler.h"
#include "debug/debugger.h"
#include "debug/profile.h"
#include "tests/services/service_fixture.h"

namespace {

// COLD calls OUTER 3 times, OUTER calls INNER 5 times, INNER loops 4 times; INNER also calls LEAF
// through a JSR [,X] on its first pass, and LEAF recurses once into itself.
const char* const guest_source = R"(
         ORG   $CD00
COLD     LDS   #$8000
         CLR   $2001
         CLR   $2002
         LDB   #3
OLOOP    JSR   OUTER
         DECB
         BNE   OLOOP
DONE     BRA   DONE
OUTER    PSHS  B
         LDB   #5
ILOOP    BSR   INNER
         DECB
         BNE   ILOOP
         PULS  B,PC
INNER    LDA   #4
         STA   $2000
ILP      DECA
         BNE   ILP
         LDX   #LEAFP
         TST   $2001
         BNE   INNER1
         INC   $2001
         JSR   [,X]
INNER1   RTS
LEAF     TST   $2002
         BNE   LEAF1
         INC   $2002
         LBSR  LEAF
LEAF1    RTS
LEAFP    FDB   LEAF
ENDCODE  EQU   *
)";

struct TraceLine {
    uint16_t pc;
    int cycles;
};

class Profile : public ServiceTest {
protected:
    Profile() { boot_in_setup_ = false; }
    void TearDown() override {
        debug_reset();
        ServiceTest::TearDown();
    }
};

// "  inclusive exclusive calls symbol" rows of the report, by symbol.
struct Row {
    uint64_t inclusive, exclusive, calls;
};
std::map<std::string, Row> report_rows(const std::string& report, uint64_t& total) {
    std::map<std::string, Row> rows;
    std::istringstream in(report);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(std::sscanf(line.c_str(), "Profile: %lu cycles", &total), 1) << line;
    std::getline(in, line);
    for (Row r; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        words >> r.inclusive >> r.exclusive >> r.calls >> name;
        rows[name] = r;
    }
    return rows;
}

TEST_F(Profile, CyclesAndExecutedAddressesAreTheTracesOwn) {
    vasm::Assembly assembly = vasm::assemble_text(guest_source, "guest.asm");
    for (const vasm::Error& e : assembly.errors) ADD_FAILURE() << vasm::format_error(e);
    ASSERT_TRUE(assembly.ok());
    write_file("vorn.bin", assembly.image());
    services_reset();
    cpu_reset_state();
    debug_reset();
    debug_interactive = true;
    ASSERT_EQ(guest_boot(), 0);
    debug_guest_booted();
    debug_break();
    std::ostringstream hexnames;
    for (const auto& [name, value] : assembly.symbols) {
        char line[64];
        std::snprintf(line, sizeof line, "%s %04X\n", name.c_str(), value);
        hexnames << line;
    }
    write_file("symbols", hexnames.str());
    for (const char* command : {"symbols symbols", "trace trace.txt", "profile on", "coverage on", "until DONE"})
        ASSERT_EQ(debug_command(command).rfind("Error", 0), std::string::npos) << command;
    for (int slice = 0; slice < 1000 && !debug_stopped(); ++slice) debug_run_slice();
    ASSERT_TRUE(debug_stopped());
    char done[16];
    std::snprintf(done, sizeof done, "Reached %04X", assembly.symbols.at("DONE"));
    ASSERT_EQ(debug_stop_reason(), done);
    debug_command("trace off");

    std::vector<TraceLine> trace;
    std::vector<uint8_t> trace_bytes = read_file("trace.txt");
    std::istringstream in(std::string(trace_bytes.begin(), trace_bytes.end()));
    for (std::string line; std::getline(in, line);) {
        size_t tilde = line.rfind('~');
        ASSERT_NE(tilde, std::string::npos) << line;
        trace.push_back({static_cast<uint16_t>(std::stoul(line.substr(0, 4), nullptr, 16)), std::stoi(line.substr(tilde + 1))});
    }
    ASSERT_FALSE(trace.empty());

    auto at = [&](const char* name) { return static_cast<uint16_t>(assembly.symbols.at(name)); };
    auto cycles_within = [&](uint16_t first, uint16_t end) {
        uint64_t sum = 0;
        for (const TraceLine& t : trace) sum += t.pc >= first && t.pc < end ? t.cycles : 0;
        return sum;
    };
    uint64_t total = 0;
    std::map<std::string, Row> rows = report_rows(debug_command("profile report"), total);
    EXPECT_EQ(total, cycles_within(0, 0xFFFF));
    uint64_t exclusive = 0;
    for (const auto& [name, row] : rows) exclusive += row.exclusive;
    EXPECT_EQ(exclusive, total);

    // The routines lie one after the other: OUTER, INNER, LEAF, then the pointer.
    EXPECT_EQ(rows["OUTER"].calls, 3u);
    EXPECT_EQ(rows["INNER"].calls, 15u);
    EXPECT_EQ(rows["LEAF"].calls, 2u);  // once from INNER, once from itself
    EXPECT_EQ(rows["OUTER"].inclusive, cycles_within(at("OUTER"), at("LEAFP")));
    EXPECT_EQ(rows["INNER"].inclusive, cycles_within(at("INNER"), at("LEAFP")));
    EXPECT_EQ(rows["INNER"].exclusive, cycles_within(at("INNER"), at("LEAF")));
    // The recursion counts once in LEAF's inclusive cycles.
    EXPECT_EQ(rows["LEAF"].inclusive, cycles_within(at("LEAF"), at("LEAFP")));
    EXPECT_EQ(rows["COLD"].exclusive, cycles_within(at("COLD"), at("OUTER")));

    // The collapsed stacks name the paths and add up to the whole.
    std::string folded = profile_folded();
    EXPECT_NE(folded.find("COLD;OUTER;INNER;LEAF;LEAF "), std::string::npos) << folded;
    uint64_t folded_total = 0;
    std::istringstream stacks(folded);
    for (std::string line; std::getline(stacks, line);) folded_total += std::stoull(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(folded_total, total);

    std::set<uint16_t> pcs, executed;
    for (const TraceLine& t : trace) pcs.insert(t.pc);
    for (uint32_t a = 0; a < EMU_MEM_SIZE; ++a)
        if (coverage_marks(static_cast<uint16_t>(a)) & COVER_EXECUTED) executed.insert(static_cast<uint16_t>(a));
    EXPECT_EQ(executed, pcs);
    // Data: the counters written and read, the pointer read by JSR [,X], the stack both ways;
    // code is fetched, never read as data.
    EXPECT_EQ(coverage_marks(0x2000), COVER_WRITTEN);
    EXPECT_EQ(coverage_marks(0x2001), COVER_READ | COVER_WRITTEN);
    EXPECT_EQ(coverage_marks(at("LEAFP")), COVER_READ);
    EXPECT_EQ(coverage_marks(0x7FFF), COVER_READ | COVER_WRITTEN);
    for (uint16_t a = at("COLD"); a < at("LEAFP"); ++a) EXPECT_FALSE(coverage_marks(a) & COVER_READ) << std::hex << a;
    EXPECT_EQ(coverage_marks(at("COLD") + 1), COVER_OPERAND);  // LDS's immediate word

    // The map reads back to the same marks.
    std::string map = coverage_map_text();
    coverage_clear();
    ASSERT_TRUE(coverage_merge_map(map));
    EXPECT_EQ(coverage_map_text(), map);
    EXPECT_NE(map.find("CD00 x\nCD01-CD03 o\n"), std::string::npos) << map;
}

}  // namespace

// The cycle counts beside the opcode rows, checked against the clock columns of the 6809 data
// sheet typed in again here as its opcode map (page 0) and instruction list (pages 2 and 3), and
// the parts that vary with the operand against cases worked by hand from the same sheet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "cpu/opcodes.h"

namespace {

// Page 0 as the data sheet's map lays it out; U is an opcode this machine leaves undefined (it
// runs SWI and counts as SWI), P a prefix. Indexed and register-list entries are the counts
// before the "+" column.
constexpr int U = -1, P = -2;
constexpr int page0_map[256] = {
    /* 0x0_ */ 6, U, U, 6, 6, U, 6, 6, 6, 6, 6, U, 6, 6, 3, 6,
    /* 0x1_ */ P, P, 2, U, U, U, 5, 9, U, 2, 3, U, 3, 2, 8, 6,
    /* 0x2_ */ 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    /* 0x3_ */ 4, 4, 4, 4, 5, 5, 5, 5, U, 5, 3, 6, U, 11, U, 19,
    /* 0x4_ */ 2, U, U, 2, 2, U, 2, 2, 2, 2, 2, U, 2, 2, U, 2,
    /* 0x5_ */ 2, U, U, 2, 2, U, 2, 2, 2, 2, 2, U, 2, 2, U, 2,
    /* 0x6_ */ 6, U, U, 6, 6, U, 6, 6, 6, 6, 6, U, 6, 6, 3, 6,
    /* 0x7_ */ 7, U, U, 7, 7, U, 7, 7, 7, 7, 7, U, 7, 7, 4, 7,
    /* 0x8_ */ 2, 2, 2, 4, 2, 2, 2, U, 2, 2, 2, 2, 4, 7, 3, U,
    /* 0x9_ */ 4, 4, 4, 6, 4, 4, 4, 4, 4, 4, 4, 4, 6, 7, 5, 5,
    /* 0xA_ */ 4, 4, 4, 6, 4, 4, 4, 4, 4, 4, 4, 4, 6, 7, 5, 5,
    /* 0xB_ */ 5, 5, 5, 7, 5, 5, 5, 5, 5, 5, 5, 5, 7, 8, 6, 6,
    /* 0xC_ */ 2, 2, 2, 4, 2, 2, 2, U, 2, 2, 2, 2, 3, U, 3, U,
    /* 0xD_ */ 4, 4, 4, 6, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5,
    /* 0xE_ */ 4, 4, 4, 6, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5,
    /* 0xF_ */ 5, 5, 5, 7, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
};

struct Prefixed {
    uint8_t page, opcode;
    int cycles;
};

// The data sheet's prefixed instructions: LBRN and the 15 conditional long branches (5, one
// more when taken), SWI2, SWI3, and CMPD/CMPY/CMPU/CMPS, LDY/STY, LDS/STS in their modes.
std::vector<Prefixed> prefixed_list() {
    std::vector<Prefixed> list;
    for (int op = 0x21; op <= 0x2F; ++op) list.push_back({0x10, uint8_t(op), 5});
    list.push_back({0x10, 0x3F, 20});
    list.push_back({0x11, 0x3F, 20});
    for (uint8_t page : {0x10, 0x11})
        for (uint8_t low : {0x03, 0x0C}) {  // CMPD, CMPY / CMPU, CMPS
            const int by_mode[] = {5, 7, 7, 8};
            for (int m = 0; m < 4; ++m) list.push_back({page, uint8_t(0x80 + 0x10 * m + low), by_mode[m]});
        }
    const int load_store[] = {4, 6, 6, 7};  // LDY / LDS by mode; STY / STS the same, no immediate
    for (uint8_t high : {0x80, 0xC0})
        for (int m = 0; m < 4; ++m) {
            list.push_back({0x10, uint8_t(high + 0x10 * m + 0x0E), load_store[m]});
            if (m > 0) list.push_back({0x10, uint8_t(high + 0x10 * m + 0x0F), load_store[m]});
        }
    return list;
}

// The fixed part, read with operand bytes that add nothing (postbyte ,X; an empty list).
int fixed_cycles(std::vector<uint8_t> bytes) {
    bytes.resize(4, 0x00);
    const uint8_t* operand = nullptr;
    const OpcodeRow* row = decode_row(bytes.data(), &operand);
    if (row && row->mode == AddrMode::IDX) bytes[operand - bytes.data()] = 0x84;
    return instruction_cycles(bytes.data());
}

TEST(Cycles, PageZeroMatchesTheDataSheetMap) {
    for (int op = 0; op < 256; ++op) {
        if (page0_map[op] == P) continue;
        int expected = page0_map[op] == U ? 19 : page0_map[op];
        EXPECT_EQ(fixed_cycles({uint8_t(op)}), expected) << std::hex << "opcode 0x" << op;
    }
}

TEST(Cycles, PrefixedPagesMatchTheDataSheetList) {
    std::vector<Prefixed> list = prefixed_list();
    for (int page : {0x10, 0x11})
        for (int op = 0; op < 256; ++op) {
            int expected = SWI_CYCLES;  // undefined after a prefix: SWI's count
            for (const Prefixed& p : list)
                if (p.page == page && p.opcode == op) expected = p.cycles;
            EXPECT_EQ(fixed_cycles({uint8_t(page), uint8_t(op)}), expected)
                << std::hex << "page 0x" << page << " opcode 0x" << op;
        }
}

struct VariableCase {
    const char* what;
    std::vector<uint8_t> bytes;
    bool taken, entire;
    int cycles;
};

class CyclesVariable : public testing::TestWithParam<VariableCase> {};

TEST_P(CyclesVariable, AddsWhatTheOperandCosts) {
    const VariableCase& c = GetParam();
    std::vector<uint8_t> bytes = c.bytes;
    bytes.resize(5, 0x00);
    EXPECT_EQ(instruction_cycles(bytes.data(), c.taken, c.entire), c.cycles) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cycles, CyclesVariable, testing::Values(
    VariableCase{"LDA 5,X (5-bit offset)", {0xA6, 0x05}, false, false, 5},
    VariableCase{"LDA ,X+", {0xA6, 0x80}, false, false, 6},
    VariableCase{"LDA ,X++", {0xA6, 0x81}, false, false, 7},
    VariableCase{"LDA ,-X", {0xA6, 0x82}, false, false, 6},
    VariableCase{"LDA ,--X", {0xA6, 0x83}, false, false, 7},
    VariableCase{"LDA ,X", {0xA6, 0x84}, false, false, 4},
    VariableCase{"LDA B,X", {0xA6, 0x85}, false, false, 5},
    VariableCase{"LDA A,X", {0xA6, 0x86}, false, false, 5},
    VariableCase{"LDA $10,X (8-bit)", {0xA6, 0x88, 0x10}, false, false, 5},
    VariableCase{"LDA $1000,X (16-bit)", {0xA6, 0x89, 0x10, 0x00}, false, false, 8},
    VariableCase{"LDA D,X", {0xA6, 0x8B}, false, false, 8},
    VariableCase{"LDA $10,PCR (8-bit)", {0xA6, 0x8C, 0x10}, false, false, 5},
    VariableCase{"LDA $1000,PCR (16-bit)", {0xA6, 0x8D, 0x10, 0x00}, false, false, 9},
    VariableCase{"LDA [,X++]", {0xA6, 0x91}, false, false, 10},
    VariableCase{"LDA [,--X]", {0xA6, 0x93}, false, false, 10},
    VariableCase{"LDA [,X]", {0xA6, 0x94}, false, false, 7},
    VariableCase{"LDA [B,X]", {0xA6, 0x95}, false, false, 8},
    VariableCase{"LDA [A,X]", {0xA6, 0x96}, false, false, 8},
    VariableCase{"LDA [$10,X]", {0xA6, 0x98, 0x10}, false, false, 8},
    VariableCase{"LDA [$1000,X]", {0xA6, 0x99, 0x10, 0x00}, false, false, 11},
    VariableCase{"LDA [D,X]", {0xA6, 0x9B}, false, false, 11},
    VariableCase{"LDA [$10,PCR]", {0xA6, 0x9C, 0x10}, false, false, 8},
    VariableCase{"LDA [$1000,PCR]", {0xA6, 0x9D, 0x10, 0x00}, false, false, 12},
    VariableCase{"LDA [$1234]", {0xA6, 0x9F, 0x12, 0x34}, false, false, 9},
    VariableCase{"LDA undefined form 0x87", {0xA6, 0x87}, false, false, 4},
    VariableCase{"LEAX 16-bit,Y", {0x30, 0xA9, 0x01, 0x00}, false, false, 8},
    VariableCase{"JSR [,S++]", {0xAD, 0xF1}, false, false, 13},
    VariableCase{"CMPY [,X]", {0x10, 0xAC, 0x94}, false, false, 10},
    VariableCase{"LDS -1,U", {0x10, 0xEE, 0x5F}, false, false, 7},
    VariableCase{"CMPU 16-bit,PCR", {0x11, 0xA3, 0x8D, 0x00, 0x10}, false, false, 12},
    VariableCase{"PSHS everything", {0x34, 0xFF}, false, false, 17},
    VariableCase{"PULS A,B", {0x35, 0x06}, false, false, 7},
    VariableCase{"PSHU X,Y", {0x36, 0x30}, false, false, 9},
    VariableCase{"PULU PC", {0x37, 0x80}, false, false, 7},
    VariableCase{"LBNE taken", {0x10, 0x26, 0x00, 0x10}, true, false, 6},
    VariableCase{"LBNE not taken", {0x10, 0x26, 0x00, 0x10}, false, false, 5},
    VariableCase{"LBRA (never the taken extra)", {0x16, 0x00, 0x10}, true, false, 5},
    VariableCase{"BNE taken (short: always 3)", {0x26, 0x10}, true, false, 3},
    VariableCase{"RTI, entire state", {0x3B}, false, true, 15},
    VariableCase{"RTI, CC and PC only", {0x3B}, false, false, 6},
    VariableCase{"RTS ignores E", {0x39}, false, true, 5},
    VariableCase{"0x10 0x10: undefined, as SWI", {0x10, 0x10}, false, false, 19}));

}  // namespace

// Helpers the assembler tests share: assemble a few lines at an address, and check that the
// disassembler's text for some bytes assembles back to exactly those bytes.
#pragma once

#include "asm/assembler.h"
#include "asm/disassembler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace asm_test {

inline std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

inline std::string org_line(uint16_t address) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "        ORG $%04X\n", address);
    return buf;
}

// Bytes from `address` up to the last byte the source set.
inline std::vector<uint8_t> assembled_from(const vasm::Assembly& a, uint16_t address) {
    int last = a.last_set();
    if (last < address) return {};
    return a.bytes(address, size_t(last - address + 1));
}

// Assembles `body` (indented source lines) placed at `address`; fails the test on any error.
inline std::vector<uint8_t> assemble_at(uint16_t address, const std::string& body) {
    vasm::Assembly a = vasm::assemble_text(org_line(address) + body);
    for (const vasm::Error& e : a.errors) ADD_FAILURE() << vasm::format_error(e) << "\n in: " << body;
    return assembled_from(a, address);
}

// Disassembles the start of `bytes` at `address`, reassembles the text there and expects the
// same bytes back. Returns the text for further checks.
inline std::string expect_round_trip(const std::vector<uint8_t>& bytes, uint16_t address) {
    vasm::Instruction in = vasm::disassemble(bytes.data(), bytes.size(), address);
    std::vector<uint8_t> wanted(bytes.begin(), bytes.begin() + in.length);
    std::vector<uint8_t> got = assemble_at(address, "        " + in.text() + "\n");
    EXPECT_EQ(hex_bytes(got), hex_bytes(wanted)) << "text: " << in.text();
    return in.text();
}

// One row of an encoding table: source lines and the bytes they assemble to.
struct Case {
    const char* source;  // indented lines, assembled at $2000
    const char* bytes;   // what lands from $2000 on
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.source; }

// A fresh directory per test for source, include and output files.
class TempDir : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("vorn-asm-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << text;
        return path(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace asm_test

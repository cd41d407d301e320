// A fresh machine for each CPU test: guest memory and tags allocated, the boot-time memory map
// (0x01 everywhere, 0xF800-0xFFFF write-protected, the twenty ports), nz_table built and the
// registers zeroed. Code and data are placed straight into emu_mem, as the services would, so the
// write protection does not get in the way of setting up vectors.
//
// Use CpuTest as a gtest fixture, or CpuTestWithParam<Row> for a table of cases; load_program puts
// a piece of 6809 assembly in place. The fixture does not supply the ports; link port_recorder
// (or the real services) beside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "cpu/machine.h"

// Holds the guest memory present for its lifetime and sets up the machine as guest boot does.
class GuestMachine {
public:
    GuestMachine();
    ~GuestMachine();
    GuestMachine(const GuestMachine&) = delete;
    GuestMachine& operator=(const GuestMachine&) = delete;
};

class CpuTest : public ::testing::Test {
protected:
    // Bytes into emu_mem from `address` on (wrapping), bypassing the tag map; the ports stay ports.
    static void poke(uint16_t address, std::initializer_list<uint8_t> bytes);
    static void poke(uint16_t address, const std::vector<uint8_t>& bytes);
    static void poke16(uint16_t address, uint16_t word);
    static uint16_t peek16(uint16_t address);
    // The code at `address`, and PC there.
    static void load_code(uint16_t address, std::initializer_list<uint8_t> bytes);
    static void load_code(uint16_t address, const std::vector<uint8_t>& bytes);
    // Execute `count` instructions (a prefixed instruction is one).
    static void run(int count = 1);
    // Assemble `source` and place every byte it sets into emu_mem (the protected area included,
    // for vectors); PC := the END operand, else the first byte set. Assembly errors fail the test.
    static vasm::Assembly load_program(const std::string& source);
    // Run until PC reaches `address`; false if `limit` instructions pass first.
    static bool run_to(uint16_t address, int limit = 1000000);
    // The indexed form on its own, as a slice would run it: reads the postbyte at PC (and what
    // follows), steps the register and PC, returns the effective address. The tests check every
    // indexed instruction against it.
    static uint16_t decode_indexed();

    GuestMachine machine;
};

template <class Row>
class CpuTestWithParam : public CpuTest, public ::testing::WithParamInterface<Row> {};

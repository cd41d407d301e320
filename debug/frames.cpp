/*
 * Finds the guest's active calls by testing stack words against the code in memory.
 * debug_call_frames steps up from S a byte at a time; for each word, call_ending_at decodes from
 * one to five bytes before the address it holds and accepts a call only when its length is exactly
 * that distance. A hit becomes a frame and a miss moves the search on by one byte.
 */
#include "debug/frames.h"

#include <cstring>

#include "cpu/machine.h"
#include "cpu/opcodes.h"
#include "debug/trace.h"

namespace {

// Does a call instruction end exactly at `after`? Its address, or -1.
int call_ending_at(uint16_t after) {
    for (int length = 1; length <= 5; ++length) {
        uint16_t start = static_cast<uint16_t>(after - length);
        uint8_t bytes[5];
        guest_bytes(start, bytes, 5);
        const uint8_t* operand;
        const OpcodeRow* row = decode_row(bytes, &operand);
        if (!row) continue;
        const char* m = row->mnemonic;
        bool call = !std::strcmp(m, "JSR") || !std::strcmp(m, "BSR") || !std::strcmp(m, "LBSR") ||
                    !std::strcmp(m, "SWI") || !std::strcmp(m, "SWI2") || !std::strcmp(m, "SWI3");
        int got = 0;
        instruction_column(start, &got);
        if (call && got == length) return start;
    }
    return -1;
}

}  // namespace

std::vector<CallFrame> debug_call_frames(int most, int depth) {
    std::vector<CallFrame> frames;
    // Capped at FFFF, so no word read wraps round to address 0000.
    uint32_t top = std::min<uint32_t>(0xFFFF, uint32_t(cpu_regs.S) + uint32_t(depth));
    for (uint32_t slot = cpu_regs.S; slot + 1 <= top && static_cast<int>(frames.size()) < most; ++slot) {
        uint8_t word[2];
        guest_bytes(static_cast<uint16_t>(slot), word, 2);
        uint16_t return_to = static_cast<uint16_t>(word[0] << 8 | word[1]);
        int call = call_ending_at(return_to);
        if (call < 0) continue;
        frames.push_back({static_cast<uint16_t>(call), return_to, static_cast<uint16_t>(slot)});
        ++slot;  // the word's second byte starts no other
    }
    return frames;
}

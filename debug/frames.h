// The calls the guest is inside of, read from its stack.
//
// The 6809 keeps no frame pointer, so the stack is searched: from S upwards, a word that is the
// address just after a JSR, BSR, LBSR or SWI in memory is taken for the return address of that
// call. Pushed registers that happen to look like one are rare, and a frame too many is all they
// cost. Nothing is kept between stops and nothing runs while the guest does.
#pragma once

#include <cstdint>
#include <vector>

struct CallFrame {
    uint16_t call;       // the JSR, BSR, LBSR or SWI
    uint16_t return_to;  // where the guest goes on once it returns
    uint16_t slot;       // where on the stack the return address lies
};

// Innermost first; at most `most` frames, searching at most `depth` bytes above S.
std::vector<CallFrame> debug_call_frames(int most = 32, int depth = 512);

// Where the instructions before an address start.
//
// 6809 instructions are one to five bytes long, so bytes read backwards have many decodings, and
// the obvious one (the first that lands on the address) often starts inside an instruction. Known
// starts decide first: addresses the guest has run (the debugger's history), addresses the code
// after the address branches or jumps to, and addresses symbols name. Where none are known, the decoding chosen is the one most start points agree on: decoded
// from anywhere a little further back, the instruction stream falls into step within a few
// instructions, and bytes that decode as no instruction are avoided.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Up to `count` instruction starts, in address order, whose instructions run one after another
// into `target`; fewer where data lies before the known first of them, none where no decoding
// lands on it. `ran_at` tells an address the guest
// is known to have executed an instruction at.
std::vector<uint16_t> instruction_starts_before(uint16_t target, int count,
                                                const std::function<bool(uint16_t)>& ran_at);

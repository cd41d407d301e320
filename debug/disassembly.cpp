#include "debug/disassembly.h"

#include <algorithm>

#include "asm/disassembler.h"
#include "debug/trace.h"

namespace {

// Scores of an address on a chain. A start the guest ran outweighs any number of votes, a symbol
// a good many; bytes that are no instruction are as good as ruled out.
constexpr long RAN_WEIGHT = 1'000'000;
constexpr long SYMBOL_WEIGHT = 1'000;
constexpr long NO_INSTRUCTION_WEIGHT = -100'000;

}  // namespace

std::vector<uint16_t> instruction_starts_before(uint16_t target, int count,
                                                const std::function<bool(uint16_t)>& ran_at) {
    if (count <= 0) return {};
    // Offsets 0..window-1 are the addresses before target; offset `window` is target itself.
    // The margin beyond the longest possible run of instructions lets decodings fall into step.
    const int window = std::min(count * 5 + 24, 0x8000);
    auto address = [&](int offset) { return static_cast<uint16_t>(target - window + offset); };

    std::vector<int> next(window), steps(window + 1, 0);
    std::vector<long> weight(window, 0), score(window + 1, 0);
    std::vector<char> lands(window + 1, 0);
    lands[window] = 1;
    for (int o = window - 1; o >= 0; --o) {
        uint8_t bytes[5];
        guest_bytes(address(o), bytes, 5);
        vasm::Instruction in = vasm::disassemble(bytes, 5, address(o));
        next[o] = o + std::max(in.length, 1);
        if (in.mnemonic == "FCB") weight[o] += NO_INSTRUCTION_WEIGHT;
        if (ran_at(address(o))) weight[o] += RAN_WEIGHT;
        if (debug_symbols.by_value.count(address(o))) weight[o] += SYMBOL_WEIGHT;
        if (next[o] <= window && lands[next[o]]) {
            lands[o] = 1;
            steps[o] = steps[next[o]] + 1;
        }
    }
    // Votes: how many of the decodings that land on target pass through each start.
    for (int s = 0; s < window; ++s)
        if (lands[s])
            for (int o = s; o < window; o = next[o]) ++weight[o];
    for (int o = window - 1; o >= 0; --o)
        if (lands[o]) score[o] = weight[o] + score[next[o]];

    // The best chain of exactly `count` instructions; near the bottom of memory, or where little
    // decodes onto target, the longest there is.
    int best = -1;
    for (int o = 0; o < window; ++o) {
        if (!lands[o] || steps[o] > count) continue;
        if (best < 0 || steps[o] > steps[best] || (steps[o] == steps[best] && score[o] > score[best]))
            best = o;
    }
    std::vector<uint16_t> starts;
    for (int o = best; o >= 0 && o < window; o = next[o]) starts.push_back(address(o));
    return starts;
}

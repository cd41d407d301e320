#include "debug/disassembly.h"

#include <algorithm>

#include "asm/disassembler.h"
#include "debug/trace.h"

namespace {

// Scores of an address on a chain. A start the guest ran outweighs any number of votes, a jump
// from the code that follows or a symbol a good many; bytes that are no instruction are as good
// as ruled out.
constexpr long RAN_WEIGHT = 1'000'000;
constexpr long TARGET_WEIGHT = 10'000;
constexpr long SYMBOL_WEIGHT = 1'000;
constexpr long NO_INSTRUCTION_WEIGHT = -100'000;
// Instructions decoded on from the target, whose branches and jumps show where code starts (the
// loop back to the top of a routine).
constexpr int AHEAD = 48;

// The address a branch, or a jump or call to an absolute address, goes to; -1 for the others.
long jump_target(const vasm::Instruction& in) {
    const std::string& m = in.mnemonic;
    if (m.empty() || in.operand.empty()) return -1;
    bool branch = (m[0] == 'B' && m.rfind("BIT", 0) != 0) || m.rfind("LB", 0) == 0 || m == "JMP" || m == "JSR";
    std::string operand = in.operand[0] == '>' ? in.operand.substr(1) : in.operand;
    if (!branch || operand.empty() || operand[0] != '$') return -1;
    std::string digits = operand.substr(1);
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return -1;  // indexed, indirect or direct: not known from the bytes alone
    return std::stol(digits, nullptr, 16);
}

vasm::Instruction decode_at(uint16_t address) {
    uint8_t bytes[5];
    guest_bytes(address, bytes, 5);
    return vasm::disassemble(bytes, 5, address);
}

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
    std::vector<long> jumped_to;
    uint16_t ahead = target;
    for (int i = 0; i < AHEAD; ++i) {
        vasm::Instruction in = decode_at(ahead);
        if (long to = jump_target(in); to >= 0) jumped_to.push_back(to);
        ahead = static_cast<uint16_t>(ahead + std::max(in.length, 1));
    }
    for (int o = window - 1; o >= 0; --o) {
        vasm::Instruction in = decode_at(address(o));
        next[o] = o + std::max(in.length, 1);
        if (in.mnemonic == "FCB") weight[o] += NO_INSTRUCTION_WEIGHT;
        if (std::find(jumped_to.begin(), jumped_to.end(), address(o)) != jumped_to.end()) weight[o] += TARGET_WEIGHT;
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

    // The best chain of at most `count` instructions. Votes make a longer chain of plausible
    // instructions win over a shorter one; a known start wins over any number of votes, so where
    // data runs into code the chain begins at the code.
    int best = -1;
    for (int o = 0; o < window; ++o) {
        if (!lands[o] || steps[o] > count) continue;
        if (best < 0 || score[o] > score[best] || (score[o] == score[best] && steps[o] > steps[best]))
            best = o;
    }
    std::vector<uint16_t> starts;
    for (int o = best; o >= 0 && o < window; o = next[o]) starts.push_back(address(o));
    return starts;
}

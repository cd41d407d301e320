#include "shell/typing.h"

#include <deque>

#include "services/services.h"

namespace {

std::deque<uint8_t> waiting;

}  // namespace

void type_key(uint8_t key) { waiting.push_back(key); }

void type_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF stands for both
        type_key(c == '\n' ? 0x0D : static_cast<uint8_t>(c));
    }
}

void type_key_bytes(std::string_view bytes) {
    for (char c : bytes) {
        auto byte = static_cast<uint8_t>(c);
        type_key(capswitch_mode ? swap_case(byte) : byte);
    }
}

bool hand_over_key() {
    if (key_avail != 0 || inputs_held || waiting.empty()) return false;
    key_enter(waiting.front());
    waiting.pop_front();
    return true;
}

std::size_t keys_waiting() { return waiting.size(); }

void cancel_typing() { waiting.clear(); }

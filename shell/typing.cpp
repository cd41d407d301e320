/*
 * Holds keys in a first-in, first-out queue between the front ends and the guest's one-key latch.
 * Text typed, pasted or mapped from a key ends up in type_key, and hand_over_key moves one key at
 * a time to key_enter. Pasted UTF-8 goes through paste_text first, whose result type_text can then
 * queue.
 */
#include "shell/typing.h"

#include <deque>

#include "services/services.h"

namespace {

std::deque<uint8_t> waiting;

}  // namespace

void type_key(uint8_t key) { waiting.push_back(key); }

// Needs at least one byte, since text[0] is read before length is looked at.
int utf8_code_point(const unsigned char* text, std::size_t length, int* size) {
    unsigned char lead = text[0];
    *size = 1;
    if (lead < 0x80) return lead;
    int extra = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return UTF8_NOT;
    // The lead byte keeps fewer payload bits as the sequence grows. For C3 A9, extra is 1: C3 & 1F
    // gives 3, then 3 << 6 | 29 gives E9.
    int code = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if (static_cast<std::size_t>(i) >= length) return UTF8_CUT;
        if ((text[i] & 0xC0) != 0x80) return UTF8_NOT;
        code = (code << 6) | (text[i] & 0x3F);
    }
    *size = extra + 1;
    return code;
}

void type_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF stands for both
        type_key(c == '\n' ? 0x0D : static_cast<uint8_t>(c));
    }
}

std::string paste_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        int size;
        int code = utf8_code_point(bytes + i, utf8.size() - i, &size);
        if (code == '\t' || code == '\r' || code == '\n' || (code >= 0x20 && code != 0x7F && code <= 0xFF))
            out += static_cast<char>(code);
        else if (code > 0xFF || code < 0)
            out += '?';
        // Failed decoding leaves size at 1, so the loop still advances, and a sequence cut after
        // two bytes becomes two '?'.
        i += static_cast<std::size_t>(size);
    }
    return out;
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

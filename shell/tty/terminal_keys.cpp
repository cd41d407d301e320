#include "shell/tty/terminal_keys.h"

namespace {

// A sequence that runs on this long without its final byte is junk, taken whole and passed over.
constexpr std::size_t LONGEST_SEQUENCE = 32;

// The final byte of ESC [ ... X or ESC O X for the keys that have one.
bool key_for_final(uint8_t final, NamedKey& key) {
    switch (final) {
    case 'A': key = NamedKey::up; return true;
    case 'B': key = NamedKey::down; return true;
    case 'C': key = NamedKey::right; return true;
    case 'D': key = NamedKey::left; return true;
    case 'H': key = NamedKey::home; return true;
    case 'F': key = NamedKey::end; return true;
    case 'P': key = NamedKey::f1; return true;
    case 'Q': key = NamedKey::f2; return true;
    case 'R': key = NamedKey::f3; return true;
    case 'S': key = NamedKey::f4; return true;
    case 'Z': key = NamedKey::back_tab; return true;
    }
    return false;
}

// The number of ESC [ n ~.
bool key_for_tilde(int number, NamedKey& key) {
    switch (number) {
    case 1: case 7: key = NamedKey::home; return true;
    case 2: key = NamedKey::insert; return true;
    case 3: key = NamedKey::delete_key; return true;
    case 4: case 8: key = NamedKey::end; return true;
    case 5: key = NamedKey::page_up; return true;
    case 6: key = NamedKey::page_down; return true;
    case 11: key = NamedKey::f1; return true;
    case 12: key = NamedKey::f2; return true;
    case 13: key = NamedKey::f3; return true;
    case 14: key = NamedKey::f4; return true;
    case 15: key = NamedKey::f5; return true;
    case 17: key = NamedKey::f6; return true;
    case 18: key = NamedKey::f7; return true;
    case 19: key = NamedKey::f8; return true;
    case 20: key = NamedKey::f9; return true;
    case 21: key = NamedKey::f10; return true;
    case 23: key = NamedKey::f11; return true;
    case 24: key = NamedKey::f12; return true;
    }
    return false;
}

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8, taken as Alt).
uint8_t modifiers_of(int parameter) {
    if (parameter < 2) return 0;
    int bits = parameter - 1;
    return static_cast<uint8_t>((bits & 7) | ((bits & 8) ? KEY_ALT : 0));
}

}  // namespace

TerminalKey decode_terminal_key(const uint8_t* bytes, std::size_t count) {
    TerminalKey result{0, false, NamedKey::count, 0};
    if (count < 2) return result;  // Escape alone so far: more may be on the way
    uint8_t introducer = bytes[1];
    if (introducer != '[' && introducer != 'O') {
        result.length = 1;
        return result;
    }
    // The Linux console's F1-F5: ESC [ [ A .. E.
    if (introducer == '[' && count >= 3 && bytes[2] == '[') {
        if (count < 4) return result;
        result.length = 4;
        if (bytes[3] >= 'A' && bytes[3] <= 'E') {
            result.named = true;
            result.key = static_cast<NamedKey>(static_cast<int>(NamedKey::f1) + bytes[3] - 'A');
        }
        return result;
    }
    // Parameters (digits and ';'), then the final byte.
    int parameters[2] = {0, 0};
    int parameter_count = 0;
    bool other_bytes = false;
    std::size_t i = 2;
    for (; i < count && i < LONGEST_SEQUENCE; ++i) {
        uint8_t byte = bytes[i];
        if (byte >= 0x40 && byte <= 0x7E) break;
        if (byte >= '0' && byte <= '9') {
            if (parameter_count == 0) parameter_count = 1;
            if (parameter_count <= 2) {
                int& value = parameters[parameter_count - 1];
                if (value < 1000) value = value * 10 + (byte - '0');
            }
        } else if (byte == ';') {
            parameter_count = parameter_count == 0 ? 2 : parameter_count + 1;
        } else {
            other_bytes = true;  // private markers and intermediates: no key of ours
        }
    }
    if (i >= LONGEST_SEQUENCE) {
        result.length = i;
        return result;
    }
    if (i >= count) return result;  // the final byte is still to come
    result.length = i + 1;
    if (other_bytes || parameter_count > 2) return result;
    uint8_t final = bytes[i];
    if (final == '~') {
        if (introducer == '[' && key_for_tilde(parameters[0], result.key)) {
            result.named = true;
            result.modifiers = modifiers_of(parameters[1]);
        }
        return result;
    }
    if (!key_for_final(final, result.key)) return result;
    // ESC [ 1 ; m X, or a bare ESC [ X / ESC O X; some terminals send ESC O m X.
    if (parameter_count == 2 && parameters[0] > 1) return result;
    result.named = true;
    result.modifiers = modifiers_of(parameter_count == 2 ? parameters[1] : parameters[0]);
    if (result.key == NamedKey::back_tab) result.modifiers &= static_cast<uint8_t>(~KEY_SHIFT);
    return result;
}

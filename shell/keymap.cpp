#include "shell/keymap.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services/disk_image.h"

const char* const named_keys[NAMED_KEY_COUNT] = {
    "Up",  "Down", "Right", "Left", "Home", "End", "PageUp", "PageDown", "Insert", "Delete",
    "F1",  "F2",   "F3",    "F4",   "F5",   "F6",  "F7",     "F8",       "F9",     "F10",
    "F11", "F12",  "BackTab",
};

KeyMap active_keymap;

namespace {

constexpr size_t MAX_KEYMAP_BYTES = 1u << 20;  // a few dozen lines written by hand

struct Alias {
    const char* name;
    NamedKey key;
};
constexpr Alias KEY_ALIASES[] = {
    {"PgUp", NamedKey::page_up}, {"PgDn", NamedKey::page_down},
    {"Del", NamedKey::delete_key}, {"Ins", NamedKey::insert},
};

struct Modifier {
    const char* name;
    uint8_t bit;
};
// In the order names are written.
constexpr Modifier MODIFIERS[] = {{"Ctrl", KEY_CTRL}, {"Alt", KEY_ALT}, {"Shift", KEY_SHIFT}};

bool same_name(std::string_view a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool find_key(std::string_view name, NamedKey& key) {
    for (int k = 0; k < NAMED_KEY_COUNT; ++k)
        if (same_name(name, named_keys[k])) {
            key = static_cast<NamedKey>(k);
            return true;
        }
    for (const Alias& alias : KEY_ALIASES)
        if (same_name(name, alias.name)) {
            key = alias.key;
            return true;
        }
    return false;
}

// "Ctrl+Shift+Up": modifiers, each once, then the key.
bool parse_chord(std::string_view text, NamedKey& key, uint8_t& modifiers, std::string& error) {
    modifiers = 0;
    for (;;) {
        std::size_t plus = text.find('+');
        if (plus == std::string_view::npos || plus == 0) break;  // "+" alone is no modifier
        std::string_view part = text.substr(0, plus);
        const Modifier* found = nullptr;
        for (const Modifier& modifier : MODIFIERS)
            if (same_name(part, modifier.name)) found = &modifier;
        if (!found) {
            error = "unknown modifier '" + std::string(part) + "' (Shift, Ctrl or Alt)";
            return false;
        }
        if (modifiers & found->bit) {
            error = std::string(found->name) + "+ given twice";
            return false;
        }
        modifiers |= found->bit;
        text.remove_prefix(plus + 1);
    }
    if (!find_key(text, key)) {
        error = "unknown key '" + std::string(text) + "'";
        return false;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The quoted string at the start of `text`; `text` is left after its closing quote.
bool parse_bytes(std::string_view& text, std::string& bytes, std::string& error) {
    if (text.empty() || text[0] != '"') {
        error = "the bytes must be a double-quoted string";
        return false;
    }
    std::size_t i = 1;
    for (;; ++i) {
        if (i >= text.size()) {
            error = "the string has no closing quote";
            return false;
        }
        char c = text[i];
        if (c == '"') break;
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (++i >= text.size()) continue;  // reported as the missing quote
        switch (char escape = text[i]) {
        case 'e': bytes += '\x1b'; break;
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case 'b': bytes += '\b'; break;
        case 'a': bytes += '\a'; break;
        case '0': bytes += '\0'; break;
        case '\\': bytes += '\\'; break;
        case '"': bytes += '"'; break;
        case 'x': {
            int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "\\x needs two hex digits";
                return false;
            }
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + escape;
            return false;
        }
    }
    text.remove_prefix(i + 1);
    if (bytes.size() > KEYMAP_MAX_BYTES) {
        error = "more than " + std::to_string(KEYMAP_MAX_BYTES) + " bytes";
        return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void skip_blanks(std::string_view& text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
}

}  // namespace

std::size_t KeyMap::index(NamedKey key, uint8_t modifiers) {
    return static_cast<std::size_t>(key) * KEY_MODIFIER_SETS + (modifiers & (KEY_MODIFIER_SETS - 1));
}

const std::string& KeyMap::bytes(NamedKey key, uint8_t modifiers) const {
    static const std::string none;
    return key < NamedKey::count ? entries_[index(key, modifiers)] : none;
}

void KeyMap::set(NamedKey key, uint8_t modifiers, std::string bytes) {
    entries_[index(key, modifiers)] = std::move(bytes);
}

bool KeyMap::empty() const {
    for (const std::string& entry : entries_)
        if (!entry.empty()) return false;
    return true;
}

bool parse_keymap(std::string_view text, KeyMap& map, std::string& error) {
    KeyMap read;
    bool named[NAMED_KEY_COUNT * KEY_MODIFIER_SETS] = {};
    int line_number = 0;
    while (!text.empty()) {
        ++line_number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(line_number) + ": " + why;
            return false;
        };

        skip_blanks(line);
        if (line.empty() || line[0] == '#') continue;
        std::size_t name_end = 0;
        while (name_end < line.size() && !is_blank(line[name_end]) && line[name_end] != '"') ++name_end;
        std::string_view chord = line.substr(0, name_end);
        line.remove_prefix(name_end);
        NamedKey key;
        uint8_t modifiers;
        std::string why;
        if (!parse_chord(chord, key, modifiers, why)) return fail(why);
        skip_blanks(line);
        std::string bytes;
        if (!parse_bytes(line, bytes, why)) return fail(key_chord_name(key, modifiers) + ": " + why);
        skip_blanks(line);
        if (!line.empty() && line[0] != '#')
            return fail("'" + std::string(line) + "' after the string (a comment starts with #)");
        std::size_t slot = static_cast<std::size_t>(key) * KEY_MODIFIER_SETS + modifiers;
        if (named[slot]) return fail(key_chord_name(key, modifiers) + " is named twice");
        named[slot] = true;
        read.set(key, modifiers, std::move(bytes));
    }
    map = std::move(read);
    return true;
}

bool load_keymap(const std::string& path, KeyMap& map, std::string& error) {
    std::string text;
    if (std::string why = read_small_file(path.c_str(), MAX_KEYMAP_BYTES, text); !why.empty()) {
        error = path + ": " + why;
        return false;
    }
    if (!parse_keymap(text, map, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string key_chord_name(NamedKey key, uint8_t modifiers) {
    std::string name;
    for (const Modifier& modifier : MODIFIERS)
        if (modifiers & modifier.bit) name += std::string(modifier.name) + "+";
    return name + (key < NamedKey::count ? named_keys[static_cast<int>(key)] : "?");
}

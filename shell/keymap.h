// Key maps: which bytes a key that types no character of its own (an arrow, Home, a function
// key) sends to the guest.
//
// By default such keys send nothing, as in the desktop program. A key map file, read once at
// start, gives some of them a byte sequence each; the terminal and the window read the same
// format through this one parser and look a key up by name and modifiers. The format, one entry a
// line:
//
//     # a comment; blank lines are ignored
//     Up          "\e[A"
//     Ctrl+Right  "\e[1;5C"
//     F1          "\eOP"
//     Delete      "\x7f"
//     Insert      ""            an empty string: the key sends nothing (as if it were not listed)
//
// A key is one of the names of `named_keys` (any case; PgUp/PgDn and Del/Ins are also
// accepted), after any of the modifiers Shift+, Ctrl+ and Alt+ in any order. The bytes are a
// double-quoted string: \e (Escape), \r, \n, \t, \b, \a, \0, \\, \" and \xHH (two hex digits)
// stand for one byte each, every other character for itself. A key named twice is an error, as is
// anything after the string but a comment. A guest reads one byte at a time, so a sequence is at
// most KEYMAP_MAX_BYTES long.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class NamedKey : uint8_t {
    up, down, right, left, home, end, page_up, page_down, insert, delete_key,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    back_tab,  // Shift+Tab, which terminals send as a key of its own
    count
};
constexpr int NAMED_KEY_COUNT = static_cast<int>(NamedKey::count);

// The file's names of the keys, in NamedKey order.
extern const char* const named_keys[NAMED_KEY_COUNT];

// Modifier bits, as the file's Shift+, Alt+ and Ctrl+ give them.
constexpr uint8_t KEY_SHIFT = 1;
constexpr uint8_t KEY_ALT = 2;
constexpr uint8_t KEY_CTRL = 4;
constexpr int KEY_MODIFIER_SETS = 8;

constexpr std::size_t KEYMAP_MAX_BYTES = 64;

class KeyMap {
public:
    // The bytes the key sends, empty when it sends nothing.
    const std::string& bytes(NamedKey key, uint8_t modifiers) const;
    void set(NamedKey key, uint8_t modifiers, std::string bytes);
    bool empty() const;

private:
    std::array<std::string, NAMED_KEY_COUNT * KEY_MODIFIER_SETS> entries_;
    static std::size_t index(NamedKey key, uint8_t modifiers);
};

// Reads a key map from text. On a fault returns false and says where in `error`
// ("line 3: unknown key 'Upp'"); `map` is then left as it was.
bool parse_keymap(std::string_view text, KeyMap& map, std::string& error);

// Reads the key map file at `path`; the error names the file ("keys.map: line 3: ...", or why it
// cannot be read).
bool load_keymap(const std::string& path, KeyMap& map, std::string& error);

// "Ctrl+Shift+Up" and the like, the file's own spelling of a key (for messages and menus).
std::string key_chord_name(NamedKey key, uint8_t modifiers);

// The key map --keymap named, empty until then; both front ends read it.
extern KeyMap active_keymap;

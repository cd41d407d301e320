// The key table of the desktop window against what a Win32 window's WM_CHAR delivers.
#include <FL/Enumerations.H>
#include <gtest/gtest.h>

#include <string>

#include "shell/fltk/keys.h"

namespace {

// Table-driven checks of two functions that split the keyboard between them. console_char_for_key
// gets the key, the modifier state and the text X looked up, and gives one character code or -1.
// named_key_for_key gets only key and state, and reports through its return value whether the key
// has a name, filling two outputs. Each KeyCase row becomes a test of its own, while the named
// keys run in loops inside a single test.
struct KeyCase {
    const char* name;
    int key;
    int state;
    std::string text;  // what X's lookup gives for the press
    int expected;      // -1: no character
};

class ConsoleCharForKey : public testing::TestWithParam<KeyCase> {};

TEST_P(ConsoleCharForKey, MatchesWindowsCharacters) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(console_char_for_key(c.key, c.state, c.text.data(), static_cast<int>(c.text.size())),
              c.expected);
}

// The text alone does not decide the result, so rows with equal text differ by key or state:
// "\x7F" gives 0x7F for Ctrl+Backspace but -1 for Delete, and "\t" gives 0x09 for Tab but -1 with
// Ctrl. Plain text is decoded from UTF-8, so the bytes C3 A9 give 0xE9, while 0x20AC does not fit
// in one byte and gives -1.
const KeyCase key_cases[] = {
    {"letter", 'a', 0, "a", 'a'},
    {"shifted_letter", 'a', FL_SHIFT, "A", 'A'},
    {"caps_lock_letter", 'a', FL_CAPS_LOCK, "A", 'A'},
    {"digit", '7', 0, "7", '7'},
    {"space", ' ', 0, " ", ' '},
    {"keypad_digit", FL_KP + '4', FL_NUM_LOCK, "4", '4'},
    {"latin1_e_acute", 0xE9, 0, "\xC3\xA9", 0xE9},
    {"beyond_latin1", 0x20AC, 0, "\xE2\x82\xAC", -1},
    {"malformed_utf8", 0xE9, 0, "\xC3", -1},
    {"enter", FL_Enter, 0, "\r", 0x0D},
    {"keypad_enter", FL_KP_Enter, 0, "\r", 0x0D},
    {"ctrl_enter", FL_Enter, FL_CTRL, "\n", 0x0A},
    {"backspace", FL_BackSpace, 0, "\b", 0x08},
    {"ctrl_backspace", FL_BackSpace, FL_CTRL, "\x7F", 0x7F},
    {"tab", FL_Tab, 0, "\t", 0x09},
    {"shift_tab", FL_Tab, FL_SHIFT, "\t", 0x09},
    {"ctrl_tab", FL_Tab, FL_CTRL, "\t", -1},
    {"escape", FL_Escape, 0, "\x1B", 0x1B},
    {"ctrl_a", 'a', FL_CTRL, "\x01", 0x01},
    {"ctrl_j_line_feed", 'j', FL_CTRL, "\n", 0x0A},
    {"ctrl_z", 'z', FL_CTRL, "\x1A", 0x1A},
    {"ctrl_shift_c", 'c', FL_CTRL | FL_SHIFT, "\x03", 0x03},
    {"ctrl_bracket", '[', FL_CTRL, "\x1B", 0x1B},
    {"ctrl_digit", '5', FL_CTRL, "5", -1},
    {"alt_letter_is_the_menus", 'f', FL_ALT, "f", -1},
    {"alt_enter", FL_Enter, FL_ALT, "\r", -1},
    {"meta_letter", 'x', FL_META, "x", -1},
    {"delete", FL_Delete, 0, "\x7F", -1},
    {"arrow", FL_Left, 0, "", -1},
    {"function_key", FL_F + 1, 0, "", -1},
    {"shift_alone", FL_Shift_L, FL_SHIFT, "", -1},
};

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, ConsoleCharForKey, testing::ValuesIn(key_cases),
                         [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The window's keys under the names a key map gives them, modifiers included.
TEST(NamedKeyForKey, NamesTheKeysThatTypeNoCharacter) {
    struct Case {
        int key, state;
        NamedKey named;
        uint8_t modifiers;
    };
    const Case cases[] = {
        {FL_Up, 0, NamedKey::up, 0},
        {FL_Page_Down, 0, NamedKey::page_down, 0},
        {FL_Delete, 0, NamedKey::delete_key, 0},
        {FL_F + 1, 0, NamedKey::f1, 0},
        {FL_F + 12, FL_SHIFT, NamedKey::f12, KEY_SHIFT},
        {FL_Right, FL_CTRL | FL_ALT, NamedKey::right, KEY_CTRL | KEY_ALT},
        {FL_Tab, FL_SHIFT, NamedKey::back_tab, 0},  // as the terminals send it
        {FL_Home, FL_CAPS_LOCK | FL_NUM_LOCK, NamedKey::home, 0},
    };
    for (const Case& c : cases) {
        // Start values that no row expects, so a call that returns true without filling its
        // outputs fails the comparisons below.
        NamedKey named = NamedKey::count;
        uint8_t modifiers = 0xFF;
        ASSERT_TRUE(named_key_for_key(c.key, c.state, named, modifiers)) << c.key;
        EXPECT_EQ(named, c.named) << c.key;
        EXPECT_EQ(modifiers, c.modifiers) << c.key;
    }
    // Left unset because only the return value counts here. Plain Tab is refused although
    // Shift+Tab has a name above, and F13 lies just past the last function key in the table.
    NamedKey named;
    uint8_t modifiers;
    for (int key : {int('a'), int(FL_Tab), int(FL_Enter), int(FL_F + 13), int(FL_Shift_L)})
        EXPECT_FALSE(named_key_for_key(key, 0, named, modifiers)) << key;
}

}  // namespace

// Key map files: what each entry gives, the faults that are refused with their line, and the
// example file that ships with vorn. Then the terminal's sequences, told apart by key.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/keymap.h"
#include "shell/tty/terminal_keys.h"

namespace {

// Checks two halves of key handling that meet in a NamedKey plus modifier bits: the parser that
// turns key map text into bytes to send, and the decoder that turns a terminal's escape sequence
// back into a key. The parser tests pass text to parse_keymap or a path to load_keymap, then look
// chords up with KeyMap::bytes or compare the whole error message. Faults and sequences sit in
// tables that drive parameterised tests, so a new case is a new row. key_chord_name serves both
// halves: its output is parsed back as an entry, and decoded keys are compared through it.
TEST(Keymap, EntriesGiveTheirBytesAndEverythingElseSendsNothing) {
    KeyMap map;
    std::string error;
    // A doubled backslash leaves one for the parser to interpret, while a single one, as in the \t
    // and \r\n of the pgdn line, is already a real character in the text.
    ASSERT_TRUE(parse_keymap("# cursor keys\n"
                             "\n"
                             "  Up \"\\e[A\"\n"
                             "pgdn\t\"\\e[6~\"   # a comment after the string\r\n"
                             "Ctrl+Shift+Right \"\\x1b[1;6C\"\n"
                             "shift+ctrl+left \"a\\\"b\\\\c\\r\\n\\t\\b\\a\\0\"\n"
                             "F12 \"# not a comment\"\n"
                             "Insert \"\"\n"
                             "Alt+F1\"x\"",  // no blank before the string, no line end after it
                             map, error))
        << error;
    EXPECT_EQ(map.bytes(NamedKey::up, 0), "\x1b[A");
    EXPECT_EQ(map.bytes(NamedKey::page_down, 0), "\x1b[6~");
    EXPECT_EQ(map.bytes(NamedKey::right, KEY_CTRL | KEY_SHIFT), "\x1b[1;6C");
    // The explicit length is needed because the expected bytes end in a NUL, at which a plain C
    // string would stop: five characters up to c, then six escapes, make 11.
    EXPECT_EQ(map.bytes(NamedKey::left, KEY_CTRL | KEY_SHIFT), std::string("a\"b\\c\r\n\t\b\a\0", 11));
    EXPECT_EQ(map.bytes(NamedKey::f12, 0), "# not a comment");
    EXPECT_EQ(map.bytes(NamedKey::f1, KEY_ALT), "x");
    EXPECT_EQ(map.bytes(NamedKey::insert, 0), "");
    // The same key with other modifiers, and keys not listed, send nothing.
    EXPECT_EQ(map.bytes(NamedKey::up, KEY_SHIFT), "");
    EXPECT_EQ(map.bytes(NamedKey::right, 0), "");
    EXPECT_EQ(map.bytes(NamedKey::down, 0), "");
    EXPECT_FALSE(map.empty());
    EXPECT_TRUE(KeyMap().empty());
}

// A whole key map text and the exact message it must give. The message starts at the line number,
// since parse_keymap is given no path; load_keymap puts the path in front.
struct BadKeymap {
    const char* text;
    const char* error;
};

class KeymapFaults : public testing::TestWithParam<BadKeymap> {};

TEST_P(KeymapFaults, AreRefusedWithTheirLineAndLeaveTheMapAsItWas) {
    KeyMap map;
    map.set(NamedKey::home, 0, "kept");
    std::string error;
    EXPECT_FALSE(parse_keymap(GetParam().text, map, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(map.bytes(NamedKey::home, 0), "kept");
    EXPECT_EQ(map.bytes(NamedKey::up, 0), "") << "nothing of the faulty file is taken";
}

const BadKeymap bad_keymaps[] = {
    {"Up \"\\e[A\"\nUpp \"x\"", "line 2: unknown key 'Upp'"},
    {"F13 \"x\"", "line 1: unknown key 'F13'"},
    {"Hyper+Up \"x\"", "line 1: unknown modifier 'Hyper' (Shift, Ctrl or Alt)"},
    {"Ctrl+ctrl+Up \"x\"", "line 1: Ctrl+ given twice"},
    {"Ctrl+ \"x\"", "line 1: unknown key ''"},
    {"Up", "line 1: Up: the bytes must be a double-quoted string"},
    {"Up \\e[A", "line 1: Up: the bytes must be a double-quoted string"},
    {"Up \"\\e[A", "line 1: Up: the string has no closing quote"},
    {"Up \"\\", "line 1: Up: the string has no closing quote"},
    {"Up \"\\q\"", "line 1: Up: unknown escape \\q"},
    {"Up \"\\x1\"", "line 1: Up: \\x needs two hex digits"},
    {"Up \"a\" \"b\"", "line 1: '\"b\"' after the string (a comment starts with #)"},
    {"\n\nShift+Up \"a\"\nshift+up \"b\"", "line 4: Shift+Up is named twice"},
    {"PgUp \"a\"\nPageUp \"b\"", "line 2: PageUp is named twice"},
    {"Up \"0123456789012345678901234567890123456789012345678901234567890123456789\"",
     "line 1: Up: more than 64 bytes"},
};
// With no name generator, gtest names these cases by index, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Files, KeymapFaults, testing::ValuesIn(bad_keymaps));

TEST(Keymap, LoadNamesTheFileInItsErrors) {
    std::filesystem::path dir = testing::TempDir();
    std::string path = (dir / "keymap_test.keymap").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_keymap reads it.
    std::ofstream(path) << "Home \"\\e[H\"\nEnd \"\\e[F\" junk\n";
    KeyMap map;
    std::string error;
    EXPECT_FALSE(load_keymap(path, map, error));
    EXPECT_EQ(error, path + ": line 2: 'junk' after the string (a comment starts with #)");
    // Removing the file also sets up the next check, which loads the same path and expects the
    // system's text for a missing file.
    std::remove(path.c_str());

    EXPECT_FALSE(load_keymap(path, map, error));
    EXPECT_EQ(error, path + ": No such file or directory");
    EXPECT_FALSE(load_keymap(dir.string(), map, error));
    EXPECT_EQ(error, dir.string() + ": Is a directory");
}

TEST(Keymap, TheExampleFileGivesTheUsualAnsiSequences) {
    KeyMap map;
    std::string error;
    // VORN_SOURCE_DIR has to be a string literal, because it is joined to the path by literal
    // concatenation.
    ASSERT_TRUE(load_keymap(VORN_SOURCE_DIR "/examples/ansi.keymap", map, error)) << error;
    EXPECT_EQ(map.bytes(NamedKey::up, 0), "\x1b[A");
    EXPECT_EQ(map.bytes(NamedKey::left, 0), "\x1b[D");
    EXPECT_EQ(map.bytes(NamedKey::page_down, 0), "\x1b[6~");
    EXPECT_EQ(map.bytes(NamedKey::f1, 0), "\x1bOP");
    EXPECT_EQ(map.bytes(NamedKey::f12, 0), "\x1b[24~");
    EXPECT_EQ(map.bytes(NamedKey::right, KEY_CTRL), "\x1b[1;5C");
    // The example gives every key a sequence, so it shows the name of each.
    for (int k = 0; k < NAMED_KEY_COUNT; ++k)
        EXPECT_FALSE(map.bytes(static_cast<NamedKey>(k), 0).empty()) << named_keys[k];
}

TEST(Keymap, ChordNamesAreWrittenAsTheFileSpellsThem) {
    EXPECT_EQ(key_chord_name(NamedKey::up, 0), "Up");
    // Modifiers are written as Ctrl, Alt, Shift, whatever order the bits are combined in here.
    EXPECT_EQ(key_chord_name(NamedKey::page_down, KEY_SHIFT | KEY_CTRL | KEY_ALT), "Ctrl+Alt+Shift+PageDown");
    KeyMap map;
    std::string error;
    // Round trip: the name written for a chord must parse as that same chord.
    ASSERT_TRUE(parse_keymap(key_chord_name(NamedKey::f5, KEY_ALT | KEY_SHIFT) + " \"z\"", map, error));
    EXPECT_EQ(map.bytes(NamedKey::f5, KEY_ALT | KEY_SHIFT), "z");
}

struct Sequence {
    const char* bytes;
    // Bytes the decoder must consume, not counting the x that the test appends.
    std::size_t length;  // 0: incomplete
    // False for input that gives no key of the map; key then holds count and is not compared.
    bool named;
    NamedKey key;
    uint8_t modifiers;
};

class TerminalSequences : public testing::TestWithParam<Sequence> {};

TEST_P(TerminalSequences, AreToldApartByKey) {
    const Sequence& want = GetParam();
    std::string bytes = want.bytes;
    bytes += "x";  // what follows is not part of it
    // An incomplete row must hide the appended x, or it could finish the sequence: after ESC [ 1 ;
    // 5 an x is a valid final byte. The other rows pass it, to show that decoding stops before it.
    TerminalKey got = decode_terminal_key(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          want.length == 0 ? bytes.size() - 1 : bytes.size());
    EXPECT_EQ(got.length, want.length);
    EXPECT_EQ(got.named, want.named);
    if (want.named) {
        // Comparing names makes a failure print chords such as Ctrl+Right instead of raw numbers.
        EXPECT_EQ(key_chord_name(got.key, got.modifiers), key_chord_name(want.key, want.modifiers));
    }
}

constexpr uint8_t CTRL = KEY_CTRL, SHIFT = KEY_SHIFT, ALT = KEY_ALT;
// The number after the semicolon is 1 plus the modifier bits Shift 1, Alt 2, Ctrl 4 and Meta 8: 5
// is Ctrl, 8 is all of the first three, 9 is Meta. Twenty nines overflow a 64-bit integer, yet the
// sequence is still consumed whole, 23 bytes. The endless run of ones is cut at 32 bytes instead
// of being awaited as incomplete. One literal is split before its a because that letter would
// otherwise be read as a further hex digit.
const Sequence sequences[] = {
    {"\x1b[A", 3, true, NamedKey::up, 0},
    {"\x1bOB", 3, true, NamedKey::down, 0},  // application cursor mode
    {"\x1b[1;5C", 6, true, NamedKey::right, CTRL},
    {"\x1b[1;2D", 6, true, NamedKey::left, SHIFT},
    {"\x1b[1;8A", 6, true, NamedKey::up, CTRL | ALT | SHIFT},
    {"\x1b[1;9A", 6, true, NamedKey::up, ALT},  // Meta, taken as Alt
    {"\x1b[H", 3, true, NamedKey::home, 0},
    {"\x1bOF", 3, true, NamedKey::end, 0},
    {"\x1b[1~", 4, true, NamedKey::home, 0},  // tmux, screen, the Linux console
    {"\x1b[4~", 4, true, NamedKey::end, 0},
    {"\x1b[7~", 4, true, NamedKey::home, 0},  // rxvt
    {"\x1b[2~", 4, true, NamedKey::insert, 0},
    {"\x1b[3~", 4, true, NamedKey::delete_key, 0},
    {"\x1b[3;5~", 6, true, NamedKey::delete_key, CTRL},
    {"\x1b[5~", 4, true, NamedKey::page_up, 0},
    {"\x1b[6;2~", 6, true, NamedKey::page_down, SHIFT},
    {"\x1bOP", 3, true, NamedKey::f1, 0},
    {"\x1b[1;3S", 6, true, NamedKey::f4, ALT},
    {"\x1b[11~", 5, true, NamedKey::f1, 0},
    {"\x1b[15~", 5, true, NamedKey::f5, 0},
    {"\x1b[17~", 5, true, NamedKey::f6, 0},
    {"\x1b[21~", 5, true, NamedKey::f10, 0},
    {"\x1b[23~", 5, true, NamedKey::f11, 0},
    {"\x1b[24;5~", 7, true, NamedKey::f12, CTRL},
    {"\x1b[[A", 4, true, NamedKey::f1, 0},  // the Linux console's F1-F5
    {"\x1b[[E", 4, true, NamedKey::f5, 0},
    {"\x1b[Z", 3, true, NamedKey::back_tab, 0},
    // Sequences no key of the map sends are taken whole and passed over.
    {"\x1b[16~", 5, false, NamedKey::count, 0},
    {"\x1b[2;3;4A", 8, false, NamedKey::count, 0},
    {"\x1b[?1;2c", 7, false, NamedKey::count, 0},  // a device's answer
    {"\x1b[M", 3, false, NamedKey::count, 0},
    {"\x1b[[Z", 4, false, NamedKey::count, 0},
    {"\x1bO~", 3, false, NamedKey::count, 0},
    {"\x1b[99999999999999999999~", 23, false, NamedKey::count, 0},
    {"\x1b[11111111111111111111111111111111111111111", 32, false, NamedKey::count, 0},
    // A lone Escape, and Escape before another key (Alt+x).
    {"\x1b" "a", 1, false, NamedKey::count, 0},
    {"\x1b\x1b", 1, false, NamedKey::count, 0},
    // Cut off by the end of what was read: not complete yet.
    {"\x1b", 0, false, NamedKey::count, 0},
    {"\x1b[", 0, false, NamedKey::count, 0},
    {"\x1b[1;5", 0, false, NamedKey::count, 0},
    {"\x1bO", 0, false, NamedKey::count, 0},
    {"\x1b[[", 0, false, NamedKey::count, 0},
};
INSTANTIATE_TEST_SUITE_P(Keys, TerminalSequences, testing::ValuesIn(sequences));

}  // namespace

// The terminal interpreter: cursor and scroll rules, the escapes, attributes and odd bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "terminal/terminal.h"
#include "tests/support/recording_host.h"

namespace {

// The interpreter keeps its state in globals such as screen_buf, cursor_row and esc_state, so
// SetUp resets both it and the recording host before each test. Without that, a leftover cursor,
// attribute or half-read escape would leak into the next test.
class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        terminal_reset();
        test_host::reset();
    }

    // Bytes go in one at a time, as a guest program would send them. A literal passed here is read
    // as a C string and ends at its first zero byte, so a test that needs byte 0x00 calls
    // term_putc itself.
    static void put(const std::string& bytes) {
        for (char c : bytes) term_putc(static_cast<uint8_t>(c));
    }
    // Uses the terminal's own address escape: ESC, '=', then row and column each raised by 32. Row
    // 4, column 78 goes out as 0x24 0x6E. A fault in addressing would therefore upset every test
    // that positions the cursor this way; CursorMoves sets the cursor variables directly instead.
    static void move_to(int row, int col) {
        put(std::string("\x1b=") + char(row + 32) + char(col + 32));
    }
    static uint8_t cell(int row, int col) { return screen_buf[row * SCREEN_COLS + col]; }
    static std::string row_text(int row) {
        return std::string(reinterpret_cast<const char*>(screen_buf + row * SCREEN_COLS),
                           SCREEN_COLS);
    }
    static std::string blank_row() { return std::string(SCREEN_COLS, ' '); }
    // Row r starts with the letter 'a' + r, so moved rows can be told apart.
    static void label_rows() {
        // Writes the buffer directly, so cursor, attribute and scroll count stay as they were. The
        // 24 rows get 'a' to 'x', all lower case, which keeps them distinct from the capitals the
        // tests store.
        for (int r = 0; r < SCREEN_ROWS; ++r) std::memset(screen_buf + r * SCREEN_COLS, 'a' + r, SCREEN_COLS);
    }
    static std::string labelled(int r) { return std::string(SCREEN_COLS, char('a' + r)); }
    static void expect_cursor(int row, int col) {
        EXPECT_EQ(cursor_row, row);
        EXPECT_EQ(cursor_col, col);
    }
};

TEST_F(Terminal, StoringAdvancesAndWrapsAtOnce) {
    move_to(4, 78);
    put("xy");
    EXPECT_EQ(cell(4, 78), 'x');
    EXPECT_EQ(cell(4, 79), 'y');
    expect_cursor(5, 0);  // no deferred wrap
}

// The character is stored before the scroll, so the Z written on row 23 is found at the end of row
// 22 afterwards, behind 79 letters of the old last row.
TEST_F(Terminal, LastCellScrollsTheScreenAtOnce) {
    label_rows();
    move_to(23, 79);
    put("Z");
    expect_cursor(23, 0);
    EXPECT_EQ(row_text(0), labelled(1));
    EXPECT_EQ(row_text(21), labelled(22));
    EXPECT_EQ(row_text(22), labelled(23).substr(0, 79) + "Z");
    EXPECT_EQ(row_text(23), blank_row());
}

TEST_F(Terminal, LineFeedKeepsTheColumnAndScrollsOnlyAtTheBottom) {
    label_rows();
    move_to(7, 40);
    put("\n");
    expect_cursor(8, 40);
    EXPECT_EQ(row_text(0), labelled(0));

    move_to(23, 40);
    put("\n");
    expect_cursor(23, 40);
    EXPECT_EQ(row_text(0), labelled(1));
    EXPECT_EQ(row_text(22), labelled(23));
    EXPECT_EQ(row_text(23), blank_row());
}

struct CursorMove {
    const char* name;
    int row, col;
    std::string bytes;
    int end_row, end_col;
};
// Lets a failing case print its name instead of its raw bytes. GoogleTest finds it through the
// argument's type, so it must stay in the same namespace as the struct.
void PrintTo(const CursorMove& m, std::ostream* os) { *os << m.name; }

class CursorMoves : public Terminal, public ::testing::WithParamInterface<CursorMove> {};

TEST_P(CursorMoves, LeaveCellsAloneAndLandWhereExpected) {
    const CursorMove& m = GetParam();
    label_rows();
    cursor_row = static_cast<int16_t>(m.row);
    cursor_col = static_cast<int16_t>(m.col);
    put(m.bytes);
    expect_cursor(m.end_row, m.end_col);
    for (int r = 0; r < SCREEN_ROWS; ++r) EXPECT_EQ(row_text(r), labelled(r)) << "row " << r;
}

// The address bytes are the target plus 0x20: 0x25 0x2A gives row 5, column 10, and 0x37 0x6F
// gives the far corner 23, 79. A backspace at column 0 climbs to column 79 of the row above,
// except at home, where there is no row above. The name field becomes part of the test name, so it
// must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Terminal, CursorMoves,
    ::testing::Values(CursorMove{"BackspaceAtHomeStays", 0, 0, "\b", 0, 0},
                      CursorMove{"BackspaceAtColumn0GoesUp", 5, 0, "\b", 4, 79},
                      CursorMove{"BackspaceMidRow", 5, 10, "\b", 5, 9},
                      CursorMove{"CarriageReturn", 9, 50, "\r", 9, 0},
                      CursorMove{"Home", 12, 33, "\x1e", 0, 0},
                      CursorMove{"Bell", 3, 3, "\x07", 3, 3},
                      CursorMove{"Address", 0, 0, "\x1b=\x25\x2a", 5, 10},
                      CursorMove{"AddressCorners", 5, 5, "\x1b=\x37\x6f", 23, 79}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Terminal, CarriageReturnRedrawsAndBellBeeps) {
    put("ab\r");
    EXPECT_EQ(test_host::refresh_count, 1);
    put("\x07");
    EXPECT_EQ(test_host::beep_count, 1);
    EXPECT_EQ(test_host::refresh_count, 1);
}

struct WildAddress {
    uint8_t row_byte, col_byte;
    int row, col;
};
void PrintTo(const WildAddress& w, std::ostream* os) { *os << std::hex << "0x" << int(w.row_byte) << " 0x" << int(w.col_byte); }

class WildAddresses : public Terminal, public ::testing::WithParamInterface<WildAddress> {};

// Off-screen coordinates are pulled to the nearest edge; what follows is stored there.
TEST_P(WildAddresses, ClampIntoTheScreen) {
    // Coordinates count as signed once 0x20 is taken off: 0x38 gives 24, one past the last row,
    // and 0x1F gives -1. Bytes from 0x80 up are negative, so 0xC1 ends at column 0, not at 79.
    const WildAddress& w = GetParam();
    put("\x1b=");
    term_putc(w.row_byte);
    term_putc(w.col_byte);
    expect_cursor(w.row, w.col);
    EXPECT_EQ(esc_state, 0);
    put("Q");
    // Storing in the last cell wraps and scrolls at once, which carries the Q up to row 22; at
    // every other place it stays where it was put.
    bool scrolled = w.row == 23 && w.col == 79;
    EXPECT_EQ(cell(scrolled ? 22 : w.row, w.col), 'Q');
    put("\x1bY\x1bT\x1b" "E\x1bR\n\b");  // every operation at the clamped place stays in bounds
    // The 0x0D used as a column byte is taken as a coordinate, not as a carriage return, so it
    // must not cause a redraw.
    EXPECT_EQ(test_host::refresh_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Terminal, WildAddresses,
                         ::testing::Values(WildAddress{0x38, 0x70, 23, 79},    // just past the edges
                                           WildAddress{0x7f, 0x7f, 23, 79},
                                           WildAddress{0x1f, 0x1f, 0, 0},      // just before
                                           WildAddress{0x00, 0x0d, 0, 0},      // control bytes
                                           WildAddress{0x80, 0xff, 0, 0},      // negative
                                           WildAddress{0x2a, 0xc1, 10, 0}));

// The cursor variables are writable from outside, so both cursor_cell and the next stored byte
// have to cope with values off the screen: 30 becomes 23 and -5 becomes 0.
TEST_F(Terminal, CursorSetFromOutsideIsPulledBackBeforeTheNextByte) {
    cursor_row = 30;
    cursor_col = -5;
    CursorCell c = cursor_cell();
    EXPECT_EQ(c.row, 23);
    EXPECT_EQ(c.col, 0);
    put("Q");
    EXPECT_EQ(cell(23, 0), 'Q');
    expect_cursor(23, 1);
}

TEST_F(Terminal, EscapeSwallowsUnlistedBytesUntilOneOfItsOwn) {
    move_to(2, 2);
    // The literal is split after \x1b because a hex escape takes every hex digit that follows, and
    // A and B would be read as part of it.
    put("\x1b" "AB\x1b\x80\xff\r\n)");  // ESC, high bytes and control codes are swallowed too
    EXPECT_EQ(cur_attr, 0x80);
    EXPECT_EQ(esc_state, 0);
    expect_cursor(2, 2);
    EXPECT_EQ(row_text(2), blank_row());
    EXPECT_EQ(test_host::refresh_count, 0);
}

TEST_F(Terminal, BracketEndsTheEscapeAndTheRestIsText) {
    put("\x1b[2J");
    EXPECT_EQ(row_text(0).substr(0, 3), "2J ");
    expect_cursor(0, 2);
}

// Only a scroll hands rows out, oldest first; clearing the screen or deleting a line loses them
// as the terminal always has.
TEST_F(Terminal, RowsThatScrollOffGoToTheHookInOrder) {
    // The hook takes a lambda without captures, which can still reach a static local. Being
    // static, the vector outlives one run of the test, hence the clear; each row is copied because
    // the buffer is overwritten by later output.
    static std::vector<std::string> gone;
    gone.clear();
    row_scrolled_off = [](const uint8_t cells[SCREEN_COLS]) {
        gone.emplace_back(reinterpret_cast<const char*>(cells), SCREEN_COLS);
    };
    label_rows();
    move_to(23, 5);
    put("\n\n");
    move_to(23, 79);
    put("Z");  // the wrap off the last cell scrolls too
    // A line feed on row 10 does not scroll, and delete line, insert line and clear screen take
    // rows away without calling the hook, so the list stays at three.
    move_to(10, 0);
    put("\n\x1bR\x1b" "E\x1b*");
    EXPECT_EQ(gone, (std::vector<std::string>{labelled(0), labelled(1), labelled(2)}));
    EXPECT_EQ(lines_scrolled, 3u);

    row_scrolled_off = nullptr;  // no hook: the scroll is counted all the same
    move_to(23, 0);
    put("\n");
    EXPECT_EQ(lines_scrolled, 4u);
    EXPECT_EQ(gone.size(), 3u);
}

// A plain TEST, since inside the fixture the member row_text(int) would hide the free function
// under test. 0xC8 is 'H' with bit 7 set; 0x01 and 0x7F both come out as '?', while the blank
// between them is kept because only the end is trimmed.
TEST(TerminalRowText, DropsTheHighlightShowsControlCodesAndTrims) {
    std::string cells(SCREEN_COLS, ' ');
    cells.replace(0, 6, "\xC8i\x01 \x7F!");
    cells[30] = static_cast<char>(0xA0);  // a highlighted blank is a blank
    EXPECT_EQ(row_text(reinterpret_cast<const uint8_t*>(cells.data())), "Hi? ?!");
    EXPECT_EQ(row_text(reinterpret_cast<const uint8_t*>(std::string(SCREEN_COLS, ' ').data())), "");
}

TEST_F(Terminal, EverythingSetsRedrawPending) {
    // The order matters, since the escape state runs on from one string to the next. After ESC '='
    // the '!' is the row byte and 0x1E the column byte, not a Home, so even a byte that draws
    // nothing must set the flag.
    for (const char* bytes : {"\x07", "\x1b", "q", "\x1b=", "!", "\x1e", "x"}) {
        redraw_pending = 0;
        put(bytes);
        EXPECT_EQ(redraw_pending, 1) << "after " << int(uint8_t(bytes[0]));
    }
}

TEST_F(Terminal, AttributesGoIntoBit7AndClearsUseNormalSpaces) {
    put("\x1b)A\xc1\x1b(B");
    EXPECT_EQ(cell(0, 0), 0xC1);
    EXPECT_EQ(cell(0, 1), 0xC1);  // 0xC1 stored as 'A' with the highlight
    EXPECT_EQ(cell(0, 2), 'B');

    put("\x1b)");
    move_to(0, 1);
    put("\x1bT");
    EXPECT_EQ(cell(0, 0), 0xC1);
    EXPECT_EQ(cell(0, 1), 0x20);
    EXPECT_EQ(cell(0, 2), 0x20);
    put("z");
    EXPECT_EQ(cell(0, 1), 'z' | 0x80);
}

TEST(TerminalBytes, EveryOtherByteIsStoredAsACharacter) {
    for (int b = 0; b < 256; ++b) {
        // The six skipped values are the control codes the terminal acts on. They are matched on
        // the full byte, before bit 7 is dropped: 0x87 is stored as 0x07 and does not beep.
        if (b == 7 || b == 8 || b == 10 || b == 13 || b == 27 || b == 30) continue;
        terminal_reset();
        test_host::reset();
        term_putc(static_cast<uint8_t>(b));
        EXPECT_EQ(screen_buf[0], b & 0x7F) << "byte " << b;
        EXPECT_EQ(cursor_col, 1) << "byte " << b;
        EXPECT_EQ(test_host::refresh_count + test_host::beep_count, 0);
    }
}

// Cell indices are row * 80 + column. From row 2, column 5 the first is 165; the line ends at 239
// and the screen at 1919.
struct Clear {
    const char* name;
    std::string escape;
    int row, col;         // cursor before, and after
    int first, last;      // blanked cell indices, inclusive
};
void PrintTo(const Clear& c, std::ostream* os) { *os << c.name; }

class Clears : public Terminal, public ::testing::WithParamInterface<Clear> {};

TEST_P(Clears, BlankExactlyTheirCells) {
    const Clear& c = GetParam();
    label_rows();
    cursor_row = static_cast<int16_t>(c.row);
    cursor_col = static_cast<int16_t>(c.col);
    put(c.escape);
    bool home = c.escape == "\x1b*";
    expect_cursor(home ? 0 : c.row, home ? 0 : c.col);
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        uint8_t want = i >= c.first && i <= c.last ? ' ' : 'a' + i / SCREEN_COLS;
        ASSERT_EQ(screen_buf[i], want) << "cell " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Clears,
    ::testing::Values(Clear{"LineUpperT", "\x1bT", 2, 5, 165, 239},
                      Clear{"LineLowerT", "\x1bt", 23, 79, 1919, 1919},
                      Clear{"ScreenUpperY", "\x1bY", 2, 5, 165, 1919},
                      Clear{"ScreenLowerY", "\x1by", 0, 0, 0, 1919},
                      Clear{"Screen", "\x1b*", 12, 40, 0, 1919}),
    [](const auto& info) { return std::string(info.param.name); });

// The old last row is pushed off the bottom and lost. Inserting also returns the cursor to column
// 0, whereas deleting a line keeps its column.
TEST_F(Terminal, InsertLineMovesRowsDownAndBlanksTheCursorRow) {
    label_rows();
    move_to(10, 30);
    put("\x1b" "E");
    expect_cursor(10, 0);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(row_text(r), labelled(r));
    EXPECT_EQ(row_text(10), blank_row());
    for (int r = 11; r < 24; ++r) EXPECT_EQ(row_text(r), labelled(r - 1));
}

TEST_F(Terminal, InsertLineOnTheLastRowOnlyBlanksIt) {
    label_rows();
    move_to(23, 30);
    put("\x1b" "E");
    expect_cursor(23, 0);
    EXPECT_EQ(row_text(22), labelled(22));
    EXPECT_EQ(row_text(23), blank_row());
}

TEST_F(Terminal, DeleteLineMovesRowsUpAndLeavesTheLastRowDoubled) {
    label_rows();
    move_to(10, 30);
    put("\x1bR");
    expect_cursor(10, 30);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(row_text(r), labelled(r));
    for (int r = 10; r < 23; ++r) EXPECT_EQ(row_text(r), labelled(r + 1));
    EXPECT_EQ(row_text(23), labelled(23));

    terminal_reset();
    label_rows();
    move_to(23, 3);
    put("\x1bR");
    for (int r = 0; r < 24; ++r) EXPECT_EQ(row_text(r), labelled(r));
}

TEST_F(Terminal, EmuMessageStartsAFreshLineAndRedrawsFirst) {
    put("abc");
    int row_at_refresh = -1, col_at_refresh = -1;
    // The cursor is sampled inside the callback because it has moved on by the time emu_message
    // returns. The carriage return takes it from column 3 to 0 and redraws there; only then does
    // the line feed go down.
    test_host::on_refresh = [&] {
        row_at_refresh = cursor_row;
        col_at_refresh = cursor_col;
    };
    emu_message("\r\nstart at %04x", 0xCD00);
    EXPECT_EQ(std::string(msg_buf), "\r\nstart at cd00");
    EXPECT_EQ(test_host::refresh_count, 1);
    EXPECT_EQ(row_at_refresh, 0);  // drawn before moving down and storing the text
    EXPECT_EQ(col_at_refresh, 0);
    EXPECT_EQ(row_text(1).substr(0, 14), "start at cd00 ");
    expect_cursor(1, 13);
}

TEST_F(Terminal, OverlongMessageIsCutToTheBuffer) {
    emu_message("%s", std::string(400, 'x').c_str());
    EXPECT_EQ(std::strlen(msg_buf), sizeof msg_buf - 1);
    expect_cursor(3, 15);  // 255 characters from home
}

TEST_F(Terminal, PendingEscapeContinuesAcrossWriters) {
    put("\x1b=");
    emu_message("%c%c", 0x2A, 0x30);  // a message read as the cursor address
    expect_cursor(10, 16);
    EXPECT_EQ(esc_state, 0);
}

TEST_F(Terminal, AttributeRunsSplitARowByHighlight) {
    // One entry per column is the most a row can need, as when the highlight changes at every
    // cell; the alternating row below fills all 80.
    AttributeRun runs[SCREEN_COLS];
    ASSERT_EQ(attribute_runs(0, runs), 1);
    EXPECT_EQ(runs[0].length, 80);
    EXPECT_FALSE(runs[0].highlight);

    put("ab\x1b)CD\x1b(e");
    ASSERT_EQ(attribute_runs(0, runs), 3);
    EXPECT_EQ(runs[0].start_col, 0);
    EXPECT_STREQ(runs[0].text, "ab");
    EXPECT_EQ(runs[1].start_col, 2);
    EXPECT_TRUE(runs[1].highlight);
    EXPECT_STREQ(runs[1].text, "CD");  // bit 7 cleared
    EXPECT_EQ(runs[2].start_col, 4);
    EXPECT_EQ(runs[2].length, 76);
    EXPECT_EQ(std::string(runs[2].text), "e" + std::string(75, ' '));

    for (int c = 0; c < SCREEN_COLS; ++c) screen_buf[SCREEN_COLS + c] = c % 2 ? 0xC1 : 0x41;
    ASSERT_EQ(attribute_runs(1, runs), 80);
    EXPECT_STREQ(runs[79].text, "A");
    EXPECT_TRUE(runs[79].highlight);
    EXPECT_EQ(attribute_runs(24, runs), 0);
    EXPECT_EQ(attribute_runs(-1, runs), 0);
}

TEST_F(Terminal, CursorCellIgnoresTheAttribute) {
    put("\x1b)K\b");
    CursorCell c = cursor_cell();
    EXPECT_EQ(c.row, 0);
    EXPECT_EQ(c.col, 0);
    EXPECT_EQ(c.ch, 'K');
}

}  // namespace

// The scrollback of the window and the terminal: which rows it keeps, how lines are numbered
// across the kept rows and the live screen, and the text a copy or a selection takes from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/scrollback.h"
#include "terminal/terminal.h"

namespace {

// A row holding text, blank after it; the first character highlighted, as the guest may.
std::string row(const std::string& text) {
    std::string cells = text;
    cells.resize(SCREEN_COLS, ' ');
    cells[0] = static_cast<char>(cells[0] | 0x80);
    return cells;
}
const uint8_t* cells(const std::string& row) { return reinterpret_cast<const uint8_t*>(row.data()); }
std::string text_of(const uint8_t* line) { return line ? row_text(line) : "(none)"; }

class ScrollbackTest : public testing::Test {
protected:
    void SetUp() override {
        terminal_reset();
        for (int r = 0; r < SCREEN_ROWS; ++r)
            std::memcpy(&screen_buf[r * SCREEN_COLS], cells(row("live " + std::to_string(r))), SCREEN_COLS);
    }
    Scrollback scrollback;
};

TEST_F(ScrollbackTest, KeptRowsComeBeforeTheLiveScreen) {
    for (const char* text : {"first", "second", "third"}) scrollback.keep(cells(row(text)));
    EXPECT_EQ(scrollback.kept(), 3);
    EXPECT_EQ(scrollback.live_top(), 3);
    EXPECT_EQ(text_of(scrollback.line(0)), "first");
    EXPECT_EQ(text_of(scrollback.line(2)), "third");
    EXPECT_EQ(text_of(scrollback.line(3)), "live 0");
    EXPECT_EQ(text_of(scrollback.line(3 + 23)), "live 23");
    EXPECT_EQ(scrollback.line(3 + 24), nullptr);
    EXPECT_EQ(scrollback.line(-1), nullptr);
}

TEST_F(ScrollbackTest, AFullRingDropsTheOldestRows) {
    const int total = SCROLLBACK_LINES + 7;
    for (int n = 0; n < total; ++n) scrollback.keep(cells(row("row " + std::to_string(n))));
    EXPECT_EQ(scrollback.kept(), SCROLLBACK_LINES);
    EXPECT_EQ(scrollback.line(6), nullptr);
    EXPECT_EQ(text_of(scrollback.line(7)), "row 7");
    EXPECT_EQ(text_of(scrollback.line(total - 1)), "row " + std::to_string(total - 1));
    EXPECT_EQ(text_of(scrollback.line(total)), "live 0");
}

TEST_F(ScrollbackTest, LinesTextIsEveryLineTrimmedAcrossKeptAndLive) {
    scrollback.keep(cells(row("kept  ")));
    EXPECT_EQ(scrollback.lines_text(0, 2), "kept\nlive 0\nlive 1\n");
}

struct SelectionCase {
    const char* name;
    TextPosition from, to;
    std::string expected;
};

class Selection : public ScrollbackTest, public testing::WithParamInterface<SelectionCase> {};

// Kept: "alpha beta" and a blank row; then the live screen "live 0" ... "live 23".
TEST_P(Selection, TakesTheCellsBetweenTheEnds) {
    scrollback.keep(cells(row("alpha beta")));
    scrollback.keep(cells(row(" ")));
    const SelectionCase& c = GetParam();
    EXPECT_EQ(scrollback.selection_text(c.from, c.to), c.expected);
}

const SelectionCase selection_cases[] = {
    {"one_cell", {0, 0}, {0, 0}, "a"},
    {"inside_a_line", {0, 6}, {0, 9}, "beta"},
    {"blanks_at_the_end_trimmed", {0, 6}, {0, 40}, "beta"},
    {"wholly_past_the_text", {0, 20}, {0, 30}, ""},
    {"backwards", {0, 9}, {0, 6}, "beta"},
    {"across_lines_with_a_blank_one", {0, 6}, {3, 3}, "beta\n\nlive 0\nlive"},
    {"from_the_scrollback_into_the_live_screen_backwards", {2, 1}, {0, 0}, "alpha beta\n\nli"},
    {"beyond_the_screen", {25, 0}, {26, 5}, "live 23\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Selection, testing::ValuesIn(selection_cases),
                         [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

}  // namespace

// Find looks at every line the view can show, kept or live, ignoring case and the highlight bit,
// and finds each place in a line, overlapping ones too; a ring that dropped rows is searched
// from its oldest row still kept.
TEST_F(ScrollbackTest, FindListsEveryMatchOldestFirst) {
    for (const char* text : {"Error one", "fine", "ERROR, error, errorerror"}) scrollback.keep(cells(row(text)));
    std::vector<TextPosition> found = scrollback.find("error");
    std::vector<TextPosition> expected = {{0, 0}, {2, 0}, {2, 7}, {2, 14}, {2, 19}};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(scrollback.find("live 23"), (std::vector<TextPosition>{{3 + 23, 0}}));
    EXPECT_EQ(scrollback.find("aa"), std::vector<TextPosition>{});
    EXPECT_TRUE(scrollback.find("").empty());

    Scrollback full;
    for (int i = 0; i < SCROLLBACK_LINES + 10; ++i) full.keep(cells(row("row " + std::to_string(i))));
    std::vector<TextPosition> rows = full.find("row ");
    ASSERT_EQ(rows.size(), static_cast<size_t>(SCROLLBACK_LINES));
    EXPECT_EQ(rows.front(), (TextPosition{10, 0}));
    EXPECT_EQ(text_of(full.line(rows.front().line)), "row 10");
}

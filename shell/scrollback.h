// The rows that scrolled off the top of the guest's screen, and the text of what a front end
// shows (the window and the terminal).
//
// The terminal hands each row to keep() as it scrolls off (row_scrolled_off); the newest
// SCROLLBACK_LINES are kept. Lines are numbered from the start of the run: the kept rows come
// first, then the 24 rows of the live screen, so a position in the text (a selection's ends)
// stays on its characters while more output scrolls the screen. Kept free of window state so it
// can be checked without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/terminal.h"

constexpr int SCROLLBACK_LINES = 5000;

struct TextPosition {
    int64_t line;
    int col;
    bool operator==(const TextPosition&) const = default;
};

class Scrollback {
public:
    void keep(const uint8_t cells[SCREEN_COLS]);
    int kept() const { return static_cast<int>(rows_.size() / SCREEN_COLS); }
    int64_t live_top() const { return scrolled_; }  // the number of the live screen's row 0

    // The cells of a line: a kept row, a row of the live screen, or null (dropped, or beyond).
    const uint8_t* line(int64_t number) const;

    // The text of rows first..last, each line trimmed and ended by '\n'.
    std::string lines_text(int64_t first, int64_t last) const;
    // From one position to another (either order, both cells included), the lines joined by '\n'
    // and each trimmed of trailing blanks.
    std::string selection_text(TextPosition from, TextPosition to) const;
    // Where `text` stands, ignoring case, in every line kept or live, oldest first; a match
    // lies within one line. Nothing for an empty text.
    std::vector<TextPosition> find(const std::string& text) const;
    int64_t first_line() const { return scrolled_ - kept(); }

private:
    std::vector<uint8_t> rows_;  // a ring of kept rows once full
    int next_ = 0;               // where the next row goes once the ring is full
    int64_t scrolled_ = 0;       // rows scrolled off since the start
};

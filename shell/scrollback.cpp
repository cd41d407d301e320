/*
 * Keeps rows that have left the screen in a ring and reads them and the live screen under one line
 * numbering. Numbers below scrolled_ are kept rows, those from scrolled_ on are rows of
 * screen_buf. keep() raises that count by one per row, so a row keeps its number until it is
 * overwritten; after that line() gives null. Text, selection and search all read through line().
 */
#include "shell/scrollback.h"

#include <algorithm>
#include <cctype>
#include <cstring>

void Scrollback::keep(const uint8_t cells[SCREEN_COLS]) {
    if (kept() < SCROLLBACK_LINES) {
        rows_.insert(rows_.end(), cells, cells + SCREEN_COLS);
    } else {
        // Once the ring is full, next_ is the oldest row, the one to overwrite.
        std::memcpy(&rows_[static_cast<size_t>(next_) * SCREEN_COLS], cells, SCREEN_COLS);
        next_ = (next_ + 1) % SCROLLBACK_LINES;
    }
    ++scrolled_;
}

const uint8_t* Scrollback::line(int64_t number) const {
    if (number >= scrolled_) {
        int64_t row = number - scrolled_;
        return row < SCREEN_ROWS ? &screen_buf[row * SCREEN_COLS] : nullptr;
    }
    int64_t back = scrolled_ - number;  // 1 for the newest kept row
    if (back > kept()) return nullptr;
    int64_t oldest = kept() < SCROLLBACK_LINES ? 0 : next_;
    int64_t slot = (oldest + kept() - back) % kept();
    return &rows_[static_cast<size_t>(slot) * SCREEN_COLS];
}

std::string Scrollback::lines_text(int64_t first, int64_t last) const {
    std::string text;
    for (int64_t number = first; number <= last; ++number) {
        if (const uint8_t* cells = line(number)) text += row_text(cells);
        text += '\n';
    }
    return text;
}

std::string Scrollback::selection_text(TextPosition from, TextPosition to) const {
    if (to.line < from.line || (to.line == from.line && to.col < from.col)) std::swap(from, to);
    std::string text;
    for (int64_t number = from.line; number <= to.line; ++number) {
        std::string row;
        if (const uint8_t* cells = line(number)) row = row_text(cells);
        size_t first = number == from.line ? static_cast<size_t>(from.col) : 0;
        // to.col is included, hence the + 1.
        size_t end = number == to.line ? static_cast<size_t>(to.col) + 1 : row.size();
        row = first < row.size() ? row.substr(first, end - first) : std::string();
        row.erase(row.find_last_not_of(' ') + 1);
        if (number != from.line) text += '\n';
        text += row;
    }
    return text;
}

std::vector<TextPosition> Scrollback::find(const std::string& text) const {
    std::vector<TextPosition> found;
    if (text.empty()) return found;
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::string wanted = lower(text);
    for (int64_t number = first_line(); number < scrolled_ + SCREEN_ROWS; ++number) {
        const uint8_t* cells = line(number);
        if (!cells) continue;
        std::string row = lower(row_text(cells));
        // Stepping by one finds overlapping matches: "aa" in "aaa" at 0 and 1.
        for (size_t at = row.find(wanted); at != std::string::npos; at = row.find(wanted, at + 1))
            found.push_back({number, static_cast<int>(at)});
    }
    return found;
}

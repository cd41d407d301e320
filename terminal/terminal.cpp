// The terminal interpreter: a four-state machine over screen_buf.
//
// The cursor is kept inside the screen at all times: the moves the interpreter makes itself never
// leave it, cursor addressing clamps its coordinates, and a cursor set from outside to a place off
// the screen is pulled back before the next byte, so every store, clear and line move can index
// screen_buf without further checks.

#include "terminal/terminal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host.h"

uint8_t screen_buf[SCREEN_CELLS];
int16_t cursor_row = 0;
int16_t cursor_col = 0;
uint8_t cur_attr = 0x00;
uint16_t esc_state = 0;
int redraw_pending = 1;
char msg_buf[256];
uint32_t lines_scrolled = 0;
void (*row_scrolled_off)(const uint8_t cells[SCREEN_COLS]) = nullptr;

namespace {

constexpr uint8_t BLANK = 0x20;
constexpr int LAST_ROW = SCREEN_ROWS - 1;
constexpr int LAST_COL = SCREEN_COLS - 1;

enum : uint16_t { GROUND = 0, ESCAPE = 1, ROW = 2, COLUMN = 3 };

uint8_t* row_cells(int row) { return screen_buf + row * SCREEN_COLS; }

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

void line_feed() {
    if (++cursor_row < SCREEN_ROWS) return;
    ++lines_scrolled;
    if (row_scrolled_off) row_scrolled_off(row_cells(0));
    std::memmove(row_cells(0), row_cells(1), LAST_ROW * SCREEN_COLS);
    std::memset(row_cells(LAST_ROW), BLANK, SCREEN_COLS);
    cursor_row = LAST_ROW;
}

void cursor_back() {
    if (--cursor_col >= 0) return;
    if (cursor_row == 0) {
        cursor_col = 0;
    } else {
        cursor_col = LAST_COL;
        --cursor_row;
    }
}

void clear_to_end_of_line() {
    if (cursor_col < SCREEN_COLS)
        std::memset(row_cells(cursor_row) + cursor_col, BLANK, SCREEN_COLS - cursor_col);
}

void clear_to_end_of_screen() {
    int index = cursor_row * SCREEN_COLS + cursor_col;
    if (index < SCREEN_CELLS) std::memset(screen_buf + index, BLANK, SCREEN_CELLS - index);
}

void insert_line() {
    if (cursor_row < LAST_ROW)
        std::memmove(row_cells(cursor_row + 1), row_cells(cursor_row),
                     (LAST_ROW - cursor_row) * SCREEN_COLS);
    cursor_col = 0;
    clear_to_end_of_line();
}

// The old bottom row stays where it was, so it now shows twice.
void delete_line() {
    if (cursor_row < LAST_ROW)
        std::memmove(row_cells(cursor_row), row_cells(cursor_row + 1),
                     (LAST_ROW - cursor_row) * SCREEN_COLS);
}

void store(uint8_t byte) {
    row_cells(cursor_row)[cursor_col] = static_cast<uint8_t>((byte & 0x7F) | cur_attr);
    if (++cursor_col < SCREEN_COLS) return;
    cursor_col = 0;
    line_feed();
}

void ground(uint8_t byte) {
    switch (byte) {
    case 7: host_beep(); break;
    case 8: cursor_back(); break;
    case 10: line_feed(); break;
    case 13:
        cursor_col = 0;
        refresh_screen();
        break;
    case 27: esc_state = ESCAPE; break;
    case 30: cursor_row = cursor_col = 0; break;
    default: store(byte); break;
    }
}

// Every byte not listed keeps the escape pending.
void escape(uint8_t byte) {
    switch (byte) {
    case '(': cur_attr = 0x00; break;
    case ')': cur_attr = 0x80; break;
    case '*': clear_screen(); break;
    case '=': esc_state = ROW; return;
    case 'E': insert_line(); break;
    case 'R': delete_line(); break;
    case 'T': case 't': clear_to_end_of_line(); break;
    case 'Y': case 'y': clear_to_end_of_screen(); break;
    case '[': break;
    default: return;
    }
    esc_state = GROUND;
}

// Coordinates arrive offset by 32 as signed bytes; anything off the screen is pulled to its edge.
int16_t coordinate(uint8_t byte, int limit) {
    return static_cast<int16_t>(clamp(static_cast<int8_t>(byte) - 32, 0, limit - 1));
}

}  // namespace

void (*term_listener)(uint8_t byte, uint16_t state) = nullptr;

void term_putc(uint8_t byte) {
    redraw_pending = 1;
    if (term_listener) term_listener(byte, esc_state);
    if (cursor_row < 0 || cursor_row > LAST_ROW || cursor_col < 0 || cursor_col > LAST_COL) {
        cursor_row = static_cast<int16_t>(clamp(cursor_row, 0, LAST_ROW));
        cursor_col = static_cast<int16_t>(clamp(cursor_col, 0, LAST_COL));
    }
    switch (esc_state) {
    case ESCAPE: escape(byte); break;
    case ROW:
        cursor_row = coordinate(byte, SCREEN_ROWS);
        esc_state = COLUMN;
        break;
    case COLUMN:
        cursor_col = coordinate(byte, SCREEN_COLS);
        esc_state = GROUND;
        break;
    default:
        esc_state = GROUND;
        ground(byte);
        break;
    }
}

void term_puts(const char* text) {
    while (*text) term_putc(static_cast<uint8_t>(*text++));
}

void emu_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(msg_buf, sizeof msg_buf, format, args);
    va_end(args);
    term_puts(msg_buf);
}

void clear_screen() {
    cursor_row = cursor_col = 0;
    clear_to_end_of_screen();
}

void screen_fill_spaces() { std::memset(screen_buf, BLANK, SCREEN_CELLS); }

int attribute_runs(int row, AttributeRun runs[SCREEN_COLS]) {
    if (row < 0 || row >= SCREEN_ROWS) return 0;
    return attribute_runs(row_cells(row), runs);
}

int attribute_runs(const uint8_t cells[SCREEN_COLS], AttributeRun runs[SCREEN_COLS]) {
    int count = 0;
    for (int col = 0; col < SCREEN_COLS;) {
        AttributeRun& run = runs[count++];
        run.start_col = col;
        run.highlight = (cells[col] & 0x80) != 0;
        int length = 0;
        while (col < SCREEN_COLS && ((cells[col] & 0x80) != 0) == run.highlight)
            run.text[length++] = static_cast<char>(cells[col++] & 0x7F);
        run.text[length] = '\0';
        run.length = length;
    }
    return count;
}

std::string row_text(const uint8_t cells[SCREEN_COLS]) {
    int end = SCREEN_COLS;
    while (end > 0 && (cells[end - 1] & 0x7F) == BLANK) --end;
    std::string text(static_cast<size_t>(end), ' ');
    for (int col = 0; col < end; ++col) {
        char ch = static_cast<char>(cells[col] & 0x7F);
        text[col] = (ch < 0x20 || ch == 0x7F) ? '?' : ch;
    }
    return text;
}

// The cursor globals are public, so drawing keeps to the screen even if a writer strayed.
CursorCell cursor_cell() {
    int row = clamp(cursor_row, 0, LAST_ROW);
    int col = clamp(cursor_col, 0, LAST_COL);
    return {row, col, static_cast<char>(row_cells(row)[col] & 0x7F)};
}

void terminal_reset() {
    screen_fill_spaces();
    cursor_row = cursor_col = 0;
    cur_attr = 0x00;
    esc_state = GROUND;
    redraw_pending = 1;
    msg_buf[0] = '\0';
    term_listener = nullptr;
    lines_scrolled = 0;
    row_scrolled_off = nullptr;
}

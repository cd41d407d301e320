// The 80 x 24 terminal: the screen buffer, its cursor and the interpreter of the byte stream.
//
// Guest console output, emulator messages and the banner all enter through term_putc. Cells hold
// the character in bits 0-6 and the highlight in bit 7. The interpreter only changes memory; it
// asks the front end to draw (refresh_screen, host/host.h) at every carriage return. The portable
// half of drawing (attribute runs of a row, the cursor cell) is here too, for every front end.
#pragma once

#include <cstdint>
#include <string>

constexpr int SCREEN_ROWS = 24;
constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_CELLS = SCREEN_ROWS * SCREEN_COLS;

extern uint8_t screen_buf[SCREEN_CELLS];
extern int16_t cursor_row;
extern int16_t cursor_col;
extern uint8_t cur_attr;        // 0x00 normal, 0x80 highlight
extern uint16_t esc_state;      // 0 ground, 1 escape, 2 row, 3 column
extern int redraw_pending;
extern char msg_buf[256];

void term_putc(uint8_t byte);
// Hears every byte term_putc takes, with the interpreter state it arrives in (esc_state before
// the byte acts), so a listener can tell text from the tail of an escape sequence. Null when
// nobody listens: one test per byte.
extern void (*term_listener)(uint8_t byte, uint16_t state);
void term_puts(const char* text);
void emu_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void clear_screen();
void screen_fill_spaces();      // the fill done when the window is created

// Rows that scroll off the top (a line feed on the bottom row) are counted, and handed to the
// hook, when one is set, just before they go: a front end keeps them as its scrollback. Only
// the scroll itself pays for this, never a stored character.
extern uint32_t lines_scrolled;
extern void (*row_scrolled_off)(const uint8_t cells[SCREEN_COLS]);

// A run of cells of one attribute within a row, for drawing.
struct AttributeRun {
    int start_col;
    int length;
    bool highlight;
    char text[SCREEN_COLS + 1];  // the characters, bit 7 cleared, NUL-terminated
};
// Splits `row` into maximal runs of equal attribute; returns how many (1-80, 0 for a row off
// the screen).
int attribute_runs(int row, AttributeRun runs[SCREEN_COLS]);
// The same for any 80 cells laid out as a screen row (a row kept in a scrollback).
int attribute_runs(const uint8_t cells[SCREEN_COLS], AttributeRun runs[SCREEN_COLS]);

// A row as text: the characters without their highlight, a control code shown as '?', trailing
// blanks trimmed.
std::string row_text(const uint8_t cells[SCREEN_COLS]);

struct CursorCell {
    int row, col;
    char ch;  // bit 7 cleared
};
CursorCell cursor_cell();

// Tests: the terminal's start state (screen of spaces, cursor home, ground state).
void terminal_reset();

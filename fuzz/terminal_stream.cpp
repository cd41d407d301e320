// Random byte streams through the terminal interpreter. After every byte the cursor must be on
// the screen and the interpreter in one of its four states; every row must split into attribute
// runs that cover exactly its 80 cells. A store outside screen_buf is caught by AddressSanitizer
// (globals carry red zones). The tail of the input also goes through emu_message as one long
// argument, which must be cut to msg_buf, not written past it.
#include "fuzz/fuzz_input.h"
#include "terminal/terminal.h"

#include <cstring>
#include <string>

static void check_terminal_state(std::size_t at) {
    FUZZ_CHECK(cursor_row >= 0 && cursor_row < SCREEN_ROWS, "row %d after byte %zu", cursor_row, at);
    FUZZ_CHECK(cursor_col >= 0 && cursor_col < SCREEN_COLS, "column %d after byte %zu", cursor_col, at);
    FUZZ_CHECK(esc_state <= 3, "state %u after byte %zu", esc_state, at);
    FUZZ_CHECK(cur_attr == 0x00 || cur_attr == 0x80, "attribute %02x after byte %zu", cur_attr, at);
}

static void check_drawing() {
    static AttributeRun runs[SCREEN_COLS];
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        int count = attribute_runs(row, runs);
        FUZZ_CHECK(count >= 1 && count <= SCREEN_COLS, "row %d gave %d runs", row, count);
        int next_col = 0;
        for (int i = 0; i < count; ++i) {
            FUZZ_CHECK(runs[i].start_col == next_col, "row %d run %d starts at %d", row, i, runs[i].start_col);
            FUZZ_CHECK(runs[i].length > 0, "row %d run %d is empty", row, i);
            FUZZ_CHECK(runs[i].text[runs[i].length] == '\0', "row %d run %d is not terminated", row, i);
            for (int c = 0; c < runs[i].length; ++c)
                FUZZ_CHECK((runs[i].text[c] & 0x80) == 0, "row %d run %d keeps bit 7", row, i);
            next_col += runs[i].length;
        }
        FUZZ_CHECK(next_col == SCREEN_COLS, "row %d runs cover %d cells", row, next_col);
    }
    CursorCell cell = cursor_cell();
    FUZZ_CHECK(cell.row == cursor_row && cell.col == cursor_col, "cursor cell %d,%d", cell.row, cell.col);
    FUZZ_CHECK((cell.ch & 0x80) == 0, "cursor character keeps bit 7");
}

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    terminal_reset();
    // The first byte splits the input: the stream, then one long message argument.
    std::size_t stream_size = size == 0 ? 0 : (size - 1) * data[0] / 255;
    const uint8_t* stream = size == 0 ? data : data + 1;
    for (std::size_t i = 0; i < stream_size; ++i) {
        term_putc(stream[i]);
        check_terminal_state(i);
    }
    check_drawing();
    if (size > 1) {
        std::string argument(reinterpret_cast<const char*>(stream + stream_size), size - 1 - stream_size);
        argument = argument.substr(0, argument.find('\0'));
        emu_message("\r\nEmulator: %s", argument.c_str());
        FUZZ_CHECK(std::memchr(msg_buf, '\0', sizeof msg_buf) != nullptr, "msg_buf is not terminated");
        check_terminal_state(stream_size);
        check_drawing();
    }
    return 0;
}

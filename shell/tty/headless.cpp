// Headless mode: keys from the type-ahead and then standard input, no drawing, and the final
// screen printed on standard output when the run ends.
#include <cstdio>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "dap/dap.h"
#include "debug/debugger.h"
#include "services/services.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "shell/tty/front_end.h"
#include "terminal/terminal.h"

namespace {

// Two slices in a row spent waiting for a key (the loop's last_slice_idle) mean the guest waits
// for input.
constexpr int IDLE_SLICES = 2;

std::vector<uint8_t> input;  // read from standard input, not yet handed to the guest
size_t input_pos = 0;
bool input_ended = false;
int64_t last_read_ms = -1;
bool slice_ran = false;
int idle_slices = 0;
// vorn --dap: standard input carries the editor's requests, not keys, and never ends the run.
bool protocol_input = false;

bool guest_waits() { return key_avail == 0 && idle_slices >= IDLE_SLICES; }

// Reads what standard input has ready, without waiting; at most once per clock tick, so a guest
// that never reads its console costs no system call per slice.
void read_input(int64_t now) {
    if (input_ended || now == last_read_ms) return;
    last_read_ms = now;
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return;
    static uint8_t chunk[65536];  // a piped script arrives faster than a tick's worth at a time
    ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
        input_ended = true;  // end of file, or an input that cannot be read any more
        return;
    }
    input.erase(input.begin(), input.begin() + static_cast<long>(input_pos));
    input_pos = 0;
    input.insert(input.end(), chunk, chunk + got);
}

// Hands the next input byte to the guest, or carries out a menu command written in the input
// as Ctrl-] and a letter. A command waits until the guest has taken everything before it and is
// waiting again, so it acts where the script put it.
bool hand_over_input() {
    if (input_pos == input.size() || inputs_held) return false;
    uint8_t byte = input[input_pos];
    if (byte != MENU_KEY) {
        key_enter(byte);
        input_pos++;
        idle_slices = 0;
        return true;
    }
    if (input_pos + 1 == input.size()) {
        if (!input_ended) return false;  // the letter is still to come
        input_pos++;                     // a lone menu key at the very end means nothing
        return true;
    }
    uint8_t letter = input[input_pos + 1];
    if (letter == MENU_KEY) {
        key_enter(MENU_KEY);
        input_pos += 2;
        idle_slices = 0;
        return true;
    }
    if (!guest_waits()) return false;
    input_pos += 2;
    if (int cmd = menu_letter_command(letter); cmd == CMD_SAVE_STATE)
        std::fprintf(stderr, "vorn: %s\n", save_state_now().c_str());
    else if (cmd)
        menu_command(cmd);
    idle_slices = 0;
    return true;
}

// The console's key_source: the next byte as soon as the guest has read the one before, unless
// it starts a menu command, which waits for take_event.
bool next_input_key() {
    if (input_pos == input.size() || input[input_pos] == MENU_KEY) return false;
    key_enter(input[input_pos++]);
    idle_slices = 0;
    return true;
}

EventResult take_event() {
    if (slice_ran) {
        slice_ran = false;
        idle_slices = last_slice_idle ? idle_slices + 1 : 0;
    }

    if (quit_signal) return EventResult::quit;
    int64_t now = monotonic_ms();
    if (timers.deadline_due(now)) return EventResult::quit;
    if (timers.minute_due(now)) return EventResult::handled;

    if (key_avail == 0 && !protocol_input) {
        if (input_pos == input.size()) read_input(now);
        if (hand_over_input()) return EventResult::handled;
        // Standard input is over and the guest waits for more: as if the window were closed.
        if (input_ended && input_pos == input.size() && guest_waits() && !inputs_held) return EventResult::quit;
    }
    slice_ran = true;
    return EventResult::none;
}

// Trailing blanks are trimmed. With attrs, highlighted runs are wrapped in ESC [7m ... ESC [0m
// (reverse video), which a terminal shows and a script can match; a highlighted blank is kept.
void print_screen(bool attrs) {
    std::string out;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        const uint8_t* cells = &screen_buf[row * SCREEN_COLS];
        auto shown = [&](int col) { return attrs && (cells[col] & 0x80); };
        int end = SCREEN_COLS;
        while (end > 0 && display_char(cells[end - 1]) == ' ' && !shown(end - 1)) --end;
        bool highlight = false;
        for (int col = 0; col < end; ++col) {
            if (shown(col) != highlight) {
                highlight = !highlight;
                out += highlight ? "\x1b[7m" : "\x1b[0m";
            }
            out += display_char(cells[col]);
        }
        if (highlight) out += "\x1b[0m";
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Only when no scripted byte is due: one already read waits for the guest, and an input that
// has ended is never waited on (the run ends once the guest waits for more).
void headless_wait_event(int max_ms) {
    if (quit_signal) return;
    // A guest stopped by an editor takes no input: the wait is for the editor, not a spin.
    if (protocol_input || (debug_stopped() && (input_pos < input.size() || input_ended))) return dap_wait(max_ms);
    if (input_pos < input.size() || input_ended) return;
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, max_ms) > 0) last_read_ms = -1;
}

int run_headless(const Options& options) {
    tty_active = false;
    protocol_input = dap_owns_stdio();
    install_quit_signals();
    if (options.max_seconds > 0) timers.deadline_ms = monotonic_ms() + options.max_seconds * 1000;
    int boot_code = shell_run(FrontEnd{take_event, start_minute_timer, next_input_key});
    print_screen(options.attrs);
    return run_exit_status(boot_code, timers.deadline_passed, quit_signal);
}

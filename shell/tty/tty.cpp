// Tty mode: the screen drawn in the host terminal with ANSI colours, the keyboard read raw, the
// menu key and a status line under the screen.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "cpu/machine.h"
#include "debug/debugger.h"
#include "services/services.h"
#include "shell/shell.h"
#include "shell/keymap.h"
#include "shell/state.h"
#include "shell/tty/front_end.h"
#include "shell/tty/terminal_keys.h"
#include "shell/typing.h"
#include "terminal/terminal.h"

namespace {

// Green text, magenta highlight, the cursor a red cell with a black character; all on black.
constexpr const char* SGR_NORMAL = "\x1b[0;92;40m";
constexpr const char* SGR_HIGHLIGHT = "\x1b[0;95;40m";
constexpr const char* SGR_CURSOR = "\x1b[0;30;101m";
constexpr const char* SGR_STATUS = "\x1b[0;7m";
constexpr int STATUS_ROW = SCREEN_ROWS + 1;  // 1-based, right under the screen

// Shown back on the way out: colours off, host cursor on, below the status line.
constexpr char RESTORE_SEQUENCE[] = "\x1b[0m\x1b[?25h\x1b[26;1H\r\n";

termios saved_termios;
volatile sig_atomic_t raw_mode_on = 0;

void write_all(const char* data, size_t size) {
    while (size > 0) {
        ssize_t done = write(STDOUT_FILENO, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;  // the terminal is gone (hang-up): nothing more can be shown
        data += done;
        size -= static_cast<size_t>(done);
    }
}

// Async-signal-safe: used by the crash path as well as the normal ending.
void restore_now() {
    if (!raw_mode_on) return;
    raw_mode_on = 0;
    write_all(RESTORE_SEQUENCE, sizeof RESTORE_SEQUENCE - 1);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
}

void on_crash_signal(int sig) {
    restore_now();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

bool enter_raw_mode() {
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return false;
    termios raw = saved_termios;
    // No signals from the keyboard: Ctrl-C, Ctrl-Z and Ctrl-\ are the guest's keys.
    cfmakeraw(&raw);
    raw.c_oflag |= OPOST | ONLCR;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
    raw_mode_on = 1;
    std::atexit(restore_now);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_crash_signal);
    return true;
}

// What the terminal shows now, so a draw sends only the cells that changed. A cell value above
// 0xFF marks the cursor cell.
uint16_t shown_cells[SCREEN_CELLS];
std::string shown_status;
bool shown_valid = false;
volatile sig_atomic_t resized = 0;

// The host terminal's size, measured at start and after each SIGWINCH; 0 when it cannot be told
// (then it is taken to be large enough).
int terminal_cols = 0;
int terminal_rows = 0;
bool small_notice_shown = false;

void measure_terminal() {
    winsize size = {};
    bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    terminal_cols = known ? size.ws_col : 0;
    terminal_rows = known ? size.ws_row : 0;
}

bool terminal_too_small() {
    return terminal_cols > 0 && (terminal_cols < SCREEN_COLS || terminal_rows < STATUS_ROW);
}

enum class KeyState { normal, menu, about, notice, debugger };
KeyState key_state = KeyState::normal;
bool run_ended = false;            // the final screen stays; the menu is gone
std::string notice;                // shown in the status line until the next key

std::string status_text() {
    std::string text;
    if (run_ended) {
        text = " vorn has ended";
    } else if (key_state == KeyState::menu) {
        text = ">";  // every letter fits the 80 columns only without a longer title
        for (const MenuLetter& item : menu_letters) {
            text += ' ';
            text += item.letter;
            text += ' ';
            text += item.name;
        }
    } else if (key_state == KeyState::notice) {
        text = " " + notice + "   (any key)";
    } else if (key_state == KeyState::about) {
        char version[80];
        about_version_text(version);
        text = std::string(" Win95 Vorn Emulator   ") + version + "   (any key)";
    } else {
        text = " Ctrl-] menu  ";
        for (const MenuLetter& item : menu_letters)
            if (item.cmd == CMD_SUSPEND || item.cmd == CMD_CAPSWITCH || item.cmd == CMD_AUTODATE)
                text += std::string(menu_checked(item.cmd) ? "  [x] " : "  [ ] ") + item.name;
        text += "  g debugger";
        if (double mhz = debug_speed_mhz(); mhz > 0) {
            char speed[32];
            std::snprintf(speed, sizeof speed, "  %g MHz", mhz);
            text += speed;
        }
    }
    text.resize(SCREEN_COLS, ' ');
    return text;
}

void append_move(std::string& out, int row, int col) {
    char move[24];
    std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, col + 1);
    out += move;
}

// ---- the debugger screen ----
//
// Drawn over the guest's screen while the guest is stopped: the registers, the disassembly
// around PC (the next instruction marked >, breakpoints *), the last command's output and the
// command line. The guest's screen is untouched meanwhile and drawn again whole on the way back.
constexpr int DIS_BEFORE = 4, DIS_AFTER = 7;
constexpr int OUTPUT_ROW = 2 + DIS_BEFORE + DIS_AFTER + 1 + 1;  // after a rule
constexpr int OUTPUT_ROWS = SCREEN_ROWS - 1 - OUTPUT_ROW;
std::string command_line;
std::vector<std::string> command_output;

void set_output(const std::string& text) {
    command_output.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        command_output.push_back(text.substr(at, end - at));
        at = end + 1;
    }
}

void draw_debugger() {
    std::vector<std::string> rows;
    rows.push_back(" " + debug_registers_text());
    rows.push_back(" " + debug_stop_reason().substr(0, debug_stop_reason().find('\n')));
    for (const DisassemblyLine& line : debug_disassembly(cpu_regs.PC, DIS_BEFORE, DIS_AFTER))
        rows.push_back(std::string(line.is_pc ? ">" : " ") + (line.has_breakpoint ? "*" : " ") + line.text);
    rows.push_back(std::string(SCREEN_COLS, '-'));
    size_t first = command_output.size() > OUTPUT_ROWS ? command_output.size() - OUTPUT_ROWS : 0;
    for (size_t i = first; i < command_output.size(); ++i) rows.push_back(command_output[i]);
    rows.resize(SCREEN_ROWS - 1);
    rows.push_back("(debug) " + command_line);
    std::string out = "\x1b[0m\x1b[H";
    for (size_t row = 0; row < rows.size(); ++row) {
        std::string text = rows[row];
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        text.resize(SCREEN_COLS, ' ');
        append_move(out, static_cast<int>(row), 0);
        out += row == 0 ? SGR_HIGHLIGHT : SGR_NORMAL;
        out += text;
    }
    append_move(out, STATUS_ROW - 1, 0);
    out += SGR_STATUS;
    std::string status = " Debugger: help lists the commands; continue goes back to the guest";
    status.resize(SCREEN_COLS, ' ');
    out += status;
    // The cursor where the next key goes.
    append_move(out, SCREEN_ROWS - 1, static_cast<int>(std::min<size_t>(8 + command_line.size(), SCREEN_COLS - 1)));
    out += SGR_CURSOR;
    out += ' ';
    out += "\x1b[0m";
    write_all(out.data(), out.size());
    // What the terminal shows is no longer the guest's screen.
    shown_valid = false;
}

void enter_debugger() {
    key_state = KeyState::debugger;
    command_line.clear();
}

}  // namespace

void tty_draw() {
    if (key_state == KeyState::debugger && !terminal_too_small() && !resized) {
        draw_debugger();
        return;
    }
    if (resized) {
        resized = 0;
        measure_terminal();
        shown_valid = false;
        small_notice_shown = false;
    }
    if (terminal_too_small()) {
        // Drawn at the size it has, the screen would wrap into a muddle; one line says why.
        if (!small_notice_shown) {
            char notice[96];
            std::snprintf(notice, sizeof notice,
                          "\x1b[0m\x1b[2J\x1b[Hvorn needs %d x %d; this terminal is %d x %d",
                          SCREEN_COLS, STATUS_ROW, terminal_cols, terminal_rows);
            write_all(notice, std::strlen(notice));
            small_notice_shown = true;
        }
        return;
    }
    std::string out;
    if (!shown_valid) {
        out += "\x1b[0m\x1b[2J";
        std::memset(shown_cells, 0xFF, sizeof shown_cells);  // matches no cell
        shown_status.clear();
        shown_valid = true;
    }
    CursorCell cursor = cursor_cell();
    int cursor_index = cursor.row * SCREEN_COLS + cursor.col;
    const char* sgr = nullptr;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        int first = -1, last = -1;
        for (int col = 0; col < SCREEN_COLS; ++col) {
            int index = row * SCREEN_COLS + col;
            uint16_t want = screen_buf[index] | (index == cursor_index ? 0x100 : 0);
            if (want != shown_cells[index]) {
                if (first < 0) first = col;
                last = col;
            }
        }
        if (first < 0) continue;
        append_move(out, row, first);
        for (int col = first; col <= last; ++col) {
            int index = row * SCREEN_COLS + col;
            uint8_t cell = screen_buf[index];
            const char* want_sgr = index == cursor_index ? SGR_CURSOR
                                   : (cell & 0x80)       ? SGR_HIGHLIGHT
                                                         : SGR_NORMAL;
            if (want_sgr != sgr) {
                out += want_sgr;
                sgr = want_sgr;
            }
            out += display_char(cell);
            shown_cells[index] = cell | (index == cursor_index ? 0x100 : 0);
        }
    }
    std::string status = status_text();
    if (status != shown_status) {
        append_move(out, STATUS_ROW - 1, 0);
        out += SGR_STATUS;
        out += status;
        shown_status = status;
    }
    if (!out.empty()) {
        out += "\x1b[0m";
        write_all(out.data(), out.size());
    }
}

namespace {

void choose_menu_letter(uint8_t letter) {
    key_state = KeyState::normal;
    if (letter == MENU_KEY) {
        type_key(MENU_KEY);
        return;
    }
    if (letter == 'g' || letter == 'G') {
        debug_break();  // the stop calls back into enter_debugger
        return;
    }
    int cmd = menu_letter_command(letter);
    if (cmd == CMD_SAVE_STATE) {
        notice = save_state_now();
        key_state = KeyState::notice;
    } else if (cmd && menu_command(cmd)) {
        key_state = KeyState::about;
    }
}

// The key whose sequence starts at bytes[0] (an Escape). One cut off by the end of what was read
// is taken whole: a lone Escape is the Escape key, the start of a longer sequence is passed over.
TerminalKey terminal_key_at(const uint8_t* bytes, size_t count) {
    TerminalKey key = decode_terminal_key(bytes, count);
    if (key.length == 0) key = {count, false, NamedKey::count, 0};
    return key;
}

// A key on the debugger's command line; Enter runs it. Cursor and function keys (an Escape
// sequence) are passed over.
void debugger_key(uint8_t byte, const TerminalKey& key) {
    if (key.length > 1) return;
    if (byte == 0x0D || byte == 0x0A) {
        std::string line = command_line;
        command_line.clear();
        set_output("(debug) " + line + "\n" + debug_command(line));
        if (!debug_stopped()) key_state = KeyState::normal;  // the guest's screen comes back whole
    } else if (byte == 0x7F || byte == 0x08) {
        if (!command_line.empty()) command_line.pop_back();
    } else if (byte == 0x15) {  // Ctrl-U clears the line
        command_line.clear();
    } else if (byte >= 0x20 && byte < 0x7F && command_line.size() < SCREEN_COLS - 10) {
        command_line += static_cast<char>(byte);
    }
}

// A key for the guest, turned into bytes as the desktop window would deliver them: Enter 0x0D,
// Backspace and Delete 0x08, control letters as their codes. The other cursor and function keys
// send what the key map gives them, by default nothing, as the desktop delivers no character for
// them.
void guest_key(uint8_t byte, const TerminalKey& key) {
    if (key.length == 1) {
        type_key(byte == 0x7F ? 0x08 : byte);
        return;
    }
    if (!key.named) return;
    const std::string& mapped = active_keymap.bytes(key.key, key.modifiers);
    type_key_bytes(mapped);
    // Unmapped, Delete erases as Backspace does, which is what a user of a terminal expects.
    if (mapped.empty() && key.key == NamedKey::delete_key && key.modifiers == 0) type_key(0x08);
}

// What the terminal sent, one key at a time, to whatever has the keyboard now.
void take_bytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = bytes[i];
        TerminalKey key{1, false, NamedKey::count, 0};
        if (byte == 0x1B) {
            key = terminal_key_at(bytes + i, count - i);
            i += key.length - 1;
        }
        switch (key_state) {
        case KeyState::debugger:
            debugger_key(byte, key);
            break;
        case KeyState::about:
        case KeyState::notice:
            key_state = KeyState::normal;
            break;
        case KeyState::menu:
            if (key.length > 1)
                key_state = KeyState::normal;  // a cursor key leaves the menu, as Escape does
            else
                choose_menu_letter(byte);
            break;
        case KeyState::normal:
            if (byte == MENU_KEY)
                key_state = KeyState::menu;
            else
                guest_key(byte, key);
            break;
        }
    }
}

int64_t last_read_ms = -1;

// How long a sequence's rest is waited for; a lone Escape is typed this much later.
constexpr int SEQUENCE_REST_MS = 25;

bool ends_inside_sequence(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0x1B) continue;
        size_t length = decode_terminal_key(bytes + i, count - i).length;
        if (length == 0) return true;
        i += length - 1;
    }
    return false;
}

// Reads what the keyboard has ready; waits up to wait_ms for it.
void read_keys(int wait_ms) {
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, wait_ms) <= 0) return;
    uint8_t chunk[512];
    ssize_t got = read(STDIN_FILENO, chunk, 256);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) quit_signal = SIGHUP;
    if (got <= 0) return;
    size_t have = static_cast<size_t>(got);
    // A key's sequence cut in two by the read (over ssh, say): the rest follows within moments.
    while (ends_inside_sequence(chunk, have) && have < sizeof chunk &&
           poll(&fd, 1, SEQUENCE_REST_MS) > 0) {
        got = read(STDIN_FILENO, chunk + have, sizeof chunk - have);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    take_bytes(chunk, have);
}

EventResult take_event() {
    if (owed_refresh_due(false)) tty_draw();
    if (quit_signal) return EventResult::quit;
    int64_t now = monotonic_ms();
    if (timers.deadline_due(now)) return EventResult::quit;
    if (timers.minute_due(now)) return EventResult::handled;

    KeyState before = key_state;
    if (key_state == KeyState::debugger) {
        // The guest is stopped; only the command line takes keys.
        std::string line = command_line;
        size_t output = command_output.size();
        read_keys(50);
        if (key_state != before || line != command_line || output != command_output.size() || resized) tty_draw();
        return EventResult::handled;
    }
    if (key_state != KeyState::normal) {
        // An open menu or About box holds the guest still, as the desktop's modal loop does;
        // the wait is bounded so the timers and signals are still seen.
        read_keys(50);
        if (key_state != before || resized) tty_draw();
        return EventResult::handled;
    }
    // The keyboard is looked at once per clock tick, which keeps system calls off most slices.
    if (now != last_read_ms) {
        last_read_ms = now;
        read_keys(0);
        if (key_state != before || resized) {
            tty_draw();
            return EventResult::handled;
        }
    }
    if (hand_over_key()) return EventResult::handled;
    return EventResult::none;
}

void on_resize(int) { resized = 1; }

}  // namespace

// A key typed but not yet handed over is due now; otherwise the keyboard is waited on, and what
// arrives is read at the next event check instead of the next clock tick.
void tty_wait_event(int max_ms) {
    if (owed_refresh_due(true)) tty_draw();
    if (keys_waiting() != 0 || resized || quit_signal) return;
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, max_ms) > 0) last_read_ms = -1;
}

int run_tty(const Options& options) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "vorn: --tty needs a terminal on standard input and output\n");
        return EXIT_BAD_START;
    }
    measure_terminal();
    if (!enter_raw_mode()) {
        std::fprintf(stderr, "vorn: cannot put the terminal into raw mode: %s\n",
                     std::strerror(errno));
        return EXIT_BAD_START;
    }
    install_quit_signals();
    std::signal(SIGWINCH, on_resize);
    if (options.max_seconds > 0) timers.deadline_ms = monotonic_ms() + options.max_seconds * 1000;
    write_all("\x1b[?25l", 6);  // the guest's cursor is the red cell
    tty_active = true;
    debug_interactive = true;
    debug_log_fallback = hold_for_stderr;
    debug_on_stop = [] {
        enter_debugger();
        set_output(debug_stop_reason());
        tty_draw();
    };
    tty_draw();  // the empty screen, as the window's first paint
    int boot_code = shell_run(FrontEnd{take_event, start_minute_timer});
    run_ended = true;
    tty_draw();
    tty_active = false;
    restore_now();
    print_held_notices();
    return run_exit_status(boot_code, timers.deadline_passed, quit_signal);
}

// Tty mode: the screen drawn in the host terminal with ANSI colours, the keyboard read raw, the
// menu key and a status line.
//
// The guest's 24 rows take the top of the terminal. A 25th row holds the status line (the modes,
// the menu, messages); a 26th, where there is one, is a notice row for the menu and messages, so
// the modes stay in view. In a terminal of exactly 24 rows the status goes to the terminal's title
// and the menu key lays the modes and the menu over the bottom two rows while the guest stands
// still. Everything is drawn once all waiting input has been handled.
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "cpu/machine.h"
#include "debug/debugger.h"
#include "services/services.h"
#include "shell/keymap.h"
#include "shell/scrollback.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "shell/tty/front_end.h"
#include "shell/tty/terminal_keys.h"
#include "shell/typing.h"
#include "terminal/terminal.h"

namespace {

// Green text, magenta highlight, the cursor a red cell with a black character; all on black. The
// status lines are black on grey, which stands out whatever colours the terminal has.
constexpr const char* SGR_NORMAL = "\x1b[0;92;40m";
constexpr const char* SGR_HIGHLIGHT = "\x1b[0;95;40m";
constexpr const char* SGR_CURSOR = "\x1b[0;30;101m";
constexpr const char* SGR_STATUS = "\x1b[0;30;47m";

// The title stack of xterm and those like it: the user's title is put back on the way out.
constexpr char TITLE_PUSH[] = "\x1b[22;2t";
constexpr char TITLE_POP[] = "\x1b[23;2t";

termios saved_termios;
volatile sig_atomic_t raw_mode_on = 0;

// Shown back on the way out: colours off, host cursor on, the title back, the cursor under what
// vorn drew. Kept ready for the crash path, which may not format.
char restore_sequence[64] = "\x1b[0m\x1b[?25h\x1b[?2004l\r\n";
volatile sig_atomic_t restore_length = 20;

// Pastes come between ESC [ 200 ~ and ESC [ 201 ~ (the terminals' bracketed paste), so they can
// be typed as text, not as keys and commands.
constexpr char PASTE_MODE_ON[] = "\x1b[?2004h";

void write_all(const char* data, size_t size) {
    while (size > 0) {
        ssize_t done = write(STDOUT_FILENO, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;  // the terminal is gone (hang-up): nothing more can be shown
        data += done;
        size -= static_cast<size_t>(done);
    }
}

void write_all(const std::string& text) { write_all(text.data(), text.size()); }

// Async-signal-safe: used by the crash path as well as the normal ending.
void restore_now() {
    if (!raw_mode_on) return;
    raw_mode_on = 0;
    write_all(restore_sequence, static_cast<size_t>(restore_length));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
}

void on_crash_signal(int sig) {
    restore_now();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

termios raw_termios;
volatile sig_atomic_t terminal_taken = 0;  // from raw mode until the ending gives it back
volatile sig_atomic_t continued = 0;       // stopped and continued: set the terminal up again
volatile sig_atomic_t resized = 0;        // SIGWINCH, or continued: measure and draw again

// Stopped from outside (kill -TSTP; Ctrl-Z is the guest's key): the terminal is the user's
// while vorn waits, and raw and drawn again when it goes on. Async-signal-safe.
void on_stop_signal(int) {
    int saved_errno = errno;
    restore_now();
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;  // blocked while its handler runs, so it would only stop once this returned
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    std::raise(SIGTSTP);
    // Continued here.
    std::signal(SIGTSTP, on_stop_signal);
    errno = saved_errno;
}

// After SIGSTOP as well: the shell that took the terminal meanwhile may have changed its modes.
void on_continue_signal(int) {
    if (!terminal_taken) return;
    int saved_errno = errno;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios) == 0) raw_mode_on = 1;
    continued = 1;
    resized = 1;  // seen by the event loop, which draws
    errno = saved_errno;
}

bool enter_raw_mode() {
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return false;
    raw_termios = saved_termios;
    // No signals from the keyboard: Ctrl-C, Ctrl-Z and Ctrl-\ are the guest's keys.
    cfmakeraw(&raw_termios);
    raw_termios.c_oflag |= OPOST | ONLCR;
    raw_termios.c_cc[VMIN] = 0;
    raw_termios.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw_termios) != 0) return false;
    raw_mode_on = 1;
    terminal_taken = 1;
    std::atexit(restore_now);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_crash_signal);
    std::signal(SIGTSTP, on_stop_signal);
    std::signal(SIGCONT, on_continue_signal);
    return true;
}

// ---- the terminal's size and what goes where ----

// Measured at start and after each SIGWINCH; 0 when it cannot be told (then it is taken to be
// 80 x 25).
int terminal_cols = 0;
int terminal_rows = 0;
bool small_notice_shown = false;
bool title_pushed = false;

int cols() { return terminal_cols > 0 ? terminal_cols : SCREEN_COLS; }
int rows() { return terminal_cols > 0 ? terminal_rows : SCREEN_ROWS + 1; }
bool terminal_too_small() { return cols() < SCREEN_COLS || rows() < SCREEN_ROWS; }
bool has_status_row() { return rows() > SCREEN_ROWS; }
bool has_notice_row() { return rows() > SCREEN_ROWS + 1; }

void update_restore_sequence() {
    int last_row = std::min(rows(), SCREEN_ROWS + 2);
    int length = std::snprintf(restore_sequence, sizeof restore_sequence,
                               "\x1b[0m\x1b[?25h\x1b[?2004l\x1b[%d;1H\r\n%s", last_row,
                               title_pushed ? TITLE_POP : "");
    restore_length = std::min<int>(length, sizeof restore_sequence - 1);
}

void measure_terminal() {
    winsize size = {};
    bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    terminal_cols = known ? size.ws_col : 0;
    terminal_rows = known ? size.ws_row : 0;
    update_restore_sequence();
}

void append_move(std::string& out, int row, int col) {
    char move[24];
    std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, col + 1);
    out += move;
}

// Text for one row of the host terminal: control codes shown as '?', cut or padded to `width`.
std::string row_of(std::string text, int width) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    text.resize(static_cast<size_t>(width), ' ');
    return text;
}

// The title shown now ("" while vorn has not set one), so it is sent only when it changes.
std::string shown_title;

void set_title(std::string& out, const std::string& title) {
    if (title == shown_title) return;
    if (!title_pushed) {
        out += TITLE_PUSH;
        title_pushed = true;
        update_restore_sequence();
    }
    out += "\x1b]2;" + row_of(title, static_cast<int>(title.size())) + "\x07";
    shown_title = title;
}

// Back to the user's title once a status row shows the status again.
void drop_title(std::string& out) {
    if (!title_pushed) return;
    out += TITLE_POP;
    title_pushed = false;
    shown_title.clear();
    update_restore_sequence();
}

// ---- what the status line and the notice row say ----

enum class KeyState { normal, menu, about, notice, debugger };
KeyState key_state = KeyState::normal;
bool run_ended = false;            // the final screen stays; the menu is gone
std::string notice;                // Save State's answer, shown until the next key
// Lines of host_notice, oldest first: the first is shown until a key is typed, then the next.
std::deque<std::string> messages;

// The rows that scrolled off the guest's screen, and how far back the view is (0: live).
Scrollback scrollback;
int view_back = 0;

std::string modes_text() {
    if (run_ended) return " vorn has ended";
    if (view_back > 0) {
        int64_t first = scrollback.live_top() - view_back - scrollback.first_line() + 1;
        return " Scrollback: lines " + std::to_string(first) + "-" + std::to_string(first + SCREEN_ROWS - 1) +
               " of " + std::to_string(scrollback.kept() + SCREEN_ROWS) +
               "   Shift+PgUp/PgDn, any other key goes back";
    }
    std::string text = " Ctrl-] menu  ";
    for (const MenuLetter& item : menu_letters)
        if (item.cmd == CMD_SUSPEND || item.cmd == CMD_CAPSWITCH || item.cmd == CMD_AUTODATE)
            text += std::string(menu_checked(item.cmd) ? "  [x] " : "  [ ] ") + item.name;
    text += "  g debugger";
    if (double mhz = debug_speed_mhz(); mhz > 0) {
        char speed[32];
        std::snprintf(speed, sizeof speed, "  %g MHz", mhz);
        text += speed;
    }
    return text;
}

// The oldest message not yet read, cut to the terminal's width (standard error gets it whole).
std::string message_text() {
    if (messages.empty()) return {};
    std::string more = messages.size() > 1 ? "  (" + std::to_string(messages.size() - 1) + " more)" : "";
    std::string text = " " + messages.front();
    size_t width = static_cast<size_t>(std::max(cols(), SCREEN_COLS));
    if (text.size() + more.size() > width) text = text.substr(0, width - more.size() - 3) + "...";
    return text + more;
}

// What the menu key, About and Save State show while they hold the keyboard; "" otherwise.
std::string held_text() {
    switch (key_state) {
    case KeyState::menu: {
        std::string text = ">";  // every letter fits the 80 columns only without a longer title
        for (const MenuLetter& item : menu_letters) {
            text += ' ';
            text += item.letter;
            text += ' ';
            text += item.name;
        }
        return text;
    }
    case KeyState::notice: return " " + notice + "   (any key)";
    case KeyState::about: {
        char version[80];
        about_version_text(version);
        return std::string(" Win95 Vorn Emulator   ") + version + "   (any key)";
    }
    default: return {};
    }
}

// ---- the debugger screen ----
//
// Drawn over the guest's screen while the guest is stopped, over the terminal's whole height and
// width: the registers, the disassembly around PC (the next instruction marked >, breakpoints *),
// the debugger's output with a scrollback (PgUp/PgDn, long lines wrapped) and the command line
// (Up/Down bring back earlier commands). The guest's screen is untouched meanwhile and drawn
// again whole on the way back.
constexpr size_t OUTPUT_KEPT = 5000;  // lines of scrollback
constexpr size_t COMMANDS_KEPT = 200;
std::string command_line;
std::deque<std::string> output_lines;
int scrolled_back = 0;  // rows of wrapped output above the bottom
std::deque<std::string> earlier_commands;
size_t recalled = 0;    // how far Up has gone back; 0 at a fresh line

void add_output(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        output_lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    while (output_lines.size() > OUTPUT_KEPT) output_lines.pop_front();
    scrolled_back = 0;  // new output is shown
}

struct DebuggerLayout {
    int disassembly_before, disassembly_after;
    int output_rows;
};

DebuggerLayout debugger_layout() {
    int disassembly = std::clamp(rows() / 3, 8, 20);
    int before = disassembly / 3;
    int fixed = 2 + disassembly + 1 + 1 + (has_status_row() ? 1 : 0);  // + rule, command line
    return {before, disassembly - before - 1, std::max(1, rows() - fixed)};
}

// The output as the screen shows it: every line cut into rows of the terminal's width.
std::vector<std::string> wrapped_output() {
    std::vector<std::string> wrapped;
    size_t width = static_cast<size_t>(cols());
    for (const std::string& line : output_lines) {
        if (line.empty()) wrapped.emplace_back();
        for (size_t at = 0; at < line.size(); at += width) wrapped.push_back(line.substr(at, width));
    }
    return wrapped;
}

void scroll_output(int rows_by) {
    int page = debugger_layout().output_rows;
    int most = std::max(0, static_cast<int>(wrapped_output().size()) - page);
    scrolled_back = std::clamp(scrolled_back + rows_by, 0, most);
}

const char DEBUGGER_STATUS[] = " Debugger: help lists the commands; continue goes back to the guest; PgUp/PgDn";

void draw_debugger() {
    DebuggerLayout layout = debugger_layout();
    std::vector<std::string> lines;
    lines.push_back(" " + debug_registers_text());
    lines.push_back(" " + debug_stop_reason().substr(0, debug_stop_reason().find('\n')));
    for (const DisassemblyLine& line :
         debug_disassembly(cpu_regs.PC, layout.disassembly_before, layout.disassembly_after))
        lines.push_back(std::string(line.is_pc ? ">" : " ") + (line.has_breakpoint ? "*" : " ") + line.text);

    std::vector<std::string> wrapped = wrapped_output();
    int total = static_cast<int>(wrapped.size());
    int last = total - scrolled_back;  // one past the last row shown
    int first = std::max(0, last - layout.output_rows);
    std::string rule(static_cast<size_t>(cols()), '-');
    if (total > layout.output_rows) {
        std::string where = " " + std::to_string(first + 1) + "-" + std::to_string(last) + " of " +
                            std::to_string(total) + (scrolled_back ? ", PgDn for newer " : ", PgUp for older ");
        if (where.size() + 4 < rule.size()) rule.replace(rule.size() - where.size() - 4, where.size(), where);
    }
    lines.push_back(rule);
    for (int i = first; i < last; ++i) lines.push_back(wrapped[static_cast<size_t>(i)]);
    lines.resize(static_cast<size_t>(rows() - 1 - (has_status_row() ? 1 : 0)));
    lines.push_back("(debug) " + command_line);

    std::string out = "\x1b[0m\x1b[H";
    for (size_t row = 0; row < lines.size(); ++row) {
        append_move(out, static_cast<int>(row), 0);
        out += row == 0 ? SGR_HIGHLIGHT : SGR_NORMAL;
        out += row_of(lines[row], cols());
    }
    if (has_status_row()) {
        append_move(out, static_cast<int>(lines.size()), 0);
        out += SGR_STATUS;
        out += row_of(DEBUGGER_STATUS, cols());
        drop_title(out);
    } else {
        set_title(out, "vorn:" + std::string(DEBUGGER_STATUS));
    }
    // The cursor where the next key goes.
    int command_row = static_cast<int>(lines.size()) - 1;
    append_move(out, command_row, std::min(8 + static_cast<int>(command_line.size()), cols() - 1));
    out += SGR_CURSOR;
    out += ' ';
    out += "\x1b[0m";
    write_all(out);
}

void enter_debugger() {
    key_state = KeyState::debugger;
    command_line.clear();
    recalled = 0;
}

// ---- the guest's screen ----

// What the terminal shows now, so a draw sends only the cells that changed. A cell value above
// 0xFF marks the cursor cell; 0xFFFF matches no cell (drawn over, or not drawn yet).
uint16_t shown_cells[SCREEN_CELLS];
std::string shown_extra[2];  // the status row and the notice row
bool shown_valid = false;

void draw_guest() {
    std::string out;
    if (!shown_valid) {
        // Black to the terminal's edges, as around the window's cells, whatever the terminal's
        // own background.
        out += "\x1b[0;40m\x1b[2J";
        std::fill(std::begin(shown_cells), std::end(shown_cells), 0xFFFF);
        for (std::string& line : shown_extra) line.clear();
        shown_valid = true;
    }

    // The lines under the screen, or laid over its bottom rows in a terminal of 24 rows.
    std::string held = held_text();
    std::string message = message_text();
    std::vector<std::pair<int, std::string>> bars;  // row, text
    if (has_notice_row()) {
        bars = {{SCREEN_ROWS, modes_text()}, {SCREEN_ROWS + 1, !held.empty() ? held : message}};
    } else if (has_status_row()) {
        bars = {{SCREEN_ROWS, !held.empty() ? held : !message.empty() ? message : modes_text()}};
    } else if (!held.empty()) {
        // The guest is held still while these show; its rows come back when they go.
        if (key_state == KeyState::menu) bars.push_back({SCREEN_ROWS - 2, modes_text()});
        bars.push_back({SCREEN_ROWS - 1, held});
    }
    bool over_screen[SCREEN_ROWS] = {};
    for (const auto& [row, text] : bars)
        if (row < SCREEN_ROWS) over_screen[row] = true;

    // The live screen with its cursor, or rows of the scrollback and no cursor.
    CursorCell cursor = cursor_cell();
    int cursor_index = view_back > 0 ? -1 : cursor.row * SCREEN_COLS + cursor.col;
    int64_t top_line = scrollback.live_top() - view_back;
    static const auto blank_row = [] {
        std::array<uint8_t, SCREEN_COLS> blanks;
        blanks.fill(' ');
        return blanks;
    }();
    const char* sgr = nullptr;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        if (over_screen[row]) continue;
        const uint8_t* cells = scrollback.line(top_line + row);
        if (!cells) cells = blank_row.data();  // older than the scrollback keeps
        int first = -1, last = -1;
        for (int col = 0; col < SCREEN_COLS; ++col) {
            int index = row * SCREEN_COLS + col;
            uint16_t want = cells[col] | (index == cursor_index ? 0x100 : 0);
            if (want != shown_cells[index]) {
                if (first < 0) first = col;
                last = col;
            }
        }
        if (first < 0) continue;
        append_move(out, row, first);
        for (int col = first; col <= last; ++col) {
            int index = row * SCREEN_COLS + col;
            uint8_t cell = cells[col];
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
    for (const auto& [row, text] : bars) {
        std::string line = row_of(text, std::max(cols(), SCREEN_COLS));
        if (row >= SCREEN_ROWS) {
            std::string& shown = shown_extra[row - SCREEN_ROWS];
            if (line == shown) continue;
            shown = line;
        } else {
            std::fill_n(shown_cells + row * SCREEN_COLS, SCREEN_COLS, 0xFFFF);  // drawn again after
        }
        append_move(out, row, 0);
        out += text.empty() ? SGR_NORMAL : SGR_STATUS;  // an empty notice row is no bar
        sgr = nullptr;
        out += line;
    }
    if (has_status_row())
        drop_title(out);
    else
        set_title(out, messages.empty() ? "vorn:" + modes_text() : "vorn: " + messages.front());
    if (!out.empty()) {
        out += "\x1b[0m";
        write_all(out);
    }
}

}  // namespace

void tty_draw() {
    if (continued) {
        // The cursor was shown and the title put back while stopped; the size may have changed.
        continued = 0;
        write_all("\x1b[?25l", 6);
        write_all(PASTE_MODE_ON, sizeof PASTE_MODE_ON - 1);
        title_pushed = false;
        shown_title.clear();
        resized = 1;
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
            char text[96];
            std::snprintf(text, sizeof text, "\x1b[0m\x1b[2J\x1b[Hvorn needs %d x %d; this terminal is %d x %d",
                          SCREEN_COLS, SCREEN_ROWS, terminal_cols, terminal_rows);
            write_all(text, std::strlen(text));
            small_notice_shown = true;
            shown_valid = false;
        }
        return;
    }
    if (key_state == KeyState::debugger) {
        draw_debugger();
        shown_valid = false;  // what the terminal shows is no longer the guest's screen
        return;
    }
    draw_guest();
}

void tty_notice(const std::string& line) {
    messages.push_back(line);
    if (tty_active) tty_draw();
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

void recall_command(int step) {
    if (earlier_commands.empty()) return;
    recalled = std::clamp<size_t>(recalled + step, 0, earlier_commands.size());
    command_line = recalled ? earlier_commands[earlier_commands.size() - recalled] : std::string();
}

// A key on the debugger's command line; Enter runs it. PgUp/PgDn scroll the output, Up/Down
// bring back earlier commands; other cursor and function keys are passed over.
void debugger_key(uint8_t byte, const TerminalKey& key) {
    int page = std::max(1, debugger_layout().output_rows - 1);
    if (key.length > 1) {
        if (!key.named) return;
        switch (key.key) {
        case NamedKey::page_up: scroll_output(page); break;
        case NamedKey::page_down: scroll_output(-page); break;
        case NamedKey::up: recall_command(1); break;
        case NamedKey::down: recall_command(-1); break;
        default: break;
        }
        return;
    }
    if (byte == 0x0D || byte == 0x0A) {
        std::string line = command_line;
        command_line.clear();
        recalled = 0;
        if (!line.empty() && (earlier_commands.empty() || earlier_commands.back() != line)) {
            earlier_commands.push_back(line);
            if (earlier_commands.size() > COMMANDS_KEPT) earlier_commands.pop_front();
        }
        add_output("(debug) " + line + "\n" + debug_command(line));
        if (!debug_stopped()) key_state = KeyState::normal;  // the guest's screen comes back whole
    } else if (byte == 0x7F || byte == 0x08) {
        if (!command_line.empty()) command_line.pop_back();
    } else if (byte == 0x15) {  // Ctrl-U clears the line
        command_line.clear();
    } else if (byte >= 0x20 && byte < 0x7F && static_cast<int>(command_line.size()) < cols() - 10) {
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

void scroll_view(int rows) { view_back = std::clamp(view_back + rows, 0, scrollback.kept()); }

// A row the guest's screen scrolls off is kept; a view scrolled back stays on its lines.
void keep_scrolled_row(const uint8_t cells[SCREEN_COLS]) {
    scrollback.keep(cells);
    if (view_back > 0) scroll_view(1);
}

bool in_paste = false;
std::string paste;  // a bracketed paste's bytes, typed as the window types a paste once it ends
constexpr size_t PASTE_HELD = 65536;  // typed in pieces past this, should the end never come

void type_paste() {
    type_text(paste_text(paste));
    paste.clear();
}

bool starts_with(const uint8_t* bytes, size_t count, const char* text) {
    size_t length = std::strlen(text);
    return count >= length && std::memcmp(bytes, text, length) == 0;
}

// What the terminal sent, one key at a time, to whatever has the keyboard now.
void take_bytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = bytes[i];
        if (byte == 0x1B && (starts_with(bytes + i, count - i, "\x1b[200~") ||
                             starts_with(bytes + i, count - i, "\x1b[201~"))) {
            in_paste = bytes[i + 4] == '0';
            if (!in_paste) type_paste();
            i += 5;
            continue;
        }
        // A paste into the guest's screen is text; the debugger's command line takes it as keys.
        if (in_paste && key_state == KeyState::normal) {
            if (!messages.empty()) messages.pop_front();
            view_back = 0;
            paste += static_cast<char>(byte);
            if (paste.size() >= PASTE_HELD) type_paste();
            continue;
        }
        TerminalKey key{1, false, NamedKey::count, 0};
        if (byte == 0x1B) {
            key = terminal_key_at(bytes + i, count - i);
            i += key.length - 1;
        } else if (byte >= 0x80) {
            // A character of a UTF-8 terminal is one byte to the guest, as in the window: its
            // Latin-1 code, else '?'. Bytes that are no UTF-8 (a Latin-1 terminal) go as they are.
            int size;
            int code = utf8_code_point(bytes + i, count - i, &size);
            if (code >= 0) byte = code <= 0xFF ? static_cast<uint8_t>(code) : '?';
            i += static_cast<size_t>(size) - 1;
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
            if (key.length > 1) {
                key_state = KeyState::normal;  // a cursor key leaves the menu, as Escape does;
                // PgUp opens the scrollback where the terminal keeps Shift+PgUp for itself.
                if (key.named && key.key == NamedKey::page_up) scroll_view(SCREEN_ROWS - 1);
            } else {
                choose_menu_letter(byte);
            }
            break;
        case KeyState::normal:
            if (!messages.empty()) messages.pop_front();  // read: the key also goes on as usual
            if (key.named && key.modifiers == KEY_SHIFT &&
                (key.key == NamedKey::page_up || key.key == NamedKey::page_down)) {
                scroll_view(key.key == NamedKey::page_up ? SCREEN_ROWS - 1 : 1 - SCREEN_ROWS);
                break;
            }
            view_back = 0;  // any other key goes back to the live screen, and on to the guest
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
// Read in one go before drawing: a paste larger than this is drawn in between.
constexpr size_t READ_AT_ONCE = 4096;

bool ends_inside_sequence(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        int size;
        if (bytes[i] >= 0x80 && utf8_code_point(bytes + i, count - i, &size) == UTF8_CUT) return true;
        if (bytes[i] != 0x1B) continue;
        size_t length = decode_terminal_key(bytes + i, count - i).length;
        if (length == 0) return true;
        i += length - 1;
    }
    return false;
}

// Reads everything the keyboard has ready, waiting up to wait_ms for the first of it, and hands
// it on; true when anything came, so the screen is drawn once it has all been handled.
bool read_keys(int wait_ms) {
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, wait_ms) <= 0) return false;
    static uint8_t chunk[READ_AT_ONCE + 64];
    size_t have = 0;
    do {
        ssize_t got = read(STDIN_FILENO, chunk + have, READ_AT_ONCE - have);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) quit_signal = SIGHUP;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
        // A key's sequence cut in two by the read (over ssh, say): the rest follows within moments.
    } while (have < READ_AT_ONCE &&
             poll(&fd, 1, ends_inside_sequence(chunk, have) ? SEQUENCE_REST_MS : 0) > 0);
    take_bytes(chunk, have);
    return have > 0;
}

EventResult take_event() {
    if (owed_refresh_due(false)) tty_draw();
    if (quit_signal) return EventResult::quit;
    int64_t now = monotonic_ms();
    if (timers.deadline_due(now)) return EventResult::quit;
    if (timers.minute_due(now)) return EventResult::handled;

    if (key_state != KeyState::normal) {
        // The debugger, an open menu or the About line holds the guest still, as the desktop's
        // modal loop does; the wait is bounded so the timers and signals are still seen.
        if (read_keys(50) || resized) tty_draw();
        return EventResult::handled;
    }
    // The keyboard is looked at once per clock tick, which keeps system calls off most slices.
    if (now != last_read_ms) {
        last_read_ms = now;
        bool got = read_keys(0);
        if (got || resized) {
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
    // Keys typed while an editor holds the guest stopped wait for it; new keys are waited on.
    if ((keys_waiting() != 0 && !debug_stopped()) || resized || quit_signal) return;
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
    write_all(PASTE_MODE_ON, sizeof PASTE_MODE_ON - 1);
    tty_active = true;
    debug_interactive = true;
    debug_log_fallback = hold_for_stderr;
    row_scrolled_off = keep_scrolled_row;
    state_notes_on_screen = false;  // the status line shows them
    debug_on_stop = [] {
        enter_debugger();
        add_output(debug_stop_reason());
        tty_draw();
    };
    tty_draw();  // the empty screen, as the window's first paint
    int boot_code = shell_run(FrontEnd{take_event, start_minute_timer});
    run_ended = true;
    key_state = KeyState::normal;  // the guest's last screen, also when the debugger ended the run
    view_back = 0;
    messages.clear();              // they follow on standard error
    tty_draw();
    tty_active = false;
    terminal_taken = 0;
    restore_now();
    print_held_notices();
    return run_exit_status(boot_code, timers.deadline_passed, quit_signal);
}

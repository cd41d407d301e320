#include "shell/fltk/window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Preferences.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cpu/machine.h"
#include "debug/debugger.h"
#include "services/services.h"
#include "shell/fltk/debugger_window.h"
#include "shell/fltk/keys.h"
#include "shell/fltk/scrollback.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "shell/typing.h"
#include "terminal/terminal.h"

namespace {

// The window's own commands, beside the shell's CMD_ numbers.
enum WindowCommand {
    CMD_COPY_SCREEN = 41001,
    CMD_PASTE,
    CMD_CANCEL_PASTE,
    CMD_ZOOM_IN,
    CMD_ZOOM_OUT,
    CMD_ACTUAL_SIZE,
    CMD_KEYS_HELP,
    CMD_STATE_SAVE,
    CMD_STATE_LOAD,
};

// At its actual size the terminal is laid out as the Win32 window's: 8 x 13 cells, and a client
// area two pixels wider and taller than them (its frame arithmetic on 640 x 312), which shows as
// a black strip. A font size is the cell's height in pixels.
constexpr int ACTUAL_FONT_SIZE = 13;
constexpr int SMALLEST_FONT_SIZE = 6;
constexpr int LARGEST_FONT_SIZE = 64;
constexpr int STRIP = 2;
constexpr int MENU_HEIGHT = 25;
constexpr int STATUS_HEIGHT = 20;
constexpr int STATUS_TEXT_SIZE = 12;
constexpr int WHEEL_LINES = 3;

constexpr Fl_Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<Fl_Color>((uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8));
}
constexpr Fl_Color color_normal = rgb(0, 255, 0);
constexpr Fl_Color color_highlight = rgb(255, 0, 255);
constexpr Fl_Color color_cursor = rgb(255, 0, 0);
constexpr Fl_Color color_text_bg = rgb(4, 0, 0);
constexpr Fl_Color color_window = rgb(0, 0, 0);
constexpr Fl_Color color_selection = rgb(200, 200, 200);

// A cell at one font size, measured the first time that size is used.
struct Cell {
    int width = 0, height = 0, baseline = 0;
    bool runs_fit = false;  // a run of characters is exactly as wide as its cells
};
Fl_Font terminal_font = FL_COURIER;
Cell cells_by_size[LARGEST_FONT_SIZE + 1];
int font_size = ACTUAL_FONT_SIZE;

// A monospace face whose em square is the cell: the font's full line spacing leaves room for
// accents that 7-bit cells never hold, and would not fit 24 rows.
void choose_font() {
    fl_open_display();
    Fl::set_font(FL_FREE_FONT, "DejaVu Sans Mono");
    terminal_font = FL_FREE_FONT;
    fl_font(terminal_font, ACTUAL_FONT_SIZE);
    if (fl_width("i") != fl_width("M")) terminal_font = FL_COURIER;  // not installed
}

const Cell& cell_at(int size) {
    Cell& cell = cells_by_size[size];
    if (cell.width == 0) {
        fl_font(terminal_font, size);
        cell.width = std::max(1, static_cast<int>(fl_width("M") + 0.5));
        cell.height = size;
        cell.baseline = size - (fl_descent() * size + fl_height() / 2) / fl_height();
        char row[SCREEN_COLS + 1];
        std::memset(row, 'M', SCREEN_COLS);
        row[SCREEN_COLS] = '\0';
        cell.runs_fit = fl_width(row) == SCREEN_COLS * cell.width;
    }
    return cell;
}

int terminal_width(int size) { return SCREEN_COLS * cell_at(size).width + STRIP; }
int terminal_height(int size) { return SCREEN_ROWS * size + STRIP; }
int window_width(int size) { return terminal_width(size); }
int window_height(int size) { return MENU_HEIGHT + terminal_height(size) + STATUS_HEIGHT; }

bool window_open = false;

Scrollback scrollback;
int view_back = 0;                // rows the view is scrolled back from the live screen
uint8_t live_seen[SCREEN_CELLS];  // the live screen when the view left it, to see new output

void show_status();

void keep_scrolled_row(const uint8_t cells[SCREEN_COLS]) {
    scrollback.keep(cells);
    view_back = 0;  // new output
}

class TerminalView : public Fl_Widget {
public:
    TerminalView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}

    void draw_cells() {
        const Cell& cell = cell_at(font_size);
        fl_font(terminal_font, font_size);
        int64_t top_line = scrollback.live_top() - view_back;
        static const uint8_t blank[SCREEN_COLS] = {};
        AttributeRun runs[SCREEN_COLS];
        for (int row = 0; row < SCREEN_ROWS; ++row) {
            const uint8_t* cells = scrollback.line(top_line + row);
            int count = attribute_runs(cells ? cells : blank, runs);
            int top = cells_top() + row * cell.height;
            for (int i = 0; i < count; ++i) {
                const AttributeRun& run = runs[i];
                int left = cells_left() + run.start_col * cell.width;
                fl_color(color_text_bg);
                fl_rectf(left, top, run.length * cell.width, cell.height);
                fl_color(run.highlight ? color_highlight : color_normal);
                draw_text(run.text, run.length, left, top + cell.baseline);
            }
            draw_selection(top_line + row, runs, count, top);
        }
        if (view_back != 0) return;  // the cursor is on the live screen
        CursorCell cursor = cursor_cell();
        int left = cells_left() + cursor.col * cell.width;
        int top = cells_top() + cursor.row * cell.height;
        fl_color(color_cursor);
        fl_rectf(left, top, cell.width, cell.height);
        fl_color(color_text_bg);
        fl_draw(&cursor.ch, 1, left, top + cell.baseline);
    }

    // The font size that fills the area best, once the window has a new size.
    void resize(int x, int y, int w, int h) override {
        Fl_Widget::resize(x, y, w, h);
        int size = SMALLEST_FONT_SIZE;
        while (size < LARGEST_FONT_SIZE && terminal_width(size + 1) <= w &&
               terminal_height(size + 1) <= h)
            ++size;
        font_size = size;
    }

    void scroll_view(int rows) {
        int back = std::clamp(view_back + rows, 0, scrollback.kept());
        if (back == view_back) return;
        if (view_back == 0) std::memcpy(live_seen, screen_buf, SCREEN_CELLS);
        view_back = back;
        redraw();
        show_status();
    }

    void return_to_live() {
        if (view_back == 0) return;
        view_back = 0;
        redraw();
        show_status();
    }

    // Output since the view left the live screen brings it back.
    void follow_output() {
        if (view_back != 0 && std::memcmp(live_seen, screen_buf, SCREEN_CELLS) != 0) view_back = 0;
    }

    std::string shown_text() const {
        int64_t top_line = scrollback.live_top() - view_back;
        return scrollback.lines_text(top_line, top_line + SCREEN_ROWS - 1);
    }

protected:
    // Exposure: black everywhere, the cells on it.
    void draw() override {
        fl_color(color_window);
        fl_rectf(x(), y(), w(), h());
        draw_cells();
    }

    int handle(int event) override {
        switch (event) {
        case FL_PUSH:
            if (Fl::event_button() == FL_MIDDLE_MOUSE) {
                Fl::paste(*this, 0);  // the X selection
            } else if (Fl::event_button() == FL_LEFT_MOUSE) {
                selecting_ = true;
                selected_ = false;
                from_ = to_ = position_at(Fl::event_x(), Fl::event_y());
                redraw();
            }
            return 1;
        case FL_DRAG:
            if (selecting_) {
                to_ = position_at(Fl::event_x(), Fl::event_y());
                selected_ = !(to_ == from_);
                redraw();
            }
            return 1;
        case FL_RELEASE:
            if (selecting_) {  // where the button came up ends it, whatever drags were seen
                to_ = position_at(Fl::event_x(), Fl::event_y());
                selected_ = !(to_ == from_);
            }
            if (selecting_ && selected_) {
                std::string text = scrollback.selection_text(from_, to_);
                Fl::copy(text.data(), static_cast<int>(text.size()), 0);
                Fl::selection_owner(this);
            }
            selecting_ = false;
            return 1;
        case FL_SELECTIONCLEAR:  // another program holds the X selection now
            selected_ = false;
            redraw();
            return 1;
        case FL_MOUSEWHEEL:
            scroll_view(-WHEEL_LINES * Fl::event_dy());
            return 1;
        case FL_PASTE:
            type_text(console_text_for_paste(Fl::event_text(), Fl::event_length()));
            return 1;
        }
        return Fl_Widget::handle(event);
    }

private:
    bool selecting_ = false;  // the left button is down
    bool selected_ = false;   // from_ and to_ mark a selection to highlight
    TextPosition from_{}, to_{};

    int cells_left() const { return x() + std::max(0, (w() - terminal_width(font_size)) / 2); }
    int cells_top() const { return y() + std::max(0, (h() - terminal_height(font_size)) / 2); }

    void draw_text(const char* text, int length, int left, int baseline) {
        const Cell& cell = cell_at(font_size);
        if (cell.runs_fit) {
            fl_draw(text, length, left, baseline);
            return;
        }
        for (int i = 0; i < length; ++i) fl_draw(text + i, 1, left + i * cell.width, baseline);
    }

    TextPosition position_at(int mouse_x, int mouse_y) const {
        const Cell& cell = cell_at(font_size);
        int col = std::clamp((mouse_x - cells_left()) / cell.width, 0, SCREEN_COLS - 1);
        int row = std::clamp((mouse_y - cells_top()) / cell.height, 0, SCREEN_ROWS - 1);
        return {scrollback.live_top() - view_back + row, col};
    }

    // The selected cells of one line, dark on light.
    void draw_selection(int64_t line, const AttributeRun runs[], int count, int top) {
        if (!selected_) return;
        TextPosition first = from_, last = to_;
        if (last.line < first.line || (last.line == first.line && last.col < first.col))
            std::swap(first, last);
        if (line < first.line || line > last.line) return;
        int from_col = line == first.line ? first.col : 0;
        int to_col = line == last.line ? last.col : SCREEN_COLS - 1;
        char text[SCREEN_COLS];
        for (int i = 0; i < count; ++i)
            std::memcpy(text + runs[i].start_col, runs[i].text, static_cast<size_t>(runs[i].length));
        const Cell& cell = cell_at(font_size);
        int left = cells_left() + from_col * cell.width;
        int length = to_col - from_col + 1;
        fl_color(color_selection);
        fl_rectf(left, top, length * cell.width, cell.height);
        fl_color(color_text_bg);
        draw_text(text + from_col, length, left, top + cell.baseline);
    }
};

TerminalView* terminal_view = nullptr;
Fl_Menu_Bar* menu_bar = nullptr;
Fl_Box* status_bar = nullptr;

// ---- the status bar: drives, speed, modes ----

constexpr double STATUS_SECONDS = 0.25;
constexpr int SPEED_SAMPLES = 4;  // the speed is taken over the last four intervals: a second

struct SpeedSample {
    int64_t ms;
    uint64_t slices, idle_slices;
};
SpeedSample speed_samples[SPEED_SAMPLES];
int speed_next = 0;

std::string speed_text() {
    SpeedSample now = {monotonic_ms(), slices_run, idle_slices_run};
    SpeedSample then = speed_samples[speed_next];
    speed_samples[speed_next] = now;
    speed_next = (speed_next + 1) % SPEED_SAMPLES;
    uint64_t slices = now.slices - then.slices;
    if (now.ms <= then.ms) return "";
    if (now.idle_slices - then.idle_slices >= slices / 2) return "idle";
    char text[32];
    double per_ms = static_cast<double>(slices) * SLICE_INSTRUCTIONS /
                    static_cast<double>(now.ms - then.ms);
    std::snprintf(text, sizeof text, "%.1f MIPS", per_ms / 1000.0);
    return text;
}

// Shown by the name of its file; a path is shortened to that.
std::string drive_text(int n) {
    const DriveRecord& drive = drive_table[n];
    std::string text = std::to_string(n) + ": ";
    if (!drive.logged_in) return text + "-";
    const char* name = std::strrchr(drive.path, '/');
    text += name ? name + 1 : drive.path;
    if (drive.changed) text += " *";
    return text;
}

std::string shown_speed;
std::string status_notice;       // a line of news (a state saved), shown for a few seconds
int64_t notice_until_ms = 0;

void show_status() {
    std::string text;
    for (int n = 0; n < 4; ++n) text += drive_text(n) + "    ";
    text += shown_speed.empty() ? std::string() : shown_speed + "    ";
    if (double mhz = debug_speed_mhz(); mhz > 0) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "at %g MHz    ", mhz);
        text += limit;
    }
    const std::pair<const char*, int> modes[] = {
        {"Suspend", suspend_mode}, {"CapSwitch", capswitch_mode}, {"Autodate", autodate_mode}};
    for (const auto& [name, on] : modes) text += std::string("  ") + name + (on ? " on" : " off");
    if (view_back != 0) text += "    " + std::to_string(view_back) + " lines back";
    if (size_t waiting = keys_waiting(); waiting > 1)
        text += "    pasting: " + std::to_string(waiting) + " keys (Esc stops)";
    if (!status_notice.empty()) text += "    " + status_notice;
    if (status_bar->label() && text == status_bar->label()) return;
    status_bar->copy_label(text.c_str());
}

void on_status_tick(void*) {
    if (!status_notice.empty() && monotonic_ms() >= notice_until_ms) status_notice.clear();
    shown_speed = speed_text();
    show_status();
    Fl::repeat_timeout(STATUS_SECONDS, on_status_tick);
}

// ---- commands ----

void zoom_to(int size) {
    size = std::clamp(size, SMALLEST_FONT_SIZE, LARGEST_FONT_SIZE);
    int x, y, w, h;
    Fl::screen_work_area(x, y, w, h, terminal_view->window()->x(), terminal_view->window()->y());
    if (size > font_size && (window_width(size) > w || window_height(size) > h)) return;
    terminal_view->window()->size(window_width(size), window_height(size));
}

// "Discard the changes to drive 1 (disk.dsk)?": Abort loses them, so it asks when there are any.
bool abort_confirmed() {
    std::string drives;
    int count = 0, total = 0;
    for (int n = 0; n < 4; ++n) total += drive_unsaved(n);
    for (int n = 0; n < 4; ++n) {
        if (!drive_unsaved(n)) continue;
        ++count;
        if (count > 1) drives += count == total ? " and " : ", ";
        drives += "drive " + std::to_string(n) + " (" + drive_table[n].path + ")";
    }
    if (total == 0) return true;
    fl_message_title("Abort");
    return fl_choice("Discard the changes to %s?", "Cancel", "Discard", nullptr, drives.c_str()) == 1;
}

void notice(const std::string& text) {
    status_notice = text;
    notice_until_ms = monotonic_ms() + 5000;
    show_status();
}

void set_check_marks();  // below the menu it marks

// File > Save State...: the whole machine now, while the guest runs on.
void save_state_dialog() {
    // A plain line to type the name in: the file chooser's completion mangles fast typing.
    fl_message_title("Save State");
    const char* chosen = fl_input("Save the whole machine in the file:", state_save_path().c_str());
    if (!chosen) return;
    std::string path = chosen;
    std::string why = save_state(path.c_str());
    if (!why.empty()) {
        fl_message_title("Save State");
        fl_alert("The state was not saved: %s", why.c_str());
        return;
    }
    notice("State saved in " + path);
}

// File > Load State...: the machine replaced by a saved one; a refused file changes nothing.
void load_state_dialog() {
    fl_message_title("Load State");
    const char* chosen = fl_input("Load the machine saved in the file:", state_save_path().c_str());
    if (!chosen) return;
    std::string path = chosen;
    std::string why = load_state(path.c_str());
    if (!why.empty()) {
        fl_message_title("Load State");
        fl_alert("%s", why.c_str());
        return;
    }
    set_check_marks();
    terminal_view->redraw();
    notice("State loaded from " + path);
}

void window_command(int cmd) {
    switch (cmd) {
    case CMD_COPY_SCREEN: {
        std::string text = terminal_view->shown_text();
        Fl::copy(text.data(), static_cast<int>(text.size()), 1);
        break;
    }
    case CMD_PASTE: Fl::paste(*terminal_view, 1); break;
    case CMD_CANCEL_PASTE: cancel_typing(); break;
    case CMD_ZOOM_IN: zoom_to(font_size + 1); break;
    case CMD_ZOOM_OUT: zoom_to(font_size - 1); break;
    case CMD_ACTUAL_SIZE: zoom_to(ACTUAL_FONT_SIZE); break;
    case CMD_KEYS_HELP: show_keys_help(); break;
    case CMD_STATE_SAVE: save_state_dialog(); break;
    case CMD_STATE_LOAD: load_state_dialog(); break;
    }
}

void on_menu(Fl_Widget* widget, void* data) {
    int cmd = static_cast<int>(reinterpret_cast<intptr_t>(data));
    auto* bar = static_cast<Fl_Menu_Bar*>(widget);
    // FLTK flips a toggle item itself; set it from the mode so mark and flag agree.
    auto* item = const_cast<Fl_Menu_Item*>(bar->mvalue());
    if (cmd >= CMD_COPY_SCREEN) {
        window_command(cmd);
        show_status();
        return;
    }
    if (cmd == CMD_ABORT && !abort_confirmed()) return;
    bool about = menu_command(cmd);
    if (item && (item->flags & FL_MENU_TOGGLE)) {
        if (menu_checked(cmd))
            item->set();
        else
            item->clear();
    }
    show_status();
    if (about) show_about_box();
}

void* command(int cmd) { return reinterpret_cast<void*>(static_cast<intptr_t>(cmd)); }

// The menu of the Win32 resource, in its order, with its mnemonics and initial check marks, and
// the window's own Edit and View menus and Help page. Execute holds Alt+E, so Edit takes Alt+D.
Fl_Menu_Item menu_items[] = {
    {"&File", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&Reset", 0, on_menu, command(CMD_RESET), FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"&Flush", 0, on_menu, command(CMD_FLUSH), FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"Save S&tate...", 0, on_menu, command(CMD_STATE_SAVE), 0, 0, 0, 0, 0},
    {"&Load State...", 0, on_menu, command(CMD_STATE_LOAD), FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"&Abort", 0, on_menu, command(CMD_ABORT), 0, 0, 0, 0, 0},
    {"E&xit", 0, on_menu, command(CMD_EXIT), 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"E&dit", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&Copy Screen", FL_CTRL | FL_SHIFT | 'c', on_menu, command(CMD_COPY_SCREEN), 0, 0, 0, 0, 0},
    {"&Paste", FL_CTRL | FL_SHIFT | 'v', on_menu, command(CMD_PASTE), 0, 0, 0, 0, 0},
    {"C&ancel Paste", 0, on_menu, command(CMD_CANCEL_PASTE), 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"&Execute", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&Suspend", 0, on_menu, command(CMD_SUSPEND), FL_MENU_TOGGLE | FL_MENU_VALUE, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"&Modes", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&CapSwitch", 0, on_menu, command(CMD_CAPSWITCH), FL_MENU_TOGGLE | FL_MENU_VALUE, 0, 0, 0, 0},
    {"&Autodate", 0, on_menu, command(CMD_AUTODATE), FL_MENU_TOGGLE | FL_MENU_VALUE, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"&View", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"Zoom &In", FL_CTRL | '+', on_menu, command(CMD_ZOOM_IN), 0, 0, 0, 0, 0},
    {"Zoom &Out", FL_CTRL | '-', on_menu, command(CMD_ZOOM_OUT), 0, 0, 0, 0, 0},
    {"&Actual Size", FL_CTRL | '0', on_menu, command(CMD_ACTUAL_SIZE), 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    // Not in the Win32 program: the debugger is the Linux window's own. Edit holds Alt+D, so
    // Debug takes Alt+B.
    {"De&bug", 0, nullptr, debug_menu_items(), FL_SUBMENU_POINTER, 0, 0, 0, 0},
    {"&Help", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&Keys and Commands...", 0, on_menu, command(CMD_KEYS_HELP), 0, 0, 0, 0, 0},
    {"&About...", 0, on_menu, command(CMD_ABOUT), 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

// The check marks follow the modes, which the command line or a loaded state may have changed.
void set_check_marks() {
    for (Fl_Menu_Item& item : menu_items)
        if (item.flags & FL_MENU_TOGGLE) {
            if (menu_checked(static_cast<int>(reinterpret_cast<intptr_t>(item.user_data()))))
                item.set();
            else
                item.clear();
        }
}

// Keys that also reach a menu command: Ctrl+= (plus without the shift) and the keypad's.
struct ExtraShortcut {
    int keys;
    int cmd;
};
constexpr ExtraShortcut extra_shortcuts[] = {
    {FL_CTRL | '=', CMD_ZOOM_IN},
    {FL_CTRL | (FL_KP + '+'), CMD_ZOOM_IN},
    {FL_CTRL | (FL_KP + '-'), CMD_ZOOM_OUT},
    {FL_CTRL | (FL_KP + '0'), CMD_ACTUAL_SIZE},
};

bool is_modifier(int key) { return key >= FL_Shift_L && key <= FL_Alt_R; }

class MainWindow : public Fl_Window {
public:
    MainWindow(int w, int h, const char* title) : Fl_Window(w, h, title) {}

    int handle(int event) override {
        // The window itself takes the keyboard focus (no widget in it wants it), so keys go to
        // the guest, not to whichever widget of the debugger window had it last.
        if (event == FL_FOCUS || event == FL_UNFOCUS) return 1;
        if (event == FL_PUSH) Fl::focus(this);
        if (event == FL_KEYBOARD) return key(Fl::event_key(), Fl::event_state());
        return Fl_Window::handle(event);
    }

    void show() override {
        Fl_Window::show();
        window_open = true;
    }

private:
    // Menu shortcuts first (some are Ctrl+Shift+letter, which would otherwise be a control
    // code), then the scrollback keys, then the guest's characters.
    int key(int key, int state) {
        if (menu_bar->test_shortcut()) return 1;
        for (const ExtraShortcut& extra : extra_shortcuts) {
            if (Fl::test_shortcut(extra.keys)) {
                window_command(extra.cmd);
                return 1;
            }
        }
        if ((state & FL_SHIFT) && (key == FL_Page_Up || key == FL_Page_Down)) {
            terminal_view->scroll_view(key == FL_Page_Up ? SCREEN_ROWS - 1 : 1 - SCREEN_ROWS);
            return 1;
        }
        if (!is_modifier(key)) terminal_view->return_to_live();
        if (key == FL_Escape && keys_waiting() != 0) {  // stops a paste still being typed
            cancel_typing();
            show_status();
            return 1;
        }
        int ch = console_char_for_key(key, state, Fl::event_text(), Fl::event_length());
        if (ch < 0) return Fl_Window::handle(FL_KEYBOARD);
        type_key(static_cast<uint8_t>(ch));
        return 1;
    }
};

// The close box, or an Escape no one took: only the close box ends the program.
void on_close(Fl_Widget* window, void*) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    window_open = false;
    window->hide();
}

constexpr const char* PREFERENCES_VENDOR = "vorn";
constexpr const char* PREFERENCES_APPLICATION = "vorn-fltk";

}  // namespace

Fl_Window* create_main_window() {
    choose_font();
    int width = window_width(ACTUAL_FONT_SIZE), height = window_height(ACTUAL_FONT_SIZE);
    {
        Fl_Preferences preferences(Fl_Preferences::USER, PREFERENCES_VENDOR, PREFERENCES_APPLICATION);
        Fl_Preferences window(preferences, "window");
        window.get("width", width, width);
        window.get("height", height, height);
    }
    // A size kept from a larger screen, or a file edited by hand, still gives a window that fits.
    int min_width = window_width(SMALLEST_FONT_SIZE), min_height = window_height(SMALLEST_FONT_SIZE);
    int screen_x, screen_y, screen_w, screen_h;
    Fl::screen_work_area(screen_x, screen_y, screen_w, screen_h, 0);
    width = std::clamp(width, min_width, std::max(min_width, screen_w));
    height = std::clamp(height, min_height, std::max(min_height, screen_h));

    auto* window = new MainWindow(width, height, "6809 Vorn");
    window->color(color_window);
    menu_bar = new Fl_Menu_Bar(0, 0, width, MENU_HEIGHT);
    set_check_marks();
    menu_bar->menu(menu_items);
    int view_height = height - MENU_HEIGHT - STATUS_HEIGHT;
    terminal_view = new TerminalView(0, MENU_HEIGHT, width, view_height);
    terminal_view->resize(0, MENU_HEIGHT, width, view_height);  // the font size for this size
    status_bar = new Fl_Box(0, height - STATUS_HEIGHT, width, STATUS_HEIGHT);
    status_bar->box(FL_THIN_UP_BOX);
    status_bar->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    status_bar->labelsize(STATUS_TEXT_SIZE);
    window->end();
    window->resizable(terminal_view);
    window->size_range(min_width, min_height);
    window->callback(on_close);
    if (Fl_RGB_Image* icon = program_icon()) window->icon(icon);

    row_scrolled_off = keep_scrolled_row;
    for (SpeedSample& sample : speed_samples) sample = {monotonic_ms(), 0, 0};  // until a second has passed
    show_status();
    Fl::add_timeout(STATUS_SECONDS, on_status_tick);
    return window;
}

bool main_window_open() { return window_open; }

void forget_main_window() { window_open = false; }

void draw_terminal_now() {
    if (!window_open || !terminal_view) return;
    terminal_view->follow_output();
    terminal_view->window()->make_current();
    terminal_view->draw_cells();
    XFlush(fl_display);
}

void remember_window_size() {
    if (!terminal_view) return;
    Fl_Preferences preferences(Fl_Preferences::USER, PREFERENCES_VENDOR, PREFERENCES_APPLICATION);
    Fl_Preferences window(preferences, "window");
    window.set("width", terminal_view->window()->w());
    window.set("height", terminal_view->window()->h());
}

void show_ending_report(const std::string& report) {
    fl_message_title("vorn: changes not saved");
    fl_alert("A drive could not be written back. The report:\n\n%s", report.c_str());
}

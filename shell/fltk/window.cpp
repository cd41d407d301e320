#include "shell/fltk/window.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdint>

#include "services/services.h"
#include "shell/fltk/keys.h"
#include "shell/shell.h"
#include "terminal/terminal.h"

namespace {

// The cell the terminal area is laid out for; the font is chosen to fill it.
constexpr int CELL_WIDTH = 8;
constexpr int CELL_HEIGHT = 13;
// The Win32 window's size is its frame arithmetic on 640 x 312, which leaves its client area two
// pixels wider and taller than the cells; the same black strip shows here.
constexpr int TERMINAL_WIDTH = SCREEN_COLS * CELL_WIDTH + 2;
constexpr int TERMINAL_HEIGHT = SCREEN_ROWS * CELL_HEIGHT + 2;
constexpr int MENU_HEIGHT = 25;

constexpr Fl_Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<Fl_Color>((uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8));
}
constexpr Fl_Color color_normal = rgb(0, 255, 0);
constexpr Fl_Color color_highlight = rgb(255, 0, 255);
constexpr Fl_Color color_cursor = rgb(255, 0, 0);
constexpr Fl_Color color_text_bg = rgb(4, 0, 0);
constexpr Fl_Color color_window = rgb(0, 0, 0);

// Measured once at start.
Fl_Font terminal_font = FL_COURIER;
int char_width = CELL_WIDTH;
int line_height = CELL_HEIGHT;
int baseline = CELL_HEIGHT - 3;

bool window_open = false;

// A monospace face at the cell's height in pixels. Its em square is the cell: the font's full
// line spacing leaves room for accents that 7-bit cells never hold, and would not fit 24 rows.
void measure_cell() {
    fl_open_display();
    Fl::set_font(FL_FREE_FONT, "DejaVu Sans Mono");
    terminal_font = FL_FREE_FONT;
    fl_font(terminal_font, CELL_HEIGHT);
    if (fl_width("i") != fl_width("M")) {  // not installed: fontconfig gave a proportional face
        terminal_font = FL_COURIER;
        fl_font(terminal_font, CELL_HEIGHT);
    }
    char_width = static_cast<int>(fl_width("M") + 0.5);
    line_height = CELL_HEIGHT;
    baseline = line_height - (fl_descent() * line_height + fl_height() / 2) / fl_height();
}

class TerminalView : public Fl_Widget {
public:
    TerminalView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}

    // Every cell on its background, each attribute run with one text call, then the cursor.
    void draw_cells() {
        fl_font(terminal_font, CELL_HEIGHT);
        AttributeRun runs[SCREEN_COLS];
        for (int row = 0; row < SCREEN_ROWS; ++row) {
            int count = attribute_runs(row, runs);
            int top = y() + row * line_height;
            for (int i = 0; i < count; ++i) {
                const AttributeRun& run = runs[i];
                int left = x() + run.start_col * char_width;
                fl_color(color_text_bg);
                fl_rectf(left, top, run.length * char_width, line_height);
                fl_color(run.highlight ? color_highlight : color_normal);
                fl_draw(run.text, run.length, left, top + baseline);
            }
        }
        CursorCell cursor = cursor_cell();
        int left = x() + cursor.col * char_width;
        int top = y() + cursor.row * line_height;
        fl_color(color_cursor);
        fl_rectf(left, top, char_width, line_height);
        fl_color(color_text_bg);
        fl_draw(&cursor.ch, 1, left, top + baseline);
    }

protected:
    // Exposure: the cells, and black wherever they do not reach.
    void draw() override {
        int cells_w = SCREEN_COLS * char_width, cells_h = SCREEN_ROWS * line_height;
        fl_color(color_window);
        fl_rectf(x() + cells_w, y(), w() - cells_w, h());
        fl_rectf(x(), y() + cells_h, cells_w, h() - cells_h);
        draw_cells();
    }
};

TerminalView* terminal_view = nullptr;

class MainWindow : public Fl_Window {
public:
    MainWindow(int w, int h, const char* title) : Fl_Window(w, h, title) {}

    int handle(int event) override {
        if (event == FL_KEYBOARD) {
            int ch = console_char_for_key(Fl::event_key(), Fl::event_state(), Fl::event_text(),
                                          Fl::event_length());
            if (ch >= 0) {
                key_latch = static_cast<uint8_t>(ch);
                key_avail = 1;
                return 1;
            }
        }
        return Fl_Window::handle(event);
    }

    void show() override {
        Fl_Window::show();
        window_open = true;
    }
};

// The close box, or an Escape no one took: only the close box ends the program.
void on_close(Fl_Widget* window, void*) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    window_open = false;
    window->hide();
}

void on_menu(Fl_Widget* widget, void* data) {
    int cmd = static_cast<int>(reinterpret_cast<intptr_t>(data));
    auto* bar = static_cast<Fl_Menu_Bar*>(widget);
    // FLTK flips a toggle item itself; set it from the mode so mark and flag agree.
    auto* item = const_cast<Fl_Menu_Item*>(bar->mvalue());
    bool about = menu_command(cmd);
    if (item && (item->flags & FL_MENU_TOGGLE)) {
        if (menu_checked(cmd))
            item->set();
        else
            item->clear();
    }
    if (about) show_about_box();
}

void* command(int cmd) { return reinterpret_cast<void*>(static_cast<intptr_t>(cmd)); }

// The menu of the Win32 resource, in its order, with its mnemonics and initial check marks.
Fl_Menu_Item menu_items[] = {
    {"&File", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&Reset", 0, on_menu, command(CMD_RESET), FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"&Flush", 0, on_menu, command(CMD_FLUSH), FL_MENU_DIVIDER, 0, 0, 0, 0},
    {"&Abort", 0, on_menu, command(CMD_ABORT), 0, 0, 0, 0, 0},
    {"E&xit", 0, on_menu, command(CMD_EXIT), 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"&Execute", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&Suspend", 0, on_menu, command(CMD_SUSPEND), FL_MENU_TOGGLE | FL_MENU_VALUE, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"&Modes", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&CapSwitch", 0, on_menu, command(CMD_CAPSWITCH), FL_MENU_TOGGLE | FL_MENU_VALUE, 0, 0, 0, 0},
    {"&Autodate", 0, on_menu, command(CMD_AUTODATE), FL_MENU_TOGGLE | FL_MENU_VALUE, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"&Help", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&About...", 0, on_menu, command(CMD_ABOUT), 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

}  // namespace

Fl_Window* create_main_window() {
    measure_cell();
    auto* window = new MainWindow(TERMINAL_WIDTH, MENU_HEIGHT + TERMINAL_HEIGHT, "6809 Vorn");
    window->color(color_window);
    auto* bar = new Fl_Menu_Bar(0, 0, TERMINAL_WIDTH, MENU_HEIGHT);
    // The check marks follow the modes, which the command line may have switched off.
    for (Fl_Menu_Item& item : menu_items)
        if (item.flags & FL_MENU_TOGGLE) {
            if (menu_checked(static_cast<int>(reinterpret_cast<intptr_t>(item.user_data()))))
                item.set();
            else
                item.clear();
        }
    bar->menu(menu_items);
    terminal_view = new TerminalView(0, MENU_HEIGHT, TERMINAL_WIDTH, TERMINAL_HEIGHT);
    window->end();
    window->size_range(window->w(), window->h(), window->w(), window->h());
    window->callback(on_close);
    if (Fl_RGB_Image* icon = program_icon()) window->icon(icon);
    return window;
}

bool main_window_open() { return window_open; }

void forget_main_window() { window_open = false; }

void draw_terminal_now() {
    if (!window_open || !terminal_view) return;
    terminal_view->window()->make_current();
    terminal_view->draw_cells();
    XFlush(fl_display);
}

#include "shell/fltk/window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "cpu/machine.h"
#include "debug/debugger.h"
#include "services/services.h"
#include "shell/fltk/debugger_window.h"
#include "shell/fltk/dialogs.h"
#include "shell/fltk/files.h"
#include "shell/fltk/keys.h"
#include "shell/fltk/preferences.h"
#include "shell/keymap.h"
#include "shell/scrollback.h"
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
    CMD_PREFERENCES,
    CMD_FIND,
    CMD_FULLSCREEN,
    CMD_PAUSE,
    CMD_SCREENSHOT,
    CMD_SPEED_FULL,  // the speed presets, in speed_presets order
    CMD_SPEED_1,
    CMD_SPEED_2,
    CMD_SPEED_10,
    CMD_MOUNT_0,  // Mount Drive 0...-3..., then Eject Drive 0-3
    CMD_MOUNT_3 = CMD_MOUNT_0 + 3,
    CMD_EJECT_0,
    CMD_EJECT_3 = CMD_EJECT_0 + 3,
    CMD_QUICK_SAVE_1,
    CMD_QUICK_SAVE_4 = CMD_QUICK_SAVE_1 + 3,
    CMD_QUICK_LOAD_1,
    CMD_QUICK_LOAD_4 = CMD_QUICK_LOAD_1 + 3,
    CMD_RECENT_0,  // Open Recent's entries, newest first
};

constexpr double speed_presets[] = {0, 1, 2, 10};  // MHz; 0: as fast as the host goes

// At its actual size the terminal is laid out as the Win32 window's: 8 x 13 cells, and a client
// area two pixels wider and taller than them (its frame arithmetic on 640 x 312), which shows as
// a black strip. A font size is the cell's height in pixels.
constexpr int ACTUAL_FONT_SIZE = 13;
constexpr int STRIP = 2;
constexpr int MENU_HEIGHT = 25;
constexpr int STATUS_HEIGHT = 20;
constexpr int STATUS_TEXT_SIZE = 12;
constexpr int WHEEL_LINES = 3;

constexpr Fl_Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<Fl_Color>((uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8));
}
// The two text colours are the user's (Preferences); the rest stays as the Win32 window has it.
Fl_Color color_normal = rgb(0, 255, 0);
Fl_Color color_highlight = rgb(255, 0, 255);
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
std::set<std::string> faces_named;
int font_size = ACTUAL_FONT_SIZE;

// A monospace face whose em square is the cell: the font's full line spacing leaves room for
// accents that 7-bit cells never hold, and would not fit 24 rows.

// FLTK keeps a face's name by its pointer and, handed the same text again, keeps the sizes it
// measured for it; each name therefore gets storage of its own that lives as long as the program.
const char* face_name(const std::string& name) { return faces_named.insert(name).first->c_str(); }

// Whether FLTK finds the face and it is monospace. A face it does not find falls back to the
// default, which is proportional, so a misspelt name is caught as well.
bool face_is_monospace(const std::string& name) {
    fl_open_display();
    Fl::set_font(FL_FREE_FONT + 1, face_name(name));
    fl_font(FL_FREE_FONT + 1, ACTUAL_FONT_SIZE);
    return fl_width("i") == fl_width("M") && fl_width("M") > 0;
}

// The user's face, or Courier when it is not there; every size is measured again.
void choose_font(const std::string& name) {
    if (face_is_monospace(name)) {
        Fl::set_font(FL_FREE_FONT, face_name(name));
        terminal_font = FL_FREE_FONT;
    } else {
        terminal_font = FL_COURIER;
    }
    for (Cell& cell : cells_by_size) cell = Cell{};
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
bool paused = false;
std::string restart_with;  // a system image the user chose to start again with

void files_dropped(const std::string& text);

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

    void draw_cells() { draw_cells_at(cells_left(), cells_top()); }

    // The terminal as it shows now, without the black around it: rows of RGB pixels.
    void picture(std::vector<uint8_t>& pixels, int& width, int& height) {
        width = terminal_width(font_size);
        height = terminal_height(font_size);
        window()->make_current();
        Fl_Offscreen offscreen = fl_create_offscreen(width, height);
        fl_begin_offscreen(offscreen);
        fl_color(color_window);
        fl_rectf(0, 0, width, height);
        draw_cells_at(0, 0);
        uchar* rgb = fl_read_image(nullptr, 0, 0, width, height);
        fl_end_offscreen();
        fl_delete_offscreen(offscreen);
        pixels.assign(rgb, rgb + static_cast<size_t>(width) * height * 3);
        delete[] rgb;
    }

    void draw_cells_at(int cells_x, int cells_y) {
        const Cell& cell = cell_at(font_size);
        fl_font(terminal_font, font_size);
        int64_t top_line = scrollback.live_top() - view_back;
        static const uint8_t blank[SCREEN_COLS] = {};
        AttributeRun runs[SCREEN_COLS];
        for (int row = 0; row < SCREEN_ROWS; ++row) {
            const uint8_t* cells = scrollback.line(top_line + row);
            int count = attribute_runs(cells ? cells : blank, runs);
            int top = cells_y + row * cell.height;
            for (int i = 0; i < count; ++i) {
                const AttributeRun& run = runs[i];
                int left = cells_x + run.start_col * cell.width;
                fl_color(color_text_bg);
                fl_rectf(left, top, run.length * cell.width, cell.height);
                fl_color(run.highlight ? color_highlight : color_normal);
                draw_text(run.text, run.length, left, top + cell.baseline);
            }
            draw_selection(top_line + row, runs, count, cells_x, top);
        }
        if (view_back != 0) return;  // the cursor is on the live screen
        CursorCell cursor = cursor_cell();
        int left = cells_x + cursor.col * cell.width;
        int top = cells_y + cursor.row * cell.height;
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

    // A match of Find: marked as a selection is, and scrolled into the middle of the view
    // unless it is in view already.
    void show_found(TextPosition from, int length) {
        selecting_ = false;
        selected_ = true;
        from_ = from;
        to_ = {from.line, from.col + length - 1};
        int64_t top_line = scrollback.live_top() - view_back;
        if (from.line < top_line || from.line >= top_line + SCREEN_ROWS) {
            int64_t back = scrollback.live_top() - (from.line - SCREEN_ROWS / 2);
            int wanted = static_cast<int>(std::clamp<int64_t>(back, 0, scrollback.kept()));
            if (view_back == 0 && wanted != 0) std::memcpy(live_seen, screen_buf, SCREEN_CELLS);
            view_back = wanted;
            show_status();
        }
        redraw();
    }

    void clear_found() {
        selected_ = false;
        redraw();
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
        // Files dragged from a file manager: accepted anywhere on the terminal.
        case FL_DND_ENTER:
        case FL_DND_DRAG:
        case FL_DND_LEAVE:
            return 1;
        case FL_DND_RELEASE:
            dropping_ = true;
            return 1;
        case FL_PASTE:
            if (dropping_) {
                dropping_ = false;
                files_dropped(std::string(Fl::event_text(), static_cast<size_t>(Fl::event_length())));
                return 1;
            }
            type_text(paste_text(std::string_view(Fl::event_text(), static_cast<size_t>(Fl::event_length()))));
            return 1;
        }
        return Fl_Widget::handle(event);
    }

private:
    bool selecting_ = false;  // the left button is down
    bool selected_ = false;   // from_ and to_ mark a selection to highlight
    bool dropping_ = false;   // the paste that comes is a drop's list of files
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
    void draw_selection(int64_t line, const AttributeRun runs[], int count, int cells_x, int top) {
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
        int left = cells_x + from_col * cell.width;
        int length = to_col - from_col + 1;
        fl_color(color_selection);
        fl_rectf(left, top, length * cell.width, cell.height);
        fl_color(color_text_bg);
        draw_text(text + from_col, length, left, top + cell.baseline);
    }
};

TerminalView* terminal_view = nullptr;

void set_check_marks();

// The marks and the Eject items are set as a menu opens: a drive the guest mounted a moment ago
// can be ejected at once.
class MenuBar : public Fl_Menu_Bar {
public:
    using Fl_Menu_Bar::Fl_Menu_Bar;
    int handle(int event) override {
        if (event == FL_PUSH || event == FL_SHORTCUT) set_check_marks();
        return Fl_Menu_Bar::handle(event);
    }
};

MenuBar* menu_bar = nullptr;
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

// Why the guest is not running, when it is not: the debugger holds it, or Pause.
std::string halt_text() {
    if (debug_stopped()) {
        std::string reason = debug_stop_reason();
        reason = reason.substr(0, reason.find('\n'));
        if (reason.empty()) return "stopped";
        // "Stopped by the user" reads on as it is; "Breakpoint 1 at CD22" says why after a colon.
        if (reason.rfind("Stopped", 0) == 0) return "s" + reason.substr(1);
        return "stopped: " + reason;
    }
    return paused ? "paused" : "";
}

void show_status() {
    // News first, so the end of a long line is the part the window cuts; the tooltip holds all.
    std::string text;
    if (!status_notice.empty()) text += status_notice + "    ";
    for (int n = 0; n < 4; ++n) text += drive_text(n) + "    ";
    std::string speed = halt_text();
    if (speed.empty()) speed = shown_speed;
    text += speed.empty() ? std::string() : speed + "    ";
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
    if (status_bar->label() && text == status_bar->label()) return;
    status_bar->copy_label(text.c_str());
    fl_font(status_bar->labelfont(), status_bar->labelsize());
    status_bar->copy_tooltip(fl_width(text.c_str()) > status_bar->w() - 8 ? text.c_str() : nullptr);
}

void on_status_tick(void*) {
    if (!status_notice.empty() && monotonic_ms() >= notice_until_ms) status_notice.clear();
    shown_speed = speed_text();
    show_status();
    set_check_marks();  // the guest mounts and unmounts too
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

// "Discard the changes to drive 1 (disk.dsk)?": asked before changes are lost, by Abort for
// every drive that has them and by Eject for its own.
std::string discard_question(const std::vector<int>& drives) {
    std::string named;
    for (size_t i = 0; i < drives.size(); ++i) {
        if (i > 0) named += i + 1 == drives.size() ? " and " : ", ";
        named += "drive " + std::to_string(drives[i]) + " (" + drive_table[drives[i]].path + ")";
    }
    return "Discard the changes to " + named + "?";
}

bool abort_confirmed() {
    std::vector<int> drives;
    for (int n = 0; n < 4; ++n)
        if (drive_unsaved(n)) drives.push_back(n);
    if (drives.empty()) return true;
    return ask("Abort", discard_question(drives), {"Cancel", "&Discard"}, 0, 0) == 1;
}

void notice(const std::string& text) {
    status_notice = text;
    notice_until_ms = monotonic_ms() + 5000;
    show_status();
}

void rebuild_recent_menu();

std::string absolute_path(const std::string& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

void remember(const std::string& path) {
    add_recent_file(path);
    rebuild_recent_menu();
}

// ---- states ----

constexpr const char* STATE_FILTER = "States\t*.state\nAll files\t*";

void save_state_to(const std::string& path) {
    std::string why = save_state(path.c_str());
    if (!why.empty()) {
        tell("Save State", "The state was not saved: " + why);
        return;
    }
    notice("State saved in " + absolute_path(path));
    remember(path);
}

void load_state_from(const std::string& path) {
    std::string why = load_state(path.c_str());
    if (!why.empty()) {
        tell("Load State", why);
        return;
    }
    set_check_marks();
    terminal_view->redraw();
    notice("State loaded from " + absolute_path(path));
    remember(path);
}

// File > Save State...: the whole machine now, while the guest runs on.
void save_state_dialog() {
    std::string path = choose_file_to_save("Save State", STATE_FILTER, absolute_path(state_save_path()));
    if (path.empty() || !may_replace("Save State", path)) return;
    save_state_to(path);
}

// File > Load State...: the machine replaced by a saved one; a refused file changes nothing.
void load_state_dialog() {
    std::string path = choose_file_to_open("Load State", STATE_FILTER, absolute_path(state_save_path()));
    if (!path.empty()) load_state_from(path);
}

// The quick slots are files beside the state file, so a directory keeps its own.
std::string quick_slot_path(int slot) { return absolute_path("vorn-" + std::to_string(slot) + ".state"); }

void quick_load(int slot) {
    std::string path = quick_slot_path(slot);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        notice("Slot " + std::to_string(slot) + " is empty: no " + path);
        return;
    }
    load_state_from(path);
}

// ---- drives ----

constexpr const char* DISK_FILTER = "Disk images\t*.{dsk,img}\nAll files\t*";

void mount_on(int n, const std::string& path) {
    const char* title = "Mount";
    if (path.size() >= sizeof DriveRecord::path) {
        tell(title, "The name of " + path + " is too long for a drive (at most " +
                        std::to_string(sizeof DriveRecord::path - 1) + " bytes).");
        return;
    }
    if (int error = mount_image(n, path.c_str())) {
        // EBUSY is the file held elsewhere; strerror's "Device or resource busy" says nothing to a user.
        std::string why = error == EBUSY ? "another drive or another program holds it" : file_error_text(error);
        tell(title, path + " was not mounted on drive " + std::to_string(n) + ": " + why + ".");
        return;
    }
    notice("Drive " + std::to_string(n) + " holds " + absolute_path(path));
    remember(path);
}

void mount_dialog(int n) {
    std::string start = drive_table[n].logged_in ? drive_table[n].path : absolute_path(".");
    std::string path = choose_file_to_open(("Mount Drive " + std::to_string(n)).c_str(), DISK_FILTER, start);
    if (!path.empty()) mount_on(n, path);
}

// Changes not yet in the file are written back only when the user says so; they are not lost
// without a question.
void eject(int n) {
    if (!drive_table[n].logged_in) return;
    if (drive_unsaved(n)) {
        int choice = ask("Eject", discard_question({n}), {"Cancel", "&Discard", "&Write Back"}, 0, 0);
        if (choice == 0) return;
        if (choice == 2 && !write_back_image(n)) {
            tell("Eject", "Drive " + std::to_string(n) +
                              " could not be written back and stays mounted; the screen says why.");
            return;
        }
    }
    release_drive(n);
    notice("Drive " + std::to_string(n) + " ejected");
}

// ---- files handed over: a drop, Open Recent ----

void open_file(const std::string& path) {
    switch (file_kind(path)) {
    case FileKind::unreadable:
        tell("Open", path + " cannot be read.");
        forget_recent_file(path);
        rebuild_recent_menu();
        return;
    case FileKind::state:
        if (ask("Load State", "Load the state saved in " + path + "?", {"Cancel", "&Load"}, 1, 0) == 1)
            load_state_from(path);
        return;
    case FileKind::system_image:
        if (ask("Restart", "Start again with the system image " + path +
                               "? The drives are written back first.",
                {"Cancel", "&Restart"}, 1, 0) == 1) {
            remember(path);
            restart_with = path;
            exit_request = 1;
        }
        return;
    case FileKind::disk_image: {
        int free_drive = 0;
        while (free_drive < 3 && drive_table[free_drive].logged_in) ++free_drive;
        int choice = ask("Mount", "Mount " + path + " on which drive?",
                         {"Cancel", "Drive &0", "Drive &1", "Drive &2", "Drive &3"}, free_drive + 1, 0);
        if (choice > 0) mount_on(choice - 1, path);
        return;
    }
    }
}

std::vector<std::string> dropped;

// After the drop has been answered: the source is not kept waiting while a question is open.
void open_dropped(void*) {
    std::vector<std::string> paths;
    paths.swap(dropped);
    for (const std::string& path : paths) open_file(path);
    show_status();
}

void files_dropped(const std::string& text) {
    for (const std::string& path : dropped_paths(text)) dropped.push_back(path);
    Fl::add_timeout(0.0, open_dropped);
}

// ---- the view ----

void toggle_fullscreen() {
    Fl_Window* window = terminal_view->window();
    if (window->fullscreen_active())
        window->fullscreen_off();
    else
        window->fullscreen();
}

// Edit > Find: a small window over the terminal; Enter goes to the match before (up the
// scrollback), Shift+Enter to the one after.
struct FindWindow {
    Fl_Window* window = nullptr;
    Fl_Input* text = nullptr;
    Fl_Box* count = nullptr;
    std::string count_text;
    int current = -1;  // index into the matches of the last search
    TextPosition at{};
} find_window;

void find_step(int direction) {
    FindWindow& f = find_window;
    std::string wanted = f.text->value();
    std::vector<TextPosition> found = scrollback.find(wanted);
    if (found.empty()) {
        f.current = -1;
        f.count_text = wanted.empty() ? "" : "no match";
        terminal_view->clear_found();
    } else {
        // From the match shown last, or from the newest end for a new search.
        int index = static_cast<int>(found.size());
        if (f.current >= 0) {
            auto it = std::lower_bound(found.begin(), found.end(), f.at, [](TextPosition a, TextPosition b) {
                return a.line < b.line || (a.line == b.line && a.col < b.col);
            });
            index = static_cast<int>(it - found.begin());
            if (direction == 0 && it != found.end() && *it == f.at) direction = 0;
            else if (direction == 0) direction = -1;
        } else if (direction >= 0) {
            direction = -1;
        }
        int count = static_cast<int>(found.size());
        index = ((index + direction) % count + count) % count;
        f.current = index;
        f.at = found[static_cast<size_t>(index)];
        f.count_text = std::to_string(index + 1) + " of " + std::to_string(count);
        terminal_view->show_found(f.at, static_cast<int>(wanted.size()));
    }
    f.count->label(f.count_text.c_str());
}

void show_find_window() {
    FindWindow& f = find_window;
    if (!f.window) {
        f.window = new Fl_Window(420, 44, "Find");
        f.text = new Fl_Input(45, 10, 170, 24, "Find");
        f.text->when(FL_WHEN_CHANGED);
        f.text->callback([](Fl_Widget*, void*) {
            find_window.current = -1;
            find_step(0);
        });
        auto* previous = new Fl_Return_Button(220, 10, 60, 24, "Up");
        previous->callback([](Fl_Widget*, void*) { find_step(-1); });
        auto* next = new Fl_Button(285, 10, 55, 24, "Down");
        next->shortcut(FL_SHIFT | FL_Enter);
        next->callback([](Fl_Widget*, void*) { find_step(1); });
        f.count = new Fl_Box(345, 10, 70, 24);
        f.count->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
        f.window->end();
        f.window->callback([](Fl_Widget* w, void*) {
            w->hide();
            terminal_view->clear_found();
            find_window.current = -1;
        });
    }
    f.window->hotspot(f.window);
    f.window->show();
    f.text->take_focus();
    f.text->position(0, f.text->size());
}

void screenshot_dialog() {
    std::string path = choose_file_to_save("Save Screenshot", "PNG images\t*.png", absolute_path("vorn-screen.png"));
    if (path.empty()) return;
    if (std::filesystem::path(path).extension() != ".png") path += ".png";
    if (!may_replace("Save Screenshot", path)) return;
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    terminal_view->picture(pixels, width, height);
    std::string why = write_png(path, pixels.data(), width, height);
    if (!why.empty()) {
        tell("Save Screenshot", "The screenshot was not saved in " + path + ": " + why);
        return;
    }
    notice("Screenshot saved in " + absolute_path(path));
}

void zoom_to(int size);
std::string read_key_map(const std::string& path, KeyMap& map);
std::string load_key_map(const std::string& path);

// What the Preferences dialog may keep: a monospace face and a key map that reads.
std::string check_preferences(const WindowPreferences& p) {
    if (!face_is_monospace(p.font))
        return "The font \"" + p.font + "\" is not a monospace font this system has.";
    KeyMap map;
    return read_key_map(p.keymap, map);
}

void apply_colours() {
    SchemeColours c = scheme_colours(preferences());
    color_normal = rgb(uint8_t(c.normal >> 16), uint8_t(c.normal >> 8), uint8_t(c.normal));
    color_highlight = rgb(uint8_t(c.highlight >> 16), uint8_t(c.highlight >> 8), uint8_t(c.highlight));
}

void apply_preferences() {
    apply_colours();
    choose_font(preferences().font);
    load_key_map(preferences().keymap);
    terminal_view->resize(terminal_view->x(), terminal_view->y(), terminal_view->w(), terminal_view->h());
    zoom_to(preferences().font_size);
    terminal_view->redraw();
}

bool window_checked(int cmd) {
    if (cmd == CMD_PAUSE) return paused;
    if (cmd == CMD_FULLSCREEN) return terminal_view && terminal_view->window()->fullscreen_active();
    if (cmd >= CMD_SPEED_FULL && cmd <= CMD_SPEED_10) return debug_speed_mhz() == speed_presets[cmd - CMD_SPEED_FULL];
    return menu_checked(cmd);
}

void window_command(int cmd) {
    if (cmd >= CMD_SPEED_FULL && cmd <= CMD_SPEED_10) {
        debug_set_speed(speed_presets[cmd - CMD_SPEED_FULL]);
        return;
    }
    if (cmd >= CMD_MOUNT_0 && cmd <= CMD_MOUNT_3) return mount_dialog(cmd - CMD_MOUNT_0);
    if (cmd >= CMD_EJECT_0 && cmd <= CMD_EJECT_3) return eject(cmd - CMD_EJECT_0);
    if (cmd >= CMD_QUICK_SAVE_1 && cmd <= CMD_QUICK_SAVE_4) return save_state_to(quick_slot_path(cmd - CMD_QUICK_SAVE_1 + 1));
    if (cmd >= CMD_QUICK_LOAD_1 && cmd <= CMD_QUICK_LOAD_4) return quick_load(cmd - CMD_QUICK_LOAD_1 + 1);
    if (cmd >= CMD_RECENT_0 && cmd < CMD_RECENT_0 + RECENT_FILES) {
        size_t index = static_cast<size_t>(cmd - CMD_RECENT_0);
        if (index < recent_files().size()) open_file(std::string(recent_files()[index]));
        return;
    }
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
    case CMD_PREFERENCES: show_preferences_dialog(check_preferences, apply_preferences); break;
    case CMD_FIND: show_find_window(); break;
    case CMD_FULLSCREEN: toggle_fullscreen(); break;
    case CMD_PAUSE: paused = !paused; break;
    case CMD_SCREENSHOT: screenshot_dialog(); break;
    }
}

void on_menu(Fl_Widget*, void* data) {
    int cmd = static_cast<int>(reinterpret_cast<intptr_t>(data));
    if (cmd >= CMD_COPY_SCREEN) {
        window_command(cmd);
    } else {
        if (cmd == CMD_ABORT && !abort_confirmed()) return;
        if (menu_command(cmd)) {
            set_check_marks();
            show_status();
            show_about_box();
            return;
        }
    }
    // FLTK flips a toggle item itself; every mark is set from its flag so the two agree.
    set_check_marks();
    show_status();
}

void* command(int cmd) { return reinterpret_cast<void*>(static_cast<intptr_t>(cmd)); }

Fl_Menu_Item item(const char* label, int keys, int cmd, int flags = 0) {
    return {label, keys, on_menu, command(cmd), flags, 0, 0, 0, 0};
}
Fl_Menu_Item submenu(const char* label) { return {label, 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0}; }
constexpr Fl_Menu_Item END = {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0};

// Open Recent's entries, rebuilt whenever the list changes.
Fl_Menu_Item recent_items[RECENT_FILES + 1];
std::string recent_labels[RECENT_FILES];

// The menu of the Win32 resource, in its order, with its mnemonics and initial check marks, and
// the window's own Edit, Drives and View menus and Help page. Execute holds Alt+E, so Edit takes
// Alt+D and Drives Alt+I. A title's letter wins over an item's in any open menu, so no item
// uses one (Reset's R is why Drives does not take it).
Fl_Menu_Item menu_items[] = {
    submenu("&File"),
    item("&Reset", 0, CMD_RESET, FL_MENU_DIVIDER),
    item("&Flush", 0, CMD_FLUSH, FL_MENU_DIVIDER),
    item("Save S&tate...", 0, CMD_STATE_SAVE),
    item("&Load State...", 0, CMD_STATE_LOAD),
    submenu("&Quick Save"),
    item("Slot &1", FL_CTRL | FL_SHIFT | '1', CMD_QUICK_SAVE_1),
    item("Slot &2", FL_CTRL | FL_SHIFT | '2', CMD_QUICK_SAVE_1 + 1),
    item("Slot &3", FL_CTRL | FL_SHIFT | '3', CMD_QUICK_SAVE_1 + 2),
    item("Slot &4", FL_CTRL | FL_SHIFT | '4', CMD_QUICK_SAVE_1 + 3),
    END,
    {"Quick L&oad", 0, nullptr, nullptr, FL_SUBMENU | FL_MENU_DIVIDER, 0, 0, 0, 0},
    item("Slot &1", FL_CTRL | '1', CMD_QUICK_LOAD_1),
    item("Slot &2", FL_CTRL | '2', CMD_QUICK_LOAD_1 + 1),
    item("Slot &3", FL_CTRL | '3', CMD_QUICK_LOAD_1 + 2),
    item("Slot &4", FL_CTRL | '4', CMD_QUICK_LOAD_1 + 3),
    END,
    item("&Abort", 0, CMD_ABORT),
    item("E&xit", 0, CMD_EXIT),
    END,
    submenu("E&dit"),
    item("&Copy Screen", FL_CTRL | FL_SHIFT | 'c', CMD_COPY_SCREEN),
    item("&Paste", FL_CTRL | FL_SHIFT | 'v', CMD_PASTE),
    item("C&ancel Paste", 0, CMD_CANCEL_PASTE, FL_MENU_DIVIDER),
    item("Fi&nd...", FL_CTRL | FL_SHIFT | 'f', CMD_FIND, FL_MENU_DIVIDER),
    item("Preference&s...", 0, CMD_PREFERENCES),
    END,
    submenu("&Execute"),
    item("&Suspend", 0, CMD_SUSPEND, FL_MENU_TOGGLE | FL_MENU_VALUE),
    END,
    submenu("&Modes"),
    item("&CapSwitch", 0, CMD_CAPSWITCH, FL_MENU_TOGGLE | FL_MENU_VALUE),
    item("&Autodate", 0, CMD_AUTODATE, FL_MENU_TOGGLE | FL_MENU_VALUE),
    END,
    submenu("Dr&ives"),
    item("Mount Drive &0...", 0, CMD_MOUNT_0),
    item("Mount Drive &1...", 0, CMD_MOUNT_0 + 1),
    item("Mount Drive &2...", 0, CMD_MOUNT_0 + 2),
    item("Mount Drive &3...", 0, CMD_MOUNT_0 + 3, FL_MENU_DIVIDER),
    item("E&ject Drive 0", 0, CMD_EJECT_0),
    item("Eje&ct Drive 1", 0, CMD_EJECT_0 + 1),
    item("Ejec&t Drive 2", 0, CMD_EJECT_0 + 2),
    item("Eject D&rive 3", 0, CMD_EJECT_0 + 3, FL_MENU_DIVIDER),
    {"Open Rece&nt", 0, nullptr, recent_items, FL_SUBMENU_POINTER, 0, 0, 0, 0},
    END,
    submenu("&View"),
    item("Zoom I&n", FL_CTRL | '+', CMD_ZOOM_IN),
    item("Zoom &Out", FL_CTRL | '-', CMD_ZOOM_OUT),
    item("&Actual Size", FL_CTRL | '0', CMD_ACTUAL_SIZE),
    item("F&ullscreen", FL_ALT | FL_Enter, CMD_FULLSCREEN, FL_MENU_TOGGLE | FL_MENU_DIVIDER),
    // The guest stands still without the debugger's stop: nothing to continue, no window.
    item("&Pause", FL_CTRL | FL_SHIFT | 'p', CMD_PAUSE, FL_MENU_TOGGLE),
    {"&Speed", 0, nullptr, nullptr, FL_SUBMENU | FL_MENU_DIVIDER, 0, 0, 0, 0},
    item("As Fast as &Possible", 0, CMD_SPEED_FULL, FL_MENU_RADIO),
    item("&1 MHz", 0, CMD_SPEED_1, FL_MENU_RADIO),
    item("&2 MHz", 0, CMD_SPEED_2, FL_MENU_RADIO),
    item("1&0 MHz", 0, CMD_SPEED_10, FL_MENU_RADIO),
    END,
    item("Save Screensho&t...", FL_CTRL | FL_SHIFT | 's', CMD_SCREENSHOT),
    END,
    // Not in the Win32 program: the debugger is the Linux window's own. Edit holds Alt+D, so
    // Debug takes Alt+B.
    {"De&bug", 0, nullptr, debug_menu_items(), FL_SUBMENU_POINTER, 0, 0, 0, 0},
    submenu("&Help"),
    item("&Keys and Commands...", 0, CMD_KEYS_HELP),
    item("&About...", 0, CMD_ABOUT),
    END,
    END,
};

// The check marks follow the modes, which the command line or a loaded state may have changed,
// and the Eject items the drives.
void set_check_marks() {
    for (Fl_Menu_Item& entry : menu_items) {
        int cmd = static_cast<int>(reinterpret_cast<intptr_t>(entry.user_data()));
        if (entry.callback() != on_menu) continue;
        if (entry.flags & (FL_MENU_TOGGLE | FL_MENU_RADIO)) {
            if (window_checked(cmd))
                entry.set();
            else
                entry.clear();
        }
        if (cmd >= CMD_EJECT_0 && cmd <= CMD_EJECT_3) {
            if (drive_table[cmd - CMD_EJECT_0].logged_in)
                entry.activate();
            else
                entry.deactivate();
        }
    }
}

void rebuild_recent_menu() {
    const std::vector<std::string>& files = recent_files();
    size_t i = 0;
    for (; i < files.size() && i < RECENT_FILES; ++i) {
        // Numbered as desktop programs do, so the keyboard reaches each: Alt+I, N, 1.
        std::string label = "&" + std::to_string(i + 1) + " ";
        for (char c : files[i]) label += c == '&' ? std::string("&&") : std::string(1, c);
        recent_labels[i] = label;
        recent_items[i] = item(recent_labels[i].c_str(), 0, CMD_RECENT_0 + static_cast<int>(i));
    }
    if (i == 0) {
        recent_items[0] = {"(none yet)", 0, nullptr, nullptr, FL_MENU_INACTIVE, 0, 0, 0, 0};
        i = 1;
    }
    recent_items[i] = END;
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
        // A key the --keymap file gives bytes sends them; without one it does what it always did.
        NamedKey named;
        uint8_t modifiers;
        if (named_key_for_key(key, state, named, modifiers)) {
            if (const std::string& mapped = active_keymap.bytes(named, modifiers); !mapped.empty()) {
                type_key_bytes(mapped);
                return 1;
            }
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

// --keymap's map, which wins over the preferences' file for the run.
KeyMap command_line_keymap;

// The key map file at `path` (none for ""); "" or why it cannot be used.
std::string read_key_map(const std::string& path, KeyMap& map) {
    std::string error;
    if (path.empty() || load_keymap(path, map, error)) return "";
    return "The key map " + error;
}

// The map the keys use: --keymap's, else the preferences' file, else none.
std::string load_key_map(const std::string& path) {
    KeyMap map;
    std::string why = command_line_keymap.empty() ? read_key_map(path, map) : "";
    active_keymap = command_line_keymap.empty() && why.empty() ? map : command_line_keymap;
    return why;
}

}  // namespace

Fl_Window* create_main_window() {
    load_preferences();
    apply_colours();
    choose_font(preferences().font);
    command_line_keymap = active_keymap;
    if (std::string why = load_key_map(preferences().keymap); !why.empty())
        std::fprintf(stderr, "vorn-fltk: %s\n", why.c_str());
    int width = window_width(ACTUAL_FONT_SIZE), height = window_height(ACTUAL_FONT_SIZE);
    load_window_size(width, height);
    // A size kept from a larger screen, or a file edited by hand, still gives a window that fits.
    int min_width = window_width(SMALLEST_FONT_SIZE), min_height = window_height(SMALLEST_FONT_SIZE);
    int screen_x, screen_y, screen_w, screen_h;
    Fl::screen_work_area(screen_x, screen_y, screen_w, screen_h, 0);
    width = std::clamp(width, min_width, std::max(min_width, screen_w));
    height = std::clamp(height, min_height, std::max(min_height, screen_h));

    auto* window = new MainWindow(width, height, "6809 Vorn");
    window->color(color_window);
    menu_bar = new MenuBar(0, 0, width, MENU_HEIGHT);
    rebuild_recent_menu();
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

void main_window_shown() {
    if (preferences().fullscreen) toggle_fullscreen();
    set_check_marks();
}

bool window_paused() { return paused; }

int paste_pace_ms() { return preferences().paste_pace_ms; }

const std::string& restart_image() { return restart_with; }

bool main_window_open() { return window_open; }

void forget_main_window() { window_open = false; }

void draw_terminal_now() {
    if (!window_open || !terminal_view) return;
    terminal_view->follow_output();
    terminal_view->window()->make_current();
    terminal_view->draw_cells();
    XFlush(fl_display);
}

// A fullscreen window's size is the screen's: the size to come back to is the one before.
void remember_window_size() {
    if (!terminal_view || terminal_view->window()->fullscreen_active()) return;
    save_window_size(terminal_view->window()->w(), terminal_view->window()->h());
    preferences().font_size = font_size;
    save_preferences();
}

void show_ending_report(const std::string& report) {
    fl_message_title("vorn: changes not saved");
    fl_alert("A drive could not be written back. The report:\n\n%s", report.c_str());
}

/*
 * Holds the window's preferences and recent-file list in memory, backs them with the user's FLTK
 * preferences file, and runs the dialog that edits them. load_preferences() fills `current` and
 * `recent`, forcing stored numbers into range. The dialog works on a copy, which replaces
 * `current` and is saved only once the caller's check accepts it. Changes to the recent list are
 * written at once, while the window size passes straight between caller and file without being
 * held here.
 */
#include "shell/fltk/preferences.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Preferences.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Window.H>
#include <FL/Fl_Color_Chooser.H>

#include <algorithm>
#include <filesystem>

#include "shell/fltk/dialogs.h"

namespace {

constexpr const char* VENDOR = "vorn";
constexpr const char* APPLICATION = "vorn-fltk";

// preferences() hands out a reference to this, so a caller can change it in place; the change
// reaches the file only through save_preferences().
WindowPreferences current;
// Newest first; the position in the vector is also the key each path is stored under.
std::vector<std::string> recent;

Fl_Preferences user_preferences() { return Fl_Preferences(Fl_Preferences::USER, VENDOR, APPLICATION); }

std::string get_text(Fl_Preferences& group, const char* key, const std::string& fallback) {
    // FLTK allocates the text it returns here, so it is copied into a string and must then be
    // released with free().
    char* text = nullptr;
    group.get(key, text, fallback.c_str());
    std::string value = text ? text : fallback;
    free(text);
    return value;
}

void save_recent() {
    Fl_Preferences all = user_preferences();
    // The old group goes first: when the list shrinks from three to two, entry "2" would otherwise
    // stay in the file and return at the next load.
    all.deleteGroup("recent");
    Fl_Preferences group(all, "recent");
    for (size_t i = 0; i < recent.size(); ++i) group.set(std::to_string(i).c_str(), recent[i].c_str());
    all.flush();
}

}  // namespace

SchemeColours scheme_colours(const WindowPreferences& p) {
    switch (p.colours) {
    case ColourScheme::green: return {0x00FF00, 0xFF00FF};
    case ColourScheme::amber: return {0xFFB000, 0xFFF0B0};
    case ColourScheme::white: return {0xC0C0C0, 0xFFFFFF};
    // Leaves the switch for the user's own pair below; the fixed schemes ignore custom_normal and
    // custom_highlight, which keep their values for a later switch back.
    case ColourScheme::custom: break;
    }
    return {p.custom_normal, p.custom_highlight};
}

WindowPreferences& preferences() { return current; }

void load_preferences() {
    Fl_Preferences all = user_preferences();
    Fl_Preferences group(all, "preferences");
    WindowPreferences defaults;
    int value;
    group.get("colours", value, static_cast<int>(defaults.colours));
    // The file may hold any number, so it is clamped before it becomes an enumerator: 7 loads as
    // 3.
    current.colours = static_cast<ColourScheme>(std::clamp(value, 0, 3));
    group.get("custom_normal", value, static_cast<int>(defaults.custom_normal));
    current.custom_normal = static_cast<uint32_t>(value) & 0xFFFFFF;
    group.get("custom_highlight", value, static_cast<int>(defaults.custom_highlight));
    current.custom_highlight = static_cast<uint32_t>(value) & 0xFFFFFF;
    current.font = get_text(group, "font", defaults.font);
    group.get("font_size", value, defaults.font_size);
    current.font_size = std::clamp(value, SMALLEST_FONT_SIZE, LARGEST_FONT_SIZE);  // a hand-edited file too
    group.get("fullscreen", value, 0);
    current.fullscreen = value != 0;
    group.get("paste_pace_ms", value, 0);
    current.paste_pace_ms = std::clamp(value, 0, 1000);
    current.keymap = get_text(group, "keymap", "");

    recent.clear();
    Fl_Preferences kept(all, "recent");
    for (int i = 0; i < RECENT_FILES; ++i) {
        std::string path = get_text(kept, std::to_string(i).c_str(), "");
        // Missing entries are skipped, so a gap closes up: paths stored under "0" and "2" load as
        // positions 0 and 1.
        if (!path.empty()) recent.push_back(path);
    }
}

// Keys and types must match those load_preferences() reads; a new field has to be added in both.
void save_preferences() {
    Fl_Preferences all = user_preferences();
    Fl_Preferences group(all, "preferences");
    group.set("colours", static_cast<int>(current.colours));
    group.set("custom_normal", static_cast<int>(current.custom_normal));
    group.set("custom_highlight", static_cast<int>(current.custom_highlight));
    group.set("font", current.font.c_str());
    group.set("font_size", current.font_size);
    group.set("fullscreen", current.fullscreen ? 1 : 0);
    group.set("paste_pace_ms", current.paste_pace_ms);
    group.set("keymap", current.keymap.c_str());
    all.flush();
}

// The caller's values double as the defaults, so width and height must be set beforehand and stay
// as they are when nothing is stored.
void load_window_size(int& width, int& height) {
    Fl_Preferences all = user_preferences();
    Fl_Preferences window(all, "window");
    window.get("width", width, width);
    window.get("height", height, height);
}

// There is no explicit flush: `all` is the base group, and its destructor writes the changes out.
// It is declared first so that it outlives `window`.
void save_window_size(int width, int height) {
    Fl_Preferences all = user_preferences();
    Fl_Preferences window(all, "window");
    window.set("width", width);
    window.set("height", height);
}

const std::vector<std::string>& recent_files() { return recent; }

void add_recent_file(const std::string& path) {
    std::error_code error;
    // Normalising gives one spelling to each path, so /a/x/../b.dsk and /a/b.dsk share an entry.
    // It works on the text alone and does not resolve symbolic links.
    std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error) absolute = path;
    // Erasing before inserting moves a known file to the front instead of listing it twice: adding
    // C to A, B, C gives C, A, B.
    recent.erase(std::remove(recent.begin(), recent.end(), absolute), recent.end());
    recent.insert(recent.begin(), absolute);
    if (recent.size() > RECENT_FILES) recent.resize(RECENT_FILES);
    save_recent();
}

// Matches the stored text exactly, so a relative name does not remove the absolute path
// add_recent_file() kept for it. The list is rewritten even when nothing matched.
void forget_recent_file(const std::string& path) {
    recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
    save_recent();
}

// ---- the dialog ----

namespace {

// FLTK draws the labels of inputs and choices to their left, so LABEL_W is the room kept for them.
// ROW is a 26-pixel widget and an 8-pixel gap.
constexpr int WIDTH = 470, HEIGHT = 300, LABEL_W = 110, ROW = 34;

// What the dialog's callbacks share through their data pointer. The window owns the widgets;
// `edited` is the working copy, and `kept` turns true only when on_ok() has had it accepted.
struct Dialog {
    Fl_Window* window;
    Fl_Choice* colours;
    Fl_Button* normal;
    Fl_Button* highlight;
    Fl_Input* font;
    Fl_Spinner* size;
    Fl_Check_Button* fullscreen;
    Fl_Spinner* pace;
    Fl_Input* keymap;
    WindowPreferences edited;
    bool kept = false;
    std::string (*check)(const WindowPreferences&);
};

Fl_Color fl_rgb(uint32_t rgb) { return fl_rgb_color(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)); }

// The two buttons double as colour samples, and can be pressed only under the custom scheme.
// Setting a colour does not repaint an FLTK widget, hence the redraws.
void show_colours(Dialog& d) {
    SchemeColours c = scheme_colours(d.edited);
    d.normal->color(fl_rgb(c.normal));
    d.highlight->color(fl_rgb(c.highlight));
    bool custom = d.edited.colours == ColourScheme::custom;
    if (custom) {
        d.normal->activate();
        d.highlight->activate();
    } else {
        d.normal->deactivate();
        d.highlight->deactivate();
    }
    d.normal->redraw();
    d.highlight->redraw();
}

void pick_colour(Dialog& d, uint32_t& rgb, const char* title) {
    uchar r = uchar(rgb >> 16), g = uchar(rgb >> 8), b = uchar(rgb);
    // The chooser changes r, g and b in place and returns nonzero only for OK, so cancelling
    // leaves rgb alone. `rgb` refers to a field of d.edited, which is why show_colours() then
    // shows the new colour.
    if (fl_color_chooser(title, r, g, b, 1)) rgb = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    show_colours(d);
}

void on_ok(Fl_Widget*, void* data) {
    Dialog& d = *static_cast<Dialog*>(data);
    // The colours are missing here because their callbacks have already put them into `edited`;
    // the other fields are read only now.
    d.edited.font = d.font->value();
    d.edited.font_size = static_cast<int>(d.size->value());
    d.edited.fullscreen = d.fullscreen->value() != 0;
    d.edited.paste_pace_ms = static_cast<int>(d.pace->value());
    d.edited.keymap = d.keymap->value();
    // An empty string means accepted. Otherwise the reason is shown and the dialog stays open with
    // the entries intact, so the user can correct them.
    if (std::string why = d.check(d.edited); !why.empty()) {
        tell("Preferences Not Kept", why);
        return;
    }
    d.kept = true;
    d.window->hide();
}

}  // namespace

void show_preferences_dialog(std::string (*check)(const WindowPreferences&), void (*apply)()) {
    Dialog d{};
    d.edited = current;
    d.check = check;
    Fl_Window window(WIDTH, HEIGHT, "Preferences");
    d.window = &window;
    int y = 12;
    d.colours = new Fl_Choice(LABEL_W, y, 120, 26, "Colours");
    d.colours->add("Green|Amber|White|Custom");
    // The menu position is used as the ColourScheme value, here and in the callback, so the order
    // of the items must follow the enumerators.
    d.colours->value(static_cast<int>(d.edited.colours));
    // These lambdas capture nothing, as FLTK takes plain function pointers; the dialog travels as
    // the data pointer. `d` is a local, valid because the loop below holds this function until the
    // window closes.
    d.colours->callback([](Fl_Widget* w, void* data) {
        Dialog& dd = *static_cast<Dialog*>(data);
        dd.edited.colours = static_cast<ColourScheme>(static_cast<Fl_Choice*>(w)->value());
        show_colours(dd);
    }, &d);
    d.normal = new Fl_Button(LABEL_W + 130, y, 100, 26, "Text...");
    d.normal->callback([](Fl_Widget*, void* data) {
        Dialog& dd = *static_cast<Dialog*>(data);
        pick_colour(dd, dd.edited.custom_normal, "Text colour");
    }, &d);
    d.highlight = new Fl_Button(LABEL_W + 240, y, 100, 26, "Highlight...");
    d.highlight->callback([](Fl_Widget*, void* data) {
        Dialog& dd = *static_cast<Dialog*>(data);
        pick_colour(dd, dd.edited.custom_highlight, "Highlight colour");
    }, &d);
    for (Fl_Button* b : {d.normal, d.highlight}) b->labelcolor(FL_BLACK);
    y += ROW;
    d.font = new Fl_Input(LABEL_W, y, 230, 26, "Font");
    d.font->value(d.edited.font.c_str());
    d.size = new Fl_Spinner(LABEL_W + 300, y, 50, 26, "Size");
    d.size->range(SMALLEST_FONT_SIZE, LARGEST_FONT_SIZE);
    d.size->step(1);
    d.size->value(d.edited.font_size);
    y += ROW;
    d.fullscreen = new Fl_Check_Button(LABEL_W, y, 250, 26, "Fullscreen at the start");
    d.fullscreen->value(d.edited.fullscreen);
    y += ROW;
    d.pace = new Fl_Spinner(LABEL_W, y, 70, 26, "Paste pace");
    d.pace->range(0, 1000);
    d.pace->step(5);
    d.pace->value(d.edited.paste_pace_ms);
    auto* pace_note = new Fl_Box(LABEL_W + 75, y, 270, 26, "ms between keys (0: as the guest reads)");
    pace_note->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    pace_note->labelsize(12);
    y += ROW;
    d.keymap = new Fl_Input(LABEL_W, y, 250, 26, "Key map");
    d.keymap->value(d.edited.keymap.c_str());
    auto* browse = new Fl_Button(LABEL_W + 260, y, 90, 26, "Browse...");
    browse->callback([](Fl_Widget*, void* data) {
        Dialog& dd = *static_cast<Dialog*>(data);
        // The present entry is the starting point, so the chooser opens in its folder. The file
        // picked is only text in the field until OK has it checked.
        std::string path = choose_file_to_open("Key map", nullptr, dd.keymap->value());
        if (!path.empty()) dd.keymap->value(path.c_str());
    }, &d);
    auto* keymap_note = new Fl_Box(LABEL_W, y + 26, 350, 20, "the format of vorn --keymap; empty for none");
    keymap_note->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    keymap_note->labelsize(12);
    auto* cancel = new Fl_Button(WIDTH - 200, HEIGHT - 40, 90, 28, "Cancel");
    cancel->shortcut(FL_Escape);
    // Only hides the window: `kept` stays false, so the edited copy is dropped.
    cancel->callback([](Fl_Widget* w, void*) { w->window()->hide(); });
    auto* ok = new Fl_Return_Button(WIDTH - 100, HEIGHT - 40, 90, 28, "OK");
    ok->callback(on_ok, &d);
    window.end();
    window.set_modal();
    show_colours(d);
    window.show();
    while (window.shown()) Fl::wait();
    if (!d.kept) return;
    // The order matters: save_preferences() writes `current`, and apply() takes no arguments, so
    // the new values must be in place before either runs.
    current = d.edited;
    save_preferences();
    apply();
}

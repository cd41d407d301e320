// What the Linux window keeps between runs: the user's choices of the Preferences dialog, the
// window's size and the files opened lately, all in one Fl_Preferences file
// (~/.fltk/vorn/vorn-fltk.prefs).
//
// load_preferences() reads them once at start; each change is written at once, so a crash or a
// lost display keeps what the user chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The font sizes (cell heights in pixels) the window draws and the dialog offers.
constexpr int SMALLEST_FONT_SIZE = 6;
constexpr int LARGEST_FONT_SIZE = 64;

enum class ColourScheme { green, amber, white, custom };

struct WindowPreferences {
    ColourScheme colours = ColourScheme::green;
    uint32_t custom_normal = 0x00FF00;     // 0xRRGGBB, used by ColourScheme::custom
    uint32_t custom_highlight = 0xFF00FF;
    std::string font = "DejaVu Sans Mono";  // a monospace family; FLTK's Courier if it is not
    int font_size = 13;                     // the cell's height in pixels at the start
    bool fullscreen = false;                // at the start
    int paste_pace_ms = 0;                  // at least this long between two typed keys; 0: as the guest reads
    std::string keymap;                     // a key map file, in the terminal front end's --keymap format
};

// The two colours of a scheme (0xRRGGBB): normal text and highlighted text.
struct SchemeColours {
    uint32_t normal, highlight;
};
SchemeColours scheme_colours(const WindowPreferences& preferences);

WindowPreferences& preferences();  // as loaded, and as the dialog last changed them
void load_preferences();
void save_preferences();

// The window's size, kept for the next start.
void load_window_size(int& width, int& height);
void save_window_size(int width, int height);

// Files opened lately (disk images, system images, states), newest first, at most RECENT_FILES.
constexpr int RECENT_FILES = 8;
const std::vector<std::string>& recent_files();
void add_recent_file(const std::string& path);  // made absolute; moves to the front
void forget_recent_file(const std::string& path);

// The Preferences dialog. `check` is asked before the changes are kept (the key map is read
// then) and returns "" or why the choice cannot be used; `apply` runs once they are kept.
void show_preferences_dialog(std::string (*check)(const WindowPreferences&), void (*apply)());

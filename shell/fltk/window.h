// The Linux desktop window: the Win32 program's menu and About box, and what a desktop
// terminal gives besides: copy and paste, a mouse selection, zoom, scrollback and a status bar.
//
// A menu bar sits over the terminal area, a status bar under it. The terminal area holds the
// 80 x 24 cells of screen_buf in a monospace font whose size follows the window (whole pixel
// sizes, so the cells keep their shape); the rest of the area is black. The window only
// translates: keys and pasted text are typed through shell/typing.h, menu picks become
// menu_command(), the close box becomes the portable loop's quit. Drawing is always the whole
// screen, both for exposure and for the core's refresh_screen(), which draws straight into the
// window without waiting for the event loop.
#pragma once

#include <string>

class Fl_Window;

// Builds the window (not yet shown) at the size last used, and measures the character cell.
Fl_Window* create_main_window();

// After show(): fullscreen if the user asked for it at the start.
void main_window_shown();

// View > Pause holds the guest (not the debugger's stop): the loop runs no slice meanwhile.
bool window_paused();
// The least time between two keys handed to the guest (Preferences), 0 for none.
int paste_pace_ms();
// A system image the user chose to start again with (a drop, Open Recent); empty for none.
// The run has been asked to end when it is set.
const std::string& restart_image();

// True from show() until the user closes the window or the display goes away.
bool main_window_open();
void forget_main_window();  // the display is gone: draw nothing more

// Draws every cell and the cursor into the window now; nothing once it is closed.
void draw_terminal_now();

// Keeps the window's size for the next start.
void remember_window_size();

// The ending left a drive's changes unsaved: the report, in a dialog the user must close.
void show_ending_report(const std::string& report);

// The modal About box and the page of keys and commands; each returns when it is closed.
void show_about_box();
void show_keys_help();

// The program's icon, 32 x 32; null when the build had no picture for it.
class Fl_RGB_Image;
Fl_RGB_Image* program_icon();

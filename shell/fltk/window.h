// The Linux desktop window: the same fixed-size window, menu and About box as the Win32 program.
//
// A menu bar sits over the terminal area, which holds the 80 x 24 cells of screen_buf in a
// monospace font measured once at start. The window only translates: keys become key_latch,
// menu picks become menu_command(), the close box becomes the portable loop's quit. Drawing is
// always the whole screen, both for exposure and for the core's refresh_screen(), which draws
// straight into the window without waiting for the event loop.
#pragma once

class Fl_Window;

// Builds the window (not yet shown) and measures the character cell.
Fl_Window* create_main_window();

// True from show() until the user closes the window or the display goes away.
bool main_window_open();
void forget_main_window();  // the display is gone: draw nothing more

// Draws every cell and the cursor into the window now; nothing once it is closed.
void draw_terminal_now();

// The modal About box; returns when it is closed.
void show_about_box();

// The program's icon, 32 x 32; null when the build had no picture for it.
class Fl_RGB_Image;
Fl_RGB_Image* program_icon();

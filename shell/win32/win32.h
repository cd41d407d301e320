// The Win32 front end: the main window, its GDI drawing of the terminal and the About box.
//
// WinMain (main.cpp) creates the window and hands control to the portable shell; the window
// procedure only translates messages into shell calls. Drawing (screen.cpp) paints the portable
// attribute runs and cursor cell with TextOutA and keeps no state between redraws except the
// cell size measured once at window creation. host.cpp gives the core its beep, yield and printer.
#pragma once

#include <windows.h>

extern HINSTANCE app_instance;
extern HWND main_window;

// Set by host_wait_event when its wait ended with nothing arrived: the next take_message then
// knows the queue is empty without asking (under Wine each ask is a round trip to its server).
extern bool queue_seen_empty;

// Cell size in pixels, measured once when the window is created.
extern int char_width;
extern int line_height;

constexpr COLORREF color_normal = RGB(0, 255, 0);
constexpr COLORREF color_highlight = RGB(255, 0, 255);
constexpr COLORREF color_cursor = RGB(255, 0, 0);
constexpr COLORREF color_text_bg = RGB(4, 0, 0);

constexpr const char* TERMINAL_FACE = "Courier";
constexpr int TERMINAL_POINT_TENTHS = 80;

// A new font of `point_tenths` tenths of a point at the context's resolution; not selected.
HFONT create_point_font(HDC dc, const char* face, int point_tenths);
void draw_row(HDC dc, int row);
void draw_cursor(HDC dc);
void draw_screen(HDC dc);
// Sets char_width and line_height from the terminal font on `window`'s context.
void measure_cell(HWND window);
// The whole terminal into `dc` with its own font; WM_PAINT and refresh_screen share it.
void paint_terminal(HDC dc);

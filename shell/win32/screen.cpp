/*
 * Draws the terminal's rows and cursor with GDI. Both WM_PAINT and refresh_screen go through
 * paint_terminal, which creates the font, selects it, draws and deletes it again. measure_cell has
 * to run first, because char_width and line_height place the text and are zero until then.
 */
#include "shell/win32/win32.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "terminal/terminal.h"

int char_width;
int line_height;

HFONT create_point_font(HDC dc, const char* face, int point_tenths) {
    // The mode, transform and origins are changed only for the DPtoLP conversion; RestoreDC puts
    // the caller's back. ModifyWorldTransform needs GM_ADVANCED.
    SaveDC(dc);
    SetGraphicsMode(dc, GM_ADVANCED);
    ModifyWorldTransform(dc, nullptr, MWT_IDENTITY);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    SetWindowOrgEx(dc, 0, 0, nullptr);

    const float dots_per_inch = static_cast<float>(GetDeviceCaps(dc, LOGPIXELSY));
    const float one_72th = 0.013888889f;
    POINT height = {0, static_cast<LONG>(static_cast<double>(point_tenths) * dots_per_inch * one_72th)};
    DPtoLP(dc, &height, 1);

    LOGFONTA font = {};
    // Tenths are dropped here with rounding: 80 at 96 dpi gives 106 above, then 10.6 + 0.5, so
    // -11. A negative height asks for character height, without internal leading.
    font.lfHeight = -static_cast<LONG>(std::abs(height.y) * 0.1 + 0.5);
    font.lfWidth = 0;
    font.lfEscapement = 0;
    font.lfOrientation = 0;
    font.lfWeight = FW_DONTCARE;
    font.lfItalic = 0;
    font.lfUnderline = 0;
    font.lfStrikeOut = 0;
    font.lfCharSet = ANSI_CHARSET;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    // Where the face is missing (Wine has no "Courier" of its own) the mapper then substitutes a
    // fixed-pitch face, not a proportional one whose columns would not line up.
    font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    std::strncpy(font.lfFaceName, face, LF_FACESIZE - 1);

    HFONT created = CreateFontIndirectA(&font);
    RestoreDC(dc, -1);
    return created;
}

void draw_row(HDC dc, int row) {
    AttributeRun runs[SCREEN_COLS];
    const int count = attribute_runs(row, runs);
    for (int i = 0; i < count; ++i) {
        SetTextColor(dc, runs[i].highlight ? color_highlight : color_normal);
        // Runs cover the whole row, blanks included, and TextOutA fills the background by default,
        // so old text is overwritten without an erase.
        TextOutA(dc, runs[i].start_col * char_width, row * line_height, runs[i].text, runs[i].length);
    }
}

void draw_cursor(HDC dc) {
    const CursorCell cell = cursor_cell();
    SetBkColor(dc, color_cursor);
    SetTextColor(dc, color_text_bg);
    TextOutA(dc, cell.col * char_width, cell.row * line_height, &cell.ch, 1);
}

void draw_screen(HDC dc) {
    for (int row = 0; row < SCREEN_ROWS; ++row) draw_row(dc, row);
    // Comes last: it draws over its cell and leaves the context's background colour changed.
    draw_cursor(dc);
}

void measure_cell(HWND window) {
    HDC dc = GetDC(window);
    HFONT font = create_point_font(dc, TERMINAL_FACE, TERMINAL_POINT_TENTHS);
    SelectObject(dc, font);
    TEXTMETRICA metrics;
    GetTextMetricsA(dc, &metrics);
    char_width = metrics.tmAveCharWidth;
    line_height = metrics.tmHeight + metrics.tmExternalLeading;
    // A font must not be deleted while selected, so a stock font takes its place first.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    ReleaseDC(window, dc);
}

void paint_terminal(HDC dc) {
    HFONT font = create_point_font(dc, TERMINAL_FACE, TERMINAL_POINT_TENTHS);
    SelectObject(dc, font);
    SetBkColor(dc, color_text_bg);
    draw_screen(dc);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

void refresh_screen() {
    // Shutdown messages are still printed after the window is gone; they then draw nothing.
    if (main_window == nullptr) return;
    // GetDC gives null once the window is destroyed, even though main_window is still set.
    HDC dc = GetDC(main_window);
    if (dc == nullptr) return;
    paint_terminal(dc);
    ReleaseDC(main_window, dc);
}

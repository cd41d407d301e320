// The About box, laid out like the Win32 dialog: its dialog units at the usual 8-point font
// (a unit is 1.5 pixels across and 1.625 down).
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>

#include "shell/fltk/window.h"
#include "shell/shell.h"

#ifdef VORN_HAVE_ICON
#include "program_icon.h"  // generated at build time
#endif

namespace {

// The size at which "Win95 Vorn Emulator" fits its sunken frame, as in the 8-point dialog.
constexpr int ABOUT_TEXT_SIZE = 10;

constexpr int dx(int units) { return units * 3 / 2; }
constexpr int dy(int units) { return units * 13 / 8; }

void close_box(Fl_Widget* widget, void*) {
    Fl_Window* box = widget->as_window() ? widget->as_window() : widget->window();
    box->hide();
}

Fl_Box* text(int x, int y, int w, int h, const char* label) {
    auto* box = new Fl_Box(dx(x), dy(y), dx(w), dy(h), label);
    box->labelsize(ABOUT_TEXT_SIZE);
    box->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    return box;
}

}  // namespace

Fl_RGB_Image* program_icon() {
#ifdef VORN_HAVE_ICON
    static Fl_RGB_Image icon(program_icon_rgba, program_icon_size, program_icon_size, 4);
    return &icon;
#else
    return nullptr;
#endif
}

void show_about_box() {
    char version[80];
    about_version_text(version);

    Fl_Window box(dx(144), dy(109), "About...");
    // Escape and the close box reach the window's callback; Enter is the OK button's.
    box.callback(close_box);
    auto* ok = new Fl_Return_Button(dx(46), dy(82), dx(50), dy(14), "OK");
    ok->labelsize(ABOUT_TEXT_SIZE);
    ok->callback(close_box);
    Fl_Box* title = text(36, 13, 75, 10, "Win95 Vorn Emulator");
    title->box(FL_THIN_DOWN_BOX);
    text(12, 46, 118, 10, "A 6809 computer in a window");
    text(14, 71, 116, 10, version);
    auto* picture = new Fl_Box(dx(61), dy(25), 32, 32);
    picture->image(program_icon());
    text(12, 57, 119, 8, "by the vorn developers");
    box.end();
    box.set_modal();
    // Centred on the mouse pointer, as the dialog opens.
    box.hotspot(box.w() / 2, box.h() / 2);
    box.show();
    // The guest stands still while the box is open; timer and exposure still run.
    while (box.shown()) Fl::wait();
}

// The About box, laid out like the Win32 dialog: its dialog units at the usual 8-point font
// (a unit is 1.5 pixels across and 1.625 down); and the page of keys and commands.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Help_View.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>

#include "shell/fltk/window.h"
#include "shell/options.h"
#include "shell/shell.h"

#include <string>

#ifdef VORN_HAVE_ICON
#include "program_icon.h"  // generated at build time
#endif

namespace {

// The size at which "Win95 Vorn Emulator" fits its sunken frame, as in the 8-point dialog.
constexpr int ABOUT_TEXT_SIZE = 10;

// The product is taken before the division, since 3 / 2 alone is 1 in integers. Halves are
// dropped: dx(75) is 225 / 2 = 112.
constexpr int dx(int units) { return units * 3 / 2; }
constexpr int dy(int units) { return units * 13 / 8; }

// Shared by the windows and their buttons: a window is taken itself, while a button leads to the
// window it lies in. Hiding is enough, because the waiting loops of show_about_box and
// show_keys_help end once shown() is false and the window is destroyed as the function returns.
void close_box(Fl_Widget* widget, void*) {
    Fl_Window* box = widget->as_window() ? widget->as_window() : widget->window();
    box->hide();
}

// Position and size are in dialog units. The new box joins whichever window is being filled, so
// call this between a window's constructor and its end(). FLTK keeps the label pointer without
// copying the characters, so the text must live as long as the box.
Fl_Box* text(int x, int y, int w, int h, const char* label) {
    auto* box = new Fl_Box(dx(x), dy(y), dx(w), dy(h), label);
    box->labelsize(ABOUT_TEXT_SIZE);
    box->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    return box;
}

}  // namespace

// Null in a build without the icon, so callers must allow for that. The image is built at the
// first call, shared by later ones and must not be deleted.
Fl_RGB_Image* program_icon() {
#ifdef VORN_HAVE_ICON
    // Depth 4 means four bytes a pixel: red, green, blue and alpha. The image refers to the array
    // instead of copying it.
    static Fl_RGB_Image icon(program_icon_rgba, program_icon_size, program_icon_size, 4);
    return &icon;
#else
    return nullptr;
#endif
}

// Runs its own event loop and returns only when the box is hidden. The window is a local object
// whose destructor deletes the child widgets made with new, so nothing here deletes them by hand.
void show_about_box() {
    // Must outlive the widgets, because the label made from it below points into this buffer.
    // Declared before the window, it is destroyed after it.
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
    // The place is in dialog units, the size in plain pixels: 32 pixels from dx(61) = 91 put the
    // middle at 107 in a window 216 wide. A null icon leaves the area empty.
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

namespace {

// HTML for Fl_Help_View, ending on the Options heading so that options_page() can follow directly.
// The text is fixed and has no tie to the menus: whoever changes a shortcut, such as those in
// debug_menu_items, must change it here too.
const char KEYS_PAGE[] = R"(<h3>Keys</h3>
<table>
<tr><td>Typed keys</td><td>go to the guest in turn, each once it has read the one before: Enter
is 0x0D, Backspace 0x08, Ctrl+letter its control code</td></tr>
<tr><td>Ctrl+Shift+C</td><td>Edit &gt; Copy Screen: the 24 lines shown, as text</td></tr>
<tr><td>Ctrl+Shift+V</td><td>Edit &gt; Paste: types the clipboard into the guest (a line end is
Enter); Esc or Edit &gt; Cancel Paste stops it</td></tr>
<tr><td>Mouse drag</td><td>selects text and puts it in the X selection</td></tr>
<tr><td>Middle button</td><td>types the X selection into the guest</td></tr>
<tr><td>Shift+PgUp, Shift+PgDn, wheel</td><td>show the lines that scrolled off the top; any
other key or new output goes back to the live screen</td></tr>
<tr><td>Ctrl+plus, Ctrl+minus, Ctrl+0</td><td>View &gt; Zoom In, Zoom Out, Actual Size; the
window keeps its size for the next start</td></tr>
<tr><td>Ctrl+Shift+F</td><td>Edit &gt; Find: searches the scrollback and the screen ("3 of
17"); Enter goes up to the match before, Shift+Enter down</td></tr>
<tr><td>Ctrl+1 to Ctrl+4, Ctrl+Shift+1 to Ctrl+Shift+4</td><td>File &gt; Quick Load and Quick
Save: slots 1-4, the files vorn-1.state to vorn-4.state of the current directory</td></tr>
<tr><td>Alt+Enter</td><td>View &gt; Fullscreen, on and off</td></tr>
<tr><td>Ctrl+Shift+P</td><td>View &gt; Pause: the guest stands still until it is chosen
again</td></tr>
<tr><td>Ctrl+Shift+S</td><td>View &gt; Save Screenshot: the terminal as a PNG file</td></tr>
<tr><td>Alt+letter</td><td>opens a menu (Alt+F File, Alt+D Edit, Alt+E Execute, Alt+M Modes,
Alt+I Drives, Alt+V View, Alt+B Debug, Alt+H Help)</td></tr>
<tr><td>Pause, F5, F11, F10, Shift+F11</td><td>Debug &gt; Break, Continue, Step, Step Over, Step
Out</td></tr>
</table>
<h3>Commands</h3>
<table>
<tr><td>File &gt; Reset</td><td>the guest continues at the word at 0xFFFE</td></tr>
<tr><td>File &gt; Flush</td><td>writes changed disk images back, then warm-starts the guest at
0xCD03</td></tr>
<tr><td>File &gt; Save State...</td><td>writes the whole machine to a file; the guest runs
on (it asks before replacing a file)</td></tr>
<tr><td>File &gt; Load State...</td><td>replaces the running machine with a saved one (not while
a drive has unsaved changes)</td></tr>
<tr><td>File &gt; Abort</td><td>ends vorn, dropping the drives' changes (it asks first when
there are any)</td></tr>
<tr><td>File &gt; Exit</td><td>ends vorn, writing changed images back; so does closing the
window</td></tr>
<tr><td>Execute &gt; Suspend</td><td>gives the processor away while the guest waits for a
key</td></tr>
<tr><td>Modes &gt; CapSwitch</td><td>swaps the case of typed letters</td></tr>
<tr><td>Modes &gt; Autodate</td><td>refreshes the guest's date every minute</td></tr>
<tr><td>Drives &gt; Mount Drive N...</td><td>puts a disk image in a drive (its old image is
written back first)</td></tr>
<tr><td>Drives &gt; Eject Drive N</td><td>takes the image out; with unsaved changes it asks
whether to discard them or write them back</td></tr>
<tr><td>Drives &gt; Open Recent</td><td>the disk images, system images and states opened
lately</td></tr>
<tr><td>Dropped files</td><td>a disk image asks for a drive, a system image asks to start again
with it, a state asks to be loaded</td></tr>
<tr><td>Edit &gt; Preferences...</td><td>colours, font, fullscreen at the start, the paste
pace and a key map</td></tr>
<tr><td>View &gt; Speed</td><td>as fast as possible, or 1, 2 or 10 MHz (as --speed)</td></tr>
<tr><td>Debug &gt; Debugger Window</td><td>registers, disassembly, memory, breakpoints and a
command line (help lists the commands)</td></tr>
</table>
<p>The status bar shows each drive's file (* when it has unsaved changes), the guest's speed
over the last second ("idle" while it waits for a key, "stopped" and why while the debugger
holds it, "paused"), the three modes and the latest news; a line too long for the bar is whole
in its tooltip.</p>
<h3>Files</h3>
<p>vorn-fltk runs the guest system image "vorn.bin" of the current directory and types
"startup.txt" from there at start. The disk images the guest mounts and the printer "LPT1:" are
files of that directory too (--dir names another). The window's size, the preferences and the
files opened lately are kept in ~/.fltk/vorn/vorn-fltk.prefs.</p>
<h3>Options</h3>
)";

// The options as --help prints them, for the page.
std::string options_page() {
    Options options;
    options.program = "vorn-fltk";
    std::string page = "<pre>";
    for (char c : options_help(options)) {
        // These three characters would be read as markup. Each source character is looked at once,
        // so the ampersand of an inserted entity is not escaped again.
        if (c == '<') page += "&lt;";
        else if (c == '>') page += "&gt;";
        else if (c == '&') page += "&amp;";
        else page += c;
    }
    return page + "</pre>";
}

}  // namespace

// Works like show_about_box: modal, with its own loop until close_box hides the window. Sizes are
// in pixels here, not dialog units.
void show_keys_help() {
    // Wide enough for the options' 80 columns, so no line needs scrolling sideways.
    Fl_Window page(700, 520, "Keys and Commands");
    page.callback(close_box);
    auto* text = new Fl_Help_View(10, 10, 680, 465);
    std::string html = KEYS_PAGE + options_page();
    text->value(html.c_str());
    text->textsize(13);
    auto* close = new Fl_Return_Button(600, 485, 90, 25, "Close");
    close->callback(close_box);
    page.end();
    // Added height goes to the help view; the Close button below it keeps its 25 pixels and moves
    // with the bottom edge.
    page.resizable(text);
    page.set_modal();
    page.show();
    while (page.shown()) Fl::wait();
}

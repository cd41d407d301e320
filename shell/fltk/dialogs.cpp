/*
 * Builds small modal windows and native file choosers, and turns what the user does into a return
 * value. ask() sizes its window from measured text, then runs the event loop itself until a
 * callback stores a button index in the shared `chosen` and hides the window. tell() and
 * may_replace() are fixed questions put through ask(), and both choose_file functions go through
 * run_chooser().
 */
#include "shell/fltk/dialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// A label is drawn a few pixels inside its box.
constexpr int LABEL_INSET = 4;
constexpr int MARGIN = 12, BUTTON_H = 26, GAP = 8, MESSAGE_WIDTH = 460, TEXT_SIZE = 14;

int chosen = -1;

void on_button(Fl_Widget* widget, void* index) {
    chosen = static_cast<int>(reinterpret_cast<intptr_t>(index));
    widget->window()->hide();
}

struct CancelData {
    int cancel;
};

void on_close(Fl_Widget* window, void* data) {
    chosen = static_cast<CancelData*>(data)->cancel;
    window->hide();
}

}  // namespace

int ask(const char* title, const std::string& message, std::initializer_list<const char*> buttons,
        int default_button, int cancel_button) {
    // The message wraps at a readable width; a word longer than that (a path) widens the box,
    // as far as the screen allows, so nothing of it is cut.
    fl_font(FL_HELVETICA, TEXT_SIZE);
    int text_w = MESSAGE_WIDTH, text_h = 0;
    fl_measure(message.c_str(), text_w, text_h, 0);
    // The first measure wraps at 460 but reports a wider figure when a single word needs it; the
    // clamp then keeps the text between 200 pixels and the screen less 48. Height depends on the
    // wrap width, so it is measured again afterwards.
    text_w = std::clamp(text_w, 200, Fl::w() - 4 * MARGIN);
    text_h = 0;
    fl_measure(message.c_str(), text_w, text_h, 0);
    std::vector<int> widths;
    int buttons_w = 0;
    for (const char* label : buttons) {
        int w = std::max(80, static_cast<int>(fl_width(label)) + 30);
        widths.push_back(w);
        buttons_w += w + GAP;
    }
    text_w += 2 * LABEL_INSET;
    // buttons_w counts a gap after the last button too, hence the subtraction: two 80-pixel
    // buttons sum to 176 but fill 168.
    int width = std::max(text_w, buttons_w - GAP) + 2 * MARGIN;
    int height = MARGIN + text_h + MARGIN + BUTTON_H + MARGIN;

    Fl_Window window(width, height, title);
    auto* text = new Fl_Box(MARGIN, MARGIN, width - 2 * MARGIN, text_h);
    text->copy_label(message.c_str());
    text->labelsize(TEXT_SIZE);
    text->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
    int x = width - MARGIN - (buttons_w - GAP);
    int index = 0;
    Fl_Widget* focus = nullptr;
    for (const char* label : buttons) {
        int w = widths[static_cast<size_t>(index)];
        Fl_Button* button = index == default_button
                                ? new Fl_Return_Button(x, height - MARGIN - BUTTON_H, w, BUTTON_H, label)
                                : new Fl_Button(x, height - MARGIN - BUTTON_H, w, BUTTON_H, label);
        if (index == cancel_button) button->shortcut(FL_Escape);
        button->callback(on_button, reinterpret_cast<void*>(static_cast<intptr_t>(index)));
        if (index == default_button) focus = button;
        x += w + GAP;
        ++index;
    }
    window.end();
    // The close callback gets a pointer to this local, which stays valid because ask() does not
    // return until the window is hidden.
    CancelData cancel{cancel_button};
    window.callback(on_close, &cancel);
    window.set_modal();
    // Set before the loop, so a window hidden by anything but its callbacks counts as cancelled.
    chosen = cancel_button;
    window.hotspot(focus ? focus : &window);
    window.show();
    if (focus) focus->take_focus();
    while (window.shown()) Fl::wait();
    return chosen;
}

void tell(const char* title, const std::string& message) { ask(title, message, {"OK"}, 0, 0); }

namespace {

std::string run_chooser(int type, const char* title, const char* filter, const std::string& start) {
    Fl_Native_File_Chooser chooser;
    chooser.title(title);
    chooser.type(type);
    if (filter) chooser.filter(filter);
    namespace fs = std::filesystem;
    if (!start.empty()) {
        fs::path path(start);
        std::error_code error;
        if (fs::is_directory(path, error)) {
            chooser.directory(start.c_str());
        } else {
            // For a start of /a/b.dsk the chooser opens in /a, and only a save dialog is offered
            // the name b.dsk; a bare name sets no directory.
            if (path.has_parent_path()) chooser.directory(path.parent_path().c_str());
            if (type == Fl_Native_File_Chooser::BROWSE_SAVE_FILE) chooser.preset_file(path.filename().c_str());
        }
    }
    // Cancelling and a failed chooser both give "".
    if (chooser.show() != 0 || !chooser.filename() || !*chooser.filename()) return "";
    return chooser.filename();
}

}  // namespace

std::string choose_file_to_open(const char* title, const char* filter, const std::string& start) {
    return run_chooser(Fl_Native_File_Chooser::BROWSE_FILE, title, filter, start);
}

std::string choose_file_to_save(const char* title, const char* filter, const std::string& start) {
    return run_chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE, title, filter, start);
}

bool may_replace(const char* title, const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return true;
    // Button 0 is both default and cancel, so Enter, Escape and the close box all keep the
    // existing file; only button 1 gives true.
    return ask(title, path + " exists already. Replace it?", {"Cancel", "&Replace"}, 0, 0) == 1;
}

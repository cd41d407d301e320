// The window's questions and file choosers.
//
// FLTK's fl_choice makes its second button the one Enter presses, which for a question that can
// lose work ("Discard the changes?") is the wrong one; ask() lets the caller say which button is
// the default and which one Escape and the close box mean. The file choosers are the toolkit's
// native ones (the desktop's own dialog where FLTK finds one).
#pragma once

#include <initializer_list>
#include <string>

// A modal question with buttons left to right. Returns the index of the button chosen;
// Escape and the close box choose `cancel_button`, Enter the `default_button`.
int ask(const char* title, const std::string& message, std::initializer_list<const char*> buttons,
        int default_button, int cancel_button);

// The file to open or to write, or "" when the user cancelled. `filter` is FLTK's filter text
// ("Disk images\t*.{dsk,img}"); null for every file.
std::string choose_file_to_open(const char* title, const char* filter, const std::string& start);
std::string choose_file_to_save(const char* title, const char* filter, const std::string& start);

// True when `path` may be written: it does not exist, or the user chose to replace it.
bool may_replace(const char* title, const std::string& path);

// A modal message with one OK button, wrapped to the width it needs.
void tell(const char* title, const std::string& message);

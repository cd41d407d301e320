// Turning FLTK key presses into the characters the guest console expects.
//
// The guest was written for a Win32 window, which hands it one character per WM_CHAR message:
// printable characters, Enter as 0x0D, Backspace 0x08, Tab 0x09, Escape 0x1B and Ctrl-letters
// 0x01-0x1A. Keys that produce no WM_CHAR there (arrows, function keys, Delete, anything with
// Alt, which belongs to the menu) produce nothing here either. Kept free of window state so the
// table can be checked without a display.
#pragma once

#include <cstdint>
#include <string>

#include "shell/keymap.h"

// key: Fl::event_key(); state: Fl::event_state(); text/length: Fl::event_text()/event_length().
// Returns the character 0-255, or -1 when the press delivers none.
int console_char_for_key(int key, int state, const char* text, int length);

// The key map's key and modifiers for a press of a key that types no character of its own (an
// arrow, Home, F1-F12, Insert, Delete, Shift+Tab as BackTab); false for every other key.
bool named_key_for_key(int key, int state, NamedKey& named, uint8_t& modifiers);

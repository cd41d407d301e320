#include "shell/fltk/keys.h"

#include <FL/Enumerations.H>

#include "shell/typing.h"

int console_char_for_key(int key, int state, const char* text, int length) {
    if (state & (FL_ALT | FL_META)) return -1;  // the menu's, as WM_SYSCHAR would be
    bool ctrl = (state & FL_CTRL) != 0;
    switch (key) {
    case FL_Enter:
    case FL_KP_Enter: return ctrl ? 0x0A : 0x0D;
    case FL_BackSpace: return ctrl ? 0x7F : 0x08;
    case FL_Tab: return ctrl ? -1 : 0x09;
    case FL_Escape: return 0x1B;
    case FL_Delete: return -1;  // X gives it a 0x7F text; Windows gives it no character
    }
    if (ctrl) {
        if (key >= 'a' && key <= 'z') return key - 'a' + 1;
        if (key == '[' || key == '\\' || key == ']') return key - 0x40;
        return -1;
    }
    if (length <= 0 || !text) return -1;
    int size;
    int code = utf8_code_point(reinterpret_cast<const unsigned char*>(text), static_cast<size_t>(length), &size);
    // Only Latin-1 maps onto the one byte the guest reads; control codes come only from the keys above.
    if (code < 0x20 || code == 0x7F || code > 0xFF) return -1;
    return code;
}

bool named_key_for_key(int key, int state, NamedKey& named, uint8_t& modifiers) {
    modifiers = static_cast<uint8_t>(((state & FL_SHIFT) ? KEY_SHIFT : 0) | ((state & FL_ALT) ? KEY_ALT : 0) |
                                     ((state & FL_CTRL) ? KEY_CTRL : 0));
    if (key > FL_F && key <= FL_F + 12) {
        named = static_cast<NamedKey>(static_cast<int>(NamedKey::f1) + key - FL_F - 1);
        return true;
    }
    switch (key) {
    case FL_Up: named = NamedKey::up; return true;
    case FL_Down: named = NamedKey::down; return true;
    case FL_Right: named = NamedKey::right; return true;
    case FL_Left: named = NamedKey::left; return true;
    case FL_Home: named = NamedKey::home; return true;
    case FL_End: named = NamedKey::end; return true;
    case FL_Page_Up: named = NamedKey::page_up; return true;
    case FL_Page_Down: named = NamedKey::page_down; return true;
    case FL_Insert: named = NamedKey::insert; return true;
    case FL_Delete: named = NamedKey::delete_key; return true;
    case FL_Tab:
        // Terminals send Shift+Tab as a key of its own; the map names it so for both.
        if (!(state & FL_SHIFT)) return false;
        named = NamedKey::back_tab;
        modifiers &= static_cast<uint8_t>(~KEY_SHIFT);
        return true;
    }
    return false;
}

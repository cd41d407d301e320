// What a host terminal sends for the keys that type no character: Escape, then '[' or 'O' and
// a few bytes (ESC [ A for Up, ESC [ 1 ; 5 C for Ctrl+Right, ESC [ 1 5 ~ for F5, ...). The
// sequences of the common terminals (xterm and those like it, the Linux console, tmux and screen)
// are told apart here so a key map can name the key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/keymap.h"

struct TerminalKey {
    std::size_t length;  // bytes the sequence takes; 0: it is not complete yet
    bool named;          // key/modifiers name a key; else it is a lone Escape (length 1) or a
                         // sequence no key of the map sends, to be passed over
    NamedKey key;
    uint8_t modifiers;
};

// bytes[0] is Escape. A lone Escape followed by anything but '[' or 'O' is the Escape key.
TerminalKey decode_terminal_key(const uint8_t* bytes, std::size_t count);

// The Linux window's debugger: the Debug menu (Break, Continue, Step, Step Over, Step Out on
// Pause / F5 / F11 / F10 / Shift+F11; going back with Step Back, Step Back Over, Back Out of
// Call, Reverse Continue on Ctrl+F11 / Ctrl+F10 / Ctrl+Shift+F11 / Shift+F5, and Keep History)
// and the debugger window: registers (editable), the
// disassembly around PC with the PC line and breakpoints marked, a memory view that follows an
// address or a register, the breakpoint list, the output and a command line taking the same
// commands as the terminal's. F5 breaks a running guest and continues a stopped one.
#pragma once

struct Fl_Menu_Item;

// The Debug menu's items, for the main window's menu bar and the debugger window's own.
Fl_Menu_Item* debug_menu_items();

void show_debugger_window();
// The guest stopped (a breakpoint, watch, catch, step or Break): the window shows where.
void debug_window_stopped();

void debug_action_break();
void debug_action_continue();
void debug_action(const char* command);  // step, next or finish; a running guest is stopped first

// The debugger window of the Linux desktop and the Debug menu's actions. Every pane is filled
// from the debugger's own texts and every change goes through its command language, so the
// window does nothing the terminal's command line could not.
#include "shell/fltk/debugger_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>

#include <cstdio>
#include <string>
#include <vector>

#include "cpu/machine.h"
#include "debug/debugger.h"

namespace {

constexpr int WIDTH = 800, HEIGHT = 590, MENU_HEIGHT = 25;
// Sets both the bytes fill_panes asks for, 16 * 6 = 96, and the height of the memory pane; the
// output pane gets what is left.
constexpr int MEMORY_ROWS = 6;

// The name is at once the field's label, the key for register_value and the word in the set
// command. The input is null until the window is built.
struct RegisterField {
    const char* name;
    Fl_Input* input;
};
RegisterField register_fields[] = {{"PC", nullptr}, {"A", nullptr}, {"B", nullptr}, {"X", nullptr}, {"Y", nullptr},
                                   {"U", nullptr},  {"S", nullptr}, {"DP", nullptr}, {"CC", nullptr}};

// Null until the first show_debugger_window, then kept, as closing only hides it. The widget
// pointers below are set in the same step, so they can be used once the window exists.
Fl_Double_Window* window = nullptr;
Fl_Box* state_box = nullptr;
Fl_Hold_Browser* disassembly = nullptr;
Fl_Hold_Browser* breakpoints = nullptr;
Fl_Input* memory_at = nullptr;
Fl_Hold_Browser* memory = nullptr;
Fl_Hold_Browser* output = nullptr;
Fl_Input* command_input = nullptr;
// Outlives fill_panes because state_box's label points into this string instead of copying it.
std::string state_text;
bool in_command = false;  // a stop met while a command runs is in that command's output

// Fl_Browser reads '@' as a format character; a leading "@." turns that off for the line.
void add_line(Fl_Browser* browser, const std::string& text) { browser->add(("@." + text).c_str()); }

// Needs the window to be built. A final newline adds no blank line, and empty text adds nothing.
// Browser lines count from 1, so remove(1) drops the oldest once there are more than 500.
void show_output(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        add_line(output, text.substr(at, end - at));
        at = end + 1;
    }
    while (output->size() > 500) output->remove(1);
    output->bottomline(output->size());
}

unsigned register_value(const char* name) {
    std::string n = name;
    if (n == "PC") return cpu_regs.PC;
    if (n == "A") return cpu_regs.A;
    if (n == "B") return cpu_regs.B;
    if (n == "D") return cpu_regs.D;
    if (n == "X") return cpu_regs.X;
    if (n == "Y") return cpu_regs.Y;
    if (n == "U") return cpu_regs.U;
    if (n == "S") return cpu_regs.S;
    // The register is kept as a base address: a DP of 0x12 is held as 0x1200 and shifted back
    // here.
    if (n == "DP") return cpu_regs.dp_base >> 8;
    return cpu_regs.CC;
}

bool is_byte_register(const std::string& name) { return name == "A" || name == "B" || name == "DP" || name == "CC"; }

// The memory pane follows an address (or symbol) or a register's value as it changes.
std::string memory_address() {
    // The upper-case copy serves only the comparison; anything that is not one of the six register
    // names goes on as typed, so a symbol keeps its case.
    std::string text = memory_at->value();
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* reg : {"PC", "X", "Y", "U", "S", "D"})
        if (text == reg) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04X", register_value(reg));
            return buf;
        }
    return memory_at->value();
}

// Rebuilds every pane from the debugger's present state and requires the window to exist. The
// register fields are overwritten as well, so text not yet entered there is lost.
void fill_panes() {
    debug_menu_items();  // the Keep History mark
    char buf[16];
    for (RegisterField& field : register_fields) {
        std::snprintf(buf, sizeof buf, is_byte_register(field.name) ? "%02X" : "%04X", register_value(field.name));
        field.input->value(buf);
    }
    bool stopped = debug_stopped();
    state_text = stopped ? debug_registers_text() + "   " + debug_stop_reason().substr(0, debug_stop_reason().find('\n'))
                         : "Running (F5 or Pause breaks)";
    state_box->label(state_text.c_str());

    disassembly->clear();
    int pc_line = 0;
    for (const DisassemblyLine& line : debug_disassembly(cpu_regs.PC, 5, 9)) {
        add_line(disassembly, std::string(line.is_pc ? "> " : "  ") + (line.has_breakpoint ? "* " : "  ") + line.text);
        // size() is the 1-based number of the line just added, which leaves 0 to mean that no line
        // was the PC's.
        if (line.is_pc) pc_line = disassembly->size();
    }
    if (stopped && pc_line) disassembly->select(pc_line);

    breakpoints->clear();
    for (const std::string& line : debug_breakpoint_list()) add_line(breakpoints, line);

    memory->clear();
    // Calls debug_command directly, since run_command would echo the line and call fill_panes
    // again without end. With "PC" in the field and PC at 0xCD03 the command is "mem CD03 96".
    std::string dump = debug_command("mem " + memory_address() + " " + std::to_string(16 * MEMORY_ROWS));
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        add_line(memory, dump.substr(at, end - at));
        at = end + 1;
    }
    window->redraw();
}

// Echoes the command, shows its result and refills the panes. The window must exist, as the output
// pane is written to at once.
void run_command(const std::string& line) {
    if (line.empty()) return;
    show_output("(debug) " + line);
    in_command = true;
    std::string out = debug_command(line);
    in_command = false;
    // A command that says nothing but leaves the guest stopped shows the stop reason; with the
    // guest running, the empty result adds no line.
    show_output(out.empty() && debug_stopped() ? debug_stop_reason() : out);
    fill_panes();
}

void on_command(Fl_Widget*, void*) {
    std::string line = command_input->value();
    command_input->value("");
    run_command(line);
}

// Typing 1234 in the X field runs "set X=1234". The refill that follows writes the register's
// actual value back, so a value the debugger did not take does not linger in the field.
void on_register(Fl_Widget* widget, void* data) {
    auto* field = static_cast<RegisterField*>(data);
    run_command(std::string("set ") + field->name + "=" + static_cast<Fl_Input*>(widget)->value());
}

void on_memory_at(Fl_Widget*, void*) { fill_panes(); }

Fl_Hold_Browser* pane(int x, int y, int w, int h, const char* label) {
    auto* browser = new Fl_Hold_Browser(x, y, w, h, label);
    browser->align(FL_ALIGN_TOP_LEFT);
    browser->textfont(FL_COURIER);
    browser->textsize(12);
    return browser;
}

void on_close(Fl_Widget* w, void*) { w->hide(); }

}  // namespace

// The array is static because the menus point into it. Each call also refreshes the history mark,
// and fill_panes calls it for that alone. The loop marks every toggle item from the history, so a
// toggle of another meaning would need its own case.
Fl_Menu_Item* debug_menu_items() {
    static Fl_Menu_Item items[] = {
        {"&Break", FL_Pause, [](Fl_Widget*, void*) { debug_action_break(); }, nullptr, 0, 0, 0, 0, 0},
        {"&Continue", FL_F + 5, [](Fl_Widget*, void*) { debug_action_continue(); }, nullptr, 0, 0, 0, 0, 0},
        {"&Step", FL_F + 11, [](Fl_Widget*, void*) { debug_action("step"); }, nullptr, 0, 0, 0, 0, 0},
        {"Step &Over", FL_F + 10, [](Fl_Widget*, void*) { debug_action("next"); }, nullptr, 0, 0, 0, 0, 0},
        {"Step O&ut", FL_SHIFT + FL_F + 11, [](Fl_Widget*, void*) { debug_action("finish"); }, nullptr,
         FL_MENU_DIVIDER, 0, 0, 0, 0},
        {"Step &Back", FL_CTRL + FL_F + 11, [](Fl_Widget*, void*) { debug_action("back"); }, nullptr, 0, 0, 0, 0, 0},
        {"Step Back Ove&r", FL_CTRL + FL_F + 10, [](Fl_Widget*, void*) { debug_action("rnext"); }, nullptr, 0, 0, 0, 0,
         0},
        {"Back Out of Ca&ll", FL_CTRL + FL_SHIFT + FL_F + 11, [](Fl_Widget*, void*) { debug_action("rfinish"); },
         nullptr, 0, 0, 0, 0, 0},
        {"Reverse Co&ntinue", FL_SHIFT + FL_F + 5, [](Fl_Widget*, void*) { debug_action("rcontinue"); }, nullptr, 0, 0,
         0, 0, 0},
        {"Keep &History", 0,
         [](Fl_Widget*, void*) {
             // Opened first, because run_command writes to the output pane.
             show_debugger_window();
             run_command(debug_history_kept() ? "history off" : "history on");
         },
         nullptr,
         FL_MENU_TOGGLE | FL_MENU_DIVIDER, 0, 0, 0, 0},
        {"Debugger &Window", 0, [](Fl_Widget*, void*) { show_debugger_window(); }, nullptr, 0, 0, 0, 0, 0},
        {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    };
    // The history can be kept from the start (--debug) or by a command: the mark follows it.
    for (Fl_Menu_Item* item = items; item->label(); ++item)
        if (item->flags & FL_MENU_TOGGLE) debug_history_kept() ? item->set() : item->clear();
    return items;
}

void show_debugger_window() {
    if (!window) {
        window = new Fl_Double_Window(WIDTH, HEIGHT, "vorn debugger");
        auto* bar = new Fl_Menu_Bar(0, 0, WIDTH, MENU_HEIGHT);
        static Fl_Menu_Item menu[] = {
            {"&Debug", 0, nullptr, nullptr, FL_SUBMENU_POINTER, 0, 0, 0, 0},
            {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
        };
        menu[0].user_data(debug_menu_items());
        bar->menu(menu);
        int x = 10, y = MENU_HEIGHT + 10;
        for (RegisterField& field : register_fields) {
            // FLTK draws the label left of the field, so room is left for it: PC takes 2 * 9 + 6 =
            // 24 pixels, its field starts at 34, and the next label begins at 90.
            int label_w = static_cast<int>(std::string(field.name).size()) * 9 + 6;
            field.input = new Fl_Input(x + label_w, y, 48, 24, field.name);
            field.input->textfont(FL_COURIER);
            // Enter applies an edit; merely leaving the field does not change the register.
            field.input->when(FL_WHEN_ENTER_KEY);
            field.input->callback(on_register, &field);
            x += label_w + 56;
        }
        state_box = new Fl_Box(10, y + 30, WIDTH - 20, 22);
        state_box->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
        state_box->labelfont(FL_COURIER);
        state_box->labelsize(12);
        y += 75;
        disassembly = pane(10, y, 500, 220, "Disassembly");
        breakpoints = pane(520, y, WIDTH - 530, 220, "Breakpoints, watches, catches");
        y += 232;
        memory_at = new Fl_Input(80, y, 120, 22, "Memory at");
        memory_at->value("PC");
        memory_at->when(FL_WHEN_ENTER_KEY | FL_WHEN_RELEASE);
        memory_at->callback(on_memory_at);
        memory = pane(10, y + 26, WIDTH - 20, MEMORY_ROWS * 15 + 6, nullptr);
        y += 26 + MEMORY_ROWS * 15 + 12;
        output = pane(10, y, WIDTH - 20, HEIGHT - y - 40, nullptr);
        // The label stands left of the field, so the field starts past the label's width.
        command_input = new Fl_Input(85, HEIGHT - 32, WIDTH - 95, 24, "Command");
        command_input->textfont(FL_COURIER);
        command_input->when(FL_WHEN_ENTER_KEY_ALWAYS);
        command_input->callback(on_command);
        window->end();
        window->callback(on_close);
    }
    fill_panes();
    window->show();
    command_input->take_focus();
}

// Shows the window first, since show_output needs its output pane. While a run_command is under
// way, the reason is left to that command's output.
void debug_window_stopped() {
    show_debugger_window();
    if (!in_command) show_output(debug_stop_reason());
    fill_panes();
}

void debug_action_break() {
    if (!debug_stopped()) debug_break();
}

void debug_action_continue() {
    if (debug_stopped()) run_command("continue");
    else debug_break();
    // The window may never have been built, and fill_panes would then follow null pointers; a
    // hidden one is refilled when it is shown again.
    if (window && window->shown()) fill_panes();
}

// Takes a command of the debugger's language. With the guest running it is dropped, not queued:
// the first choice only breaks, and choosing again once stopped runs it.
void debug_action(const char* command) {
    if (!debug_stopped()) {
        debug_break();
        return;
    }
    run_command(command);
}

// vorn in a browser page: the portable shell driven one turn at a time by the page's script.
//
// A page cannot block, so the page (shell/web/page.js) calls web_run from its own tasks: each
// call runs shell_step until its time is up, the guest waits for a key, or the machine ends, and
// returns which. Keys, menu commands, mounts and the minute tick arrive between calls. The guest's
// files live in the current directory, which the page keeps in the browser's IndexedDB.
//
// The other way, shell_run itself under Emscripten's Asyncify yielding every 8 ms, ran the bench
// mix at 23 M guest instructions/s in headless Chromium 156 where these turns ran it at 40-50
// (the same build otherwise, a loaded 15-core EPYC, December 2026): Asyncify instruments every
// function an unwind may pass through, and every handler call is indirect.
#include <emscripten/emscripten.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>

#include "cpu/machine.h"
#include "debug/debugger.h"
#include "host/host.h"
#include "host/printer_text.h"
#include "services/services.h"
#include "shell/keymap.h"
#include "shell/scrollback.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "shell/typing.h"
#include "terminal/terminal.h"

#define WEB_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE

namespace {

bool machine_running = false;
std::string printer_output;
std::string last_text;  // the text a call below hands the page; valid until the next such call

const char* page_text(std::string text) {
    last_text = std::move(text);
    return last_text.c_str();
}

// The rows that scrolled off the top, as the desktop window keeps them.
Scrollback scrollback;
uint8_t view_cells[SCREEN_CELLS];
void keep_scrolled_row(const uint8_t cells[SCREEN_COLS]) { scrollback.keep(cells); }

// Typed and pasted keys wait in the shell's queue; each goes to the guest once it has read the
// one before.
EventResult take_event() { return hand_over_key() ? EventResult::handled : EventResult::none; }

// The page runs the minute timer itself and calls web_minute.
const FrontEnd front_end{take_event, nullptr};

double now_ms() { return emscripten_get_now(); }

}  // namespace

// The page draws from screen_buf at its next animation frame whenever the cells changed, so a
// redraw request needs no work here.
void refresh_screen() {}

EM_JS(void, page_beep, (), { if (Module.onBeep) Module.onBeep(); });
EM_JS(void, page_debug_stop, (), { if (Module.onDebugStop) Module.onDebugStop(); });
void host_beep() { page_beep(); }

// Nothing else runs inside a turn; the page hands the processor back between turns.
void host_yield() {}

// Not called: the page waits between turns instead.
void host_wait_event(int) {}

// The page shows the screen, whose report line says it all; the browser's console gets a copy.
void host_notice(const char* line) { std::fprintf(stderr, "vorn: %s\n", line); }

// One printer: everything the guest prints, in the page until it is downloaded or cleared.
int host_printer_open(const char*) { return 1; }
void host_printer_write(int, const uint8_t* bytes, std::size_t count) {
    printer_output += printer_device_bytes(bytes, count);
}
void host_printer_close(int) {}

// Boots the guest in the current directory; returns the boot code (0 good).
WEB_EXPORT int web_start() {
    services_reset();
    terminal_reset();
    cancel_typing();
    scrollback = Scrollback();
    row_scrolled_off = keep_scrolled_row;
    debug_attach_to_shell();
    debug_interactive = true;  // the debugger panel takes commands at a stop
    debug_on_stop = page_debug_stop;
    shell_window_created();
    machine_running = true;
    int code = shell_begin(front_end);
    if (code != 0) machine_running = false, shell_end();
    return code;
}

constexpr int RUN_BUSY = 0, RUN_IDLE = 1, RUN_ENDED = 2;

// Runs the machine for about budget_ms: RUN_BUSY when the time ran out with the guest still
// busy, RUN_IDLE when it waits for a key (call again after the next event), RUN_ENDED once it
// has shut down (then the screen holds the final report and the drives are written back).
WEB_EXPORT int web_run(double budget_ms) {
    if (!machine_running) return RUN_ENDED;
    double deadline = now_ms() + budget_ms;
    for (;;) {
        // A clock read is dear next to a slice; look at it every few steps.
        for (int i = 0; i < 8; ++i) {
            StepResult step = shell_step();
            if (step == StepResult::ended) {
                machine_running = false;
                shell_end();
                return RUN_ENDED;
            }
            if (step == StepResult::idle && keys_waiting() == 0) return RUN_IDLE;
        }
        if (now_ms() >= deadline) return RUN_BUSY;
    }
}

WEB_EXPORT int web_running() { return machine_running; }

WEB_EXPORT void web_key(int code) { type_key(static_cast<uint8_t>(code)); }
// Keys typed that the guest has not read yet.
WEB_EXPORT int web_keys_waiting() { return static_cast<int>(keys_waiting()) + (key_avail != 0); }

// A menu command; 1 when the page must now show the About box.
WEB_EXPORT int web_menu(int cmd) { return menu_command(cmd) ? 1 : 0; }
WEB_EXPORT int web_menu_checked(int cmd) { return menu_checked(cmd) ? 1 : 0; }
WEB_EXPORT const char* web_about_version() {
    static char text[80];
    about_version_text(text);
    return text;
}

WEB_EXPORT void web_minute() { minute_tick(); }

// The screen as the page draws it: the cells (bit 7 the highlight) and the cursor.
WEB_EXPORT uint8_t* web_screen_cells() { return screen_buf; }
WEB_EXPORT int web_cursor_row() { return cursor_cell().row; }
WEB_EXPORT int web_cursor_col() { return cursor_cell().col; }

// The drives: which file each holds, whether it has unsaved changes, and its current bytes.
WEB_EXPORT const char* web_drive_path(int n) {
    return n >= 0 && n < 4 && drive_table[n].logged_in ? drive_table[n].path : "";
}
WEB_EXPORT int web_drive_changed(int n) { return n >= 0 && n < 4 && drive_table[n].changed; }
WEB_EXPORT const uint8_t* web_drive_image(int n) { return drive_table[n].image; }
WEB_EXPORT uint32_t web_drive_size(int n) { return drive_table[n].image_size; }
// 0 when drive n now holds the file, else why not (an errno value, EIO: the old image's changes
// could not be saved, so the drive kept it).
WEB_EXPORT int web_mount(int n, const char* name) {
    if (!machine_running || n < 0 || n > 3) return EINVAL;
    return mount_image(n, name);
}
WEB_EXPORT const char* web_error_text(int error) { return std::strerror(error); }

WEB_EXPORT const char* web_printer_text() { return printer_output.c_str(); }
WEB_EXPORT uint32_t web_printer_size() { return static_cast<uint32_t>(printer_output.size()); }
WEB_EXPORT void web_printer_clear() { printer_output.clear(); }

// Ends a running machine as Exit does (changed drives written back), so that it can start again.
WEB_EXPORT void web_stop() {
    if (!machine_running) return;
    exit_request = 1;
    while (web_run(1000) != RUN_ENDED) {
    }
}

// ---- Saved states: the desktop's format, in the page's directory ----

// Writes the machine to `path`; "" when it worked, else why not.
WEB_EXPORT const char* web_save_state(const char* path) {
    if (!machine_running) return "the machine has ended";
    return page_text(save_state(path));
}
// Replaces the running machine with the state in `path`; "" when it worked, else why not.
WEB_EXPORT const char* web_load_state(const char* path) {
    if (!machine_running) return "the machine has ended";
    return page_text(load_state(path));
}

// ---- The key map ----
//
// The desktop's --keymap format, read by the same parser: which bytes the cursor and function
// keys send. Until one is loaded they send nothing, as in the window.

// Reads the key map file at `path`; "" when it worked, else why not (the map is then unchanged).
WEB_EXPORT const char* web_keymap_load(const char* path) {
    KeyMap map;
    std::string error;
    if (!load_keymap(path, map, error)) return page_text(error);
    active_keymap = map;
    return page_text("");
}
WEB_EXPORT void web_keymap_clear() { active_keymap = KeyMap{}; }
// The bytes key `key` (NamedKey order) sends with `modifiers` held (the map's bits).
WEB_EXPORT const char* web_keymap_bytes(int key, int modifiers) {
    if (key < 0 || key >= NAMED_KEY_COUNT || modifiers < 0 || modifiers >= KEY_MODIFIER_SETS) return "";
    return active_keymap.bytes(static_cast<NamedKey>(key), static_cast<uint8_t>(modifiers)).data();
}
WEB_EXPORT int web_keymap_size(int key, int modifiers) {
    if (key < 0 || key >= NAMED_KEY_COUNT || modifiers < 0 || modifiers >= KEY_MODIFIER_SETS) return 0;
    return static_cast<int>(active_keymap.bytes(static_cast<NamedKey>(key), static_cast<uint8_t>(modifiers)).size());
}

// ---- The debugger ----

WEB_EXPORT const char* web_debug_command(const char* line) { return page_text(debug_command(line)); }
WEB_EXPORT void web_debug_break() { debug_break(); }
WEB_EXPORT int web_debug_stopped() { return debug_stopped(); }
WEB_EXPORT const char* web_debug_view(int before, int after) {
    std::string text = debug_registers_text() + "\n" + debug_stop_reason() + "\n";
    uint16_t pc = cpu_regs.PC;
    for (const DisassemblyLine& line : debug_disassembly(pc, before, after))
        text += std::string(line.is_pc ? ">" : " ") + (line.has_breakpoint ? "*" : " ") + line.text + "\n";
    text += "\n";
    for (const std::string& b : debug_breakpoint_list()) text += b + "\n";
    return page_text(text);
}
// The clock the guest runs at (0: as fast as the host goes); false when out of range.
WEB_EXPORT int web_set_speed(double mhz) {
    DebugSettings settings;
    settings.speed_mhz = mhz;
    std::string error;
    return debug_configure(settings, error);
}
WEB_EXPORT double web_speed() { return debug_speed_mhz(); }
// After a turn that returned RUN_IDLE: how long the speed limit wants the guest to wait (0: it
// waits for a key or stands at a stop, so an event wakes it).
WEB_EXPORT int web_pace_wait_ms() {
    return debug_armed && !debug_stopped() ? debug_pace_wait_ms() : 0;
}

// ---- The scrollback ----

WEB_EXPORT int web_scrollback_kept() { return scrollback.kept(); }
// The 24 rows that stand `back` rows above the live screen (0: the live screen itself).
WEB_EXPORT const uint8_t* web_view_cells(int back) {
    int64_t top = scrollback.live_top() - back;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        const uint8_t* line = scrollback.line(top + row);
        if (line) std::memcpy(view_cells + row * SCREEN_COLS, line, SCREEN_COLS);
        else std::memset(view_cells + row * SCREEN_COLS, ' ', SCREEN_COLS);
    }
    return view_cells;
}

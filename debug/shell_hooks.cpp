// The debugger as the shell's loop calls it.
#include "debug/debugger.h"
#include "shell/shell.h"

void debug_attach_to_shell() {
    static const SliceDebugger hooks = {&debug_armed, debug_stopped, debug_run_slice, debug_pace_wait_ms,
                                        debug_guest_booted, debug_run_ending};
    slice_debugger = &hooks;
}

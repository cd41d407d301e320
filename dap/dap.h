// The Debug Adapter Protocol server: an editor's debugger drives vorn's debugger through it.
//
// It translates: each request becomes the debugger's own commands (break, watch, catch, step,
// next, finish, set, poke ...) and reads, and each stop an event; it holds no breakpoint list or
// stepping loop of its own beyond what the protocol adds on top (hit counts, log messages, going
// by source line, which it does with the debugger's single steps). Source lines come from the
// debug-info file (asm/debug_info.h).
//
// Two ways in: `vorn --dap`, which an editor starts, talks on standard input and output; the
// launch request names the system image (or a vorn-asm source it assembles), the guest's
// directory and drives, and the guest boots once the editor has set its breakpoints. Or
// `--dap-port N` beside any front end: an editor attaches over 127.0.0.1 to the vorn already
// running, and leaves it running when it detaches.
//
// Requests are read on a thread of their own and handled on the emulator's, between slices (the
// shell's adapter_events): nothing is added to the path of an instruction.
#pragma once

#include <string>

#include "shell/options.h"

// `vorn --dap`: answers initialize, launch and the configuration on standard input and output,
// filling `options` from the launch request. Returns -1 when the guest is to run (headless), or
// the status to end with (the editor left before launching).
int dap_launch_session(Options& options);

// `--dap-port N`: listens on 127.0.0.1 (N 0: a free port, named on standard error). False, with
// the reason, when the port cannot be had.
bool dap_listen(int port, std::string& error);

// Standard input and output carry the protocol: the headless front end reads no keys there.
bool dap_owns_stdio();
// Waits up to max_ms for a request (headless's wait while the protocol owns standard input).
void dap_wait(int max_ms);

// After the front end's run: the editor hears that the guest has ended, with its exit status.
void dap_finish(int exit_status);

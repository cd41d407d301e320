// The few things the portable core asks of the platform it runs on.
//
// Each front end's executable defines these free functions (Win32, FLTK, terminal/headless);
// tests link a recording version. Nothing in cpu/, services/ or terminal/ includes a window
// system header: this file is their whole view of the outside world besides standard C++.
#pragma once

#include <cstddef>
#include <cstdint>

// Draw the whole terminal now (carriage return, lazy refresh, keyboard read).
void refresh_screen();

// The terminal bell.
void host_beep();

// Give up the rest of the time slice (Sleep(0) on Win32, sched_yield elsewhere), except in the
// 50 us after a yield that found nobody waiting (host/yield_window.h).
void host_yield();

// Wait until input or a window event is available, or max_ms milliseconds have passed, whichever
// comes first; returns at once when something is already waiting. The shell calls it between
// slices, and only after a slice in which the guest did nothing but poll an empty console in
// Suspend mode: a yield alone returns at once on an otherwise idle machine.
void host_wait_event(int max_ms);

// A line the user must see beyond the guest's screen (a write-back that failed, and where the
// changes went): standard error, or wherever the front end keeps such lines until its screen is
// put away.
void host_notice(const char* line);

// The printer device. Open by name for writing only; returns a handle >= 0, or -1 on failure.
// A byte 0x0A goes to the device as 0x0D 0x0A: Win32 by opening in text mode, elsewhere the
// host implementation translates (host/posix_printer.cpp). Write results are not reported.
int host_printer_open(const char* name);
void host_printer_write(int handle, const uint8_t* bytes, std::size_t count);
void host_printer_close(int handle);

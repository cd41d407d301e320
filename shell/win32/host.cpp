// The core's outward calls on Win32: the bell, yielding the time slice, waiting for a message
// and the printer device.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "host/host.h"
#include "host/yield_window.h"
#include "shell/win32/win32.h"

void host_beep() { MessageBeep(MB_OK); }

// A window program has no standard error; the report line in the window says it all.
void host_notice(const char*) {}

void host_yield() { yield_when_useful([] { Sleep(0); }); }

bool queue_seen_empty = false;

void host_wait_event(int max_ms) {
    DWORD woke = MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(max_ms), QS_ALLINPUT);
    queue_seen_empty = woke == WAIT_TIMEOUT;
}

// Text mode makes the C runtime send each LF as CR LF, as a printer expects.
int host_printer_open(const char* name) { return _open(name, _O_WRONLY | _O_TEXT); }

void host_printer_write(int handle, const uint8_t* bytes, std::size_t count) {
    _write(handle, bytes, static_cast<unsigned>(count));
}

void host_printer_close(int handle) { _close(handle); }

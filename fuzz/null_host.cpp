// A host that does nothing, so the fuzz targets run the portable core alone: no window, no bell,
// no yield. The printer accepts bytes and drops them, so guest printing is exercised but leaves
// no file behind.
#include "host/host.h"

void refresh_screen() {}
void host_beep() {}
void host_yield() {}
void host_wait_event(int) {}
void host_notice(const char*) {}

int host_printer_open(const char*) { return 3; }
void host_printer_write(int, const uint8_t*, std::size_t) {}
void host_printer_close(int) {}

// The guest's printer: the device is opened on the guest's request and stays open until a
// normal end. Line ends become CR LF in the host layer (host/host.h).

#include "cpu/machine.h"
#include "host/host.h"
#include "services/services.h"

const char* printer_device_name = "LPT1:";

int printer_is_open = 0;
int printer_handle = -1;

void printer_open() {
    if (printer_is_open) return;
    int handle = host_printer_open(printer_device_name);
    if (handle < 0) return;
    printer_handle = handle;
    printer_is_open = 1;
}

uint8_t printer_status() { return printer_is_open ? 0x80 : 0x00; }

void printer_putc() {
    if (!printer_is_open) return;
    if (!machine_observer || machine_observer->printed(cpu_regs.A)) host_printer_write(printer_handle, &cpu_regs.A, 1);
}

void printer_close() {
    if (printer_is_open) host_printer_close(printer_handle);
    printer_is_open = 0;
    printer_handle = -1;
}

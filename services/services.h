// The guest services behind the port block 0xE000-0xE01B: console, drives, printer, date,
// control words, boot and shutdown.
//
// svc_read / svc_write (declared in cpu/machine.h) dispatch on the address and run the service
// synchronously inside the guest instruction. The run flags here are shared with the shell and
// the front ends; all of it runs on one thread. Files are opened relative to the current directory.
#pragma once

#include <cstdint>
#include <ctime>

// Run flags, plain 0/1 integers.
extern int exit_request;
extern int abort_request;
extern int suspend_mode;
extern int capswitch_mode;
extern int autodate_mode;

// Keyboard hand-over from the front end: set key_latch, then key_avail = 1.
extern uint8_t key_latch;
extern int key_avail;

// The drives.
struct DriveRecord {
    int logged_in;
    int changed;
    uint16_t sectors_per_track;
    uint8_t* image;
    uint32_t image_size;
    char path[256];
};
extern DriveRecord drive_table[4];
extern uint16_t current_drive;

void flush_all_drives();
void exit_report();

// Boot and shutdown.
extern const char* boot_image_name;     // "vorn.bin"
extern const char* typeahead_name;      // "startup.txt"
extern const char* printer_device_name; // "LPT1:"
int guest_boot();
int guest_shutdown(int code);

// The guest date; the clock can be replaced by tests.
extern std::time_t (*guest_clock)();
void set_guest_date();

// Console.
int console_status();
uint8_t console_getc();

// Tests: every service back to its start state (drives released, flags, latch, type-ahead).
void services_reset();

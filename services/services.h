// The guest services behind the port block 0xE000-0xE01B: console, drives, printer, date,
// control words, boot and shutdown.
//
// svc_read / svc_write (declared in cpu/machine.h) dispatch on the address and run the service
// synchronously inside the guest instruction. The run flags here are shared with the shell and
// the front ends; all of it runs on one thread. Files are opened relative to the current directory.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "services/disk_image.h"

#include "services/disk_layout.h"

// The dispatchers proper; svc_read and svc_write call them unless an observer is set.
uint8_t port_read(uint16_t address);
void port_write(uint16_t address, uint8_t value);

// While set (only by the debugger, while it watches accesses), svc_read and svc_write hand every
// access to the observer instead: the ports' and those of addresses routed to it (mem_route). It
// calls port_read / port_write itself for a real port.
struct PortObserver {
    uint8_t (*read)(uint16_t address);
    void (*write)(uint16_t address, uint8_t value);
};
extern const PortObserver* port_observer;

// Run flags, each 0 (off) or 1 (on): set by the control words, the menu and the options, and
// read between slices.
extern int exit_request;
extern int abort_request;
extern int suspend_mode;
extern int capswitch_mode;
extern int autodate_mode;

// Keyboard hand-over from the front end. key_enter is the one place a key enters the machine:
// it puts the key in the latch (key_latch, key_avail set) for the guest's next read. Once the
// guest has read it, console_getc asks key_source for the next at once, so keys a front end
// keeps waiting reach the guest as fast as it reads them, still one at a time, and when each
// arrives depends only on what the guest does.
extern uint8_t key_latch;
extern int key_avail;
void key_enter(uint8_t key);
extern bool (*key_source)();  // hands its next key to key_enter and says whether it did; may be null

// What reaches the machine from outside between guest instructions, for the debugger's history
// and a recording, which keep each at the instruction count it came at. Null while neither is
// kept: nothing here lies on an instruction's path, only on the ports' and the front ends'.
enum class InputKind : uint8_t { key, date, menu };
struct MachineObserver {
    void (*input)(InputKind kind, int64_t value);
    // Before drive n's image takes the 256 bytes at `after` at `offset`.
    void (*sector_written)(int n, long long offset, const uint8_t* after);
    bool (*printed)(uint8_t byte);  // false: the host has had this byte once already
    void (*drives_changed)();       // a drive mounted or released, or a state loaded
    // The host (a menu, the page), not the guest, mounted `path` on drive n, or released it
    // (path null; `changed`: with changes not written back, which are dropped).
    void (*host_drive)(int n, const char* path, bool changed);
};
extern const MachineObserver* machine_observer;
// Set while the debugger runs the guest through instructions it has run before: the inputs of
// that time come from its history, so the front ends hold theirs back.
extern bool inputs_held;

// The drives. A mounted image's file stays open and locked until the drive is released.
struct DriveRecord {
    int logged_in;
    int changed;
    uint16_t sectors_per_track;
    uint8_t* image;
    uint32_t image_size;
    char path[256];
    ImageFile file;
    std::vector<bool> dirty;    // per sector: written since the image was read or written back
    std::string recovery_copy;  // where the last failed write-back saved the changes
};
extern DriveRecord drive_table[4];
extern uint16_t current_drive;

void flush_all_drives();
void exit_report();
// Set when a normal exit report could not write some drive's changes to its image file; the
// front ends end with their own exit status then.
extern int unsaved_at_exit;

// Boot and shutdown.
extern const char* boot_image_name;     // "vorn.bin"
extern const char* typeahead_name;      // "startup.txt"
extern const char* printer_device_name; // "LPT1:"
// The codes guest_shutdown reports. guest_boot returns BOOT_OK, BOOT_CANNOT_OPEN or one of the
// two short-image codes; the two memory codes are part of the shutdown's contract but never
// happen here, since guest memory is a member of the machine and is never allocated.
constexpr int BOOT_OK = 0;
constexpr int BOOT_NO_MEMORY = 1;
constexpr int BOOT_NO_TAGS = 2;
constexpr int BOOT_SHORT_HEADER = 3;  // the image file ends inside its 8-byte header
constexpr int BOOT_SHORT_IMAGE = 4;   // the image file ends before its 16384 bytes
// No image (or a directory, FIFO or device in its place): the guest would run on empty memory,
// so this is a failed boot too; boot_open_error says why (an errno or an ERROR_ code).
constexpr int BOOT_CANNOT_OPEN = 5;
extern int boot_open_error;
int guest_boot();
int guest_shutdown(int code);
// The line guest_shutdown prints for a code, without its "\r\n"; with the image's own name in
// place of VORN.BIN for a line outside the guest's screen.
std::string boot_failure_text(int code, const char* image_name = "VORN.BIN");

// The guest date; the clock can be replaced by tests.
extern std::time_t (*guest_clock)();
void set_guest_date();
void set_guest_date_to(std::time_t now);  // without asking the clock

// Console.
int console_status();
uint8_t console_getc();
// CapSwitch's swap: A-Z and a-z change case, every other byte stays.
uint8_t swap_case(uint8_t c);

// True when, since the last call, the guest did (almost) nothing but poll an empty console: it
// touched no other port, found no key or type-ahead, and at least IDLE_STEADY_POLLS of its polls
// came with every register as at the poll before. A wait loop polls hundreds of times a slice
// without changing a register; a program that computes and checks for a key now and then (an
// interpreter's break key) polls a handful of times, each with other registers, and runs on at
// full speed. Each call starts a new count.
bool slice_was_idle();
constexpr unsigned long IDLE_STEADY_POLLS = 32;
extern unsigned long empty_status_polls;
extern unsigned long steady_status_polls;  // empty polls with the registers of the poll before
extern int port_activity;

// Tests: every service back to its start state (drives released, flags, latch, type-ahead,
// printer closed, guest memory freed, default file names and clock).
void services_reset();

// Below: the pieces the service files share with each other and with tests.

// Control-word match positions ("WINDOWS"/"ABORT" share one).
extern int word_match_pos;
extern int flush_match_pos;

// Disk ports: arguments in A, B, X and guest memory, results in B and the carry. A transfer
// whose 256 bytes are not wholly inside the image, or whose buffer would run past 0xFFFF (a read
// also refuses X = 0xFF00), is refused with B = 0x80 and changes nothing. The mount and unmount
// command line at (0xCC14) wraps from 0xFFFF to 0x0000 like any guest address.
void read_sector();
void write_sector();
void check_drive();
void select_drive();
void probe_drive();
void mount_drive();
// The mount behind the port, for a file named by the host: drive n (0-3) gets the image, after
// its old one is written back. Returns 0, or an error code for file_error_text (EIO: the old
// image's changes could not be saved; EBUSY: another drive or program holds the file). A missing
// file is refused silently; every other refusal prints one line saying why.
int mount_image(int n, const char* name);
// The drive whose image is the file `name`, or -1.
int drive_holding(const char* name);
void unmount_drive();
void release_drive(int n);
extern uint8_t info_sector[256];
// Byte offset of (track, sector) in an image, or -1 when the 256 bytes are not wholly inside it.
long long sector_offset(const DriveRecord& drive, uint8_t track, uint8_t sector);
// Writes drive n's changed sectors into its file (old image or new, never a mixture); on failure
// the file is as it was, the drive stays mounted and changed, the image goes to a recovery copy,
// and one line (also a host_notice) says why and where. True on success.
bool write_back_image(int n);
// The file a write-back is changing right now, else null; read by signal handlers.
extern const char* volatile writing_back_now;

// Console type-ahead ("startup.txt"): a regular file of at most MAX_TYPEAHEAD_BYTES, else not
// typed, with a notice saying why.
constexpr size_t MAX_TYPEAHEAD_BYTES = 1u << 20;
void load_typeahead();
extern uint8_t* typeahead_buf;
extern long typeahead_size;
extern long typeahead_left;
extern long typeahead_pos;
extern int redraw_poll_count;  // 0 to POLLS_BEFORE_REFRESH
// A guest waiting for a key with output pending sees it drawn at the poll after this many.
constexpr int POLLS_BEFORE_REFRESH = 100;

// The printer.
extern int printer_is_open;
extern int printer_handle;
void printer_open();
uint8_t printer_status();
void printer_putc();
void printer_close();

std::time_t system_clock_now();  // the default guest_clock

// The recording host: host/host.h for tests.

#include "tests/support/recording_host.h"

#include <cstdio>

#include "host/host.h"
#include "host/printer_text.h"

namespace test_host {

// Answers the core's host calls with counters and captured text, so tests can check what was asked
// for without a real screen or printer. Printer bytes are converted by printer_device_bytes, then
// added to printer_output and, if a file is open, to that file. All of this is global and carries
// over between tests until reset() clears it.
int refresh_count = 0;
int beep_count = 0;
int yield_count = 0;
int wait_count = 0;
int last_wait_ms = 0;
std::function<void()> on_refresh;
std::string notices;

bool printer_open_fails = false;
bool printer_to_file = false;
int printer_opens = 0;
int printer_closes = 0;
std::string printer_name;
std::string printer_output;

namespace {
std::FILE* printer_file = nullptr;
constexpr int PRINTER_HANDLE = 3;
}  // namespace

void reset() {
    refresh_count = beep_count = yield_count = wait_count = last_wait_ms = 0;
    on_refresh = nullptr;
    notices.clear();
    printer_open_fails = printer_to_file = false;
    printer_opens = printer_closes = 0;
    printer_name.clear();
    printer_output.clear();
    if (printer_file) std::fclose(printer_file);
    printer_file = nullptr;
}

}  // namespace test_host

using namespace test_host;

void refresh_screen() {
    ++refresh_count;
    // Calling an empty std::function would throw, hence the check.
    if (on_refresh) on_refresh();
}

void host_beep() { ++beep_count; }

void host_notice(const char* line) { notices += std::string(line) + '\n'; }

void host_yield() { ++yield_count; }

// Returns at once, so a run loop under test never really sleeps.
void host_wait_event(int max_ms) {
    ++wait_count;
    last_wait_ms = max_ms;
}

int host_printer_open(const char* name) {
    // A failed open returns before the count and the name change, so both still describe the last
    // successful one.
    if (printer_open_fails) return -1;
    if (printer_to_file) {
        if (printer_file) std::fclose(printer_file);
        printer_file = std::fopen(name, "wb");
        if (!printer_file) return -1;
    }
    ++printer_opens;
    printer_name = name;
    return PRINTER_HANDLE;
}

void host_printer_write(int, const uint8_t* bytes, std::size_t count) {
    std::string text = printer_device_bytes(bytes, count);
    printer_output += text;
    if (printer_file) {
        std::fwrite(text.data(), 1, text.size(), printer_file);
        // Flushed after each write so that a test can read the file while the printer is still
        // open.
        std::fflush(printer_file);
    }
}

void host_printer_close(int) {
    ++printer_closes;
    if (printer_file) std::fclose(printer_file);
    printer_file = nullptr;
}

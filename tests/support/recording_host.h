// A host for tests: counts the calls the core makes outward and captures printer output.
//
// Link vorn_test_host in place of a front end. reset() zeroes the counters and the capture;
// on_refresh, when set, runs inside every refresh_screen (to look at the screen at that moment).
// The printer captures the bytes as a device would receive them (LF as CR LF); with
// printer_to_file set it also writes them to a file of the opened name, and with
// printer_open_fails set every open fails.
#pragma once

#include <functional>
#include <string>

namespace test_host {

extern int refresh_count;
extern int beep_count;
extern int yield_count;
extern int wait_count;    // host_wait_event calls
extern int last_wait_ms;  // the bound of the last one
extern std::function<void()> on_refresh;
extern std::string notices;  // every host_notice line, each ended by a newline

extern bool printer_open_fails;
extern bool printer_to_file;
extern int printer_opens;
extern int printer_closes;
extern std::string printer_name;    // the name of the last open
extern std::string printer_output;  // every byte sent, as the device received it

void reset();

}  // namespace test_host

// The debugger's costs: a guest loop of guest_loops.h run armed, traced, or at a set speed.
//
//   debug_runner armed LOOP SLICES        a breakpoint and a watchpoint set (never met); prints
//                                         "LOOP INSTRUCTIONS SECONDS RATE"
//   debug_runner history LOOP SLICES      the history kept for going back, nothing else armed;
//                                         prints the same and then the KiB the history holds
//   debug_runner trace LOOP SLICES FILE   every instruction traced to FILE; prints the same, the
//                                         rate in lines per second
//   debug_runner speed MHZ SECONDS        the load/store/branch loop at MHZ; prints the guest's
//                                         cycles in each whole second, then the worst deviation
//                                         from MHZ x 10^6 in percent
// Exit status 1: a bad argument, a loop that does not assemble, or a command the debugger refused.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "asm/assembler.h"
#include "bench/guest_loops.h"
#include "cpu/machine.h"
#include "debug/debugger.h"
#include "host/host.h"

void refresh_screen() {}
void host_beep() {}
void host_yield() {}
void host_wait_event(int) {}
int host_printer_open(const char*) { return -1; }
void host_printer_write(int, const uint8_t*, std::size_t) {}
void host_printer_close(int) {}
void host_notice(const char*) {}

namespace {

int fail(const char* message) {
    std::fprintf(stderr, "debug_runner: %s\n", message);
    return 1;
}

bool load(const char* name) {
    const GuestLoop* loop = nullptr;
    for (const GuestLoop& candidate : guest_loops)
        if (std::strcmp(candidate.name, name) == 0) loop = &candidate;
    if (!loop || !boot_guest_loop(*loop).ok()) return false;
    guest_memory_set_present(true);
    return true;
}

bool command(const std::string& line) { return debug_command(line).rfind("Error", 0) != 0; }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "history" && argc == 4) {
        long slices = std::atol(argv[3]);
        if (!load(argv[2]) || slices <= 0) return fail("no such loop, or a bad slice count");
        if (!command("history on")) return fail("the debugger refused to keep the history");
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < slices; ++i) debug_run_slice();
        double seconds = seconds_since(start);
        double instructions = static_cast<double>(slices) * SLICE_INSTRUCTIONS;
        // "History: instructions A to B (now C), N snapshots, ..., K KiB"
        std::string summary = debug_command("history info");
        size_t kib = summary.rfind(" KiB");
        size_t from = summary.rfind(' ', kib - 1) + 1;
        std::printf("%s %.0f %.6f %.0f %s\n", argv[2], instructions, seconds, instructions / seconds,
                    summary.substr(from, kib - from).c_str());
        return 0;
    }
    if ((mode == "armed" && argc == 4) || (mode == "trace" && argc == 5)) {
        long slices = std::atol(argv[3]);
        if (!load(argv[2]) || slices <= 0) return fail("no such loop, or a bad slice count");
        std::string ready;
        if (mode == "armed" ? !command("break 0") || !command("watch 7000-700F rw")
                            : !command(std::string("trace ") + argv[4]))
            return fail("the debugger refused to arm");
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < slices; ++i) debug_run_slice();
        if (mode == "trace" && !command("trace off")) return fail("the trace could not be closed");
        double seconds = seconds_since(start);
        double instructions = static_cast<double>(slices) * SLICE_INSTRUCTIONS;
        std::printf("%s %.0f %.6f %.0f\n", argv[2], instructions, seconds, instructions / seconds);
        return 0;
    }
    if (mode == "speed" && argc == 4) {
        DebugSettings settings;
        settings.speed_mhz = std::atof(argv[2]);
        int seconds = std::atoi(argv[3]);
        std::string error;
        if (settings.speed_mhz <= 0 || seconds <= 0 || !load("load_store_branch") || !debug_configure(settings, error))
            return fail("usage: debug_runner speed MHZ SECONDS");
        double hz = settings.speed_mhz * 1e6, worst = 0;
        auto start = std::chrono::steady_clock::now();
        uint64_t at_second = debug_cycles();
        for (int second = 1; second <= seconds; ++second) {
            while (seconds_since(start) < second) {
                debug_run_slice();
                if (int wait = debug_pace_wait_ms()) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            }
            uint64_t now = debug_cycles();
            double deviation = 100 * std::fabs(static_cast<double>(now - at_second) - hz) / hz;
            std::printf("%llu ", static_cast<unsigned long long>(now - at_second));
            worst = std::max(worst, deviation);
            at_second = now;
        }
        std::printf("%.2f\n", worst);
        return 0;
    }
    return fail("usage: debug_runner armed LOOP SLICES | history LOOP SLICES | trace LOOP SLICES FILE | speed MHZ SECONDS");
}

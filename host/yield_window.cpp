#include "host/yield_window.h"

#include <chrono>
#include <cstdint>

namespace {

uint64_t monotonic_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A yield that came back within this long found nobody waiting for the processor.
constexpr uint64_t HANDED_OVER_NS = 20'000;
// After such a yield, further ones are skipped for this long; the scheduler still preempts us
// for anyone who becomes ready in between, and the next yield after the window asks again.
constexpr uint64_t QUIET_WINDOW_NS = 50'000;

// Inside that window the clock itself is the dearest part of a poll (a guest waiting for a key
// polls thousands of times in 50 us), so it is read only every so many polls; the window then
// ends at most that many polls late.
constexpr unsigned POLLS_PER_CLOCK_READ = 32;

uint64_t next_yield_ns = 0;
unsigned polls_before_clock = 0;

}  // namespace

void yield_when_useful(void (*hand_over)()) {
    if (polls_before_clock != 0) {
        --polls_before_clock;
        return;
    }
    uint64_t before = monotonic_ns();
    if (before < next_yield_ns) {
        polls_before_clock = POLLS_PER_CLOCK_READ - 1;
        return;
    }
    hand_over();
    uint64_t after = monotonic_ns();
    // Someone else ran: keep handing over at every poll while they want the processor.
    next_yield_ns = after - before > HANDED_OVER_NS ? 0 : after + QUIET_WINDOW_NS;
}

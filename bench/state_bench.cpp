// Times saving and loading a state of a machine with four 1 MiB drives, each with changes.
//
// `state_bench DIR` makes the drives and a minimal system image in DIR (which it changes to),
// then saves and loads the state a number of times and prints "SAVE_MS LOAD_MS", the median of
// each. bench/run reads the line. Exit status 1 when a save or load fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "services/services.h"
#include "shell/state.h"

namespace {

double median_ms(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class F>
double time_ms(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: state_bench DIR (an existing directory)\n");
        return 1;
    }
    // An image of 0x4000 bytes of BRA * after the 8-byte header: the guest boots and spins.
    std::string image(8 + 0x4000, '\0');
    for (size_t i = 8; i + 1 < image.size(); i += 2) image[i] = '\x20', image[i + 1] = '\xFE';
    std::ofstream("vorn.bin", std::ios::binary) << image;
    if (guest_boot() != 0) {
        std::fprintf(stderr, "state_bench: the guest did not boot\n");
        return 1;
    }
    const std::string disk(1 << 20, '\xE5');
    for (int n = 0; n < 4; ++n) {
        std::string name = "drive" + std::to_string(n) + ".dsk";
        std::ofstream(name, std::ios::binary) << disk;
        if (mount_image(n, name.c_str()) != 0) {
            std::fprintf(stderr, "state_bench: %s did not mount\n", name.c_str());
            return 1;
        }
        drive_table[n].image[1000 * n] ^= 0xFF;
        drive_table[n].changed = 1;
    }
    std::vector<double> saves, loads;
    for (int round = 0; round < 15; ++round) {
        std::string why;
        saves.push_back(time_ms([&] { why = save_state("bench.state"); }));
        // The restored drives come back changed; a load over unsaved changes is refused.
        for (DriveRecord& drive : drive_table) drive.changed = 0;
        if (why.empty()) loads.push_back(time_ms([&] { why = load_state("bench.state"); }));
        if (!why.empty()) {
            std::fprintf(stderr, "state_bench: %s\n", why.c_str());
            return 1;
        }
    }
    std::printf("%.2f %.2f\n", median_ms(saves), median_ms(loads));
    return 0;
}

// Reading a fuzz input as a stream of small values, and a private scratch directory to run in.
//
// Targets take what they need from the front of the input (an operation code, a size, a few
// register values); once the input is used up every read returns zeros, so any byte string is a
// valid input. Targets that touch files chdir into a fresh directory of their own at start-up,
// because the guest names the files it mounts and writes back: a fuzzed name must never reach
// the source tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A broken invariant: say which, then abort so that libFuzzer (or the replay test) stops here.
#define FUZZ_CHECK(condition, ...)                                                   \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                       \
            std::fputc('\n', stderr);                                                \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return empty() ? 0 : size_ - pos_; }

    uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    uint16_t word() {
        uint16_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }
    // A count in 0..limit, drawn from one or two bytes depending on the limit.
    std::size_t below(std::size_t limit) {
        std::size_t raw = limit < 256 ? byte() : word();
        return limit == 0 ? 0 : raw % (limit + 1);
    }
    std::vector<uint8_t> bytes(std::size_t count) {
        std::size_t n = count < left() ? count : left();
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }
    std::vector<uint8_t> rest() { return bytes(left()); }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Creates a fresh directory under $TMPDIR (or /tmp), makes it the current directory and removes
// it at exit.
void enter_scratch_directory(const char* target_name);
// Removes everything inside the current scratch directory (write bits restored first).
void clear_scratch_directory();
// The whole contents of a file, or false when it cannot be read.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out);
bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes);

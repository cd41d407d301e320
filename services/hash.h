// A fast 64-bit hash of a byte string, a word at a time, for telling contents apart: a saved
// state's checksum, the debugger history's machine hashes, a disk sector as its file held it.
// Not a secret. State files store its values, so it must never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint64_t hash64(const uint8_t* bytes, size_t size, uint64_t seed = 0) {
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ seed ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    for (; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ULL;
    h ^= h >> 29;
    return h * 0xC4CEB9FE1A85EC53ULL;
}

// Text-mode line ends for printer devices that do not make them themselves.
//
// A Win32 device opened in text mode turns each LF into CR LF; elsewhere the printer is a plain
// file, so the host layer does the same translation with this one function before writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string printer_device_bytes(const uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0x0A) out.push_back('\r');
        out.push_back(static_cast<char>(bytes[i]));
    }
    return out;
}

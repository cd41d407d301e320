// A recording stand-in for the service ports, for tests that run the CPU without the services.
//
// It defines svc_read / svc_write: every call is appended to `port_log.calls` in order (address,
// value, read or write). A read returns the value programmed for its address (0x00 if none); a
// test may also install `on_read` / `on_write` to act like a service, for instance setting the
// carry or B during the read. Link it only into binaries that do not link the real services.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

struct PortCall {
    bool write;
    uint16_t address;
    uint8_t value;  // the byte written, or the byte the read returned
    bool operator==(const PortCall&) const = default;
};

struct PortLog {
    std::vector<PortCall> calls;
    std::map<uint16_t, uint8_t> read_values;
    std::function<void(uint16_t address)> on_read;                 // runs before the read returns
    std::function<void(uint16_t address, uint8_t value)> on_write;

    void clear() { *this = PortLog{}; }
    int reads() const;
    int writes() const;
};

extern PortLog port_log;

inline PortCall port_read(uint16_t address, uint8_t value) { return {false, address, value}; }
inline PortCall port_write(uint16_t address, uint8_t value) { return {true, address, value}; }

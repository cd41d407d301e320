/*
 * Records each port access of the CPU in the shared port_log, answering reads from the programmed
 * values and running a test's hooks, so tests need no real services.
 */
#include "tests/cpu/port_recorder.h"

#include <algorithm>

#include "cpu/machine.h"

PortLog port_log;

int PortLog::reads() const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const PortCall& c) { return !c.write; }));
}

int PortLog::writes() const { return static_cast<int>(calls.size()) - reads(); }

uint8_t svc_read(uint16_t address) {
    // Runs before the lookup, so the hook can still set the value this read returns.
    if (port_log.on_read) port_log.on_read(address);
    auto found = port_log.read_values.find(address);
    uint8_t value = found == port_log.read_values.end() ? 0x00 : found->second;
    port_log.calls.push_back(port_read(address, value));
    return value;
}

void svc_write(uint16_t address, uint8_t value) {
    port_log.calls.push_back(port_write(address, value));
    if (port_log.on_write) port_log.on_write(address, value);
}

// The printer on POSIX systems: a file of the device's name in the current directory, created or
// emptied when the guest opens it, with LF written as CR LF as a text-mode device would.

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "host/host.h"
#include "host/printer_text.h"

int host_printer_open(const char* name) {
    return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Write errors are not reported to the guest; a short write is continued, an error drops the rest.
void host_printer_write(int handle, const uint8_t* bytes, std::size_t count) {
    std::string text = printer_device_bytes(bytes, count);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(handle, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void host_printer_close(int handle) { close(handle); }

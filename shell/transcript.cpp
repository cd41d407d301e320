#include "shell/transcript.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/disk_image.h"

#include "terminal/terminal.h"

namespace {

std::FILE* file = nullptr;
std::string line;
size_t column = 0;
bool write_failed = false;

void write_line() {
    size_t end = line.find_last_not_of(' ');
    // A line of blanks alone gives npos, is cut to nothing and goes out as a bare newline.
    line.erase(end == std::string::npos ? 0 : end + 1);
    line += '\n';
    if (std::fputs(line.c_str(), file) == EOF || std::fflush(file) != 0) write_failed = true;
    line.clear();
    column = 0;
}

void hear(uint8_t byte, uint16_t state) {
    if (state != 0) return;  // part of an escape sequence
    switch (byte) {
    case 8:
        if (column > 0) --column;
        return;
    case 10: write_line(); return;
    case 13: column = 0; return;
    }
    char ch = static_cast<char>(byte & 0x7F);
    // The switch tested the unmasked byte, so 0x8A ends no line: masked to 0x0A, it is dropped
    // here.
    if ((ch < 0x20 && ch != '\t') || ch == 0x7F) return;
    if (column < line.size())
        line[column] = ch;
    else
        line.append(column - line.size(), ' ') += ch;
    ++column;
}

}  // namespace

bool transcript_open(const std::string& path, int& error) {
    // Non-blocking, so that a FIFO nobody reads is refused at once rather than holding the
    // start; then only a regular file is taken (a device or a FIFO would take the run's text
    // wherever it likes).
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno == ENXIO ? ERROR_NOT_REGULAR : errno;
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : ERROR_NOT_REGULAR;
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = fdopen(fd, "a");
    if (!file) {
        error = errno;
        close(fd);
        return false;
    }
    line.clear();
    column = 0;
    write_failed = false;
    return true;
}

void transcript_start() {
    if (file) term_listener = hear;
}

bool transcript_close() {
    if (!file) return true;
    term_listener = nullptr;
    // Text still pending without a line feed gets its newline here.
    if (!line.empty()) write_line();
    bool ok = !write_failed && std::fclose(file) == 0;
    file = nullptr;
    return ok;
}

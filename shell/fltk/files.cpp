/*
 * Sorts out files handed to the program and encodes pixels as a PNG. dropped_paths() splits a drop
 * into lines and keeps local absolute paths, percent-decoding only those given as URIs, while
 * file_kind() classifies one path by its first bytes, then its name and size. write_png()
 * assembles the whole picture in memory from chunks before it touches the disk. Nothing is
 * remembered between calls.
 */
#include "shell/fltk/files.h"

#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the '%': in "a%20b" they give 2 * 16 + 0 = 32, a
        // space, and i skips both. A '%' that is cut short or followed by other characters is
        // copied as it stands.
        int high = i + 2 < text.size() && text[i] == '%' ? hex_digit(text[i + 1]) : -1;
        int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> dropped_paths(const std::string& text) {
    std::vector<std::string> paths;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // Moved on before the checks below, so that their `continue` goes to the next line instead
        // of repeating this one.
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 7, "file://") == 0) {
            // file:///path or file://host/path; only this machine's files can be opened.
            size_t slash = line.find('/', 7);
            if (slash == std::string::npos) continue;
            std::string host = line.substr(7, slash - 7);
            if (!host.empty() && host != "localhost") continue;
            paths.push_back(percent_decoded(line.substr(slash)));
        } else if (line[0] == '/') {
            paths.push_back(line);
        }
    }
    return paths;
}

FileKind file_kind(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    // Opening a directory for reading can succeed on Linux, so the stream alone does not rule one
    // out.
    if (!in || std::filesystem::is_directory(path, error)) return FileKind::unreadable;
    char magic[8] = {};
    in.read(magic, sizeof magic);
    if (in.gcount() == sizeof magic && std::memcmp(magic, "VORNSTAT", sizeof magic) == 0) return FileKind::state;
    std::string name = std::filesystem::path(path).filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto size = std::filesystem::file_size(path, error);
    // The name vorn.bin is enough at any size; another .bin file must be exactly 16392 bytes. The
    // saved-state test has already run, so a state named vorn.bin is still a state.
    if (name == "vorn.bin" || (!error && size == 8 + 16384 && name.size() > 4 &&
                               name.compare(name.size() - 4, 4, ".bin") == 0))
        return FileKind::system_image;
    return FileKind::disk_image;
}

namespace {

void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts the data alone, while the CRC covers the four type letters and the data but
// not the length.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

}  // namespace

std::string write_png(const std::string& path, const uint8_t* rgb, int width, int height) {
    // Each row is preceded by its filter byte, 0 (none).
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(rgb + static_cast<size_t>(y) * width * 3),
                   static_cast<size_t>(width) * 3);
    }
    // Goes in as the room available, the worst case for this input, and comes back as the bytes
    // really used, to which the buffer is then cut.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return "the picture could not be compressed";
    packed.resize(packed_size);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    // The length is given because the literal holds zero bytes; without it the string would end
    // after two.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits per channel, RGB
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");

    std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return std::strerror(errno);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        // Closed before the test because buffered data may reach the disk only now, and a full
        // disk would show up only here.
        out.close();
        if (!out) {
            std::string why = std::strerror(errno);
            std::filesystem::remove(temporary);
            return why;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // The message is taken first, since the remove below reuses `error`.
        std::string why = error.message();
        std::filesystem::remove(temporary, error);
        return why;
    }
    return "";
}

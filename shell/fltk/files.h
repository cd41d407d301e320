// What the window makes of files it is handed: the names in a drop, what kind of file each is,
// and the PNG a screenshot is written as. Kept free of window state so it can be checked without
// a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The files of a drop: the text/uri-list the toolkit hands over ("file:///a%20b.dsk", one per
// line, '#' lines are comments), or plain paths one per line. Only local files are kept.
std::vector<std::string> dropped_paths(const std::string& text);

enum class FileKind {
    disk_image,    // anything else: mounted on a drive
    system_image,  // a vorn.bin: 8 header bytes and the 16384 bytes of 0xC000-0xFFFF
    state,         // a saved state (it starts with "VORNSTAT")
    unreadable,
};
FileKind file_kind(const std::string& path);

// Writes `rgb` (width x height pixels, 3 bytes each, rows top to bottom) as a PNG file. Empty on
// success, else why not.
std::string write_png(const std::string& path, const uint8_t* rgb, int width, int height);

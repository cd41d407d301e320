// Disk image files as whole byte buffers: how the drives and the host tools read an image and
// replace one on disk.
//
// Nothing here touches the machine, so a host tool links this alone. Failures come back as errno
// values for the caller to word (the drives print their own lines; the tools name file and cause).
// A replacement never leaves a half-written file under the real name: the new bytes go to a
// temporary beside it, are synced and then renamed over it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/disk_layout.h"

// The largest image a drive holds (its size is a 32-bit count).
constexpr unsigned long long MAX_IMAGE_SIZE = 0xFFFFFFFFULL;

// Reads the whole file into a fresh malloc'd buffer (at least one byte, so never null when it
// succeeds) that the caller frees. 0 on success; otherwise an errno value and `bytes` is null:
// EISDIR for a directory, EFBIG past MAX_IMAGE_SIZE, ENOMEM when no buffer can be had, or whatever
// opening or reading the file failed with. `size` is the file's length whenever it was measured.
int read_image_file(const char* path, uint8_t*& bytes, unsigned long long& size);

// Writes `size` bytes as the whole new contents of `path` (a symbolic link is followed, so the
// link survives). An existing file keeps its permissions and, where we may set it, its owner; a
// file the user may not write is left alone. 0 on success, else an errno value and the old file
// is as it was.
int write_image_file(const char* path, const uint8_t* bytes, size_t size);

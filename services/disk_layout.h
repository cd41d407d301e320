// The layout of a disk image file, shared by the drives, the host tools and the tests.
//
// An image is headerless: 256-byte sectors in track-major order, sectors counted from 1. The
// number of sectors per track is the byte at file offset 551 (byte 39 of the information sector,
// the third sector of the file). Every reader of an image takes these from here.
#pragma once

#include <cstdint>

constexpr int SECTOR_SIZE = 256;
constexpr long INFO_SECTOR_OFFSET = 512;
constexpr int GEOMETRY_BYTE = 39;  // within the information sector
constexpr long GEOMETRY_OFFSET = INFO_SECTOR_OFFSET + GEOMETRY_BYTE;  // 551 in the file

// Where track/sector starts in an image with the given sectors per track; negative for sector 0
// of track 0. Callers check that the whole sector lies inside the image.
constexpr long long image_sector_offset(unsigned sectors_per_track, unsigned track,
                                        unsigned sector) {
    return (static_cast<long long>(sectors_per_track) * track + sector - 1) * SECTOR_SIZE;
}

// Where track/sector starts in an image of `image_size` bytes, or -1 when its 256 bytes are not
// wholly inside the image.
constexpr long long image_sector_in(unsigned long long image_size, unsigned sectors_per_track,
                                    unsigned track, unsigned sector) {
    long long offset = image_sector_offset(sectors_per_track, track, sector);
    if (offset < 0 || static_cast<unsigned long long>(offset) + SECTOR_SIZE > image_size) return -1;
    return offset;
}

// An image too short to hold its geometry byte is taken as a single track of this many sectors.
constexpr uint16_t SHORT_IMAGE_SECTORS_PER_TRACK = 255;

// The sectors per track that a drive takes from an image of `image_size` bytes.
constexpr uint16_t image_sectors_per_track(const uint8_t* image, unsigned long long image_size) {
    return image_size > GEOMETRY_OFFSET ? image[GEOMETRY_OFFSET] : SHORT_IMAGE_SECTORS_PER_TRACK;
}

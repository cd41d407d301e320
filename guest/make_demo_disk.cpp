// vorn-demo-disk: writes the small formatted disk image that the demo guest's users start with.
//
// The layout is the host's: headerless 256-byte sectors in track-major order, sectors counted
// from 1, the sectors-per-track byte at offset 39 of the information sector (track 0, sector 3,
// file offset 512), here with the track count beside it at offset 38. Sector 1 of track 0 holds
// a short welcome text; every other sector starts with its own address in ASCII, so that a
// sector dump shows at once which sector was read.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int SECTOR_SIZE = 256;
constexpr int TRACKS = 35;
constexpr int SECTORS_PER_TRACK = 10;
constexpr int INFO_SECTOR = 3;  // on track 0

const char WELCOME[] =
    "vorn demo disk. Mount it with MOUNT demo.dsk 1, then try READ 1 0 1, "
    "FILL 1 2 5 AA, READ 1 2 5 and EXIT: the changed image is written back.";

std::vector<unsigned char> build_image() {
    std::vector<unsigned char> image(TRACKS * SECTORS_PER_TRACK * SECTOR_SIZE, 0x00);
    for (int track = 0; track < TRACKS; ++track) {
        for (int sector = 1; sector <= SECTORS_PER_TRACK; ++sector) {
            unsigned char* data = &image[(track * SECTORS_PER_TRACK + sector - 1) * SECTOR_SIZE];
            char label[32];
            std::snprintf(label, sizeof label, "track %02d sector %02d", track, sector);
            std::string text = label;
            if (track == 0 && sector == 1) text = WELCOME;
            if (track == 0 && sector == INFO_SECTOR) text = "vorn demo disk info";
            text.copy(reinterpret_cast<char*>(data), std::min<size_t>(text.size(), SECTOR_SIZE));
        }
    }
    unsigned char* info = &image[(INFO_SECTOR - 1) * SECTOR_SIZE];
    info[38] = TRACKS;
    info[39] = SECTORS_PER_TRACK;
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: vorn-demo-disk OUTPUT\n");
        return 2;
    }
    std::vector<unsigned char> image = build_image();
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "vorn-demo-disk: cannot write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}

// What the window makes of files handed to it: the names in a drop, the kind of each file, and
// the PNG a screenshot becomes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/fltk/files.h"

namespace {

namespace fs = std::filesystem;

// An empty host and localhost both count as local, and plain lines must be absolute paths. Lines
// may end in CRLF or LF, or the text may simply stop, and a line that gives no path is dropped
// without an empty entry.
TEST(DroppedPaths, UriListsAndPlainPaths) {
    struct Case {
        const char* text;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"file:///home/u/disk.dsk\r\n", {"/home/u/disk.dsk"}},
        {"file:///a%20b/c%25d.dsk\r\nfile:///x\r\n", {"/a b/c%d.dsk", "/x"}},
        {"# a comment\r\nfile://localhost/etc/x.state", {"/etc/x.state"}},
        {"file://otherhost/etc/x\nhttp://example.com/x\n", {}},  // not this machine's files
        {"/plain/path one\n/plain/two\n", {"/plain/path one", "/plain/two"}},
        {"relative/name\n\n", {}},
        {"file:///bad%zzescape%4", {"/bad%zzescape%4"}},  // a broken escape is kept as it stands
    };
    for (const Case& c : cases) EXPECT_EQ(dropped_paths(c.text), c.paths) << c.text;
}

class FileKindTest : public testing::Test {
protected:
    // The process id keeps test programs running at the same time out of each other's directory.
    // Tests within one process share the path, so TearDown empties it for the next.
    fs::path dir = fs::temp_directory_path() / ("vorn-files-test-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string& name, const std::string& bytes) {
        fs::path path = dir / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
};

TEST_F(FileKindTest, StatesSystemImagesAndDisks) {
    // 16392 bytes, the size the demo's vorn.bin has. One byte more, as in other2.bin, already
    // makes it a disk image.
    std::string image(8 + 16384, '\0');
    EXPECT_EQ(file_kind(file("a.state", "VORNSTAT" + std::string(100, 'x'))), FileKind::state);
    EXPECT_EQ(file_kind(file("named.dsk", "VORNSTAT")), FileKind::state);  // by what it holds
    EXPECT_EQ(file_kind(file("VORN.BIN", "short")), FileKind::system_image);  // by its name
    EXPECT_EQ(file_kind(file("other.bin", image)), FileKind::system_image);  // by its size
    EXPECT_EQ(file_kind(file("other2.bin", image + "x")), FileKind::disk_image);
    EXPECT_EQ(file_kind(file("disk.dsk", std::string(4096, '\0'))), FileKind::disk_image);
    // An empty file that can be read still counts as a disk, unlike a missing file or a directory.
    EXPECT_EQ(file_kind(file("empty.dsk", "")), FileKind::disk_image);
    EXPECT_EQ(file_kind((dir / "missing.dsk").string()), FileKind::unreadable);
    EXPECT_EQ(file_kind(dir.string()), FileKind::unreadable);
}

// Reads a big-endian number: 00 00 01 02 gives 258. Each char goes through uint8_t first, since a
// signed char of 0x80 or more would sign-extend and spoil the higher bytes. The caller makes sure
// four bytes are there.
uint32_t be32(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

// The file read back chunk by chunk, each CRC checked, and the pixels unpacked again.
TEST_F(FileKindTest, PngHoldsThePixels) {
    const int width = 3, height = 2;
    const uint8_t rgb[width * height * 3] = {0, 255, 0, 255, 0, 255, 4, 0, 0, 1, 2, 3, 200, 200, 200, 9, 8, 7};
    std::string path = (dir / "shot.png").string();
    // An empty string means success; otherwise the result is not empty.
    ASSERT_EQ(write_png(path, rgb, width, height), "");
    std::ifstream in(path, std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    std::vector<std::string> types;
    std::string idat;
    // A chunk is length, type, data and CRC, so 12 bytes plus the data. IHDR with its 13 bytes of
    // data takes the offset from 8 to 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32(png, at);
        std::string type = png.substr(at + 4, 4);
        // The CRC covers the type and the data but not the length field, so the body starts at the
        // type.
        std::string body = png.substr(at + 4, 4 + length);
        EXPECT_EQ(be32(png, at + 8 + length), crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())) << type;
        if (type == "IHDR") {
            EXPECT_EQ(be32(png, at + 8), uint32_t(width));
            EXPECT_EQ(be32(png, at + 12), uint32_t(height));
        }
        if (type == "IDAT") idat += png.substr(at + 8, length);
        types.push_back(type);
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Each row is one filter byte and 9 bytes of pixels, which makes 20 bytes for the two rows.
    std::string raw(height * (width * 3 + 1), '\0');
    // Goes in as the room available and comes back as the bytes unpacked, so the check after the
    // call catches an image that is too short.
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    ASSERT_EQ(raw_size, raw.size());
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(raw[y * (width * 3 + 1)], '\0');  // no filter
        EXPECT_EQ(raw.substr(y * (width * 3 + 1) + 1, width * 3),
                  std::string(reinterpret_cast<const char*>(rgb) + y * width * 3, width * 3));
    }
    // No partial file may stay beside the finished one.
    EXPECT_FALSE(fs::exists(path + ".part"));
}

TEST_F(FileKindTest, PngIntoAMissingDirectoryFailsAndLeavesNothing) {
    const uint8_t rgb[3] = {};
    std::string path = (dir / "no" / "shot.png").string();
    EXPECT_NE(write_png(path, rgb, 1, 1), "");
    EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace

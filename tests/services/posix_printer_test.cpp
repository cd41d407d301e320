// The POSIX printer device: a file of the device's name, LF written as CR LF.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/host.h"

namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PosixPrinter, WritesTextModeLineEndsToAFreshFile) {
    char pattern[] = "/tmp/vorn-printer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path file = std::filesystem::path(pattern) / "LPT1:";
    std::ofstream(file) << "old contents that must go";

    int handle = host_printer_open(file.c_str());
    ASSERT_GE(handle, 0);
    const uint8_t bytes[] = {'a', 0x0A, 'b', 0x0D, 0x0A, 0x00, 0xFF};
    host_printer_write(handle, bytes, 3);
    host_printer_write(handle, bytes + 3, 4);
    host_printer_close(handle);
    EXPECT_EQ(contents(file), std::string("a\r\nb\r\r\n\0\xff", 9));

    EXPECT_EQ(host_printer_open(pattern), -1);  // a directory cannot be the device
    std::filesystem::remove_all(pattern);
}

}  // namespace

// A booted machine in a fresh temporary directory, for the service tests.
//
// Each test starts in its own directory (the current directory while it runs), with every
// service, the terminal, the registers and the recording host at their start state and guest
// memory allocated by a boot of a blank system image ("vorn.bin", every byte 0x01). Helpers write and read real files, place a
// guest command line, and read back the lines the emulator printed.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/machine.h"
#include "services/services.h"
#include "terminal/terminal.h"
#include "tests/support/recording_host.h"

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        start_dir_ = std::filesystem::current_path();
        char pattern[] = "/tmp/vorn-services-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
        // Recovery copies that find no room beside an image go here, not to the user's own.
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        services_reset();
        cpu_reset_state();
        if (boot_in_setup_) {
            write_blank_system_image();
            ASSERT_EQ(guest_boot(), 0);
        }
        terminal_reset();
        test_host::reset();
    }

    void TearDown() override {
        services_reset();
        test_host::reset();
        std::filesystem::current_path(start_dir_);
        std::error_code ec;
        for (auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }

    static void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static void write_file(const std::string& name, const std::string& text) {
        write_file(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // "vorn.bin" holding 0x01 in every byte, as memory holds before a boot: the machine boots,
    // and memory reads as if nothing had been loaded.
    static void write_blank_system_image() { write_file("vorn.bin", std::vector<uint8_t>(8 + 0x4000, 0x01)); }
    static std::vector<uint8_t> read_file(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A disk image of `tracks` x `spt` sectors: every byte names its sector (linear index) and
    // its place in it, and the geometry byte holds `spt`.
    static std::vector<uint8_t> make_image(int tracks, int spt) {
        std::vector<uint8_t> image(static_cast<size_t>(tracks) * spt * SECTOR_SIZE);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i / SECTOR_SIZE * 7 + i % SECTOR_SIZE);
        if (image.size() > GEOMETRY_OFFSET) image[GEOMETRY_OFFSET] = static_cast<uint8_t>(spt);
        return image;
    }

    // The guest's pending command line: the text and a CR at `at`, pointed to from 0xCC14.
    static void set_command_line(const std::string& text, uint16_t at = 0x2000, bool with_cr = true) {
        for (size_t i = 0; i < text.size(); ++i) emu_mem[static_cast<uint16_t>(at + i)] = static_cast<uint8_t>(text[i]);
        if (with_cr) emu_mem[static_cast<uint16_t>(at + text.size())] = 0x0D;
        emu_mem[0xCC14] = static_cast<uint8_t>(at >> 8);
        emu_mem[0xCC15] = static_cast<uint8_t>(at);
    }
    static void mount(const std::string& name, int drive) {
        set_command_line(name + " " + std::to_string(drive));
        svc_read(0xE017);
    }
    static void unmount(int drive) {
        set_command_line(std::to_string(drive));
        svc_read(0xE018);
    }
    // The byte at X+3 names the drive for the select, check and probe ports.
    static void select(int drive) {
        cpu_regs.X = 0x3000;
        emu_mem[0x3003] = static_cast<uint8_t>(drive);
        svc_read(0xE014);
    }
    static uint8_t transfer(uint16_t port, uint8_t track, uint8_t sector, uint16_t buffer) {
        cpu_regs.A = track;
        cpu_regs.B = sector;
        cpu_regs.X = buffer;
        svc_read(port);
        return cpu_regs.B;
    }

    // The whole screen as one text, rows joined: a line longer than a row reads whole.
    static std::string screen_text() {
        std::string text(reinterpret_cast<const char*>(screen_buf), SCREEN_ROWS * SCREEN_COLS);
        return text;
    }

    // Every non-blank screen row, trailing blanks removed: the printed lines, in order.
    static std::vector<std::string> screen_lines() {
        std::vector<std::string> lines;
        for (int r = 0; r < SCREEN_ROWS; ++r) {
            std::string row(reinterpret_cast<const char*>(screen_buf + r * SCREEN_COLS), SCREEN_COLS);
            row.erase(row.find_last_not_of(' ') + 1);
            if (!row.empty()) lines.push_back(row);
        }
        return lines;
    }

    bool boot_in_setup_ = true;
    std::filesystem::path dir_;

private:
    std::filesystem::path start_dir_;
};

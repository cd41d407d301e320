// Guest boot and shutdown with system image files of every interesting size, and the date cells.

#include <sys/stat.h>

#include <functional>

#include "tests/services/service_fixture.h"

namespace {

// Boots and shuts down the guest in-process and checks what is left in registers, memory, tags and
// on the screen. Tests put files in the working directory first, then call guest_boot, whose
// result code is also what guest_shutdown takes to choose its closing line. Value-parameterized
// suites cover image sizes, things that cannot be opened as an image, and calendar dates. The date
// tests steer the guest through a replaceable clock that reads one shared variable.
class Boot : public ServiceTest {
protected:
    // Keeps the fixture from booting during set-up, because each test must first arrange its own
    // files, names or clock.
    Boot() { boot_in_setup_ = false; }

    // Image file bytes: byte i is i * 3 + 1 (mod 256), so a shifted load shows.
    static std::vector<uint8_t> image_file(size_t size) {
        std::vector<uint8_t> bytes(size);
        // Byte 8, the first after the header, is 8 * 3 + 1 = 25 (0x19). The pattern repeats every
        // 256 bytes, so a shift by a multiple of 256 would not show.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 3 + 1);
        return bytes;
    }
};

struct ImageFile {
    size_t size;
    int code;
    const char* shutdown_line;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ImageFile.
void PrintTo(const ImageFile& f, std::ostream* os) { *os << f.size << " bytes"; }

class ImageFiles : public Boot, public ::testing::WithParamInterface<ImageFile> {};

TEST_P(ImageFiles, GiveTheirBootCode) {
    const ImageFile& f = GetParam();
    write_file("vorn.bin", image_file(f.size));
    // Cleared beforehand so that 0x50 can only come from a successful boot, and 0x00 shows that a
    // failed one left CC alone.
    cpu_regs.CC = 0x00;
    EXPECT_EQ(guest_boot(), f.code);
    bool started = f.code == 0;
    EXPECT_EQ(cpu_regs.PC, started ? 0xCD00 : 0x0000);
    EXPECT_EQ(cpu_regs.CC, started ? 0x50 : 0x00);
    EXPECT_EQ(screen_lines(), started ? std::vector<std::string>{"start at cd00"} : std::vector<std::string>{});
    // Only the 16391-byte case gets here: the 8-byte file also gives code 4 but has no data byte
    // to compare.
    if (f.code == 4 && f.size > 8) {  // what did arrive stays
        EXPECT_EQ(emu_mem[0xC000], image_file(f.size)[8]);
    }

    // Drops the start line of a successful boot, so that front() is the first line shutdown
    // prints.
    terminal_reset();
    EXPECT_EQ(guest_shutdown(f.code), f.code);
    EXPECT_EQ(screen_lines().front(), f.shutdown_line);
    EXPECT_EQ(screen_lines().size(), 5u);  // and the four drive lines
    EXPECT_FALSE(guest_memory_present());
}

// The sizes sit on both sides of each limit: an 8-byte header, then 16384 data bytes, 16392 in
// all. 7 is a byte short of the header, 16391 a byte short of the data, and the surplus in 20000
// does no harm.
INSTANTIATE_TEST_SUITE_P(
    Boot, ImageFiles,
    ::testing::Values(ImageFile{0, 3, "Failed to load VORN.BIN - Incomplete header read"},
                      ImageFile{7, 3, "Failed to load VORN.BIN - Incomplete header read"},
                      ImageFile{8, 4, "Failed to load VORN.BIN - Incomplete data read"},
                      ImageFile{16391, 4, "Failed to load VORN.BIN - Incomplete data read"},
                      ImageFile{16392, 0, "Emulator Exiting Normally"},
                      ImageFile{20000, 0, "Emulator Exiting Normally"}));

TEST_F(Boot, ImageFillsTheTopSixteenKilobytesWithoutItsHeader) {
    std::vector<uint8_t> file = image_file(16392);
    write_file("vorn.bin", file);
    ASSERT_EQ(guest_boot(), 0);
    for (size_t i = 8; i < file.size(); ++i) {
        // The last index, 16391, maps to 0xFFFF, so the address never wraps.
        uint16_t address = static_cast<uint16_t>(0xC000 + i - 8);
        if (address >= 0xCC0E && address <= 0xCC10) continue;  // the date cells
        ASSERT_EQ(mem_direct_read(address), file[i]) << address;  // under the ports too
    }
    EXPECT_EQ(emu_mem[0x0000], 0x01);
    // Loading one byte too low would put 0x19 here.
    EXPECT_EQ(emu_mem[0xBFFF], 0x01);
    EXPECT_EQ(emu_tag[0xF800], TAG_ROM);
    EXPECT_EQ(emu_tag[0xE005], TAG_PORT);
    EXPECT_EQ(emu_tag[0xE006], TAG_RAM);
    // The OR is zero only if every one of these registers is zero.
    EXPECT_EQ(cpu_regs.A | cpu_regs.B | cpu_regs.X | cpu_regs.Y | cpu_regs.U | cpu_regs.S | cpu_regs.dp_base, 0);
}

// No image is a failed boot, not a guest running on empty memory; nothing blocks on a FIFO.
struct Unusable {
    const char* name;
    std::function<void()> make;  // puts something, or nothing, where "vorn.bin" should be
    const char* shutdown_line;
};
void PrintTo(const Unusable& u, std::ostream* os) { *os << u.name; }

class UnusableImages : public Boot, public ::testing::WithParamInterface<Unusable> {};

TEST_P(UnusableImages, FailTheBootAndSayWhy) {
    GetParam().make();
    cpu_regs.PC = 0;
    EXPECT_EQ(guest_boot(), BOOT_CANNOT_OPEN);
    EXPECT_EQ(cpu_regs.PC, 0x0000);
    terminal_reset();
    EXPECT_EQ(guest_shutdown(BOOT_CANNOT_OPEN), BOOT_CANNOT_OPEN);
    EXPECT_EQ(screen_lines().front(), GetParam().shutdown_line);
}

// /dev/zero never reaches an end of file, and the symlink to it is judged by its target, not as a
// link.
INSTANTIATE_TEST_SUITE_P(
    Boot, UnusableImages,
    ::testing::Values(
        Unusable{"Missing", [] {}, "Failed to load VORN.BIN - cannot open: No such file or directory"},
        Unusable{"Directory", [] { std::filesystem::create_directory("vorn.bin"); },
                 "Failed to load VORN.BIN - cannot open: Is a directory"},
        Unusable{"Fifo", [] { mkfifo("vorn.bin", 0644); }, "Failed to load VORN.BIN - cannot open: not a regular file"},
        Unusable{"Device", [] { std::filesystem::create_symlink("/dev/zero", "vorn.bin"); },
                 "Failed to load VORN.BIN - cannot open: not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Boot, FileNamesCanBeChosen) {
    write_file("other.bin", image_file(16392));
    write_file("keys.txt", std::string("k"));
    boot_image_name = "other.bin";
    typeahead_name = "keys.txt";
    ASSERT_EQ(guest_boot(), 0);
    EXPECT_EQ(emu_mem[0xC000], image_file(16392)[8]);
    EXPECT_EQ(typeahead_left, 1);
}

TEST_F(Boot, TypeAheadIsFreedAtShutdown) {
    write_blank_system_image();
    write_file("startup.txt", std::string("abc"));
    ASSERT_EQ(guest_boot(), 0);
    EXPECT_EQ(typeahead_left, 3);
    guest_shutdown(0);
    EXPECT_EQ(typeahead_buf, nullptr);
    EXPECT_EQ(typeahead_left, 0);
}

TEST_F(Boot, ShutdownNamesOtherCodes) {
    write_blank_system_image();
    ASSERT_EQ(guest_boot(), 0);
    terminal_reset();
    EXPECT_EQ(guest_shutdown(7), 7);
    EXPECT_EQ(screen_lines().front(), "Unknown internal error #7");
    // No new boot comes between these calls, so guest_shutdown must also cope with a guest that
    // has already been shut down.
    for (int code : {1, 2}) {
        terminal_reset();
        guest_shutdown(code);
        EXPECT_EQ(screen_lines().front(), code == 1 ? "No emu_mem memory!" : "No emu_tag memory!");
    }
}

// Local noon of a calendar day, so no time zone moves it to another date.
std::time_t noon_of(int year, int month, int day) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = 12;
    // Lets mktime work out whether daylight saving applies on that day.
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

std::time_t clock_value;
std::time_t fixed_clock() { return clock_value; }

struct DateCase {
    int year, month, day;
    uint8_t cells[3];
};
void PrintTo(const DateCase& d, std::ostream* os) { *os << d.year << '-' << d.month << '-' << d.day; }

class DateCells : public Boot, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateCells, HoldMonthDayAndYearSince1900) {
    const DateCase& d = GetParam();
    // Has to precede guest_boot, which fills the cells.
    clock_value = noon_of(d.year, d.month, d.day);
    guest_clock = fixed_clock;
    // This image carries 0x43, 0x46 and 0x49 at the cells' addresses, so the date must be stored
    // after the image is loaded.
    write_file("vorn.bin", image_file(16392));
    ASSERT_EQ(guest_boot(), 0);
    EXPECT_EQ(emu_mem[0xCC0E], d.cells[0]);
    EXPECT_EQ(emu_mem[0xCC0F], d.cells[1]);
    EXPECT_EQ(emu_mem[0xCC10], d.cells[2]);
}

// The year cell keeps only the low byte: 2024 gives 124 (0x7C), while 2160 gives 260 (0x104),
// stored as 0x04.
INSTANTIATE_TEST_SUITE_P(Boot, DateCells,
                         ::testing::Values(DateCase{2024, 2, 29, {0x02, 0x1D, 0x7C}},
                                           DateCase{2000, 1, 1, {0x01, 0x01, 0x64}},
                                           DateCase{1996, 5, 31, {0x05, 0x1F, 0x60}},
                                           DateCase{2160, 12, 31, {0x0C, 0x1F, 0x04}}));

TEST_F(Boot, SetGuestDateRewritesTheCellsEachTime) {
    write_blank_system_image();
    ASSERT_EQ(guest_boot(), 0);
    guest_clock = fixed_clock;
    clock_value = noon_of(2024, 2, 29);
    set_guest_date();
    emu_mem[0xCC0F] = 0x05;  // the guest's own date lasts until the next tick
    // Crossing a month end makes both the month and the day cell change.
    clock_value = noon_of(2024, 3, 1);
    set_guest_date();
    EXPECT_EQ(emu_mem[0xCC0E], 0x03);
    EXPECT_EQ(emu_mem[0xCC0F], 0x01);
}

}  // namespace

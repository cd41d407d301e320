// The drives against real image files: mount, transfers, flush, unmount, exit and abort reports,
// and write-backs that fail without losing the old file.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include "tests/services/service_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the drive services as a guest would, through port reads and writes, then compares
// drive_table, guest memory, the screen and the files on disk. Most tests go through
// mount_sample(), which writes an image, mounts it and selects the drive. change_sample() must
// come after it, because a transfer takes its drive from the earlier select. original_ is the
// reference copy from which the expected file contents are built.
class Drives : public ServiceTest {
protected:
    // Mounts an 8 x 18 image as "disk.img" on drive 1 and selects it.
    void mount_sample() {
        // 8 tracks x 18 sectors x 256 bytes make 36864 bytes. The copy in original_ stays apart
        // from the mounted image, so later changes to the drive do not reach it.
        original_ = make_image(8, 18);
        write_file("disk.img", original_);
        mount("disk.img", 1);
        ASSERT_TRUE(drive_table[1].logged_in);
        select(1);
    }
    // Writes sector (0, 1) from a buffer of 0x5A bytes.
    void change_sample() {
        // Sector (0, 1) lies at offset 0, so this write replaces bytes 0 to 255 of the image. The
        // changed flag, not the file, shows the effect until something writes the drive back.
        std::memset(emu_mem + 0x4000, 0x5A, 256);
        ASSERT_EQ(transfer(0xE011, 0, 1, 0x4000), 0x00);
        ASSERT_TRUE(drive_table[1].changed);
    }
    // The expected file is built from original_ rather than from the drive's memory, so a wrong
    // transfer cannot also spoil the expectation.
    Bytes changed_sample() const {
        Bytes want = original_;
        std::memset(want.data(), 0x5A, 256);
        return want;
    }
    // The range does not wrap: at + count may reach 0x10000 at most, as it does for 256 bytes at
    // 0xFF00.
    static Bytes guest_bytes(uint16_t at, size_t count) { return Bytes(emu_mem + at, emu_mem + at + count); }
    // The offset must leave 256 bytes before the end of the file; there is no range check here.
    static Bytes file_bytes(const Bytes& file, size_t offset) {
        return Bytes(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset) + 256);
    }
    // Copies each text into a string of its own, so a caller may pass the c_str() of a temporary
    // that ends with the calling expression.
    static std::vector<std::string> lines(std::initializer_list<const char*> texts) {
        return std::vector<std::string>(texts.begin(), texts.end());
    }

    // Refilled by each mount_sample() call, so a test that mounts the sample twice compares with
    // the second image.
    Bytes original_;
};

TEST_F(Drives, MountTakesGeometryAndTheWholeFile) {
    mount_sample();
    const DriveRecord& d = drive_table[1];
    EXPECT_EQ(d.sectors_per_track, 18);
    EXPECT_EQ(d.image_size, original_.size());
    EXPECT_EQ(Bytes(d.image, d.image + d.image_size), original_);
    EXPECT_STREQ(d.path, "disk.img");
    EXPECT_FALSE(d.changed);
    EXPECT_TRUE(screen_lines().empty());  // a good mount prints nothing
}

// The expected offset is (track * 18 + sector - 1) * 256, with tracks counted from 0 and sectors
// from 1. Track 2 sector 5 gives (36 + 4) * 256 = 10240.
struct SectorPlace {
    uint8_t track, sector;
    long long offset;
};
// GoogleTest finds PrintTo by its argument type and would otherwise dump the raw bytes. The int
// casts matter because a uint8_t streams as a character.
void PrintTo(const SectorPlace& p, std::ostream* os) { *os << "track " << int(p.track) << " sector " << int(p.sector); }

class SectorOffsets : public Drives, public ::testing::WithParamInterface<SectorPlace> {};

TEST_P(SectorOffsets, ReadTheSectorAtItsTrackMajorOffset) {
    mount_sample();
    const SectorPlace& p = GetParam();
    EXPECT_EQ(sector_offset(drive_table[1], p.track, p.sector), p.offset);
    EXPECT_EQ(transfer(0xE010, p.track, p.sector, 0x4000), 0x00);
    // A neighbouring sector cannot pass for the right one. In make_image() a sector's first byte
    // is its linear index times 7 modulo 256, which differs for all 144 sectors; index 40, for
    // example, starts with 280 - 256 = 24.
    EXPECT_EQ(guest_bytes(0x4000, 256), file_bytes(original_, p.offset));
}

INSTANTIATE_TEST_SUITE_P(Drives, SectorOffsets,
                         ::testing::Values(SectorPlace{0, 1, 0}, SectorPlace{0, 18, 4352},
                                           SectorPlace{1, 1, 4608}, SectorPlace{2, 5, 10240},
                                           SectorPlace{7, 18, 36608}));

TEST_F(Drives, ReadBufferLimitIs0xFEFFAndWriteLimit0xFF00) {
    mount_sample();
    // Fills 0xFE00 to 0xFFFF with a marker, so that a refused read and a byte written too far both
    // show.
    std::memset(emu_mem + 0xFE00, 0xEE, 0x200);
    EXPECT_EQ(transfer(0xE010, 0, 2, 0xFF00), 0x80);
    EXPECT_EQ(guest_bytes(0xFF00, 256), Bytes(256, 0xEE));
    // A read to 0xFEFF fills 0xFEFF to 0xFFFE, so the last byte of memory must still hold the
    // marker.
    EXPECT_EQ(transfer(0xE010, 0, 2, 0xFEFF), 0x00);
    EXPECT_EQ(guest_bytes(0xFEFF, 256), file_bytes(original_, 256));
    EXPECT_EQ(emu_mem[0xFFFF], 0xEE);

    EXPECT_EQ(transfer(0xE011, 0, 3, 0xFF01), 0x80);
    EXPECT_FALSE(drive_table[1].changed);
    // A write may also use the top byte: the buffer runs from 0xFF00 to 0xFFFF. It holds the tail
    // of the sector just read plus the 0xEE at 0xFFFF, and it lands in sector 3 at image offset
    // 512.
    EXPECT_EQ(transfer(0xE011, 0, 3, 0xFF00), 0x00);
    EXPECT_TRUE(drive_table[1].changed);
    EXPECT_EQ(Bytes(drive_table[1].image + 512, drive_table[1].image + 768), guest_bytes(0xFF00, 256));
}

// A buffer over the ports takes the whole sector, the bytes under the ports included, and a
// write from it gives them all back; the ports stay ports for the CPU.
TEST_F(Drives, SectorThroughABufferOverThePortsComesBackWhole) {
    mount_sample();
    ASSERT_EQ(transfer(0xE010, 0, 2, 0xDFF0), 0x00);
    // The buffer covers 0xDFF0 to 0xE0EF, so 0xE006 receives byte 0x16 of sector 2, which starts
    // at image offset 256.
    EXPECT_EQ(emu_mem[0xE006], original_[256 + 0x16]);  // plain memory between the ports
    ASSERT_EQ(transfer(0xE011, 0, 3, 0xDFF0), 0x00);
    EXPECT_EQ(Bytes(drive_table[1].image + 512, drive_table[1].image + 768), file_bytes(original_, 256));
    // Byte 0x15 of the sector belongs at 0xE005, yet emu_mem still shows the port marker there.
    // The comparison above proves that the byte was nevertheless kept and given back.
    EXPECT_EQ(emu_mem[0xE005], PORT_OPCODE);
}

struct OutsideImage {
    const char* name;
    size_t size;        // image bytes; the geometry byte (when present) holds 18
    // The sector to ask for, chosen so that at least part of its 256 bytes falls outside the
    // image.
    uint8_t track, sector;
};
void PrintTo(const OutsideImage& c, std::ostream* os) { *os << c.name; }

class OutOfImage : public Drives, public ::testing::WithParamInterface<OutsideImage> {};

// Neither direction touches anything when the sector is not wholly inside the image.
TEST_P(OutOfImage, TransfersAreRefusedAndTouchNothing) {
    const OutsideImage& c = GetParam();
    Bytes image = make_image(8, 18);
    image.resize(c.size);
    write_file("odd.img", image);
    mount("odd.img", 0);
    ASSERT_TRUE(drive_table[0].logged_in);
    select(0);

    // The same 0xAA bytes serve both directions: they must survive the refused read, and they
    // would show in the image if the refused write stored anything.
    std::memset(emu_mem + 0x4000, 0xAA, 256);
    EXPECT_EQ(transfer(0xE010, c.track, c.sector, 0x4000), 0x80);
    EXPECT_EQ(guest_bytes(0x4000, 256), Bytes(256, 0xAA));
    EXPECT_EQ(transfer(0xE011, c.track, c.sector, 0x4000), 0x80);
    EXPECT_EQ(Bytes(drive_table[0].image, drive_table[0].image + drive_table[0].image_size), image);
    EXPECT_FALSE(drive_table[0].changed);
}

// With 18 sectors to a track, (8, 1) and (7, 19) both come to offset 36864, exactly the end of the
// full image. Sector 0 of track 0 would start 256 bytes before it. In PartialLastSector just the
// final byte of (7, 18) is missing. The case names become test names, so they hold only letters.
INSTANTIATE_TEST_SUITE_P(
    Drives, OutOfImage,
    ::testing::Values(OutsideImage{"SectorZero", 36864, 0, 0},
                      OutsideImage{"TrackPastTheEnd", 36864, 8, 1},
                      OutsideImage{"SectorPastTheTrackAndTheEnd", 36864, 7, 19},
                      OutsideImage{"HighestTrackAndSector", 36864, 255, 255},
                      OutsideImage{"PartialLastSector", 36864 - 1, 7, 18},
                      OutsideImage{"EmptyImage", 0, 0, 1},
                      OutsideImage{"ShortImageSecondTrack", GEOMETRY_OFFSET, 1, 1},
                      OutsideImage{"ShortImageThirdSector", GEOMETRY_OFFSET, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Cutting the image to GEOMETRY_OFFSET bytes removes the geometry byte itself, since the last
// index left is one lower. The 3 stored by make_image() is gone, and mount must fall back on the
// fixed track length.
TEST_F(Drives, ImageTooShortForGeometryIsOneTrack) {
    Bytes image = make_image(1, 3);
    image.resize(GEOMETRY_OFFSET);
    write_file("short.img", image);
    mount("short.img", 0);
    select(0);
    EXPECT_EQ(drive_table[0].sectors_per_track, SHORT_IMAGE_SECTORS_PER_TRACK);
    EXPECT_EQ(transfer(0xE010, 0, 2, 0x4000), 0x00);
    EXPECT_EQ(guest_bytes(0x4000, 256), file_bytes(image, 256));
}

struct MountLine {
    const char* line;
    // The value -1 equals no drive number in the test's loop, so such a line must leave all four
    // drives unmounted.
    int drive;  // where it mounts, or -1
};
void PrintTo(const MountLine& m, std::ostream* os) { *os << '"' << m.line << '"'; }

class MountLines : public Drives, public ::testing::WithParamInterface<MountLine> {};

TEST_P(MountLines, ReadANameAndADriveNumber) {
    write_file("disk.img", make_image(1, 4));
    set_command_line(GetParam().line);
    svc_read(0xE017);
    // Checks every drive, so a mount that lands on the wrong number fails as well as one that is
    // missing.
    for (int n = 0; n < 4; ++n) EXPECT_EQ(drive_table[n].logged_in, n == GetParam().drive) << "drive " << n;
    EXPECT_TRUE(screen_lines().empty());
}

// Blanks and tabs before the name and the number are skipped, text after the number is ignored and
// a plus sign is accepted. Numbers outside 0 to 3, a missing or malformed number, one too large
// for an integer and a missing file all mount nothing and print nothing.
INSTANTIATE_TEST_SUITE_P(Drives, MountLines,
                         ::testing::Values(MountLine{"disk.img 2", 2}, MountLine{"  disk.img\t 3 and more", 3},
                                           MountLine{"disk.img +0", 0}, MountLine{"disk.img 4", -1},
                                           MountLine{"disk.img -1", -1}, MountLine{"disk.img", -1},
                                           MountLine{"disk.img x1", -1}, MountLine{"", -1},
                                           MountLine{"disk.img 99999999999999999999", -1},
                                           MountLine{"missing.img 1", -1}));

TEST_F(Drives, CommandLineHoldsAtMost250Characters) {
    write_file("disk.img", make_image(1, 4));
    std::string line = "disk.img 2";
    // Blank padding brings the text to exactly 250 characters, with the CR following at index 250;
    // that is the longest line accepted.
    line.resize(250, ' ');
    set_command_line(line);
    svc_read(0xE017);
    EXPECT_TRUE(drive_table[2].logged_in);
    EXPECT_TRUE(screen_lines().empty());

    line = "disk.img 3";
    line.resize(251, ' ');
    // One more character moves the CR to index 251. The name and number at the front are still
    // valid, so the refusal comes from the length alone.
    set_command_line(line, 0x2000, false);
    emu_mem[0x2000 + 251] = 0x0D;  // one byte too far
    svc_read(0xE017);
    EXPECT_FALSE(drive_table[3].logged_in);
    EXPECT_EQ(screen_lines(), lines({"Buffer overrun!"}));

    // Unmount has the same limit. The CR placed at index 251 above is still in memory, and the
    // refused command leaves drive 2 mounted.
    set_command_line(std::string(251, ' '), 0x2000, false);
    svc_read(0xE018);
    EXPECT_EQ(screen_lines(), lines({"Buffer overrun!", "Buffer overrun!"}));
    EXPECT_TRUE(drive_table[2].logged_in);
}

TEST_F(Drives, CommandLineWrapsPastTheTopOfMemory) {
    write_file("disk.img", make_image(1, 4));
    // The four letters "disk" occupy 0xFFFC to 0xFFFF, ".img 1" continues at 0x0000 and the CR
    // lands at 0x0006. The reader must wrap its 16-bit address to see the whole line.
    set_command_line("disk.img 1", 0xFFFC);
    svc_read(0xE017);
    EXPECT_TRUE(drive_table[1].logged_in);
}

TEST_F(Drives, StatusPortsSetBAndTheCarry) {
    mount_sample();
    struct Case {
        uint16_t port;
        uint8_t drive, carry_before;
        uint8_t b, carry;
    };
    // For a mounted drive each of these ports sets B to 0. For other drives 0xE013 gives 0x0F and
    // sets the carry, while the rest give 0x80 and leave the carry as it was. On success 0xE014
    // also leaves the carry alone, but 0xE013, 0xE015 and 0xE016 clear it.
    const Case cases[] = {
        {0xE013, 1, 1, 0x00, 0}, {0xE013, 2, 0, 0x0F, 1}, {0xE013, 200, 0, 0x0F, 1},
        {0xE014, 1, 1, 0x00, 1}, {0xE014, 1, 0, 0x00, 0}, {0xE014, 5, 1, 0x80, 1},
        {0xE014, 0, 0, 0x80, 0}, {0xE015, 1, 1, 0x00, 0}, {0xE015, 3, 1, 0x80, 1},
        {0xE015, 3, 0, 0x80, 0}, {0xE016, 1, 1, 0x00, 0}, {0xE016, 4, 1, 0x80, 1},
    };
    for (const Case& c : cases) {
        // The set high bits show that no condition flag other than the carry is disturbed.
        cpu_regs.CC = static_cast<uint8_t>(0xF0 | c.carry_before);
        cpu_regs.B = 0x55;
        cpu_regs.A = 0x66;
        // X + 3 is 0x3101, in the next 256-byte page, so an address formed by adding 3 to the low
        // byte alone would read the wrong drive number.
        cpu_regs.X = 0x30FE;
        emu_mem[0x3101] = c.drive;
        EXPECT_EQ(svc_read(c.port), 0x00);
        SCOPED_TRACE(testing::Message() << std::hex << c.port << " drive " << int(c.drive));
        EXPECT_EQ(cpu_regs.B, c.b);
        EXPECT_EQ(cpu_regs.CC, 0xF0 | c.carry);
        EXPECT_EQ(cpu_regs.A, 0x66);
        EXPECT_EQ(cpu_regs.X, 0x30FE);
    }
    cpu_regs.B = 0x55;
    svc_read(0xE012);
    EXPECT_EQ(cpu_regs.B, 0x00);
}

TEST_F(Drives, SelectKeepsTheDriveWhenTheNewOneIsNotMounted) {
    mount_sample();
    select(5);
    EXPECT_EQ(current_drive, 1);
    select(0);
    EXPECT_EQ(current_drive, 1);
    // Unmounting does not choose another drive: current_drive still says 1, and transfers must
    // check that this drive is mounted.
    unmount(1);
    EXPECT_EQ(current_drive, 1);
    EXPECT_EQ(transfer(0xE010, 0, 1, 0x4000), 0x80);  // the selected drive is gone
    EXPECT_EQ(transfer(0xE011, 0, 1, 0x4000), 0x80);
}

TEST_F(Drives, FlushRewritesChangedDrivesOnceAndKeepsThemMounted) {
    mount_sample();
    change_sample();
    flush_all_drives();
    EXPECT_EQ(read_file("disk.img"), changed_sample());
    EXPECT_TRUE(drive_table[1].logged_in);
    EXPECT_FALSE(drive_table[1].changed);
    // The second flush finds the changed flag cleared, so drive 1 is reported as unchanged. Each
    // flush prints one line per drive, eight in all.
    flush_all_drives();
    EXPECT_EQ(screen_lines(), lines({"Emulator: Drive #0 Not Logged In - No Action",
                                     "Emulator: Drive #1 Was Changed --- Rewritten",
                                     "Emulator: Drive #2 Not Logged In - No Action",
                                     "Emulator: Drive #3 Not Logged In - No Action",
                                     "Emulator: Drive #0 Not Logged In - No Action",
                                     "Emulator: Drive #1 Unchanged ----- No Action",
                                     "Emulator: Drive #2 Not Logged In - No Action",
                                     "Emulator: Drive #3 Not Logged In - No Action"}));
}

TEST_F(Drives, FlushControlWordFlushesEveryTime) {
    mount_sample();
    change_sample();
    // The word arrives one character at a time, and the matcher must start afresh after the first
    // match to recognise the second. Index 5 below is drive 1's line in the second flush: four
    // lines, then drive 0.
    for (char c : std::string("FLUSHFLUSH")) svc_write(0xE002, static_cast<uint8_t>(c));
    EXPECT_EQ(read_file("disk.img"), changed_sample());
    EXPECT_EQ(screen_lines().size(), 8u);
    EXPECT_EQ(screen_lines()[5], "Emulator: Drive #1 Unchanged ----- No Action");
}

TEST_F(Drives, UnmountWritesBackOnlyWhenChanged) {
    mount_sample();
    // Altering the file while it is mounted makes an unwanted write-back visible: if unmount wrote
    // the unchanged image, this text would be lost.
    write_file("disk.img", std::string("edited behind our back"));
    unmount(1);
    EXPECT_FALSE(drive_table[1].logged_in);
    EXPECT_EQ(drive_table[1].image, nullptr);
    EXPECT_EQ(read_file("disk.img"), Bytes({'e', 'd', 'i', 't', 'e', 'd', ' ', 'b', 'e', 'h', 'i', 'n', 'd',
                                            ' ', 'o', 'u', 'r', ' ', 'b', 'a', 'c', 'k'}));

    mount_sample();
    change_sample();
    unmount(1);
    EXPECT_FALSE(drive_table[1].logged_in);
    EXPECT_EQ(read_file("disk.img"), changed_sample());
    EXPECT_TRUE(screen_lines().empty());  // unmount prints nothing
}

TEST_F(Drives, UnmountIgnoresBadNumbers) {
    mount_sample();
    // The last entry, 2, is a valid number for a drive that is not mounted; the others name no
    // drive at all. None may release drive 1.
    for (const char* line : {"", "x", "4", "-1", "2"}) {
        set_command_line(line);
        svc_read(0xE018);
    }
    EXPECT_TRUE(drive_table[1].logged_in);
}

TEST_F(Drives, MountOverAChangedDriveWritesItBackFirst) {
    mount_sample();
    change_sample();
    Bytes other = make_image(2, 10);
    write_file("other.img", other);
    // The changed image must reach its file before the record is reused, since the mount replaces
    // both the image and the path that the write-back needs.
    mount("other.img", 1);
    EXPECT_EQ(read_file("disk.img"), changed_sample());
    EXPECT_EQ(drive_table[1].sectors_per_track, 10);
    EXPECT_STREQ(drive_table[1].path, "other.img");
    EXPECT_FALSE(drive_table[1].changed);

    mount("missing.img", 1);  // the old image is released even so
    EXPECT_FALSE(drive_table[1].logged_in);
}

// Two drives writing one file would each overwrite the other's changes.
TEST_F(Drives, OneFileOnTwoDrivesIsRefused) {
    mount_sample();
    std::filesystem::create_symlink("disk.img", "alias.img");
    // A symlink and a differently spelled path both lead to the mounted file, so comparing names
    // alone would not detect the clash.
    for (const char* name : {"disk.img", "alias.img", "./disk.img"}) {
        // Clears the screen, so that the comparison below sees just this round's message.
        terminal_reset();
        mount(name, 3);
        EXPECT_FALSE(drive_table[3].logged_in) << name;
        EXPECT_EQ(screen_lines(), lines({("Emulator: Drive #3 " + std::string(name) +
                                          " is in use by drive #1").c_str()}));
    }
    mount("disk.img", 1);  // the same drive again: released first, so it mounts
    EXPECT_TRUE(drive_table[1].logged_in);
}

TEST_F(Drives, ExitReportRewritesReleasesAndClosesThePrinter) {
    mount_sample();
    write_file("two.img", make_image(1, 4));
    mount("two.img", 2);
    // Mounting drive 2 did not select it, so this write still goes to drive 1.
    change_sample();
    svc_read(0xE019);
    // Port 0xE01A reads 0x80 while the printer is open and 0x00 after the report has closed it.
    ASSERT_EQ(svc_read(0xE01A), 0x80);
    exit_report();
    EXPECT_EQ(read_file("disk.img"), changed_sample());
    for (const DriveRecord& d : drive_table) EXPECT_FALSE(d.logged_in);
    EXPECT_EQ(svc_read(0xE01A), 0x00);
    EXPECT_EQ(test_host::printer_closes, 1);
    EXPECT_EQ(screen_lines(), lines({"Emulator: Drive #0 Not Logged In - No Action",
                                     "Emulator: Drive #1 Was Changed --- Rewritten",
                                     "Emulator: Drive #2 Unchanged ----- No Action",
                                     "Emulator: Drive #3 Not Logged In - No Action"}));
}

TEST_F(Drives, AbortReportLosesChangesAndTouchesNoFile) {
    mount_sample();
    write_file("two.img", make_image(1, 4));
    mount("two.img", 2);
    change_sample();
    svc_read(0xE019);
    // The control word sets abort_request, and exit_report() then takes its abort path: changes
    // are dropped, the file keeps its old bytes and the printer is not closed.
    for (char c : std::string("ABORT")) svc_write(0xE001, static_cast<uint8_t>(c));
    ASSERT_TRUE(abort_request);
    exit_report();
    EXPECT_EQ(read_file("disk.img"), original_);
    EXPECT_EQ(test_host::printer_closes, 0);
    EXPECT_EQ(screen_lines(), lines({"Aborting...",
                                     "Emulator: Drive #0 Not Logged in - No Actions Taken",
                                     "Emulator: Drive #1 *Changed* ----- All Changes Lost",
                                     "Emulator: Drive #2 Unchanged ----- No Actions Taken",
                                     "Emulator: Drive #3 Not Logged in - No Actions Taken"}));
}

TEST_F(Drives, WriteBackThroughASymlinkKeepsTheLinkAndTheModeBits) {
    std::filesystem::create_directory("store");
    original_ = make_image(8, 18);
    write_file("store/real.img", original_);
    ASSERT_EQ(chmod("store/real.img", 0640), 0);
    // The drive is mounted through the link, so the write-back must replace the file it points to;
    // replacing the name "disk.img" would turn the link into a plain file.
    std::filesystem::create_symlink("store/real.img", "disk.img");
    mount("disk.img", 1);
    select(1);
    change_sample();
    flush_all_drives();
    EXPECT_TRUE(std::filesystem::is_symlink("disk.img"));
    EXPECT_EQ(read_file("store/real.img"), changed_sample());
    struct stat st {};
    ASSERT_EQ(stat("store/real.img", &st), 0);
    // The mask keeps the permission bits and drops the file type. Mode 0640 must survive even if
    // the write-back puts a new file in place of the old one.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("store"), {}), 1);  // no temporary left
    EXPECT_EQ(screen_lines()[1], "Emulator: Drive #1 Was Changed --- Rewritten");
}

TEST_F(Drives, WriteBackCreatesAFileThatVanished) {
    mount_sample();
    change_sample();
    std::filesystem::remove("disk.img");
    unmount(1);
    EXPECT_FALSE(drive_table[1].logged_in);
    EXPECT_EQ(read_file("disk.img"), changed_sample());
}

// The ways a write-back can fail; each leaves the old file as it was.
enum class Obstacle { read_only_directory, read_only_file, file_size_limit, directory_is_a_file, link_loop };

struct FailingWrite {
    const char* name;
    Obstacle obstacle;
    // True where the obstacle consists of permission bits, which root passes; SetUp() skips those
    // cases for root.
    bool needs_permission_checks;
};
void PrintTo(const FailingWrite& f, std::ostream* os) { *os << f.name; }

// Each test calls prepare(), passes its operation to attempt() and then checks what was kept. The
// order matters, because attempt() decides whether the state of this process can be checked at
// all.
class FailedWriteBacks : public Drives, public ::testing::WithParamInterface<FailingWrite> {
protected:
    // Mounts dir/disk.img (changed) and puts the obstacle in the way.
    void prepare() {
        std::filesystem::create_directory("dir");
        original_ = make_image(8, 18);
        write_file("dir/disk.img", original_);
        mount("dir/disk.img", 1);
        select(1);
        // The drive is mounted and changed before the obstacle goes up, so the write-back is the
        // step that meets it.
        change_sample();
        switch (GetParam().obstacle) {
        case Obstacle::read_only_directory: chmod("dir", 0555); break;
        case Obstacle::read_only_file: chmod("dir/disk.img", 0444); break;
        case Obstacle::file_size_limit: break;
        // With a plain file named "dir", no path below it can be opened or created.
        case Obstacle::directory_is_a_file:
            std::filesystem::remove_all("dir");
            write_file("dir", std::string("not a directory"));
            break;
        // The old image is kept under another name, and disk.img becomes a link to itself, which
        // cannot be resolved to a file.
        case Obstacle::link_loop:
            std::filesystem::rename("dir/disk.img", "dir/saved.img");
            std::filesystem::create_symlink("disk.img", "dir/disk.img");
            break;
        }
    }
    // Runs `write_back` where the obstacle is in force: for the size limit, in a child process.
    template <typename F>
    void attempt(F write_back) {
        if (GetParam().obstacle != Obstacle::file_size_limit) {
            write_back();
            return;
        }
        // The limit would also hold for the rest of the test run, so it is set in a child. The
        // child works on a copy of memory, which is why its verdict comes back as an exit status.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it
            // lets the write return an error that the write-back can handle.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{200, 200};  // less than the journal of one sector
            setrlimit(RLIMIT_FSIZE, &limit);
            write_back();
            bool kept = drive_table[1].logged_in && drive_table[1].changed && failure_printed();
            // _exit() ends the child at once, without exit handlers or a second flush of inherited
            // output buffers, and keeps it from running on into the remaining tests.
            _exit(kept ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child saw the write-back succeed";
        // The parent's drive table and screen were not touched by the child's write-back, so only
        // the files on disk can be checked here.
        skip_state_checks_ = true;
    }
    static bool failure_printed() {
        // The joined screen text is searched, since a long path may wrap to the next row. The line
        // must occur exactly once: a second match means that the failure was reported twice.
        std::string screen = screen_text();
        const std::string line = "Emulator: Drive #1 Write Failed ----- dir/disk.img";
        size_t at = screen.find(line);
        return at != std::string::npos && screen.find(line, at + 1) == std::string::npos;
    }
    // The files of dir other than recovery copies.
    static long plain_entries() {
        long count = 0;
        // Adds 1 for each entry whose path lacks ".recovered", so a leftover temporary file raises
        // the count while a recovery copy does not.
        for (const auto& entry : std::filesystem::directory_iterator("dir"))
            count += entry.path().string().find(".recovered") == std::string::npos;
        return count;
    }
    void expect_kept() {
        expect_drive_kept();
        expect_file_kept();
    }
    void expect_drive_kept() {
        if (!skip_state_checks_) {
            EXPECT_TRUE(drive_table[1].logged_in);
            EXPECT_TRUE(drive_table[1].changed);
            EXPECT_TRUE(failure_printed()) << screen_text();
            // The changes are in a recovery copy, named on the screen.
            std::string copy = drive_table[1].recovery_copy;
            // The copy must hold the changed bytes, not the old file's, so that the work survives
            // although the image could not be rewritten.
            EXPECT_EQ(read_file(copy), changed_sample()) << copy;
            EXPECT_NE(screen_text().find("changes saved in " + copy), std::string::npos) << screen_text();
        }
    }
    void expect_file_kept() {
        chmod("dir", 0755);
        switch (GetParam().obstacle) {
        // prepare() removed the directory with the old image in it, so there is no old file to
        // compare.
        case Obstacle::directory_is_a_file: break;
        case Obstacle::link_loop:
            EXPECT_TRUE(std::filesystem::is_symlink("dir/disk.img"));
            EXPECT_EQ(read_file("dir/saved.img"), original_);
            // The two entries are the link and saved.img; in the default case below, disk.img is
            // the only one expected.
            EXPECT_EQ(plain_entries(), 2);
            break;
        default:
            EXPECT_EQ(read_file("dir/disk.img"), original_);
            EXPECT_EQ(plain_entries(), 1);
        }
    }
    void SetUp() override {
        Drives::SetUp();
        // The base SetUp() has already run, so the directory exists for TearDown() to clean up.
        // Skipping here keeps the test body from running.
        if (GetParam().needs_permission_checks && geteuid() == 0)
            GTEST_SKIP() << "permission bits do not stop root";
    }
    // Set by attempt() after a run in a child process; the tests read it before looking at memory
    // or the screen.
    bool skip_state_checks_ = false;
};

TEST_P(FailedWriteBacks, FlushKeepsTheDriveChanged) {
    prepare();
    attempt([] { flush_all_drives(); });
    expect_kept();
    if (!skip_state_checks_) {
        // The failure line stands for drive 1's report.
        std::string screen = screen_text();
        int reports = 0;
        // Each search starts one character past the previous match and the loop ends at npos.
        // Three drives that are not logged in plus the failure line make four.
        for (size_t at = 0; (at = screen.find("Emulator: Drive #", at)) != std::string::npos; ++at) ++reports;
        EXPECT_EQ(reports, 4) << screen;
        for (const std::string& line : screen_lines())
            EXPECT_EQ(line.find("Rewritten"), std::string::npos);
    }
}

TEST_P(FailedWriteBacks, UnmountKeepsTheDriveMounted) {
    prepare();
    attempt([] { unmount(1); });
    expect_kept();
}

TEST_P(FailedWriteBacks, MountOverTheDriveKeepsItsChanges) {
    prepare();
    // This file lies outside dir and is written before the attempt, so neither the obstacle nor
    // plain_entries() is affected by it.
    write_file("other.img", make_image(1, 4));
    attempt([] { mount("other.img", 1); });
    expect_kept();
    if (!skip_state_checks_) {
        // A failed write-back must stop the new mount before the old record is released; otherwise
        // the changes in memory would be lost.
        EXPECT_STREQ(drive_table[1].path, "dir/disk.img");
    }
}

// At the end the recovery copy is what keeps the changes; the run then ends with its own status.
TEST_P(FailedWriteBacks, ExitReportLeavesARecoveryCopy) {
    prepare();
    attempt([] { exit_report(); });
    // The drive-state check is left out because, unlike flush and unmount, the exit report
    // releases the drive once the recovery copy exists.
    expect_file_kept();
    if (skip_state_checks_) return;
    EXPECT_EQ(unsaved_at_exit, 1);
    std::string screen = screen_text();
    const std::string saved = "changes saved in ";
    size_t at = screen.find(saved);
    ASSERT_NE(at, std::string::npos) << screen;
    at += saved.size();
    // The path runs from the end of the phrase to the next blank. The file is then read by that
    // name, which proves that the message leads the user to the real copy.
    std::string copy = screen.substr(at, screen.find(' ', at) - at);
    EXPECT_EQ(read_file(copy), changed_sample()) << copy;
    // The same path must also reach the host's notices, so the message does not depend on the
    // emulated screen alone.
    EXPECT_NE(test_host::notices.find(saved + copy), std::string::npos) << test_host::notices;
    EXPECT_FALSE(drive_table[1].logged_in);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, FailedWriteBacks,
    ::testing::Values(FailingWrite{"ReadOnlyDirectory", Obstacle::read_only_directory, true},
                      FailingWrite{"ReadOnlyFile", Obstacle::read_only_file, true},
                      FailingWrite{"FileSizeLimit", Obstacle::file_size_limit, false},
                      FailingWrite{"DirectoryIsAFile", Obstacle::directory_is_a_file, false},
                      FailingWrite{"LinkLoop", Obstacle::link_loop, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

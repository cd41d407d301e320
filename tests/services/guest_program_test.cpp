// A whole guest run: a system image assembled from source is booted from "vorn.bin", reads a
// mount command from the type-ahead, mounts a disk image, copies a sector to another place on
// the disk, prints on the console and the printer and ends with the control word "WINDOWS".
// The shutdown then writes the disk image back.

#include "asm/assembler.h"
#include "tests/services/service_fixture.h"

namespace {

const char* const guest_source = R"(
         INCLUDE "ports.inc"
CMDPTR   EQU   $CC14
KEYBUF   EQU   $2000
SECBUF   EQU   $3000

         ORG   $CD00
COLD     LDS   #$8000
         LDX   #HELLO
         BSR   PUTS
* One line of keys, CR included, into KEYBUF.
         LDY   #KEYBUF
KEY      LDA   CONST
         BITA  #$01
         BEQ   KEY
         LDA   CONDAT
         STA   ,Y+
         CMPA  #$0D
         BNE   KEY
* The line is the mount command's argument: "name drive".
         LDX   #KEYBUF
         STX   CMDPTR
         TST   DKMOUNT
         LDX   #DCB
         TST   DKSEL
         TSTB
         BNE   FAIL
* Track 1 sector 1 to track 0 sector 2, first byte incremented.
         LDA   #1
         LDB   #1
         LDX   #SECBUF
         TST   DKREAD
         TSTB
         BNE   FAIL
         INC   SECBUF
         CLRA
         LDB   #2
         TST   DKWRITE
         TSTB
         BNE   FAIL
         LDX   #DONE
         BSR   PUTS
         TST   PROPEN
         LDA   #'P
         TST   PRPUT
         LDA   #$0A
         TST   PRPUT
         LDX   #WINDOWS
         BRA   QUIT
FAIL     LDX   #FAILED
         BSR   PUTS
         LDX   #WINDOWS
QUIT     LDA   ,X+
         BEQ   IDLE
         STA   WORDWIN
         BRA   QUIT
IDLE     BRA   IDLE

PUTS     LDA   ,X+
         BEQ   PUTSEND
         STA   CONDAT
         BRA   PUTS
PUTSEND  RTS

DCB      FCB   0,0,0,2
HELLO    FCB   $0D,$0A
         FCC   "Hello from the guest"
         FCB   $0D,$0A,0
DONE     FCC   "Sector copied"
         FCB   $0D,$0A,0
FAILED   FCC   "Disk failure"
         FCB   0
WINDOWS  FCC   "WINDOWS"
         FCB   0
)";

class GuestProgram : public ServiceTest {
protected:
    GuestProgram() { boot_in_setup_ = false; }
};

TEST_F(GuestProgram, PrintsReadsKeysMountsCopiesASectorAndExits) {
    vasm::Options options;
    options.include_dirs.push_back(VORN_GUEST_INCLUDE);
    vasm::Assembly assembly = vasm::assemble_text(guest_source, "guest.asm", options);
    for (const vasm::Error& e : assembly.errors) ADD_FAILURE() << vasm::format_error(e);
    ASSERT_TRUE(assembly.ok());
    write_file("vorn.bin", assembly.image());
    write_file("startup.txt", std::string("DISK.IMG 2\n"));  // CapSwitch turns it to lower case
    std::vector<uint8_t> disk = make_image(4, 10);
    write_file("disk.img", disk);

    ASSERT_EQ(guest_boot(), 0);
    for (int slice = 0; slice < 100 && !exit_request; ++slice) run_slice();
    ASSERT_TRUE(exit_request);
    EXPECT_FALSE(abort_request);

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(emu_mem + 0x2000), 11), "disk.img 2\r");
    EXPECT_TRUE(drive_table[2].logged_in);
    EXPECT_TRUE(drive_table[2].changed);
    EXPECT_EQ(test_host::printer_output, "P\r\n");

    EXPECT_EQ(guest_shutdown(0), 0);
    std::vector<uint8_t> want = disk;
    // Sector 11 (track 1, sector 1 at ten to a track) copied over sector 2.
    std::copy(disk.begin() + image_sector_offset(10, 1, 1), disk.begin() + image_sector_offset(10, 1, 2),
              want.begin() + image_sector_offset(10, 0, 2));
    ++want[image_sector_offset(10, 0, 2)];
    EXPECT_EQ(read_file("disk.img"), want);

    std::vector<std::string> lines = screen_lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"start at cd00", "Hello from the guest", "Sector copied",
                                               "Emulator Exiting Normally",
                                               "Emulator: Drive #0 Not Logged In - No Action",
                                               "Emulator: Drive #1 Not Logged In - No Action",
                                               "Emulator: Drive #2 Was Changed --- Rewritten",
                                               "Emulator: Drive #3 Not Logged In - No Action"}));
}

}  // namespace

// Recording and replaying runs of the vorn executable: a guest that computes between the keys it
// echoes and writes a sector for each, recorded headless from piped input, then replayed with no
// input at all. The replay must match its recording to the end (the same final screen and disk);
// a byte changed in the middle must be reported at the first hash after it; a recording that is
// not one is refused with the reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "asm/assembler.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

const char* const guest_source = R"(
         INCLUDE "ports.inc"
CMDPTR   EQU   $CC14
SECBUF   EQU   $3000
         ORG   $CD00
COLD     LDS   #$BF00
         LDX   #MOUNTLN
         STX   CMDPTR
         TST   DKMOUNT
         LDX   #DCB
         TST   DKSEL
LOOP     LDX   #0
SPIN     LEAX  1,X
         CMPX  #40000
         BNE   SPIN
         LDA   CONST
         CMPA  #3
         BNE   LOOP
         LDA   CONDAT
         CMPA  #'Q
         BEQ   QUIT
         STA   CONDAT
         STA   SECBUF
         LDX   #SECBUF
         LDB   SECBUF
         ANDB  #7
         INCB
         CLRA
         TST   DKWRITE
         BRA   LOOP
QUIT     LDX   #WINDOWS
WORD     LDA   ,X+
         BEQ   DONE
         STA   WORDWIN
         BRA   WORD
DONE     BRA   DONE
MOUNTLN  FCC   "disk.img 1"
         FCB   $0D
DCB      FCB   0,0,0,1
WINDOWS  FCC   "WINDOWS"
         FCB   0
)";

class Replay : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-replay-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        vasm::Options options;
        options.include_dirs.push_back(VORN_GUEST_INCLUDE);
        vasm::Assembly assembly = vasm::assemble_text(guest_source, "guest.asm", options);
        for (const vasm::Error& error : assembly.errors) ADD_FAILURE() << vasm::format_error(error);
        std::vector<uint8_t> image = assembly.image();
        write_file(root / "vorn.bin", std::string(image.begin(), image.end()));
        fresh_disk();
    }
    void TearDown() override { fs::remove_all(root); }

    void fresh_disk() { write_file(root / "disk.img", std::string(4 * 10 * 256, '\0')); }

    // Runs vorn headless, started in the directory, with `options`, standard input from `input`; the
    // screen, standard error and status land in the members.
    void run(const std::string& options, const std::string& input = "") {
        write_file(root / "input", input);
        std::string command = "cd " + root.string() + " && " + std::string(VORN_EXE) + " --headless --max-seconds 30 " +
                              options + " <" + (root / "input").string() + " >" + (root / "screen").string() + " 2>" +
                              (root / "err").string();
        int status = std::system(command.c_str());
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        screen_ = read_file(root / "screen");
        err_ = read_file(root / "err");
    }

    fs::path root;
    int status_ = -1;
    std::string screen_, err_;
};

TEST_F(Replay, ARecordedRunReplaysToTheSameEndAndAChangeIsFoundAtTheNextHash) {
    run("--capswitch off --record run.rec", "HELLO, RECORDED WORLD Q");
    ASSERT_EQ(status_, 0) << err_;
    ASSERT_NE(screen_.find("HELLO, RECORDED WORLD"), std::string::npos) << screen_;
    std::string recorded_screen = screen_, recorded_disk = read_file(root / "disk.img");
    std::string recording = read_file(root / "run.rec");
    ASSERT_EQ(recording.rfind("vorn recording 1\n", 0), 0u);
    ASSERT_NE(recording.find("\nH 2000000 "), std::string::npos) << "the run is long enough for hashes on the way";

    // No input: the keys come from the recording, each at its count, and the modes it started
    // with (CapSwitch off) from it too.
    fresh_disk();
    run("--replay run.rec");
    EXPECT_EQ(status_, 0) << err_;
    EXPECT_NE(err_.find("matched it throughout"), std::string::npos) << err_;
    EXPECT_EQ(screen_, recorded_screen);
    EXPECT_EQ(read_file(root / "disk.img"), recorded_disk);

    // A byte of memory changed at instruction 1,500,000 is found at the hash of 2,000,000.
    fresh_disk();
    write_file(root / "flip", "step #1500000\npoke 2100 55\ncontinue\n");
    run("--replay run.rec --debug --debug-script flip --debug-log log");
    EXPECT_EQ(status_, 5) << err_;
    EXPECT_NE(err_.find("The replay differs from its recording at instruction 2000000: memory 2000-2FFF\n"),
              std::string::npos)
        << err_;

    // A key changed in the file: its echo and its sector differ at the next hash.
    size_t key = recording.find("\nK ", recording.find("\nH 1000000 "));
    ASSERT_NE(key, std::string::npos);
    size_t value = recording.find(' ', key + 3) + 1;
    recording.replace(value, recording.find('\n', value) - value, "90");
    write_file(root / "changed.rec", recording);
    fresh_disk();
    run("--replay changed.rec");
    EXPECT_EQ(status_, 5);
    EXPECT_NE(err_.find("differs from its recording at instruction 2000000: the terminal, drive #1's image\n"),
              std::string::npos)
        << err_;
}

TEST_F(Replay, WhatIsNotARecordingIsRefusedWithTheReason) {
    struct Bad {
        const char* text;  // nullptr: no such file
        const char* message;
    };
    const Bad bad[] = {
        {nullptr, "cannot open the recording"},
        {"HELLO\n", "is not a vorn recording"},
        {"vorn recording 1\nevery 1000000\nK 5 65\n", "ends before its end line"},
        {"vorn recording 1\nK 5 sixty\nE 9 exit\n", "line 2 is not a recorded input or hash"},
        {"vorn recording 1\nK 9 65\nK 5 66\nE 9 exit\n", "line 3 is not a recorded input or hash"},
        {"vorn recording 1\nH 0 PC=12\nE 9 exit\n", "line 2 is not a recorded input or hash"},
        {"vorn recording 1\nE 9 sideways\n", "line 2 is not a recorded input or hash"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.message);
        fs::remove(root / "bad.rec");
        if (b.text) write_file(root / "bad.rec", b.text);
        run("--replay bad.rec");
        EXPECT_EQ(status_, 3);
        EXPECT_NE(err_.find(b.message), std::string::npos) << err_;
        EXPECT_EQ(screen_, "");
    }
    run("--record " + (root / "no" / "such" / "dir.rec").string());
    EXPECT_EQ(status_, 3);
    EXPECT_NE(err_.find("cannot write the recording"), std::string::npos) << err_;
}

}  // namespace

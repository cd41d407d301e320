// The transcript: what the terminal is given, as the plain text lines a log keeps.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "services/disk_image.h"
#include "shell/transcript.h"
#include "terminal/terminal.h"

namespace {

// Plays fixed byte strings to the terminal and compares the log file they leave, byte for byte.
// The order is the same wherever text is logged: reset the terminal, open the log, start the
// transcript, send output with term_puts, close, and then read the file. The link between terminal
// and transcript is the global term_listener, which has to be null again after a close and after a
// refused open, or later output would still go to a transcript that is no longer there.
struct Case {
    const char* name;
    const char* output;  // the bytes written to the terminal
    const char* logged;  // what the transcript holds afterwards
};

class Transcript : public ::testing::TestWithParam<Case> {};

TEST_P(Transcript, KeepsThePlainTextOfEachLine) {
    terminal_reset();
    int error = 0;
    std::string path = (std::filesystem::temp_directory_path() /
                        ("vorn-transcript-" + std::to_string(::getpid()))).string();
    // Opening appends, so a file left under this name by an earlier run would show up in the
    // comparison.
    std::filesystem::remove(path);
    ASSERT_TRUE(transcript_open(path, error));
    transcript_start();
    term_puts(GetParam().output);
    EXPECT_TRUE(transcript_close());
    EXPECT_EQ(term_listener, nullptr);
    // Binary mode keeps the line ends as written, so a stray carriage return in the log would fail
    // the comparison.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), GetParam().logged);
    std::filesystem::remove(path);
}

// In "abcdef\rxy" the return goes back to column 0 and x and y replace a and b, giving "xycdef".
// 0xC1 without its high bit is 0x41, 'A'. Blanks at a line's end are dropped, also from the
// unfinished "A> ".
INSTANTIATE_TEST_SUITE_P(Output, Transcript, ::testing::Values(
    Case{"CrLfEndsALine", "one\r\ntwo\r\n", "one\ntwo\n"},
    Case{"LineFeedAloneEndsOneToo", "one\ntwo\n", "one\ntwo\n"},
    Case{"CarriageReturnOverwritesFromTheStart", "abcdef\rxy\r\n", "xycdef\n"},
    Case{"BackspaceStepsBackAndStopsAtTheStart", "ab\b\b\bc\r\n", "cb\n"},
    Case{"CursorAddressBytesAreNotText", "\x1b=  hi\r\n", "hi\n"},
    Case{"EverythingUpToTheEscapesEndIsDropped", "\x1b" "AB)x\x1b(y\r\n", "xy\n"},
    Case{"HighlightBitAndControlCodesGo", "\xc1\x07\x1e\x0c z  \r\n", "A z\n"},
    Case{"TabsStay", "a\tb\r\n", "a\tb\n"},
    Case{"AnUnfinishedLineIsWrittenAtTheEnd", "\r\nA> ", "\nA>\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(TranscriptFile, IsAppendedToAndAnUnopenableOneIsRefused) {
    terminal_reset();
    int error = 0;
    std::string path = (std::filesystem::temp_directory_path() /
                        ("vorn-transcript-append-" + std::to_string(::getpid()))).string();
    // The unnamed stream closes at the end of the statement, so the line is in the file before the
    // transcript opens it.
    std::ofstream(path) << "before\n";
    ASSERT_TRUE(transcript_open(path, error));
    transcript_start();
    term_puts("after\r\n");
    EXPECT_TRUE(transcript_close());
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "before\nafter\n");
    std::filesystem::remove(path);

    EXPECT_FALSE(transcript_open("/nonexistent-directory/log.txt", error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(term_listener, nullptr);
}

// Only a regular file: a FIFO would hold the start until someone reads it (and is refused when
// someone does), a device takes what it likes.
TEST(TranscriptFile, AnythingButARegularFileIsRefusedAtOnce) {
    std::filesystem::path fifo = std::filesystem::temp_directory_path() /
                                 ("vorn-transcript-fifo-" + std::to_string(::getpid()));
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int error = 0;
    EXPECT_FALSE(transcript_open(fifo.string(), error));
    EXPECT_EQ(error, ERROR_NOT_REGULAR);
    // O_NONBLOCK lets this open return though nobody writes. With a reader present a writing open
    // would succeed, so the refusal has to come from the file's type.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_FALSE(transcript_open(fifo.string(), error));
    EXPECT_EQ(error, ERROR_NOT_REGULAR);
    close(reader);
    std::filesystem::remove(fifo);
    EXPECT_FALSE(transcript_open("/dev/null", error));
    EXPECT_EQ(error, ERROR_NOT_REGULAR);
    // A directory has its own error, EISDIR, not the general one for files that are not regular.
    EXPECT_FALSE(transcript_open(std::filesystem::temp_directory_path().string(), error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(term_listener, nullptr);
}

}  // namespace

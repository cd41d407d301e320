// The transcript: what the terminal is given, as the plain text lines a log keeps.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "shell/transcript.h"
#include "terminal/terminal.h"

namespace {

// Sends bytes to the terminal while a transcript is open, then reads the log file back and
// compares it with the expected plain text. Each Case drives one run of the parameterised test; a
// separate test covers an existing file and a path that cannot be opened. Both check that the
// global term_listener is null once no transcript is open.
struct Case {
    const char* name;
    const char* output;  // the bytes written to the terminal
    const char* logged;  // what the transcript holds afterwards
};

class Transcript : public ::testing::TestWithParam<Case> {};

TEST_P(Transcript, KeepsThePlainTextOfEachLine) {
    terminal_reset();
    std::string path = (std::filesystem::temp_directory_path() /
                        ("vorn-transcript-" + std::to_string(::getpid()))).string();
    // Opening appends, so text left by an earlier run with the same process id would end up in
    // front of this case's output.
    std::filesystem::remove(path);
    ASSERT_TRUE(transcript_open(path));
    term_puts(GetParam().output);
    // Closing must come before the read: it also writes out a line that has no line end yet, as in
    // the "A> " case.
    EXPECT_TRUE(transcript_close());
    EXPECT_EQ(term_listener, nullptr);
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), GetParam().logged);
    std::filesystem::remove(path);
}

// Worked example: in "ab\b\b\bc" the third backspace stays at column 0, so 'c' replaces 'a' and
// gives "cb". 0xC1 loses its top bit and becomes 0x41, 'A'. "\x1b" stands apart from "AB" because
// a hex escape would take those letters as further digits.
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
    std::string path = (std::filesystem::temp_directory_path() /
                        ("vorn-transcript-append-" + std::to_string(::getpid()))).string();
    std::ofstream(path) << "before\n";
    ASSERT_TRUE(transcript_open(path));
    term_puts("after\r\n");
    EXPECT_TRUE(transcript_close());
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "before\nafter\n");
    std::filesystem::remove(path);

    EXPECT_FALSE(transcript_open("/nonexistent-directory/log.txt"));
    EXPECT_EQ(term_listener, nullptr);
}

}  // namespace

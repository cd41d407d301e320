// Pasted text as the window and the terminal type it: Latin-1 as itself, the rest '?', control
// codes left out.
#include <gtest/gtest.h>

#include <string>

#include "shell/typing.h"

namespace {

struct PasteCase {
    const char* name;
    std::string text;      // as the toolkit hands it over (UTF-8)
    std::string expected;  // the bytes to type
};

class PasteText : public testing::TestWithParam<PasteCase> {};

TEST_P(PasteText, TypesLatin1TextAndLineEnds) {
    const PasteCase& c = GetParam();
    EXPECT_EQ(paste_text(c.text), c.expected);
}

const PasteCase paste_cases[] = {
    {"plain", "DIR 1", "DIR 1"},
    {"line_ends_and_tab_kept", "a\tb\r\nc\nd\r", "a\tb\r\nc\nd\r"},
    {"latin1", "caf\xC3\xA9", "caf\xE9"},
    {"beyond_latin1", "5 \xE2\x82\xAC", "5 ?"},
    {"four_byte_character", "\xF0\x9F\x98\x80!", "?!"},
    {"control_codes_dropped", "a\x07\x1B" "b\x7F", "ab"},
    {"malformed_lead", "\xFFz", "?z"},
    {"sequence_cut_short", "x\xC3", "x?"},
    {"nul_dropped", std::string("a\0b", 3), "ab"},
};

INSTANTIATE_TEST_SUITE_P(Paste, PasteText, testing::ValuesIn(paste_cases),
                         [](const testing::TestParamInfo<PasteCase>& info) { return std::string(info.param.name); });

}  // namespace

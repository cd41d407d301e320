// The console ports with the type-ahead and the keyboard latch, the control words, the CapSwitch
// port and the printer ports.

#include "tests/services/service_fixture.h"

namespace {

class Console : public ServiceTest {
protected:
    // Replaces the type-ahead with `text`, as a boot would have read it.
    static void type_ahead(const std::string& text) {
        write_file("startup.txt", text);
        load_typeahead();
    }
    // Everything the guest can read before the type-ahead runs dry.
    static std::string drain(uint16_t data_port = 0xE005) {
        std::string got;
        while (svc_read(static_cast<uint16_t>(data_port - 1)) == 0x03) got += static_cast<char>(svc_read(data_port));
        return got;
    }
    static void key(uint8_t c) {
        key_latch = c;
        key_avail = 1;
    }
};

struct TypeAhead {
    const char* name;
    std::string file;
    int capswitch;
    std::string delivered;
};
void PrintTo(const TypeAhead& t, std::ostream* os) { *os << t.name; }

class TypeAheads : public Console, public ::testing::WithParamInterface<TypeAhead> {};

TEST_P(TypeAheads, DeliverTheFileWithCrForLfAndTheCaseSwapped) {
    capswitch_mode = GetParam().capswitch;
    type_ahead(GetParam().file);
    EXPECT_EQ(drain(), GetParam().delivered);
    EXPECT_EQ(svc_read(0xE004), 0x02);
    EXPECT_EQ(test_host::refresh_count, 0);  // type-ahead reads do not redraw
}

INSTANTIATE_TEST_SUITE_P(
    Console, TypeAheads,
    ::testing::Values(TypeAhead{"CrLf", "dir\r\nb:\r\n", 0, "dir\r\rb:\r\r"},
                      TypeAhead{"Lf", "dir\nb:\n", 0, "dir\rb:\r"},
                      TypeAhead{"CapSwitch", "Dir a:1\n", 1, "dIR A:1\r"},
                      TypeAhead{"HighAndControlBytesUnchanged", std::string("\xe1\x01z\x00", 4), 1,
                                std::string("\xe1\x01Z\x00", 4)},
                      TypeAhead{"Empty", "", 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, BothChannelsShareOneSource) {
    type_ahead("abc");
    capswitch_mode = 0;
    EXPECT_EQ(svc_read(0xE008), 0x03);
    EXPECT_EQ(svc_read(0xE005), 'a');
    EXPECT_EQ(svc_read(0xE009), 'b');
    EXPECT_EQ(mem_read16(0xE004), 0x0300 | 'c');  // status, then the character
    EXPECT_EQ(svc_read(0xE004), 0x02);
}

TEST_F(Console, KeyWaitsBehindTheTypeAheadAndOnlyTheLastKeyCounts) {
    capswitch_mode = 0;
    type_ahead("x");
    key('1');
    key('2');
    EXPECT_EQ(svc_read(0xE005), 'x');
    EXPECT_EQ(svc_read(0xE004), 0x03);
    EXPECT_EQ(svc_read(0xE005), '2');
    EXPECT_EQ(test_host::refresh_count, 1);  // a keyboard read redraws
    EXPECT_EQ(svc_read(0xE004), 0x02);
    EXPECT_EQ(svc_read(0xE005), '2');  // no new key: the old one again
}

TEST_F(Console, KeyboardCharactersAreCaseSwappedAndLfBecomesCr) {
    struct Case {
        uint8_t typed, capswitch, read;
    };
    for (Case c : {Case{'a', 1, 'A'}, Case{'A', 1, 'a'}, Case{'a', 0, 'a'}, Case{'7', 1, '7'},
                   Case{'[', 1, '['}, Case{0x0A, 1, 0x0D}, Case{0x0A, 0, 0x0D}, Case{0xE1, 1, 0xE1}}) {
        capswitch_mode = c.capswitch;
        key(c.typed);
        EXPECT_EQ(svc_read(0xE009), c.read) << "typed " << int(c.typed);
        EXPECT_EQ(key_avail, 0);
    }
    key(0x0A);
    EXPECT_EQ(console_getc(), 0x0A);  // the port, not the console, turns a typed LF into CR
}

TEST_F(Console, WindowIsRefreshedOnThe101stPollAfterOutput) {
    suspend_mode = 0;
    svc_write(0xE005, 'h');
    for (int poll = 1; poll <= 100; ++poll) svc_read(0xE004);
    EXPECT_EQ(test_host::refresh_count, 0);
    svc_read(0xE008);
    EXPECT_EQ(test_host::refresh_count, 1);
    EXPECT_EQ(redraw_pending, 0);
    for (int poll = 0; poll < 300; ++poll) svc_read(0xE004);
    EXPECT_EQ(test_host::refresh_count, 1);  // nothing new to show
}

// The guest gives the processor away only once it has settled into waiting: IDLE_STEADY_POLLS empty
// polls with unchanged registers, then every such poll yields until the next slice; a key,
// type-ahead, Suspend off or registers that change between the polls never yield.
TEST_F(Console, SuspendYieldsOnlyOnceTheGuestWaits) {
    auto polls = [](int count, bool computing) {
        test_host::yield_count = 0;
        slice_was_idle();
        for (int poll = 0; poll < count; ++poll) {
            if (computing) cpu_regs.X = static_cast<uint16_t>(poll);
            svc_read(0xE004);
        }
        return test_host::yield_count;
    };
    int yields = polls(100, false);
    EXPECT_GE(yields, 100 - int(IDLE_STEADY_POLLS) - 1);
    EXPECT_LE(yields, 100 - int(IDLE_STEADY_POLLS));
    EXPECT_TRUE(slice_was_idle());
    EXPECT_EQ(polls(100, true), 0);
    EXPECT_FALSE(slice_was_idle());

    polls(100, false);
    key('k');
    EXPECT_EQ(polls(10, false), 0);
    svc_read(0xE005);
    type_ahead("t");
    EXPECT_EQ(polls(100, false), 0);
    svc_read(0xE005);
    suspend_mode = 0;
    EXPECT_EQ(polls(100, false), 0);
    EXPECT_TRUE(slice_was_idle());  // still waiting: Suspend decides only the yield
}

TEST_F(Console, OutputPortsReachTheTerminalAndReadsDoNot) {
    svc_write(0xE005, 'o');
    svc_write(0xE009, 'k');
    svc_write(0xE004, 'x');
    svc_write(0xE008, 'x');
    EXPECT_EQ(screen_lines(), std::vector<std::string>{"ok"});
}

// Feeds bytes to a control-word port.
void write_word(uint16_t port, const std::string& letters) {
    for (char c : letters) svc_write(port, static_cast<uint8_t>(c));
}

TEST_F(Console, ControlWordsEndTheRun) {
    write_word(0xE000, "WINDOW");
    EXPECT_FALSE(exit_request);
    write_word(0xE000, "S");
    EXPECT_TRUE(exit_request);
    EXPECT_FALSE(abort_request);

    services_reset();
    write_word(0xE001, "ABORT");
    EXPECT_TRUE(exit_request);
    EXPECT_TRUE(abort_request);
}

TEST_F(Console, ControlWordMismatchesRestartTheMatch) {
    write_word(0xE000, "WWINDOWS");  // the second W resets, and "INDOWS" never matches
    EXPECT_FALSE(exit_request);
    write_word(0xE001, "ABXABORT");
    EXPECT_TRUE(abort_request);
}

TEST_F(Console, WindowsAndAbortShareOnePosition) {
    write_word(0xE001, "ABO");
    write_word(0xE000, "D");  // index 3 of "WINDOWS"
    EXPECT_EQ(word_match_pos, 4);
    write_word(0xE000, "OWS");
    EXPECT_TRUE(exit_request);
    EXPECT_FALSE(abort_request);
    write_word(0xE001, "T");  // position 7 is past the end of "ABORT": a mismatch, not a crash
    EXPECT_EQ(word_match_pos, 0);
    EXPECT_FALSE(abort_request);
}

TEST_F(Console, ReadingControlPortsChangesNothing) {
    write_word(0xE000, "WIN");
    write_word(0xE002, "FLU");
    for (uint16_t port = 0xE000; port <= 0xE003; ++port) EXPECT_EQ(svc_read(port), 0x00);
    EXPECT_EQ(word_match_pos, 3);
    EXPECT_EQ(flush_match_pos, 3);
    EXPECT_EQ(capswitch_mode, 1);
}

TEST_F(Console, CapSwitchPortTogglesOnAnyValue) {
    svc_write(0xE003, 0x00);
    EXPECT_EQ(capswitch_mode, 0);
    svc_write(0xE003, 0xFF);
    EXPECT_EQ(capswitch_mode, 1);
}

TEST_F(Console, UnclaimedPortsReadZeroAndIgnoreWrites) {
    for (uint16_t port : {0xE00B, 0xE01C, 0xE0FF, 0x0000}) {
        cpu_regs.B = 0x42;
        EXPECT_EQ(svc_read(port), 0x00);
        svc_write(port, 0x99);
        EXPECT_EQ(cpu_regs.B, 0x42);
    }
    EXPECT_TRUE(screen_lines().empty());
}

TEST_F(Console, PrinterOpensOnceOnDemandAndPrintsA) {
    cpu_regs.A = 'x';
    svc_read(0xE01B);  // not open yet: dropped
    EXPECT_EQ(svc_read(0xE01A), 0x00);
    svc_read(0xE019);
    svc_read(0xE019);
    EXPECT_EQ(test_host::printer_opens, 1);
    EXPECT_EQ(test_host::printer_name, "LPT1:");
    EXPECT_EQ(svc_read(0xE01A), 0x80);
    for (uint8_t c : {uint8_t('h'), uint8_t('i'), uint8_t(0x0D), uint8_t(0x0A)}) {
        cpu_regs.A = c;
        EXPECT_EQ(svc_read(0xE01B), 0x00);
    }
    svc_write(0xE01B, 'w');  // a store prints nothing
    EXPECT_EQ(test_host::printer_output, "hi\r\r\n");
    EXPECT_EQ(cpu_regs.A, 0x0A);
}

TEST_F(Console, PrinterThatCannotOpenStaysClosedAndIsTriedAgain) {
    test_host::printer_open_fails = true;
    svc_read(0xE019);
    EXPECT_EQ(svc_read(0xE01A), 0x00);
    test_host::printer_open_fails = false;
    printer_device_name = "printer.out";
    svc_read(0xE019);
    EXPECT_EQ(svc_read(0xE01A), 0x80);
    EXPECT_EQ(test_host::printer_name, "printer.out");
    EXPECT_TRUE(screen_lines().empty());
}

}  // namespace

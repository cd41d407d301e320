// The portable shell: banner and version texts, menu commands, the minute tick, and the run
// loop's start-up and ending rules driven by a scripted front end over a real guest boot.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "cpu/machine.h"
#include "services/services.h"
#include "shell/shell.h"
#include "shell/typing.h"
#include "terminal/terminal.h"
#include "tests/support/recording_host.h"

namespace {

namespace fs = std::filesystem;

std::string row_text(int row) {
    std::string text(reinterpret_cast<const char*>(screen_buf + row * SCREEN_COLS), SCREEN_COLS);
    for (char& c : text) c = static_cast<char>(c & 0x7F);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string screen_text() {
    std::string text;
    for (int row = 0; row < SCREEN_ROWS; ++row) text += row_text(row) + "\n";
    return text;
}

// A guest system image: 0x01 everywhere (as unloaded memory reads) with code placed by address.
struct GuestImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16384, 0x01);
    GuestImage& at(uint16_t address, std::vector<uint8_t> code) {
        std::copy(code.begin(), code.end(), bytes.begin() + (address - 0xC000));
        return *this;
    }
    void write(const char* name = "vorn.bin", size_t size = 16392) const {
        std::string file(8, '\xEE');
        file.append(bytes.begin(), bytes.end());
        file.resize(size, '\0');
        std::ofstream(name, std::ios::binary) << file;
    }
};

// LDA #'X ; STA $E005 ; BRA * : one character, then the guest spins.
const std::vector<uint8_t> PRINT_X_AND_SPIN = {0x86, 'X', 0xB7, 0xE0, 0x05, 0x20, 0xFE};

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-shell-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        previous = fs::current_path();
        fs::current_path(dir);
        services_reset();
        cpu_reset_state();
        terminal_reset();
        test_host::reset();
        shell_window_created();
    }
    void TearDown() override {
        services_reset();
        fs::current_path(previous);
        fs::remove_all(dir);
    }

    // Runs the shell with a front end whose take_event is `script`, called with the number of
    // earlier calls. Counts the slices the shell ran (one per `none` answer).
    int run(std::function<EventResult(int call)> script) {
        static std::function<EventResult(int)>* current;
        static int calls;
        current = &script;
        calls = 0;
        slices = 0;
        static int* slice_count;
        slice_count = &slices;
        FrontEnd front_end{[]() {
                               EventResult result = (*current)(calls++);
                               if (result == EventResult::none) ++*slice_count;
                               return result;
                           },
                           nullptr};
        return shell_run(front_end);
    }

    fs::path dir, previous;
    int slices = 0;
};

TEST(ShellTables, MonthNamesAndDaySuffixes) {
    EXPECT_STREQ(month_names[0], "huh?");
    const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
    for (int m = 1; m <= 12; ++m) EXPECT_STREQ(month_names[m], months[m - 1]) << m;

    EXPECT_STREQ(day_suffixes[0], "huh?");
    for (int day = 1; day <= 31; ++day) {
        const char* want = "th";
        if (day == 1 || day == 21 || day == 31) want = "st";
        if (day == 2 || day == 22) want = "nd";
        if (day == 3 || day == 23) want = "rd";
        EXPECT_STREQ(day_suffixes[day], want) << day;
    }
}

TEST(ShellTables, AboutVersionText) {
    char text[80];
    std::memset(text, 'z', sizeof text);
    about_version_text(text);
    EXPECT_STREQ(text, "Version 1.33 - May 31st, 1996");
}

TEST_F(Shell, BannerStandsHighlightedOnRowsOneToThree) {
    term_puts("\r\nstart at cd00");  // what the boot leaves behind is wiped
    show_banner();
    EXPECT_EQ(row_text(0), "");
    EXPECT_EQ(row_text(1), "Win95 Vorn emulation");
    EXPECT_FALSE(row_text(2).empty());
    EXPECT_EQ(row_text(3), "Version 1.33 - May 31st, 1996");
    for (int row = 4; row < SCREEN_ROWS; ++row) EXPECT_EQ(row_text(row), "") << row;
    EXPECT_EQ(screen_text().find("start at"), std::string::npos);

    for (int row = 1; row <= 3; ++row)
        for (size_t col = 0; col < row_text(row).size(); ++col)
            EXPECT_TRUE(screen_buf[row * SCREEN_COLS + col] & 0x80) << row << "," << col;
    EXPECT_EQ(cursor_row, 3);
    EXPECT_EQ(cursor_col, 29);
    EXPECT_EQ(cur_attr, 0x00);
    // The guest's first output continues the last line in normal colour.
    term_putc('!');
    EXPECT_EQ(screen_buf[3 * SCREEN_COLS + 29], '!');
}

struct Toggle {
    int cmd;
    int* flag;
};

class MenuToggle : public Shell, public ::testing::WithParamInterface<Toggle> {};

TEST_P(MenuToggle, StartsCheckedAndFlipsFlagAndCheckTogether) {
    Toggle toggle = GetParam();
    EXPECT_EQ(*toggle.flag, 1);
    EXPECT_TRUE(menu_checked(toggle.cmd));
    EXPECT_FALSE(menu_command(toggle.cmd));
    EXPECT_EQ(*toggle.flag, 0);
    EXPECT_FALSE(menu_checked(toggle.cmd));
    menu_command(toggle.cmd);
    EXPECT_EQ(*toggle.flag, 1);
    EXPECT_TRUE(menu_checked(toggle.cmd));
    // A guest-side change (the CapSwitch port) shows in the next check-state query.
    *toggle.flag = 0;
    EXPECT_FALSE(menu_checked(toggle.cmd));
    EXPECT_EQ(exit_request, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, MenuToggle,
                         ::testing::Values(Toggle{CMD_SUSPEND, &suspend_mode},
                                           Toggle{CMD_CAPSWITCH, &capswitch_mode},
                                           Toggle{CMD_AUTODATE, &autodate_mode}));

TEST_F(Shell, ExitAbortAboutAndUnknownCommands) {
    EXPECT_TRUE(menu_command(CMD_ABOUT));
    EXPECT_FALSE(menu_command(12345));
    EXPECT_FALSE(menu_checked(CMD_EXIT));
    EXPECT_EQ(exit_request, 0);
    EXPECT_EQ(suspend_mode + capswitch_mode + autodate_mode, 3);

    EXPECT_FALSE(menu_command(CMD_EXIT));
    EXPECT_EQ(exit_request, 1);
    EXPECT_EQ(abort_request, 0);
    EXPECT_FALSE(menu_command(CMD_ABORT));
    EXPECT_EQ(exit_request, 1);
    EXPECT_EQ(abort_request, 1);
}

TEST_F(Shell, ResetLoadsThePcFromTheResetVectorAndNothingElse) {
    GuestImage().at(0xFFFE, {0x12, 0x34}).write();
    ASSERT_EQ(guest_boot(), 0);
    cpu_regs.D = 0x1122;
    cpu_regs.X = 0x3344;
    cpu_regs.S = 0x5566;
    cpu_regs.CC = 0x0F;
    term_puts("keep");
    std::string screen = screen_text();
    menu_command(CMD_RESET);
    EXPECT_EQ(cpu_regs.PC, 0x1234);
    EXPECT_EQ(cpu_regs.D, 0x1122);
    EXPECT_EQ(cpu_regs.X, 0x3344);
    EXPECT_EQ(cpu_regs.S, 0x5566);
    EXPECT_EQ(cpu_regs.CC, 0x0F);
    EXPECT_EQ(screen_text(), screen);
}

TEST_F(Shell, ResetAndMinuteTickWithoutAGuestDoNothing) {
    cpu_regs.PC = 0x4321;
    menu_command(CMD_RESET);
    minute_tick();
    EXPECT_EQ(cpu_regs.PC, 0x4321);
}

TEST_F(Shell, FlushReportsEveryDriveAndWarmStarts) {
    GuestImage().write();
    ASSERT_EQ(guest_boot(), 0);
    menu_command(CMD_FLUSH);
    EXPECT_EQ(cpu_regs.PC, 0xCD03);
    std::string screen = screen_text();
    for (int n = 0; n < 4; ++n)
        EXPECT_NE(screen.find("Emulator: Drive #" + std::to_string(n) +
                              " Not Logged In - No Action"),
                  std::string::npos);
}

TEST_F(Shell, MinuteTickSetsTheDateOnlyWithAutodate) {
    GuestImage().write();
    ASSERT_EQ(guest_boot(), 0);
    guest_clock = [] { return std::time_t(951868800 + 12 * 3600); };  // 2000-03-01 noon UTC
    std::memset(emu_mem + 0xCC0E, 0, 3);
    menu_command(CMD_AUTODATE);
    minute_tick();
    EXPECT_EQ(emu_mem[0xCC0E] | emu_mem[0xCC0F] | emu_mem[0xCC10], 0);
    menu_command(CMD_AUTODATE);
    minute_tick();
    EXPECT_EQ(emu_mem[0xCC0E], 3);
    EXPECT_EQ(emu_mem[0xCC10], 100);
}

TEST_F(Shell, ExitLetsOneMoreSliceRunThenShutsDown) {
    GuestImage().at(0xCD00, PRINT_X_AND_SPIN).write();
    int code = run([](int call) {
        if (call == 0) {
            menu_command(CMD_EXIT);
            return EventResult::handled;
        }
        return EventResult::none;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(slices, 1);
    std::string screen = screen_text();
    EXPECT_EQ(row_text(3), "Version 1.33 - May 31st, 1996X");
    size_t exiting = screen.find("Emulator Exiting Normally");
    ASSERT_NE(exiting, std::string::npos);
    EXPECT_NE(screen.find("Drive #3 Not Logged In - No Action", exiting), std::string::npos);
    EXPECT_FALSE(guest_memory_present());
}

// The ending's text starts on the line after the guest's last output, also when printing it
// scrolled the screen.
TEST_F(Shell, EndingTextIsTheShutdownLineAndTheDriveReport) {
    for (int start_row : {3, 23}) {
        SCOPED_TRACE(start_row);
        services_reset();
        terminal_reset();
        shell_window_created();
        GuestImage().at(0xCD00, PRINT_X_AND_SPIN).write();
        static int row;
        row = start_row;
        run([](int call) {
            if (call == 0) {
                cursor_row = static_cast<int16_t>(row);
                menu_command(CMD_EXIT);
                return EventResult::handled;
            }
            return EventResult::none;
        });
        std::string text = ending_text();
        EXPECT_EQ(text.rfind("Emulator Exiting Normally\n", 0), 0u) << text;
        EXPECT_NE(text.find("\nEmulator: Drive #0 Not Logged In - No Action\n"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 45), "Emulator: Drive #3 Not Logged In - No Action\n");
        EXPECT_EQ(text.find('X'), std::string::npos) << "the guest's line is not part of it";
    }
}

TEST_F(Shell, EndingTextJoinsALineTheTerminalWrapped) {
    GuestImage().at(0xCD00, PRINT_X_AND_SPIN).write();
    run([](int call) {
        if (call == 0) {
            term_puts("\r\n");
            for (int i = 0; i < 85; ++i) term_putc('w');  // a guest line of 85 characters
            menu_command(CMD_EXIT);
            return EventResult::handled;
        }
        return EventResult::none;
    });
    EXPECT_EQ(ending_text().rfind("Emulator Exiting Normally\n", 0), 0u) << "not the guest's line";
    // A report line longer than a row (a long file name) comes back whole.
    std::string long_line = "Emulator: " + std::string(SCREEN_COLS, 'n');
    term_puts(("\r\n" + long_line).c_str());
    std::string text = ending_text();
    EXPECT_EQ(text.substr(text.size() - long_line.size() - 1), long_line + "\n");
}

TEST_F(Shell, FailedBootShowsTheBannerRunsNoSliceAndIsNotShutDownTwice) {
    GuestImage().at(0xCD00, PRINT_X_AND_SPIN).write("vorn.bin", 16391);
    int code = run([](int) { return EventResult::none; });
    EXPECT_EQ(code, 4);
    EXPECT_EQ(slices, 1);  // the one empty-queue check that ends the loop
    EXPECT_EQ(row_text(3), "Version 1.33 - May 31st, 1996");
    EXPECT_EQ(screen_text().find("Exiting"), std::string::npos);
    EXPECT_EQ(row_text(4), "Failed to load VORN.BIN - Incomplete data read");  // the banner wiped it
}

TEST_F(Shell, EventsAreDrainedBeforeTheGuestRuns) {
    GuestImage().at(0xCD00, PRINT_X_AND_SPIN).write();
    std::string seen_before_first_slice;
    run([&](int call) {
        if (call < 3) return EventResult::handled;
        if (call == 3) {
            seen_before_first_slice = row_text(3);
            return EventResult::none;
        }
        return EventResult::quit;
    });
    EXPECT_EQ(seen_before_first_slice, "Version 1.33 - May 31st, 1996");
    EXPECT_EQ(slices, 1);
}

// A closed window writes the changed drive back. The Win32 program reports the drives once on
// closing and again in the shutdown, which finds them released; the other front ends report once,
// as after Exit, so no drive reads as not logged in after it was written.
TEST_F(Shell, ClosedWindowWritesTheDrivesBackAndReportsThem) {
    for (bool at_close : {true, false}) {
        SCOPED_TRACE(at_close ? "Win32" : "the others");
        services_reset();
        terminal_reset();
        shell_window_created();
        report_drives_at_close = at_close;
        GuestImage().at(0xCD00, {0x20, 0xFE}).write();
        std::vector<uint8_t> disk(4096, 0x00);
        disk[GEOMETRY_OFFSET] = 4;
        std::ofstream("disk.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(disk.data()), static_cast<long>(disk.size()));
        run([](int call) {
            if (call == 0) {
                // Mount "disk.img 0" through the command-line pointer, then write sector 1 of
                // track 0 from a buffer of 'W's.
                const char line[] = "disk.img 0\r";
                std::memcpy(emu_mem + 0x3000, line, sizeof line - 1);
                emu_mem[0xCC14] = 0x30;
                emu_mem[0xCC15] = 0x00;
                svc_read(0xE017);
                std::memset(emu_mem + 0x2000, 'W', 256);
                cpu_regs.A = 0;
                cpu_regs.B = 1;
                cpu_regs.X = 0x2000;
                svc_read(0xE011);
                return EventResult::handled;
            }
            return call < 3 ? EventResult::none : EventResult::quit;
        });
        report_drives_at_close = false;
        std::string screen = screen_text();
        size_t rewritten = screen.find("Emulator: Drive #0 Was Changed --- Rewritten");
        size_t exiting = screen.find("Emulator Exiting Normally");
        ASSERT_NE(rewritten, std::string::npos);
        ASSERT_NE(exiting, std::string::npos);
        EXPECT_EQ(rewritten < exiting, at_close);
        EXPECT_EQ(screen.find("Emulator: Drive #0 Not Logged In - No Action", exiting) != std::string::npos,
                  at_close);
        size_t reports = 0;
        for (size_t at = screen.find("Drive #1 Not Logged In"); at != std::string::npos;
             at = screen.find("Drive #1 Not Logged In", at + 1))
            ++reports;
        EXPECT_EQ(reports, at_close ? 2u : 1u);

        std::ifstream file("disk.img", std::ios::binary);
        std::vector<uint8_t> after((std::istreambuf_iterator<char>(file)), {});
        ASSERT_EQ(after.size(), disk.size());
        EXPECT_EQ(after[0], 'W');
        EXPECT_EQ(after[255], 'W');
        EXPECT_EQ(after[256], 0x00);
    }
}

// After each slice the loop waits for an event only when the guest spent it polling an empty
// console in Suspend mode; any key, type-ahead, other port access, registers that change between
// the polls or no poll at all runs on.
struct IdleCase {
    const char* name;
    std::vector<uint8_t> code;
    bool suspend;
    bool key_waiting;
    const char* typeahead;  // nullptr: no "startup.txt"
    bool waits;
};

// LDA $E004 ; BRA back: polls the status and never reads.
const std::vector<uint8_t> POLL_FOREVER = {0xB6, 0xE0, 0x04, 0x20, 0xFB};

class IdleWait : public Shell, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleWait, WaitsOnlyAfterASliceOfEmptyPolls) {
    const IdleCase& c = GetParam();
    GuestImage().at(0xCD00, c.code).write();
    if (c.typeahead) std::ofstream("startup.txt", std::ios::binary) << c.typeahead;
    suspend_mode = c.suspend ? 1 : 0;
    run([&](int call) {
        if (call >= 3) return EventResult::quit;
        if (c.key_waiting) {
            key_latch = 'k';
            key_avail = 1;
        }
        return EventResult::none;
    });
    EXPECT_EQ(test_host::wait_count, c.waits ? 3 : 0);
    if (c.waits) {
        EXPECT_EQ(test_host::last_wait_ms, IDLE_WAIT_MS);
        EXPECT_LE(IDLE_WAIT_MS, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Slices, IdleWait,
    ::testing::Values(
        IdleCase{"EmptyPollsWithSuspend", POLL_FOREVER, true, false, nullptr, true},
        IdleCase{"EmptyPollsWithoutSuspend", POLL_FOREVER, false, false, nullptr, false},
        IdleCase{"KeyWaitingUnread", POLL_FOREVER, true, true, nullptr, false},
        IdleCase{"TypeAheadWaiting", POLL_FOREVER, true, false, "dir\r", false},
        // LDA $E004 ; STA $E003 (CapSwitch) ; BRA back: another port is used as well.
        IdleCase{"PollsAndAnotherPort", {0xB6, 0xE0, 0x04, 0xB7, 0xE0, 0x03, 0x20, 0xF8}, true,
                 false, nullptr, false},
        IdleCase{"ComputeWithoutPolls", {0x20, 0xFE}, true, false, nullptr, false},
        // LDA $E004 ; LEAX 1,X ; BRA back: polls as densely, but computes between the polls.
        IdleCase{"PollsWhileComputing", {0xB6, 0xE0, 0x04, 0x30, 0x01, 0x20, 0xF9}, true, false,
                 nullptr, false}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

// A stream of redraw requests draws the first and owes the rest, and the owed one is drawn once
// when asked before a wait or the end, whatever the interval.
TEST(RefreshLimit, ARequestWithinTheIntervalIsOwedAndDrawnOnceBeforeAWait) {
    refresh_limit_reset();
    EXPECT_FALSE(owed_refresh_due(true));
    EXPECT_TRUE(refresh_now());
    EXPECT_FALSE(owed_refresh_due(true));
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(refresh_now());
    EXPECT_TRUE(owed_refresh_due(true));
    EXPECT_FALSE(owed_refresh_due(true));
    EXPECT_FALSE(owed_refresh_due(false));
    refresh_limit_reset();
}

// Keys wait their turn: the next is handed over only once the guest has read the last.
TEST(Typing, EachKeyWaitsForTheGuestToReadTheOneBefore) {
    services_reset();
    cancel_typing();
    type_key('a');
    type_text("bc");
    EXPECT_EQ(keys_waiting(), 3u);
    EXPECT_TRUE(hand_over_key());
    EXPECT_EQ(key_latch, 'a');
    EXPECT_FALSE(hand_over_key()) << "the guest has not read 'a' yet";
    EXPECT_EQ(key_latch, 'a');
    console_getc();
    EXPECT_TRUE(hand_over_key());
    EXPECT_EQ(key_latch, 'b');
    cancel_typing();
    console_getc();
    EXPECT_FALSE(hand_over_key());
    EXPECT_EQ(keys_waiting(), 0u);
}

// The console asks for the next key as soon as the guest has read one: a paste arrives at the
// guest's own pace, every key once and in order, and a read with no key waiting takes nothing.
TEST(Typing, TheNextKeyIsThereAsSoonAsTheGuestHasReadTheOneBefore) {
    services_reset();
    cancel_typing();
    capswitch_mode = 0;
    key_source = hand_over_key;
    type_text("pasted\n");
    EXPECT_TRUE(hand_over_key());
    std::string got;
    while (key_avail) got += static_cast<char>(console_getc());
    EXPECT_EQ(got, "pasted\r");
    EXPECT_EQ(keys_waiting(), 0u);
    EXPECT_EQ(console_getc(), '\r') << "with no key waiting the last comes again";
    type_text("xy");
    EXPECT_EQ(console_getc(), '\r') << "a read with no key in the latch hands nothing over";
    EXPECT_FALSE(key_avail);
    EXPECT_EQ(keys_waiting(), 2u);
    cancel_typing();
    key_source = nullptr;
}

// A key map's bytes arrive as written whether CapSwitch is on or off; typed keys are swapped.
TEST(Typing, KeyMapBytesReachTheGuestAsWrittenUnderCapSwitch) {
    for (int capswitch : {1, 0}) {
        services_reset();
        cancel_typing();
        capswitch_mode = capswitch;
        type_key_bytes("\x1b[1;5Az");
        type_key('a');
        std::string got;
        while (hand_over_key()) got += static_cast<char>(console_getc());
        EXPECT_EQ(got, capswitch ? "\x1b[1;5AzA" : "\x1b[1;5Aza") << "CapSwitch " << capswitch;
    }
}

struct TypedText {
    const char* name;
    std::string text;
    std::string keys;
};

class TypeText : public testing::TestWithParam<TypedText> {};

TEST_P(TypeText, EveryLineEndIsOneEnter) {
    services_reset();
    cancel_typing();
    type_text(GetParam().text);
    std::string keys;
    while (hand_over_key()) {
        keys += static_cast<char>(key_latch);
        key_avail = 0;
    }
    EXPECT_EQ(keys, GetParam().keys);
}

const TypedText typed_texts[] = {
    {"line_feed", "a\nb\n", "a\rb\r"},
    {"carriage_return", "a\rb", "a\rb"},
    {"cr_lf_pair", "a\r\nb\r\n", "a\rb\r"},
    {"lf_cr_is_two", "a\n\rb", "a\r\rb"},
    {"blank_lines_kept", "\n\n\r\n", "\r\r\r"},
    {"cr_at_the_end", "x\r", "x\r"},
    {"other_bytes_as_they_are", std::string("\t\x1b\xe9\0", 4), std::string("\t\x1b\xe9\0", 4)},
};

INSTANTIATE_TEST_SUITE_P(Texts, TypeText, testing::ValuesIn(typed_texts),
                         [](const testing::TestParamInfo<TypedText>& info) { return std::string(info.param.name); });

}  // namespace

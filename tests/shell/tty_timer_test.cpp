// The terminal front end's minute timer: it fires 60 s after the shell starts it, again every
// 60 s after that, and each firing is the shell's minute tick.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "cpu/machine.h"
#include "services/services.h"
#include "shell/options.h"
#include "shell/shell.h"
#include "shell/tty/front_end.h"

namespace {

TEST(TtyTimers, MinuteTimerFiresEverySixtySecondsIntoTheMinuteTick) {
    services_reset();
    Timers timer;
    EXPECT_FALSE(timer.minute_due(monotonic_ms() + 3600 * 1000)) << "not started yet";

    std::memset(emu_mem + 0xCC0E, 0, 3);
    guest_memory_set_present(true);  // minute_tick writes the date only into a booted guest's memory
    guest_clock = [] { return std::time_t(1709208000); };  // 29 February 2024, noon UTC

    timer.start_minute();
    int64_t start = timer.next_minute_ms - 60000;
    EXPECT_FALSE(timer.minute_due(start + 59999));
    EXPECT_EQ(emu_mem[0xCC0F], 0);
    EXPECT_TRUE(timer.minute_due(start + 60000));
    EXPECT_EQ(emu_mem[0xCC0E], 2);
    EXPECT_EQ(emu_mem[0xCC0F], 29);
    EXPECT_EQ(emu_mem[0xCC10], 0x7C);

    // Re-armed for the next minute, not for "60 s after it was noticed".
    EXPECT_FALSE(timer.minute_due(start + 119999));
    std::memset(emu_mem + 0xCC0E, 0, 3);
    autodate_mode = 0;
    EXPECT_TRUE(timer.minute_due(start + 120000));
    EXPECT_EQ(emu_mem[0xCC0E], 0) << "Autodate off: the tick leaves the date alone";

    services_reset();
}

TEST(TtyTimers, DeadlineOnlyWhenSet) {
    Timers timer;
    EXPECT_FALSE(timer.deadline_due(monotonic_ms() + 1000000));
    timer.deadline_ms = 5000;
    EXPECT_FALSE(timer.deadline_due(4999));
    EXPECT_FALSE(timer.deadline_passed);
    EXPECT_TRUE(timer.deadline_due(5000));
    EXPECT_TRUE(timer.deadline_passed);
}

TEST(TtyMenuLetters, EveryCommandHasOneLetterInEitherCase) {
    const int commands[] = {CMD_RESET,   CMD_FLUSH,     CMD_ABORT,    CMD_EXIT,
                            CMD_SUSPEND, CMD_CAPSWITCH, CMD_AUTODATE, CMD_ABOUT};
    for (int cmd : commands) {
        int letters = 0;
        for (int byte = 0; byte < 256; ++byte)
            if (menu_letter_command(static_cast<uint8_t>(byte)) == cmd) ++letters;
        EXPECT_EQ(letters, 2) << cmd;  // lower and upper case
    }
    EXPECT_EQ(menu_letter_command('x'), CMD_EXIT);
    EXPECT_EQ(menu_letter_command('X'), CMD_EXIT);
    EXPECT_EQ(menu_letter_command(MENU_KEY), 0);
    EXPECT_EQ(menu_letter_command(0x1B), 0);
}

// --help is where a user looks the letters and statuses up: it names every letter the menu
// takes, and every status the programs end with.
TEST(TtyMenuLetters, HelpNamesEveryLetterAndExitStatus) {
    std::string help = options_help(Options{});
    for (char& c : help)
        if (c == '\n') c = ' ';
    std::string menu = help.substr(help.find("Menu (terminal):"));
    menu = menu.substr(0, menu.find("  "));  // up to the paragraph's end
    for (const MenuLetter& item : menu_letters)
        EXPECT_NE(menu.find(std::string(" ") + item.letter + " " + item.name), std::string::npos)
            << item.letter << " in: " << menu;
    EXPECT_NE(menu.find(" g the debugger"), std::string::npos) << menu;

    std::string statuses = help.substr(help.find("Exit status:"));
    for (int status : {EXIT_NORMAL, EXIT_BOOT_FAILED, EXIT_TIME_LIMIT, EXIT_BAD_START, EXIT_NOT_SAVED})
        EXPECT_NE(statuses.find((status == 0 ? ": " : ", ") + std::to_string(status) + " "),
                  std::string::npos)
            << status << " in: " << statuses;
    EXPECT_NE(statuses.find("128+N"), std::string::npos);
}

}  // namespace

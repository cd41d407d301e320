// Going back: a guest that takes keys, writes sectors, prints, draws with escape sequences and
// calls subroutines is run forward with the machine's hash noted at random instructions; going
// back to each of them must give that hash again, the screen and the disk image with it, and
// going forward again must give the later ones. The reverse commands must land where a forward
// run saw the same events.
#include <algorithm>
#include <map>
#include <random>

#include "asm/assembler.h"
#include "debug/debugger.h"
#include "debug/history.h"
#include "shell/shell.h"
#include "tests/services/service_fixture.h"

namespace {

const char* const guest_source = R"(
         INCLUDE "ports.inc"
CMDPTR   EQU   $CC14
SUM      EQU   $2000
SEED     EQU   $2002
TICKS    EQU   $2004
SECBUF   EQU   $3000
         ORG   $CD00
COLD     LDS   #$8000
         LDX   #MOUNTLN
         STX   CMDPTR
         TST   DKMOUNT
         LDX   #DCB
         TST   DKSEL
         TST   PROPEN
         LDD   #$ACE1
         STD   SEED
         CLR   SUM
         CLR   SUM+1
         CLR   TICKS
LOOP     LDA   CONST
         CMPA  #3
         BNE   NOKEY
         LDA   CONDAT
KEY      ADDA  SUM
         STA   SUM
         TST   PRPUT
NOKEY    JSR   RANDOM
         STD   SECBUF+2
         INC   TICKS
         LDA   TICKS
         BNE   LOOP
         JSR   DRAW
         LDX   #SECBUF
         LDA   #0
         LDB   SEED+1
         ANDB  #7
         INCB
         TST   DKWRITE
         BRA   LOOP
* A 16-bit shift register: D the next value.
RANDOM   LDD   SEED
         LSRA
         RORB
         BCC   NOXOR
         EORA  #$B4
NOXOR    STD   SEED
         RTS
* A line at a row of its own through the cursor escape, then a letter.
DRAW     LDA   #$1B
         STA   CONDAT
         LDA   #'=
         STA   CONDAT
         LDA   SEED
         ANDA  #15
         ADDA  #$20
         STA   CONDAT
         LDA   #$20
         STA   CONDAT
         LDA   SEED+1
         ANDA  #31
         ADDA  #'A
         STA   CONDAT
         RTS
MOUNTLN  FCC   "disk.img 1"
         FCB   $0D
DCB      FCB   0,0,0,1
)";

class History : public ServiceTest {
protected:
    History() { boot_in_setup_ = false; }

    void SetUp() override {
        ServiceTest::SetUp();
        vasm::Options options;
        options.include_dirs.push_back(VORN_GUEST_INCLUDE);
        vasm::Assembly assembly = vasm::assemble_text(guest_source, "guest.asm", options);
        for (const vasm::Error& e : assembly.errors) ADD_FAILURE() << vasm::format_error(e);
        ASSERT_TRUE(assembly.ok());
        symbols = assembly.symbols;
        write_file("vorn.bin", assembly.image());
        write_file("disk.img", make_image(4, 10));
        debug_reset();
        debug_interactive = true;
        ASSERT_EQ(guest_boot(), 0);
        ASSERT_EQ(debug_command("history on").rfind("History", 0), 0u);
        debug_break();
        ASSERT_TRUE(debug_stopped());
        step(20);  // past the mount, which the history cannot go back across
        ASSERT_EQ(history_oldest(), 4u);
    }
    void TearDown() override {
        debug_reset();
        ServiceTest::TearDown();
    }

    // The whole machine as a test sees it: the debugger's hash, the screen and the image itself.
    static std::string state() {
        std::string out = hash_line(machine_hash());
        for (const std::string& line : screen_lines()) out += "\n" + line;
        const DriveRecord& drive = drive_table[1];
        out += "\n" + std::string(reinterpret_cast<const char*>(drive.image), drive.image_size);
        return out;
    }
    static void step(uint64_t n) {
        if (n) debug_command("step #" + std::to_string(n));
    }
    std::string at(const char* symbol) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", symbols.at(symbol));
        return text;
    }

    std::map<std::string, int> symbols;
};

TEST_F(History, BackToAnyPointGivesTheMachineOfThatPointAndForwardAgainTheLaterOnes) {
    std::mt19937 random(37);
    constexpr uint64_t N = 3'000'000;
    std::vector<uint64_t> points = {20, 21, SNAPSHOT_EVERY - 1, SNAPSHOT_EVERY, SNAPSHOT_EVERY + 1, N};
    for (int i = 0; i < 40; ++i) points.push_back(20 + random() % N);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    // Forward, a key typed now and then (each an input at its instruction count).
    std::map<uint64_t, std::string> seen;
    uint8_t key = 'a';
    for (uint64_t point : points) {
        step(point - debug_instruction_count());
        ASSERT_EQ(debug_instruction_count(), point);
        if (key_avail == 0 && random() % 2) key_enter(key++);
        seen[point] = state();
    }
    ASSERT_GT(key, 'a' + 5);
    ASSERT_GT(test_host::printer_output.size(), 5u);
    size_t printed = test_host::printer_output.size();

    for (int round = 0; round < 25; ++round) {
        auto target = seen.begin();
        std::advance(target, static_cast<long>(random() % seen.size()));
        uint64_t now = debug_instruction_count();
        if (target->first <= now) {
            std::string shown = debug_back(now - target->first);
            ASSERT_EQ(shown.rfind("Error", 0), std::string::npos) << shown;
        } else {
            step(target->first - now);  // forward again, through the past
        }
        ASSERT_EQ(debug_instruction_count(), target->first);
        ASSERT_EQ(state(), seen[target->first]) << "round " << round << " at " << target->first;
    }
    // What the printer got it got once.
    EXPECT_EQ(test_host::printer_output.size(), printed);
}

TEST_F(History, ReverseCommandsLandWhereAForwardRunSawTheEvent) {
    // Forward: every stop at the breakpoint and every write of the watched byte, with its PC.
    debug_command("break " + at("DRAW"));
    std::vector<std::pair<uint64_t, std::string>> hits;
    for (int i = 0; i < 4; ++i) {
        debug_command("continue");
        while (!debug_stopped()) debug_run_slice();
        hits.emplace_back(debug_instruction_count(), state());
    }
    debug_command("delete all");
    debug_command("watch 2000 w");
    std::vector<std::pair<uint64_t, uint16_t>> writes;  // the count after the write, its PC
    for (int i = 0; i < 3; ++i) {
        step(1);  // a key typed at a stop belongs to the machine of that stop
        key_enter(static_cast<uint8_t>('0' + i));
        debug_command("continue");
        while (!debug_stopped()) debug_run_slice();
        std::string reason = debug_stop_reason();
        ASSERT_NE(reason.find("wrote 2000"), std::string::npos) << reason;
        writes.emplace_back(debug_instruction_count(), static_cast<uint16_t>(std::stoul(reason.substr(reason.find("by\n") + 6, 4), nullptr, 16)));
    }
    debug_command("delete all");
    step(5000);

    // last-write: the instruction of the last write the watch saw, the machine before it.
    std::string shown = debug_last_write(0x2000);
    ASSERT_EQ(shown.rfind("Last write to 2000", 0), 0u) << shown;
    EXPECT_EQ(cpu_regs.PC, writes.back().second);
    EXPECT_EQ(debug_instruction_count(), writes.back().first - 1);

    // rcontinue from past the last hit: each earlier hit in turn, as it was; continue forward
    // through the past meets the next one again.
    debug_command("break " + at("DRAW"));
    for (size_t i = hits.size(); i-- > 0;) {
        shown = debug_reverse_continue();
        ASSERT_EQ(shown.rfind("Breakpoint", 0), 0u) << shown;
        ASSERT_EQ(debug_instruction_count(), hits[i].first);
        EXPECT_EQ(state(), hits[i].second);
    }
    debug_command("continue");
    while (!debug_stopped()) debug_run_slice();
    EXPECT_EQ(debug_instruction_count(), hits[1].first);
    EXPECT_EQ(state(), hits[1].second);

    // rfinish from inside DRAW: back at the JSR that called it; rnext from the instruction after
    // that JSR returned: the JSR again, not the RTS.
    step(3);
    shown = debug_reverse_finish();
    EXPECT_EQ(shown.rfind("Back at the call", 0), 0u) << shown;
    EXPECT_EQ(mem_direct_read(cpu_regs.PC), 0xBD);  // JSR extended
    uint64_t call = debug_instruction_count();
    debug_command("delete all");
    debug_command("next");
    while (!debug_stopped()) debug_run_slice();
    shown = debug_reverse_next();
    EXPECT_EQ(shown.rfind("Stepped back over the call", 0), 0u) << shown;
    EXPECT_EQ(debug_instruction_count(), call);
    EXPECT_EQ(debug_reverse_next().rfind("Stepped back", 0), 0u);
    EXPECT_EQ(debug_instruction_count(), call - 1);
}

TEST_F(History, AChangeInThePastDropsWhatFollowedAndRefusalsSayWhy) {
    step(100000);
    std::string shown = debug_back(50000);
    EXPECT_EQ(shown.rfind("Back 50000", 0), 0u) << shown;
    debug_command("poke 2000 77");
    EXPECT_EQ(history_frontier(), debug_instruction_count());
    // Forward from the change is the changed machine's own future.
    std::string changed = hash_line(machine_hash());
    step(10);
    debug_back(10);
    EXPECT_EQ(hash_line(machine_hash()), changed);
    // Back past the oldest point stops there.
    shown = debug_back(1u << 30);
    EXPECT_EQ(shown.rfind("Back", 0), 0u) << shown;
    EXPECT_EQ(debug_instruction_count(), history_oldest());
    EXPECT_EQ(debug_back(1).rfind("Not moved", 0), 0u);

    debug_command("continue");
    EXPECT_EQ(debug_back(1), "Error: the guest is running; break first\n");
    debug_break();
    debug_command("history off");
    EXPECT_EQ(debug_reverse_continue().rfind("Error: going back needs the history", 0), 0u);
    EXPECT_EQ(debug_command("last-write"), "Error: usage: last-write ADDR\n");
}

// A drive the user mounts and ejects during a recorded run (the window's Drives menu) is in the
// recording, the guest's own mount is not; the replay does the user's at the same counts and
// matches to the end. Without the mount line the replay differs at the next hash, in that drive.
class HostDrives : public ServiceTest {
protected:
    HostDrives() { boot_in_setup_ = false; }
    void TearDown() override {
        debug_reset();
        close_requested = false;
        ServiceTest::TearDown();
    }

    void boot(const DebugSettings& settings) {
        vasm::Options options;
        options.include_dirs.push_back(VORN_GUEST_INCLUDE);
        write_file("vorn.bin", vasm::assemble_text(guest_source, "guest.asm", options).image());
        write_file("disk.img", make_image(4, 10));
        write_file("other.img", make_image(2, 10));
        debug_reset();
        close_requested = false;
        services_reset();
        cpu_reset_state();
        terminal_reset();
        std::string error;
        ASSERT_TRUE(debug_configure(settings, error)) << error;
        ASSERT_EQ(guest_boot(), 0);
        debug_guest_booted();
    }
    static void slices(int n) {
        for (int i = 0; i < n && !close_requested && !exit_request; ++i) debug_run_slice();
    }
};

TEST_F(HostDrives, AreRecordedAndReplayedAtTheirCounts) {
    DebugSettings record;
    record.record = "run.rec";
    boot(record);
    slices(700);
    // The recording's counts are the history's clock: it cannot be stopped under it.
    EXPECT_EQ(debug_command("history off"), "Error: a recording needs the history\n");
    ASSERT_EQ(mount_image(2, "other.img"), 0);
    slices(700);
    release_drive(2);
    slices(700);
    debug_run_ending();
    std::string recorded = hash_line(machine_hash());
    std::ifstream in("run.rec");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(text.find("disk.img"), std::string::npos) << "the guest's own mount is not an input";
    size_t mount = text.find("\nU 1190000 2 other.img\n");
    ASSERT_NE(mount, std::string::npos) << text;
    ASSERT_NE(text.find("\nJ 2380000 2 0\n"), std::string::npos) << text;

    DebugSettings replay;
    replay.replay = "run.rec";
    boot(replay);
    slices(5000);
    EXPECT_TRUE(close_requested);
    EXPECT_NE(replay_outcome().text.find("matched it throughout"), std::string::npos) << replay_outcome().text;
    EXPECT_EQ(hash_line(machine_hash()), recorded);

    text.erase(mount + 1, text.find('\n', mount + 1) - mount);
    write_file("unmounted.rec", text);
    replay.replay = "unmounted.rec";
    boot(replay);
    slices(5000);
    EXPECT_NE(replay_outcome().text.find("differs from its recording at instruction 2000000: drive #2's image"),
              std::string::npos)
        << replay_outcome().text;
}

}  // namespace

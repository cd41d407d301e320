// The debugger changes nothing by being there: a guest that mounts a disk, reads and writes a
// sector, polls the console and prints, run once plainly and once stopped and continued a
// thousand times (at a breakpoint, at a watchpoint, with a trace), ends with the same
// registers, memory, port calls, screen and disk image.
#include <algorithm>
#include <functional>

#include "asm/assembler.h"
#include "debug/debugger.h"
#include "tests/services/service_fixture.h"

namespace {

// Runs one guest inside the test process, first plainly and then once per way of arming the
// debugger, and compares the results. The guest makes 1200 rounds of reading a sector, counting at
// 2000 and writing a sector, then sends WINDOWS to end the run. Unchanged::run boots it with the
// recorder in place, arms the debugger, loops over slices and gathers an Outcome for expect_same.
// The emulator's state and port_calls are globals, so run() resets them before each boot.
const char* const guest_source = R"(
         INCLUDE "ports.inc"
CMDPTR   EQU   $CC14
COUNT    EQU   $2000
SECBUF   EQU   $3000
         ORG   $CD00
COLD     LDS   #$8000
         LDX   #MOUNTLN
         STX   CMDPTR
         TST   DKMOUNT
         LDX   #DCB
         TST   DKSEL
         LDD   #0
         STD   COUNT
LOOP     LDX   #SECBUF
         CLRA
         LDB   #1
         TST   DKREAD
         LDX   COUNT
         LEAX  1,X
         STX   COUNT
         STX   SECBUF
         LDX   #SECBUF
         CLRA
         LDB   #2
         TST   DKWRITE
         LDA   CONST
         LDA   COUNT+1
         ANDA  #$3F
         BNE   NEXT
         LDA   #'.
         STA   CONDAT
NEXT     LDX   COUNT
         CMPX  #1200
         BNE   LOOP
         LDX   #WINDOWS
QUIT     LDA   ,X+
         BEQ   IDLE
         STA   WORDWIN
         BRA   QUIT
IDLE     BRA   IDLE
MOUNTLN  FCC   "disk.img 1"
         FCB   $0D
DCB      FCB   0,0,0,1
WINDOWS  FCC   "WINDOWS"
         FCB   0
)";

struct PortCall {
    bool write;
    uint16_t address;
    uint8_t value;
    bool operator==(const PortCall&) const = default;
};
// Global because the recorder's callbacks are free functions with no object to keep the list in.
std::vector<PortCall> port_calls;

// The observer makes the real access itself, exactly once, and hands the guest the value it got.
uint8_t record_read(uint16_t address) {
    uint8_t value = port_read(address);
    port_calls.push_back({false, address, value});
    return value;
}
void record_write(uint16_t address, uint8_t value) {
    port_write(address, value);
    port_calls.push_back({true, address, value});
}
const PortObserver recorder = {record_read, record_write};

struct Outcome {
    CpuRegs regs;
    std::vector<uint8_t> memory = std::vector<uint8_t>(EMU_MEM_SIZE);
    std::vector<PortCall> calls;
    std::vector<std::string> screen;
    std::vector<uint8_t> disk;
    int stops = 0;
};

class Unchanged : public ServiceTest {
protected:
    // Set in the constructor because SetUp comes after it; run() does its own boots, several in
    // one test.
    Unchanged() { boot_in_setup_ = false; }
    void TearDown() override {
        debug_reset();
        port_observer = nullptr;
        ServiceTest::TearDown();
    }

    // Boots the guest, lets `arm` set the debugger up, and runs as the shell's loop does: a
    // stop is answered with continue, and after the thousandth the debugger lets go.
    Outcome run(const std::function<void()>& arm) {
        Outcome out;
        services_reset();
        cpu_reset_state();
        terminal_reset();
        debug_reset();
        debug_interactive = true;
        // Written anew for each run, since the guest changes the image.
        write_file("disk.img", make_image(4, 10));
        port_calls.clear();
        port_observer = &recorder;
        EXPECT_EQ(guest_boot(), 0);
        arm();
        // The limit ends a guest that hangs; the check of exit_request after the loop then reports
        // it.
        for (int slice = 0; slice < 100000 && !exit_request; ++slice) {
            if (!debug_armed) {
                run_slice();
            } else if (debug_stopped()) {
                // Deleting comes before the continue, so the count stays at exactly 1000 and the
                // guest's remaining rounds run without stops.
                if (++out.stops == 1000) debug_command("delete all"), debug_command("trace off");
                debug_command("continue");
            } else {
                debug_run_slice();
            }
        }
        EXPECT_TRUE(exit_request);
        out.regs = cpu_regs;
        mem_direct_copy(out.memory.data(), 0, EMU_MEM_SIZE);
        out.calls = port_calls;
        // Detached before the shutdown, so the list holds the guest's run alone. Screen and disk
        // are read after it, when the changed drive has been written back.
        port_observer = nullptr;
        EXPECT_EQ(guest_shutdown(0), 0);
        out.screen = screen_lines();
        out.disk = read_file("disk.img");
        return out;
    }
};

void expect_same(const Outcome& plain, const Outcome& debugged) {
    // Guards against a match that proves nothing because the debugger did not stop.
    EXPECT_EQ(debugged.stops, 1000);
    EXPECT_EQ(std::memcmp(&plain.regs, &debugged.regs, sizeof(CpuRegs)), 0);
    EXPECT_EQ(plain.regs.PC, debugged.regs.PC);
    EXPECT_EQ(plain.memory, debugged.memory);
    EXPECT_EQ(plain.calls.size(), debugged.calls.size());
    EXPECT_TRUE(plain.calls == debugged.calls);
    EXPECT_EQ(plain.screen, debugged.screen);
    EXPECT_EQ(plain.disk, debugged.disk);
}

TEST_F(Unchanged, AThousandStopsLeaveEverythingAsAPlainRun) {
    vasm::Options options;
    options.include_dirs.push_back(VORN_GUEST_INCLUDE);
    vasm::Assembly assembly = vasm::assemble_text(guest_source, "guest.asm", options);
    for (const vasm::Error& e : assembly.errors) ADD_FAILURE() << vasm::format_error(e);
    ASSERT_TRUE(assembly.ok());
    write_file("vorn.bin", assembly.image());
    char at[8];
    // No symbols are loaded here, so LOOP is passed as a hex address.
    std::snprintf(at, sizeof at, "%04X", assembly.symbols.at("LOOP"));

    Outcome plain = run([] {});
    ASSERT_EQ(plain.stops, 0);
    // A dot is printed when COUNT is a multiple of 64: 64 to 1152, so 1200 / 64 = 18 dots.
    ASSERT_EQ(plain.screen.front(), "start at cd00" + std::string(1200 / 64, '.'));
    ASSERT_FALSE(plain.calls.empty());

    struct Arming {
        const char* what;
        std::vector<std::string> commands;
    };
    // Each entry needs a stop that comes at least 1000 times. The condition A==#99 stays false: at
    // LOOP, A is at most 3F, which is 63.
    const Arming armings[] = {
        {"a breakpoint", {std::string("break ") + at}},
        {"a watchpoint on the count and a trace", {"watch 2001 w", "trace trace.txt"}},
        {"a watchpoint on a port read, a catch and a false condition",
         {"watch E004 r", "catch swi", std::string("break ") + at + " if A==#99"}},
        {"the profile and coverage (every access routed) with a breakpoint",
         {"profile on", "coverage on", std::string("break ") + at}},
    };
    for (const Arming& arming : armings) {
        SCOPED_TRACE(arming.what);
        Outcome debugged = run([&] {
            // A refused command would leave the debugger unarmed, so replies must not begin with
            // "Error".
            for (const std::string& command : arming.commands) EXPECT_EQ(debug_command(command).rfind("Error", 0), std::string::npos);
        });
        expect_same(plain, debugged);
    }
}

}  // namespace

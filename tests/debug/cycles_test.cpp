// The cycles the debugger counts for a long conditional branch: taken or not is the condition's
// verdict, as on the chip, so a taken branch to the very next instruction (offset 0, PC lands
// where it would anyway) still costs the taken count.
#include "asm/assembler.h"
#include "debug/debugger.h"
#include "tests/services/service_fixture.h"

namespace {

class LongBranchCycles : public ServiceTest {
protected:
    LongBranchCycles() { boot_in_setup_ = false; }
    void TearDown() override {
        debug_reset();
        debug_interactive = false;
        ServiceTest::TearDown();
    }
};

TEST_F(LongBranchCycles, AreDecidedByTheConditionNotByWherePCGoes) {
    struct Case {
        const char* branch;  // after CLRA, so Z is set
        const char* cycles;
    };
    const Case cases[] = {
        {"LBEQ NEXT", "~6"},   // taken, offset 0
        {"LBNE NEXT", "~5"},   // not taken, offset 0
        {"LBEQ FAR", "~6"},    // taken, elsewhere
        {"LBNE FAR", "~5"},    // not taken
        {"LBRN NEXT", "~5"},   // never
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branch);
        std::string source = std::string("        ORG $CD00\n        CLRA\n        ") + c.branch +
                             "\nNEXT    NOP\n        NOP\nFAR     NOP\n        END $CD00\n";
        vasm::Assembly assembly = vasm::assemble_text(source, "branch.asm", {});
        ASSERT_TRUE(assembly.ok());
        write_file("vorn.bin", assembly.image());
        debug_reset();
        debug_interactive = true;
        ASSERT_EQ(guest_boot(), 0);
        debug_break();
        std::string stepped = debug_command("step #2");
        ASSERT_EQ(stepped.rfind("Error", 0), std::string::npos) << stepped;
        std::string last = debug_command("history 1");
        EXPECT_NE(last.find(std::string(c.branch).substr(0, 4)), std::string::npos) << last;
        EXPECT_EQ(last.substr(last.rfind(' ') + 1), std::string(c.cycles) + "\n") << last;
    }
}

}  // namespace

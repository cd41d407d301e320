// Memory back to source: whatever the input, the text assembles to the same bytes (the guest
// programs of the tree, random bytes); and the source reads as a program: labels and EQUs for
// targets, data as FCC, FCB and FDB, names from symbols, maps that say what is code.
#include "asm/source.h"

#include "asm_fixture.h"

#include <filesystem>
#include <random>

namespace {

using asm_test::hex_bytes;

vasm::SourceRequest request_for(const std::vector<uint8_t>& bytes, uint32_t from) {
    vasm::SourceRequest r;
    r.from = from;
    r.count = uint32_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), r.memory.begin() + from);
    r.entries.push_back(uint16_t(from));
    return r;
}

// Assembles `text` and wants exactly the request's bytes back, nothing else set; and wants no
// fallback, so that the names themselves assemble right.
void expect_same_bytes(const vasm::SourceRequest& r, const std::string& what) {
    std::string fallback = "?";
    std::string text = vasm::write_source(r, &fallback);
    EXPECT_EQ(fallback, "") << what;
    vasm::Assembly a = vasm::assemble_text(text, what);
    ASSERT_TRUE(a.ok()) << what << ": " << vasm::format_error(a.errors[0]) << "\n" << text;
    for (uint32_t address = 0; address < 0x10000; ++address) {
        bool inside = address >= r.from && address < r.from + r.count;
        ASSERT_EQ(a.is_set(uint16_t(address)), inside) << what << " at " << address;
        if (inside) {
            ASSERT_EQ(a.byte_at(uint16_t(address)), r.memory[address]) << what << " at " << address << "\n" << text;
        }
    }
}

// Every guest program in the tree, as its bytes from the first to the last it sets.
TEST(SourceRoundTrip, EveryGuestProgramOfTheTree) {
    namespace fs = std::filesystem;
    vasm::Options options;
    options.include_dirs.push_back(VORN_GUEST_INCLUDE);
    int programs = 0;
    for (const char* dir : {"guest", "tests", "bench", "examples"}) {
        fs::path root = fs::path(VORN_SOURCE_DIR) / dir;
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.path().extension() != ".asm") continue;
            vasm::Assembly a = vasm::assemble_file(entry.path().string(), options);
            if (!a.ok() || a.first_set() < 0) continue;  // a part INCLUDEd by another
            vasm::SourceRequest r = request_for(a.bytes(uint16_t(a.first_set()), size_t(a.last_set() - a.first_set() + 1)),
                                                uint32_t(a.first_set()));
            r.entries = {0xCD00, 0xCD03, uint16_t(a.first_set())};
            if (a.entry >= 0) r.entries.push_back(uint16_t(a.entry));
            expect_same_bytes(r, entry.path().string());
            // With the program's own symbols as names.
            for (const auto& [name, value] : a.symbols) r.names[uint16_t(value)] = {name, true};
            expect_same_bytes(r, entry.path().string() + " with symbols");
            ++programs;
        }
    }
    EXPECT_GT(programs, 0);
}

TEST(SourceRoundTrip, RandomBytesAnywhere) {
    std::mt19937 random(40);
    for (int round = 0; round < 60; ++round) {
        uint32_t size = 1 + random() % (round < 50 ? 3000 : 0x10000);
        uint32_t from = random() % (0x10000 - size + 1);
        if (round % 7 == 0) from = 0x10000 - size;  // up to the vectors at the top
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes) b = uint8_t(random());
        if (round % 3 == 0)  // mostly code-like bytes: instructions that reach far
            for (size_t k = 0; k + 3 < bytes.size(); k += 4) bytes[k] = uint8_t("\x8D\xBD\x30\x7E\x16\xA6\x27\x10"[random() % 8]);
        vasm::SourceRequest r = request_for(bytes, from);
        for (int k = 0; k < 20; ++k) r.entries.push_back(uint16_t(from + random() % size));
        r.names[uint16_t(from + random() % size)] = {"start", true};
        r.names[uint16_t(random())] = {"outside", false};
        expect_same_bytes(r, "round " + std::to_string(round));
    }
}

// Bytes that have no instruction form, and every single opcode after a label.
TEST(SourceRoundTrip, OddBytes) {
    for (int op = 0; op < 256; ++op) {
        std::vector<uint8_t> bytes = {0x20, 0x01, 0x12, uint8_t(op), 0x87, 0x00, 0x00, 0xFF};
        expect_same_bytes(request_for(bytes, 0x0FFC), "opcode " + std::to_string(op));
    }
}

std::string source_of(const std::string& program, void (*adjust)(vasm::SourceRequest&) = nullptr) {
    vasm::Assembly a = vasm::assemble_text(program);
    EXPECT_TRUE(a.ok()) << vasm::format_error(a.errors[0]);
    vasm::SourceRequest r = request_for(a.bytes(uint16_t(a.first_set()), size_t(a.last_set() - a.first_set() + 1)),
                                        uint32_t(a.first_set()));
    if (adjust) adjust(r);
    std::string fallback;
    std::string text = vasm::write_source(r, &fallback);
    EXPECT_EQ(fallback, "");
    return text;
}

TEST(Source, FollowsTheCodeNamesTargetsAndWritesTheRestAsData) {
    std::string text = source_of(
        " ORG $2000\n"
        " LDX #msg\n"
        " JSR print\n"
        " BRA *\n"
        "msg FCC /Hello, world/\n"
        " FCB 13,0\n"
        "print LDA ,X+\n"
        " BEQ done\n"
        " STA $E005\n"
        " BRA print\n"
        "done RTS\n"
        " FDB $1234\n");
    EXPECT_EQ(text,
              "LE005   EQU     $E005\n"
              "\n"
              "        ORG     $2000\n"
              "        LDX     #L2008\n"
              "        JSR     L2016\n"
              "L2006   BRA     L2006\n"
              "L2008   FCC     /Hello, world/\n"
              "        FCB     $0D,$00\n"
              "L2016   LDA     ,X+\n"
              "        BEQ     L201F\n"
              "        STA     LE005\n"
              "        BRA     L2016\n"
              "L201F   RTS\n"
              "        FCB     $12,$34\n");
}

TEST(Source, NamesFromSymbolsAndTargetsInsideAnInstruction) {
    std::string text = source_of(" ORG $3000\nstart LDA #1\n BNE start+1\n SYNC\n FCB $01\n", [](vasm::SourceRequest& r) {
        r.names[0x3000] = {"begin", true};
        r.names[0x3004] = {"not a name", true};
    });
    EXPECT_EQ(text,
              "        ORG     $3000\n"
              "L3001   EQU     *+1\n"
              "begin   LDA     #$01\n"
              "        BNE     L3001\n"
              "        SYNC                              ; this machine runs it as SWI\n"
              "        FCB     $01                       ; undefined opcode, runs as SWI\n");
}

// Outside the range the symbols' names stand for their values: an address register's immediate,
// the byte after a named one; an immediate of D stays a number.
TEST(Source, SymbolsNameAddressesOutsideTheRange) {
    std::string text = source_of(" ORG $3000\n LDX #$0100\n LDD $0100\n STB $0101\n LDY #$E000\n LDD #$0100\n",
                                 [](vasm::SourceRequest& r) {
                                     r.names[0x0100] = {"count", true};
                                     r.names[0xE000] = {"port", false};
                                 });
    EXPECT_EQ(text,
              "count   EQU     $0100\n"
              "port    EQU     $E000\n"
              "\n"
              "        ORG     $3000\n"
              "        LDX     #count\n"
              "        LDD     count\n"
              "        STB     count+1\n"
              "        LDY     #port\n"
              "        LDD     #$0100\n");
}

TEST(Source, HintsSayWhatEachRangeHolds) {
    std::string text = source_of(
        " ORG $4000\n FDB $4006,$4008\n FCB 1,2\n FCC /ab/\n RTS\n FCC /xyz/,0\n",
        [](vasm::SourceRequest& r) {
            std::string error;
            ASSERT_TRUE(vasm::read_hints("$4000-$4003 vectors\n$4004 bytes  # one byte\n$4005 bytes\n"
                                         "0x4006-4007 strings\n$4009-$400C strings\n",
                                         r.regions, error))
                << error;
            r.entries.clear();
        });
    EXPECT_EQ(text,
              "        ORG     $4000\n"
              "        FDB     L4006,L4008\n"
              "        FCB     $01,$02\n"
              "L4006   FCC     /ab/\n"
              "L4008   RTS\n"
              "        FCC     /xyz/\n"
              "        FCB     $00\n");
}

TEST(Source, ACoverageMapTellsCodeFromData) {
    std::string text = source_of(" ORG $5000\n CLRA\n FCC /ORG  /\n RTS\n", [](vasm::SourceRequest& r) {
        std::string error;
        ASSERT_TRUE(vasm::read_coverage("5000\n$5006 3\n", r.executed, error)) << error;
        r.entries.clear();
    });
    EXPECT_EQ(text,
              "        ORG     $5000\n"
              "        CLRA\n"
              "        FCC     /ORG  /\n"
              "        RTS\n");
    // The map vorn test writes: what ran is code, and so is the way a branch that ran never took;
    // the bytes after a call that ran but never came back there are not, nor what was only read.
    text = source_of(" ORG $5000\n LDA ,X\n BEQ skip\n JSR $E000\n FCC /ORG  /\nskip CLRA\n RTS\n",
                     [](vasm::SourceRequest& r) {
                         std::string error;
                         ASSERT_TRUE(vasm::read_coverage("vorn coverage map 1\n5000 x\n5001 o\n5002 x\n5003 o\n"
                                                         "5004 x\n5005-5006 o\n5007-500B r\nE000 x\n",
                                                         r.executed, error, &r.regions))
                             << error;
                         r.entries.clear();
                     });
    EXPECT_EQ(text,
              "LE000   EQU     $E000\n"
              "\n"
              "        ORG     $5000\n"
              "        LDA     ,X\n"
              "        BEQ     L500C\n"
              "        JSR     LE000\n"
              "        FCC     /ORG  /\n"
              "L500C   CLRA\n"
              "        RTS\n");
}

TEST(Source, VectorsAtTheTopAreFollowed) {
    std::string text = source_of(" ORG $FFF0\n NOP\nreset NOP\n BRA reset\n ORG $FFFE\n FDB reset\n",
                                 [](vasm::SourceRequest& r) {
                                     for (uint32_t a = 0xFFF4; a < 0x10000; ++a) r.regions[a] = vasm::Region::VECTORS;
                                     r.entries.clear();
                                 });
    EXPECT_EQ(text,
              "L0000   EQU     $0000\n"
              "\n"
              "        ORG     $FFF0\n"
              "        FCB     $12\n"
              "LFFF1   NOP\n"
              "        BRA     LFFF1\n"
              "        FDB     L0000,L0000,L0000,L0000\n"
              "        FDB     L0000,LFFF1\n");
}

// A routine that reads its return address takes the bytes after its call: a text there (ended by
// a 0 or by bit 7 of its last character) is data and the code goes on after it. One that reads
// some other stack word does not.
TEST(Source, TextAfterACallOfARoutineThatTakesIt) {
    struct Case {
        const char* routine;
        bool takes;
    };
    for (const Case& c : {Case{" PSHS X,A\n LDX 3,S\nl LDA ,X+\n BNE l\n STX 3,S\n PULS A,X,PC\n", true},
                          Case{" PULS Y\nl LDA ,Y+\n BNE l\n JMP ,Y\n", true},
                          Case{" LEAS -2,S\n LDD 2,S\n LEAS 2,S\n RTS\n", true},
                          Case{" PSHS X,A\n LDX 2,S\n PULS A,X,PC\n", false}}) {
        std::string text = source_of(std::string(" ORG $2000\n JSR print\n FCC /Hi there/,13,10,0\n"
                                                 " BSR print\n FCS /again/\n CLRA\n RTS\nprint") +
                                     c.routine);
        EXPECT_EQ(text.find("        FCC     /Hi there/\n        FCB     $0D,$0A,$00\n"
                            "        BSR     L2017\n        FCS     /again/\n"
                            "        CLRA\n        RTS\n") != std::string::npos,
                  c.takes)
            << c.routine << text;
    }
}

// Tables the code points at: FDB of labels; an address there that proves to be code is code,
// a text stays data.
TEST(Source, TablesOfAddressesAreWordsAndTheirCodeIsFollowed) {
    std::string text = source_of(
        " ORG $3000\n LDX #jumps\n ASLB\n JMP [B,X]\n"
        "jumps FDB one,two\n"
        "one LDA #1\n RTS\n"
        "two LDX #texts\n RTS\n"
        "texts FDB hello,world\n"
        "hello FCC /Hello/,0\n"
        "world FCC /World/,0\n");
    EXPECT_EQ(text,
              "        ORG     $3000\n"
              "        LDX     #L3006\n"
              "        ASLB\n"
              "        JMP     [B,X]\n"
              "L3006   FDB     L300A,L300D\n"
              "L300A   LDA     #$01\n"
              "        RTS\n"
              "L300D   LDX     #L3011\n"
              "        RTS\n"
              "L3011   FDB     L3015,L301B\n"
              "L3015   FCC     /Hello/\n"
              "        FCB     $00\n"
              "L301B   FCC     /World/\n"
              "        FCB     $00\n");
}

// A threaded interpreter's primitive: a header, then a code field that points just past itself
// at the instructions.
TEST(Source, ACodeFieldPointingPastItselfIsFollowed) {
    std::string text = source_of(" ORG $6000\n RTS\n FCB 3\n FCC /DUP/\n FDB *+2\n LDD ,U\n STD ,--U\n RTS\n");
    EXPECT_EQ(text,
              "        ORG     $6000\n"
              "        RTS\n"
              "        FCB     $03,$44,$55,$50\n"
              "        FDB     L6007\n"
              "L6007   LDD     ,U\n"
              "        STD     ,--U\n"
              "        RTS\n");
}

TEST(Source, RunsOfOneByteAreZmbOrFill) {
    std::string text = source_of(" ORG $4000\n RTS\n ZMB 20\n FILL $FF,16\n FILL 1,15\n FILL '*',16\n");
    EXPECT_EQ(text,
              "        ORG     $4000\n"
              "        RTS\n"
              "        ZMB     20\n"
              "        FILL    $FF,16\n"
              "        FCB     $01,$01,$01,$01,$01,$01,$01,$01\n"
              "        FCB     $01,$01,$01,$01,$01,$01,$01\n"
              "        FCC     /****************/\n");
}

// A listing or a debug-info file says what is code, reached or not, and what is data, though it
// decodes.
TEST(SourceMaps, AListingOrDebugInfoSaysWhatIsCode) {
    static const char* const program =
        " ORG $5000\nstart BRA skip\nword FCB $86,$01\nskip RTS\norphan CLRA\n RTS\n FCC /abcdefgh/\n";
    static bool listing = false;
    for (bool l : {true, false}) {
        listing = l;
        std::string text = source_of(program, [](vasm::SourceRequest& r) {
            std::string error;
            vasm::Assembly a = vasm::assemble_text(program);
            std::string map = listing ? a.listing : vasm::write_debug_info(a.debug);
            ASSERT_TRUE(vasm::read_symbols(map, r.names, error, &r.regions)) << error;
        });
        EXPECT_EQ(text,
                  "        ORG     $5000\n"
                  "start   BRA     skip\n"
                  "word    FCB     $86,$01\n"
                  "skip    RTS\n"
                  "orphan  CLRA\n"
                  "        RTS\n"
                  "        FCC     /abcdefgh/\n")
            << (listing ? "listing" : "debug-info");
    }
}

TEST(SourceMaps, SymbolsFromEachFormat) {
    vasm::Assembly a = vasm::assemble_text(" ORG $6000\nstart NOP\n@x NOP\nport EQU $E005\nother EQU $6000\n");
    ASSERT_TRUE(a.ok());
    struct Format {
        const char* what;
        std::string text;
    };
    for (const Format& f : {Format{"listing", a.listing}, Format{"debug-info", vasm::write_debug_info(a.debug)},
                            Format{"lines", "6000 start\n$E005 port\n"}}) {
        std::map<uint16_t, vasm::SourceName> names;
        std::string error;
        ASSERT_TRUE(vasm::read_symbols(f.text, names, error)) << f.what << ": " << error;
        EXPECT_EQ(names[0x6000].name, "start") << f.what;
        EXPECT_TRUE(names[0x6000].label) << f.what;
        EXPECT_EQ(names[0xE005].name, "port") << f.what;
        EXPECT_FALSE(names.count(0x6001)) << f.what;  // a local label names nothing outside its scope
    }
}

TEST(SourceMaps, BadLinesAreNamed) {
    std::vector<vasm::Region> regions(0x10000);
    std::vector<bool> executed;
    std::map<uint16_t, vasm::SourceName> names;
    std::string error;
    EXPECT_FALSE(vasm::read_hints("$1000 code\n$2000-$1000 bytes\n", regions, error));
    EXPECT_EQ(error, "line 2: want ADDR[-ADDR] and one of code, bytes, words, strings, vectors");
    EXPECT_EQ(regions[0x1000], vasm::Region::UNKNOWN);  // nothing taken from a bad file
    EXPECT_FALSE(vasm::read_hints("$1000 data\n", regions, error));
    EXPECT_FALSE(vasm::read_coverage("* executed\nzz\n", executed, error));
    EXPECT_EQ(error, "line 2: want an address or ADDR-ADDR first");
    EXPECT_FALSE(vasm::read_coverage("vorn coverage map 2\n", executed, error));
    EXPECT_EQ(error, "line 1: not a coverage map this vorn-dis reads");
    EXPECT_FALSE(vasm::read_symbols("1000 a b\n", names, error));
    EXPECT_EQ(error, "line 1: want ADDR NAME");
    EXPECT_FALSE(vasm::read_symbols("{\"format\": \"other\"}", names, error));
}

}  // namespace

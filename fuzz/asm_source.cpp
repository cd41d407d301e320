// Random source text through the assembler. Whatever the text, assembling returns: either
// without errors, with an image of the right size, or with errors that each carry a line number
// and a message. Include files are looked up in the scratch directory, which holds none, so a
// fuzzed INCLUDE can only fail.
#include "fuzz/fuzz_input.h"

#include "asm/assembler.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch_directory("asm");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string source(reinterpret_cast<const char*>(data), size);
    vasm::Assembly assembly = vasm::assemble_text(source, "fuzz.asm");
    if (assembly.ok()) {
        FUZZ_CHECK(assembly.errors.empty(), "ok() with errors");
        FUZZ_CHECK(assembly.image().size() == 8 + 0x4000, "image of %zu bytes", assembly.image().size());
    } else {
        FUZZ_CHECK(!assembly.errors.empty(), "failed without an error message");
    }
    for (const vasm::Error& error : assembly.errors) {
        FUZZ_CHECK(!error.message.empty(), "an error without a message");
        FUZZ_CHECK(error.line >= 0, "error line %d", error.line);
    }
    return 0;
}

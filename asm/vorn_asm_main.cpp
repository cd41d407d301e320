// vorn-asm: placeholder driver until the assembler lands.
#include "asm/assembler.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    vasm::Assembly a = vasm::assemble_file(argv[1]);
    for (const vasm::Error& e : a.errors) std::fprintf(stderr, "%s\n", vasm::format_error(e).c_str());
    return a.ok() ? 0 : 1;
}

// Placeholder until the encoder lands: reports that nothing was assembled.
#include "asm/assembler.h"

namespace vasm {

Assembly assemble_text(const std::string&, const std::string& file_name, const Options&) {
    Assembly result;
    result.errors.push_back({file_name, 1, "assembler not yet implemented"});
    return result;
}

Assembly assemble_text(const std::string& source, const std::string& file_name) {
    return assemble_text(source, file_name, Options{});
}

Assembly assemble_file(const std::string& path, const Options& options) {
    return assemble_text("", path, options);
}

Assembly assemble_file(const std::string& path) { return assemble_file(path, Options{}); }

}  // namespace vasm

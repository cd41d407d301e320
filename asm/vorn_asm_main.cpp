// vorn-asm: assembles one source file into a raw binary, S-records or the "vorn.bin" image,
// with a listing and the debug-info file (asm/debug_info.h) beside it when asked.
//
// Every error is printed as file:line: message; with any error the exit status is 1 and no file
// is written. Output goes to a temporary name first and is renamed into place, so a failed write
// never leaves half a file behind under the real name.
#include "asm/assembler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const char usage[] =
    "usage: vorn-asm SRC -o OUT [-f raw|srec|image] [--from ADDR --to ADDR] [-l LISTING] [-I DIR]\n"
    "                [--debug-info FILE] [--truncate]\n"
    "  --truncate  a value too large for its field keeps its low bits instead of being an error\n";

// The temporary name is the target plus .tmp, so both lie in the same directory and the rename
// need not move data. A file already there under that name is overwritten.
bool write_file(const std::string& path, const std::string& content) {
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
        // Closing flushes the buffer, so the test below also sees errors that appear only then,
        // such as a full disk.
        out.close();
        if (!out) {
            std::fprintf(stderr, "vorn-asm: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "vorn-asm: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

int fail(const char* message, const std::string& detail = "") {
    std::fprintf(stderr, "vorn-asm: %s%s\n%s", message, detail.c_str(), usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, output, listing, debug_info, format = "raw";
    int from = -1, to = -1;
    vasm::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "-o" && (v = value())) output = v;
        else if (arg == "-f" && (v = value())) format = v;
        else if (arg == "-l" && (v = value())) listing = v;
        else if (arg == "-I" && (v = value())) options.include_dirs.push_back(v);
        else if (arg == "--debug-info" && (v = value())) debug_info = v;
        else if (arg == "--truncate") options.truncate = true;
        else if ((arg == "--from" || arg == "--to") && (v = value())) {
            int address = vasm::parse_address(v);
            if (address < 0) return fail("bad address ", v);
            (arg == "--from" ? from : to) = address;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return fail("bad option ", arg);
        } else if (source.empty()) {
            source = arg;
        } else {
            return fail("more than one source file: ", arg);
        }
    }
    if (source.empty() || output.empty()) return fail("need a source file and -o OUT");
    if (format != "raw" && format != "srec" && format != "image") return fail("unknown format ", format);

    vasm::Assembly assembly = vasm::assemble_file(source, options);
    for (const vasm::Error& w : assembly.warnings) std::fprintf(stderr, "%s\n", vasm::format_warning(w).c_str());
    for (const vasm::Error& e : assembly.errors) std::fprintf(stderr, "%s\n", vasm::format_error(e).c_str());
    if (!assembly.ok()) return 1;

    if (from < 0) from = format == "image" ? 0xC000 : std::max(assembly.first_set(), 0);
    if (to < 0) to = format == "image" ? 0xFFFF : std::max(assembly.last_set(), from - 1);
    if (from > to + 1) return fail("--from lies after --to");
    // Bytes that the chosen output cannot hold would be lost without a word: refuse instead.
    for (int a = 0; a < 0x10000; ++a) {
        if (assembly.is_set(uint16_t(a)) && (a < from || a > to)) {
            std::fprintf(stderr, "vorn-asm: %s: bytes at $%04X lie outside the output range $%04X-$%04X\n",
                         source.c_str(), a, from, to);
            return 1;
        }
    }
    std::string content;
    if (format == "srec") {
        content = assembly.s_records(uint16_t(from), uint16_t(to));
    } else if (format == "image") {
        std::vector<uint8_t> image = assembly.image();
        content.assign(image.begin(), image.end());
    } else if (to >= from) {
        std::vector<uint8_t> raw = assembly.bytes(uint16_t(from), size_t(to - from + 1));
        content.assign(raw.begin(), raw.end());
    }
    if (!listing.empty() && !write_file(listing, assembly.listing)) return 1;
    if (!debug_info.empty() && !write_file(debug_info, vasm::write_debug_info(assembly.debug))) return 1;
    return write_file(output, content) ? 0 : 1;
}

// Scratch directory and file helpers shared by the fuzz targets and their replay programs.
#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

static std::string scratch_directory;

static void remove_scratch_directory() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(ec), ec);
    for (const auto& e : fs::recursive_directory_iterator(scratch_directory, ec))
        if (!e.is_symlink(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(scratch_directory, ec);
}

void enter_scratch_directory(const char* target_name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorn-" + target_name + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    fs::current_path(name.data());
    scratch_directory = name.data();
    // Recovery copies that find no room beside an image stay in the scratch tree too.
    setenv("XDG_STATE_HOME", (scratch_directory + "/state").c_str(), 1);
    std::atexit(remove_scratch_directory);  // a crash leaves it behind, with the files it made
}

void clear_scratch_directory() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::current_path(), ec)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(entry.path(), ec);
    }
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The debug-info file's one writer and one reader, and the lookups the debuggers use.
#include "asm/debug_info.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vasm {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns assembled lines and symbols into JSON text and back, and answers lookups between addresses
// and source lines. Lookups by address go through by_address_, which this method fills with
// indexes into `lines`; lookups by file, line or name scan the vectors instead. The index is never
// written out: read_debug_info checks the fields, fills a fresh DebugInfo and builds its index
// before handing it over. Call build_index again after `lines` changes, or address lookups go on
// using old positions. Where two lines cover the same byte the later one wins, and bytes past
// 0xFFFF are dropped.
void DebugInfo::build_index() {
    by_address_.assign(0x10000, -1);
    for (size_t k = 0; k < lines.size(); ++k)
        for (uint32_t b = 0; b < lines[k].size && lines[k].address + b <= 0xFFFF; ++b)
            by_address_[lines[k].address + b] = int32_t(k);
}

const SourceLine* DebugInfo::line_at(uint16_t address) const {
    // Before build_index has run the table is empty, so every address gives nullptr instead of an
    // out-of-range read.
    if (by_address_.empty()) return nullptr;
    int32_t k = by_address_[address];
    return k < 0 ? nullptr : &lines[size_t(k)];
}

bool DebugInfo::starts_line(uint16_t address) const {
    const SourceLine* l = line_at(address);
    return l && l->address == address;
}

std::string DebugInfo::path_of(int file) const {
    if (file < 0 || size_t(file) >= files.size()) return "";
    fs::path p(files[size_t(file)]);
    if (p.is_relative() && !directory.empty()) p = fs::path(directory) / p;
    return p.lexically_normal().string();
}

int DebugInfo::file_index(const std::string& path) const {
    auto absolute = [](const fs::path& p) {
        std::error_code ec;
        fs::path a = fs::absolute(p, ec);
        return (ec ? p : a).lexically_normal();
    };
    auto canonical = [](const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(p, ec);
        return ec ? p : c;
    };
    // A relative `path` is taken from the process's current directory here, while the names in
    // `files` go through path_of and so start from `directory`.
    fs::path wanted = absolute(path);
    for (size_t k = 0; k < files.size(); ++k)
        if (absolute(path_of(int(k))) == wanted) return int(k);
    // The same file reached through a symbolic link (an editor opens the path it was given).
    fs::path real = canonical(wanted);
    // Runs after the comparison by text has failed for the whole list, so a plain match anywhere
    // in `files` beats one through a link.
    for (size_t k = 0; k < files.size(); ++k)
        if (canonical(absolute(path_of(int(k)))) == real) return int(k);
    return -1;
}

std::vector<uint16_t> DebugInfo::addresses_of(int file, int line) const {
    std::vector<uint16_t> found;
    for (const SourceLine& l : lines)
        if (l.code && ((l.file == file && l.line == line) || (l.macro_file == file && l.macro_line == line)))
            found.push_back(l.address);
    return found;  // in the order assembled: a macro's call gives each of its instructions
}

int DebugInfo::next_code_line(int file, int line) const {
    int best = 0;
    for (const SourceLine& l : lines) {
        if (!l.code) continue;
        if (l.file == file && l.line >= line && (best == 0 || l.line < best)) best = l.line;
        if (l.macro_file == file && l.macro_line >= line && (best == 0 || l.macro_line < best)) best = l.macro_line;
    }
    return best;
}

const DebugSymbol* DebugInfo::symbol(const std::string& name) const {
    for (const DebugSymbol& s : symbols)
        if (s.name == name) return &s;
    return nullptr;
}

// ---- the file ----

namespace {

const char FORMAT[] = "vorn-debug-info";

json line_json(const SourceLine& l) {
    json j = {{"address", l.address}, {"size", l.size}, {"file", l.file}, {"line", l.line}, {"code", l.code}};
    // Left out when there is no macro, so the reader keeps the -1 and 0 defaults; a macro file of
    // -1 would fail its range check.
    if (!l.macro.empty()) j["macro"] = {{"name", l.macro}, {"file", l.macro_file}, {"line", l.macro_line}};
    return j;
}

json symbol_json(const DebugSymbol& s) {
    json j = {{"name", s.name}, {"value", s.value}, {"label", s.label}};
    // An unknown place is shown by leaving both fields out, because the reader accepts no negative
    // file index.
    if (s.file >= 0) j["file"] = s.file, j["line"] = s.line;
    return j;
}

// One entry per line, so a changed program shows as a readable diff.
void write_array(std::string& out, const char* name, const std::vector<json>& items, bool last) {
    out += "  \"";
    out += name;
    out += "\": [";
    for (size_t k = 0; k < items.size(); ++k) out += (k ? ",\n    " : "\n    ") + items[k].dump();
    out += items.empty() ? "]" : "\n  ]";
    out += last ? "\n" : ",\n";
}

struct Bad {
    std::string message;
};

// Checks the range in 64 bits before narrowing, so a value such as 4294967296 is refused instead
// of becoming 0. A number written as 16.0 is refused too, since the parser does not store it as an
// integer.
int integer(const json& j, const char* field, int64_t lo, int64_t hi, const std::string& where) {
    auto it = j.find(field);
    if (it == j.end() || !it->is_number_integer())
        throw Bad{where + ": \"" + field + "\" is missing or not a whole number"};
    int64_t v = it->get<int64_t>();
    if (v < lo || v > hi)
        throw Bad{where + ": \"" + field + "\" " + std::to_string(v) + " is outside " + std::to_string(lo) + ".." +
                  std::to_string(hi)};
    return int(v);
}

std::string text_field(const json& j, const char* field, const std::string& where) {
    auto it = j.find(field);
    if (it == j.end() || !it->is_string()) throw Bad{where + ": \"" + field + "\" is missing or not a string"};
    return it->get<std::string>();
}

// A missing flag, or one of another type, gives the default instead of an error, unlike the other
// field helpers.
bool flag(const json& j, const char* field, bool otherwise) {
    auto it = j.find(field);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

const json& array_field(const json& j, const char* field) {
    auto it = j.find(field);
    if (it == j.end() || !it->is_array()) throw Bad{std::string("\"") + field + "\" is missing or not a list"};
    return *it;
}

}  // namespace

std::string write_debug_info(const DebugInfo& info) {
    std::string out = "{\n";
    out += "  \"format\": " + json(FORMAT).dump() + ",\n";
    out += "  \"version\": " + std::to_string(DebugInfo::VERSION) + ",\n";
    out += "  \"directory\": " + json(info.directory).dump() + ",\n";
    out += "  \"entry\": " + (info.entry < 0 ? std::string("null") : std::to_string(info.entry)) + ",\n";
    out += "  \"files\": " + json(info.files).dump() + ",\n";
    std::vector<json> items;
    for (const SourceLine& l : info.lines) items.push_back(line_json(l));
    write_array(out, "lines", items, false);
    items.clear();
    for (const DebugSymbol& s : info.symbols) items.push_back(symbol_json(s));
    write_array(out, "symbols", items, true);
    return out + "}\n";
}

bool read_debug_info(const std::string& text, DebugInfo& info, std::string& error) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a debug-info file (no JSON object)";
        return false;
    }
    try {
        if (j.value("format", json()) != FORMAT) throw Bad{"not a debug-info file (\"format\" is not \"vorn-debug-info\")"};
        // Checked before the content fields, so a newer file gets the version message and not a
        // complaint about some field.
        int version = integer(j, "version", 1, INT32_MAX, "the file");
        if (version > DebugInfo::VERSION)
            throw Bad{"debug-info version " + std::to_string(version) + " is newer than this program reads (" +
                      std::to_string(DebugInfo::VERSION) + "); assemble again or update vorn"};
        // Everything is read into a local object, so a throw halfway leaves the caller's `info` as
        // it was.
        DebugInfo got;
        if (auto d = j.find("directory"); d != j.end() && d->is_string()) got.directory = d->get<std::string>();
        if (auto e = j.find("entry"); e != j.end() && !e->is_null()) got.entry = integer(j, "entry", 0, 0xFFFF, "the file");
        for (const json& f : array_field(j, "files")) {
            if (!f.is_string()) throw Bad{"\"files\" holds something other than a file name"};
            got.files.push_back(f.get<std::string>());
        }
        // With no files this is -1, which makes the allowed range 0..-1 empty, so any line entry
        // is refused.
        const int last_file = int(got.files.size()) - 1;
        const json& lines = array_field(j, "lines");
        for (size_t k = 0; k < lines.size(); ++k) {
            const json& l = lines[k];
            std::string where = "line entry " + std::to_string(k + 1);
            if (!l.is_object()) throw Bad{where + " is not an object"};
            SourceLine s;
            s.address = uint16_t(integer(l, "address", 0, 0xFFFF, where));
            // Keeps the last byte within 0xFFFF: at address 0xFFF0 the size may be at most 16.
            s.size = uint32_t(integer(l, "size", 1, 0x10000 - s.address, where));
            s.file = integer(l, "file", 0, last_file, where);
            s.line = integer(l, "line", 0, INT32_MAX, where);
            s.code = flag(l, "code", false);
            if (auto m = l.find("macro"); m != l.end() && m->is_object()) {
                s.macro = text_field(*m, "name", where + " macro");
                s.macro_file = integer(*m, "file", 0, last_file, where + " macro");
                s.macro_line = integer(*m, "line", 0, INT32_MAX, where + " macro");
            }
            got.lines.push_back(std::move(s));
        }
        const json& symbols = array_field(j, "symbols");
        for (size_t k = 0; k < symbols.size(); ++k) {
            const json& s = symbols[k];
            std::string where = "symbol entry " + std::to_string(k + 1);
            if (!s.is_object()) throw Bad{where + " is not an object"};
            DebugSymbol d;
            d.name = text_field(s, "name", where);
            // Negative values are stored as their 16-bit pattern, so -1 becomes 0xFFFF.
            d.value = uint16_t(integer(s, "value", -32768, 0xFFFF, where));
            d.label = flag(s, "label", true);
            if (s.contains("file")) {
                d.file = integer(s, "file", 0, last_file, where);
                d.line = integer(s, "line", 0, INT32_MAX, where);
            }
            got.symbols.push_back(std::move(d));
        }
        // The index holds positions and not pointers, so it stays right when `got` is moved.
        got.build_index();
        info = std::move(got);
        return true;
    } catch (const Bad& bad) {
        error = bad.message;
        return false;
    }
}

bool load_debug_info(const std::string& path, DebugInfo& info, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    std::ostringstream text;
    // An empty file gives an empty text, which read_debug_info refuses as holding no JSON object.
    text << in.rdbuf();
    if (!read_debug_info(text.str(), info, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace vasm

// vorn-disk: makes, inspects and changes disk images from the host, without booting a guest.
//
// Sectors are found with the drives' own arithmetic (services/disk_layout.h) and images are read
// and replaced with the drives' own routines (services/disk_image.h), so the tool and a running
// guest never disagree about where a sector lies, and a failed command leaves every file as it
// was. Every error is one line naming the file and the cause; the exit status is 2 for bad usage
// and 1 for a failure (diff: 0 equal, 1 different, 2 when it could not compare).

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "services/disk_image.h"
#include "shell/shell.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// This is a count, while MAX_TRACK_NUMBER is the highest index: 256 tracks are numbered 0 to 255,
// so every track create or resize can make has a number the drives can hold.
constexpr unsigned MAX_TRACKS = 256;
// The sectors per track are stored in one byte, and 0 there means no usable geometry, which leaves
// 1 to 255.
constexpr unsigned MAX_SECTORS_PER_TRACK = 255;
constexpr unsigned MAX_TRACK_NUMBER = 255;  // the drives take the track from an 8-bit register
// The smallest image that holds its geometry byte.
constexpr unsigned MIN_IMAGE_SECTORS = (GEOMETRY_OFFSET + SECTOR_SIZE) / SECTOR_SIZE;

// A command that cannot go on: the one line to print and the exit status.
struct Stop {
    // EXIT_USAGE or EXIT_FAILED. main returns it unchanged except for diff, where either one
    // becomes 2.
    int status;
    std::string message;
};

// Being a throw, it unwinds to the handler in main, which prints the message after the
// subcommand's name. The [[noreturn]] lets callers use it as a guard and carry on without a
// return.
[[noreturn]] void usage_error(const std::string& message) { throw Stop{EXIT_USAGE, message}; }
[[noreturn]] void failure(const std::string& file, const std::string& cause) {
    throw Stop{EXIT_FAILED, file + ": " + cause};
}

// Two errno values get a meaning particular to disk images. The rest are worded by the shared
// file_error_text.
std::string cause_of(int error) {
    switch (error) {
        case EBUSY:
            return "a running vorn has it mounted (unmount it or leave vorn first)";
        case EAGAIN:
            return "another program changed it meanwhile";
        default:
            return file_error_text(error);
    }
}

// Decimal, or hexadecimal after 0x, within [low, high].
unsigned parse_number(const std::string& text, unsigned low, unsigned high, const char* what) {
    // A bare "0x" has only two characters, so it is read as decimal: strtoul stops at the 'x' and
    // the end check rejects it.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    char* end = nullptr;
    errno = 0;
    // strtoul would itself skip leading blanks and accept a sign, turning "-1" into a huge value.
    // Demanding a digit first keeps both out, and the empty string too.
    bool digit = hex ? std::isxdigit(static_cast<unsigned char>(*digits))
                     : std::isdigit(static_cast<unsigned char>(*digits));
    // When there is no digit, end stays null, and that is what the next test rejects. The base is
    // given explicitly, so "010" is ten and not octal eight.
    unsigned long value = digit ? std::strtoul(digits, &end, hex ? 16 : 10) : 0;
    // The range is compared in unsigned long, before the cast below narrows the value; errno was
    // cleared above so that ERANGE can only come from this conversion.
    if (!end || *end != '\0' || errno == ERANGE || value < low || value > high)
        usage_error(std::string(what) + " must be " + std::to_string(low) + "-" + std::to_string(high) +
                    ", not \"" + text + "\"");
    return static_cast<unsigned>(value);
}

unsigned parse_byte(const std::string& text, const char* what) { return parse_number(text, 0, 255, what); }

// A whole file in memory, as the drives hold one.
struct Image {
    // Kept beside the bytes so that error messages can name the file and save can write back to
    // the same place.
    std::string path;
    std::vector<uint8_t> bytes;

    // Worked out from the bytes at each call, so it follows any change to them. For an image too
    // short to hold the geometry byte it gives an assumed value, so callers that need the real one
    // check the size as well.
    unsigned sectors_per_track() const { return image_sectors_per_track(bytes.data(), bytes.size()); }
    // Rounds down: an image of 600 bytes has 2 whole sectors, and the remaining 88 bytes are not
    // counted.
    unsigned long long whole_sectors() const { return bytes.size() / SECTOR_SIZE; }
};

std::vector<uint8_t> read_whole(const std::string& path) {
    uint8_t* data;
    unsigned long long size;
    // data and size have no initial value, so neither may be touched until the error has been
    // ruled out.
    int error = read_image_file(path.c_str(), data, size);
    if (error) failure(path, cause_of(error));
    // The buffer has to go back through free, not delete. Owning it here releases it even if
    // building the vector throws.
    std::unique_ptr<uint8_t, decltype(&std::free)> owner(data, &std::free);
    return std::vector<uint8_t>(data, data + size);
}

Image load(const std::string& path) { return Image{path, read_whole(path)}; }

// The length of piped input is not known beforehand, so it is gathered in chunks until fread
// returns 0.
std::vector<uint8_t> read_standard_input() {
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 at the end of input and on an error alike; only ferror tells them apart. EIO
    // stands in when errno holds nothing.
    if (std::ferror(stdin)) failure("standard input", cause_of(errno ? errno : EIO));
    return bytes;
}

void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    // Asked before the write, because afterwards it could not be told whether there had been an
    // old file. The answer only decides whether the error message says that the file is unchanged.
    bool existed = std::filesystem::exists(path, ec);
    int error = write_image_file(path.c_str(), bytes.data(), bytes.size());
    if (error) failure(path, cause_of(error) + (existed ? "; the file is as it was" : ""));
}

const std::string GEOMETRY_ZERO = "the geometry byte (offset " + std::to_string(GEOMETRY_OFFSET) + ") is 0";

// "1 sector", "2 sectors".
std::string counted(unsigned long long count, const std::string& thing) {
    // Only a count of exactly 1 is singular, so 0 gives "0 sectors". The noun must form its plural
    // with a plain "s".
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string tracks_of(unsigned long long tracks, unsigned spt) {
    return counted(tracks, "track") + " of " + counted(spt, "sector");
}

std::string place(unsigned long long track, unsigned long long sector) {
    return "track " + std::to_string(track) + " sector " + std::to_string(sector);
}

// Track and sector of the index-th sector of the file, in the drives' order.
std::string place_of(unsigned long long index, unsigned sectors_per_track) {
    // With no track length there is nothing to divide by, so the whole file is named as one long
    // track 0.
    if (sectors_per_track == 0) return place(0, index + 1);
    // Tracks count from 0 and sectors from 1: with 18 sectors per track, index 20 is track 1
    // sector 3 (20 / 18 = 1, 20 % 18 + 1 = 3).
    return place(index / sectors_per_track, index % sectors_per_track + 1);
}

// Counts whole tracks only; a partial last track is left out of the text although its sectors can
// still be addressed.
std::string geometry_text(const Image& image) {
    unsigned spt = image.sectors_per_track();
    if (spt == 0) return "geometry byte 0";
    return tracks_of(image.whole_sectors() / spt, spt);
}

// The file offset of `count` sectors from track/sector on, checked to lie wholly inside the image.
unsigned long long sector_run(const Image& image, unsigned track, unsigned sector, unsigned long long count) {
    unsigned spt = image.sectors_per_track();
    // A geometry of 0 makes every track read as track 0, so a higher track is refused here. Within
    // track 0 any sector number passes on to the size checks below.
    if (spt == 0 && track > 0) failure(image.path, GEOMETRY_ZERO + ", so only track 0 can be addressed");
    if (spt != 0 && sector > spt)
        failure(image.path, "sector " + std::to_string(sector) + " is past the " + std::to_string(spt) +
                                " sectors of a track");
    long long offset = image_sector_offset(spt, track, sector);
    // From here on the checks work on the index of the sector in the file, which is independent of
    // the track length.
    unsigned long long first = static_cast<unsigned long long>(offset) / SECTOR_SIZE;
    // This must come before the next check: once it has passed, the image has at least one whole
    // sector, so whole_sectors() - 1 in the message below cannot wrap around.
    if (first >= image.whole_sectors())
        failure(image.path, place(track, sector) + " is not on this disk (" + geometry_text(image) + ")");
    // The sum is taken in 64 bits, so a COUNT near 0xFFFFFFFF does not overflow. In an image of 40
    // sectors a run from index 38 may have 2 sectors; 3 would reach 41 and is refused.
    if (first + count > image.whole_sectors())
        failure(image.path, counted(count, "sector") + " from " + place(track, sector) +
                                " run past the end of the disk (the last whole sector is " +
                                place_of(image.whole_sectors() - 1, spt) + ")");
    return static_cast<unsigned long long>(offset);
}

// Compares every byte with the first one. An empty range counts as uniform.
bool all_one_value(const uint8_t* bytes, size_t count) {
    for (size_t i = 1; i < count; ++i)
        if (bytes[i] != bytes[0]) return false;
    return true;
}

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// ---- the subcommands ----

struct CreateArgs {
    // The numbers stay text until the subcommand runs, so that parse_number handles decimal,
    // hexadecimal and range errors alike for all of them. The default fill takes the same path.
    std::string file, tracks, sectors, fill = "0";
    bool force = false;
};

// Checks every argument before touching the file system. For example, 40 tracks of 18 sectors make
// 720 sectors, or 184320 bytes.
int create(const CreateArgs& args) {
    unsigned tracks = parse_number(args.tracks, 1, MAX_TRACKS, "--tracks");
    unsigned spt = parse_number(args.sectors, 1, MAX_SECTORS_PER_TRACK, "--sectors");
    unsigned fill = parse_byte(args.fill, "--fill");
    // The geometry byte at offset 551 lies in the third sector, so 1 track of 2 sectors is
    // refused. This also keeps the write to bytes[GEOMETRY_OFFSET] below within the vector.
    if (tracks * spt < MIN_IMAGE_SECTORS)
        usage_error("an image of " + std::to_string(tracks * spt) +
                    " sectors has no room for the geometry byte (" + std::to_string(MIN_IMAGE_SECTORS) +
                    " sectors at least)");
    std::error_code ec;
    // symlink_status looks at the link itself, so even a link that points nowhere counts as
    // existing and needs --force.
    if (!args.force && std::filesystem::exists(std::filesystem::symlink_status(args.file, ec)))
        failure(args.file, "already exists (--force replaces it)");
    std::vector<uint8_t> bytes(static_cast<size_t>(tracks) * spt * SECTOR_SIZE, static_cast<uint8_t>(fill));
    // Has to follow the fill, which covers this position too. The sector holding it is therefore
    // not uniform unless the fill value happens to equal the sectors per track.
    bytes[GEOMETRY_OFFSET] = static_cast<uint8_t>(spt);
    save(args.file, bytes);
    std::printf("%s: %s (%zu bytes)\n", args.file.c_str(), tracks_of(tracks, spt).c_str(), bytes.size());
    return 0;
}

struct InfoArgs {
    std::string file;
    bool json = false;
};

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // Taken as unsigned char, so that bytes from 0x80 up are not negative and do not fall into the
    // control character branch; they are copied as they are.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int info(const InfoArgs& args) {
    Image image = load(args.file);
    unsigned long long size = image.bytes.size();
    unsigned long long sectors = image.whole_sectors();
    unsigned long long tail = size % SECTOR_SIZE;
    // Offset 551 exists only in a file of at least 552 bytes. Below that, spt is an assumed value
    // and the output says so.
    bool has_geometry = size > GEOMETRY_OFFSET;
    unsigned spt = image.sectors_per_track();
    unsigned long long tracks = spt ? sectors / spt : 0;
    // With geometry 0 no track can be formed, so all sectors are reported as partial. With 18
    // sectors per track, 725 sectors are 40 tracks and 5 sectors left over.
    unsigned long long partial = spt ? sectors % spt : sectors;

    // An ordered map, so both output forms list the byte values in ascending order.
    std::map<unsigned, unsigned long long> uniform;  // byte value -> sectors all of it
    unsigned long long uniform_total = 0;
    for (unsigned long long i = 0; i < sectors; ++i) {
        const uint8_t* sector = image.bytes.data() + i * SECTOR_SIZE;
        if (all_one_value(sector, SECTOR_SIZE)) {
            ++uniform[sector[0]];
            ++uniform_total;
        }
    }

    bool in_use = image_in_use(args.file.c_str());
    std::vector<std::string> warnings;
    if (!has_geometry)
        warnings.push_back("too short to hold the geometry byte (offset " + std::to_string(GEOMETRY_OFFSET) +
                           "); the drives take it as one track of " +
                           std::to_string(SHORT_IMAGE_SECTORS_PER_TRACK) + " sectors");
    else if (spt == 0)
        warnings.push_back(GEOMETRY_ZERO + ": every track would read track 0");
    else if (partial != 0 || tail != 0)
        warnings.push_back("the size is not a whole number of tracks of " + std::to_string(spt) + " sectors");
    if (tail != 0)
        warnings.push_back(counted(tail, "byte") +
                           " past the last whole sector cannot be read by the drives");
    // Track numbers end at 255, so the warning starts with the 257th track; exactly 256 tracks are
    // still within reach.
    if (spt != 0 && tracks > MAX_TRACK_NUMBER + 1)
        warnings.push_back("tracks past " + std::to_string(MAX_TRACK_NUMBER) +
                           " cannot be reached by the drives");

    if (args.json) {
        std::printf("{\"file\": %s, \"size\": %llu, \"sectors\": %llu, \"tail_bytes\": %llu, ",
                    json_string(args.file).c_str(), size, sectors, tail);
        // Scripts get null when the file holds no geometry byte, though the track counts that
        // follow are still worked out from the assumed value.
        if (has_geometry)
            std::printf("\"sectors_per_track\": %u, ", spt);
        else
            std::printf("\"sectors_per_track\": null, ");
        std::printf(
            "\"tracks\": %llu, \"partial_track_sectors\": %llu, \"uniform_sectors\": %llu, "
            "\"uniform_by_value\": {",
            tracks, partial, uniform_total);
        // Empty before the first entry and a comma afterwards, so an empty map or list gives valid
        // JSON with no stray comma.
        const char* separator = "";
        for (const auto& [value, count] : uniform) {
            std::printf("%s\"%s\": %llu", separator, hex_byte(value).c_str(), count);
            separator = ", ";
        }
        std::printf("}, \"in_use\": %s, \"warnings\": [", in_use ? "true" : "false");
        separator = "";
        for (const std::string& warning : warnings) {
            std::printf("%s%s", separator, json_string(warning).c_str());
            separator = ", ";
        }
        std::printf("]}\n");
        return 0;
    }

    std::printf("%s: %s, %s", args.file.c_str(), counted(size, "byte").c_str(),
                counted(sectors, "whole sector").c_str());
    if (tail) std::printf(" and %s", counted(tail, "byte").c_str());
    std::printf("\n");
    if (has_geometry)
        std::printf("sectors per track: %u (the byte at offset %ld)\n", spt, GEOMETRY_OFFSET);
    else
        std::printf("sectors per track: none (taken as %u)\n", spt);
    if (spt) {
        std::printf("tracks: %llu whole", tracks);
        if (partial) std::printf(", then a partial track of %s", counted(partial, "sector").c_str());
        std::printf("\n");
    }
    std::printf("sectors all one byte value: %llu", uniform_total);
    // The opening bracket is the first separator, so it appears only if there is an entry; the
    // closing one depends on uniform_total, which is nonzero in the same cases.
    const char* separator = " (";
    for (const auto& [value, count] : uniform) {
        std::printf("%s%llu of %s", separator, count, hex_byte(value).c_str());
        separator = ", ";
    }
    std::printf("%s\n", uniform_total ? ")" : "");
    if (in_use)
        std::printf(
            "in use: a running vorn has it mounted; changes not yet written back are not in the file\n");
    for (const std::string& warning : warnings) std::printf("warning: %s\n", warning.c_str());
    return 0;
}

// Shared by dump, get and put, each of which binds only the fields it has options for. An empty
// output or input means the standard stream, and an empty pad means that none was given.
struct RunArgs {
    std::string file, track, sector, count = "1", output, input, pad;
};

struct Run {
    unsigned track, sector;
    unsigned long long count;
};

// put passes false for with_count, since its length comes from the data and not from the command
// line; the count then stays 1 and is not used.
Run parse_run(const RunArgs& args, bool with_count) {
    Run run{parse_number(args.track, 0, MAX_TRACK_NUMBER, "track"),
            parse_number(args.sector, 1, MAX_SECTORS_PER_TRACK, "sector"), 1};
    // The upper limit is the largest value that parse_number's 32-bit result can carry.
    if (with_count) run.count = parse_number(args.count, 1, 0xFFFFFFFFu, "COUNT");
    return run;
}

int dump(const RunArgs& args) {
    Run run = parse_run(args, true);
    Image image = load(args.file);
    // The whole run is checked here, before the first line is printed, so a run that is too long
    // gives an error and no partial dump.
    unsigned long long offset = sector_run(image, run.track, run.sector, run.count);
    unsigned spt = image.sectors_per_track();
    // Headings are named from the index in the file, so a run that passes the end of a track goes
    // on at sector 1 of the next.
    unsigned long long first = offset / SECTOR_SIZE;
    for (unsigned long long n = 0; n < run.count; ++n) {
        unsigned long long at = offset + n * SECTOR_SIZE;
        std::printf("%s%s, offset %llu (0x%llX)\n", n ? "\n" : "", place_of(first + n, spt).c_str(), at, at);
        for (int line = 0; line < SECTOR_SIZE; line += 16) {
            const uint8_t* bytes = image.bytes.data() + at + line;
            std::printf("%04X:", line);
            for (int i = 0; i < 16; ++i) std::printf(" %02X", bytes[i]);
            std::printf("  ");
            // Only printable ASCII is shown as itself; a dot replaces the rest, so control bytes
            // never reach the terminal.
            for (int i = 0; i < 16; ++i) std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
            std::printf("\n");
        }
    }
    return 0;
}

int get(const RunArgs& args) {
    // Raw sector bytes would garble a terminal (and its escape sequences could act on it).
    if (args.output.empty() && isatty(STDOUT_FILENO))
        usage_error("standard output is a terminal: name a file with -o OUT, or redirect it");
    Run run = parse_run(args, true);
    Image image = load(args.file);
    unsigned long long offset = sector_run(image, run.track, run.sector, run.count);
    auto from = image.bytes.begin() + static_cast<long long>(offset);
    std::vector<uint8_t> bytes(from, from + static_cast<long long>(run.count * SECTOR_SIZE));
    // A named output goes through the same replacing write as an image, and an existing file is
    // overwritten without asking.
    if (!args.output.empty()) {
        save(args.output, bytes);
        return 0;
    }
    // Output is buffered, so a full disk or a closed pipe may show up only at the flush; both
    // results have to be checked.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
        failure("standard output", cause_of(errno ? errno : EIO));
    return 0;
}

// The arguments are parsed before the input is read, and the input is complete and padded before
// the image is loaded. The file is written only once every check has passed.
int put(const RunArgs& args) {
    Run run = parse_run(args, false);
    // -1 marks a missing --pad, which keeps it distinct from an explicit pad of 0.
    int pad = args.pad.empty() ? -1 : static_cast<int>(parse_byte(args.pad, "--pad"));
    std::string source = args.input.empty() ? std::string("standard input") : args.input;
    std::vector<uint8_t> data = args.input.empty() ? read_standard_input() : read_whole(args.input);
    if (data.empty()) failure(source, "is empty: nothing to put");
    // For 600 bytes the remainder is 88, so 168 are missing. The outer remainder turns the 256
    // that an exact multiple would give into 0.
    size_t short_by = (SECTOR_SIZE - data.size() % SECTOR_SIZE) % SECTOR_SIZE;
    if (short_by != 0 && pad < 0)
        failure(source, counted(data.size(), "byte") +
                            " is not a whole number of sectors (--pad BYTE fills the last)");
    // Without --pad the cast turns -1 into 255, but short_by is 0 in that case, so no byte is
    // added.
    data.resize(data.size() + short_by, static_cast<uint8_t>(pad));

    Image image = load(args.file);
    unsigned long long count = data.size() / SECTOR_SIZE;
    // The place is found with the geometry the image has now. If the run covers offset 551, the
    // copy below replaces the geometry byte as well, and later commands use the new one.
    unsigned long long offset = sector_run(image, run.track, run.sector, count);
    std::copy(data.begin(), data.end(), image.bytes.begin() + static_cast<long long>(offset));
    save(image.path, image.bytes);
    std::printf("%s: %s written from %s\n", image.path.c_str(), counted(count, "sector").c_str(),
                place(run.track, run.sector).c_str());
    return 0;
}

struct DiffArgs {
    std::string first, second;
};

// Consecutive sector indexes that differ, printed as one range each.
class RangePrinter {
public:
    // The prefix is kept as a pointer, so the string behind it must outlive the printer.
    RangePrinter(unsigned spt, const char* prefix) : spt_(spt), prefix_(prefix) {}
    // Indexes must arrive in ascending order. Adding 4, 5, 6 and 9 extends one range to three
    // sectors, and the 9 prints it and starts a new one.
    void add(unsigned long long index) {
        if (count_ && index == start_ + count_) {
            ++count_;
            return;
        }
        flush();
        start_ = index;
        count_ = 1;
    }
    // Must be called once more after the last add, or the final range is never printed. With
    // nothing pending it does nothing.
    void flush() {
        if (!count_) return;
        if (count_ == 1)
            std::printf("%s%s\n", prefix_, place_of(start_, spt_).c_str());
        else
            std::printf("%s%s - %s (%llu sectors)\n", prefix_, place_of(start_, spt_).c_str(),
                        place_of(start_ + count_ - 1, spt_).c_str(), count_);
        count_ = 0;
    }

private:
    unsigned spt_;
    const char* prefix_;
    unsigned long long start_ = 0, count_ = 0;
};

int diff(const DiffArgs& args) {
    Image a = load(args.first);
    Image b = load(args.second);
    // The first image's geometry names the sectors of both. The comparison itself goes by position
    // in the file, so differing geometries change only the names.
    unsigned spt = a.sectors_per_track();
    if (b.sectors_per_track() != spt)
        std::printf("sectors per track differ: %s has %u, %s has %u (sectors named as in %s)\n",
                    a.path.c_str(), spt, b.path.c_str(), b.sectors_per_track(), a.path.c_str());
    unsigned long long common = std::min(a.whole_sectors(), b.whole_sectors());
    unsigned long long differing = 0;
    RangePrinter both(spt, "");
    for (unsigned long long i = 0; i < common; ++i) {
        if (std::memcmp(a.bytes.data() + i * SECTOR_SIZE, b.bytes.data() + i * SECTOR_SIZE, SECTOR_SIZE) !=
            0) {
            both.add(i);
            ++differing;
        }
    }
    both.flush();
    // With equal counts this picks b, which does not matter because the loop below then has
    // nothing to visit.
    const Image& longer = a.whole_sectors() > b.whole_sectors() ? a : b;
    // Needs a variable of its own: extra holds a pointer into it until its last flush.
    std::string only = "only in " + longer.path + ": ";
    RangePrinter extra(spt, only.c_str());
    for (unsigned long long i = common; i < longer.whole_sectors(); ++i) {
        extra.add(i);
        ++differing;
    }
    extra.flush();
    // Bytes past the last whole sector are compared too: files that differ only there are not equal.
    bool tails_differ = false;
    // Unequal counts need no look at the tails, since the extra sectors have already made the
    // images different.
    if (a.whole_sectors() == b.whole_sectors()) {
        size_t tail = a.bytes.size() % SECTOR_SIZE;
        // The sizes are compared first, so memcmp runs only when both tails have the same length.
        // Files of 600 and 610 bytes differ here without reading either tail.
        tails_differ =
            a.bytes.size() != b.bytes.size() || std::memcmp(a.bytes.data() + common * SECTOR_SIZE,
                                                            b.bytes.data() + common * SECTOR_SIZE, tail) != 0;
    }
    if (tails_differ) std::printf("the bytes past the last whole sector differ\n");
    // Equal images print no summary; the exit status alone reports it.
    if (differing == 0 && !tails_differ) return 0;
    std::printf("%s and %s: %s %s\n", a.path.c_str(), b.path.c_str(), counted(differing, "sector").c_str(),
                differing == 1 ? "differs" : "differ");
    return 1;
}

struct ResizeArgs {
    std::string file, tracks, fill = "0";
    bool force = false;
};

// Loads the image before judging the new size, because the number of sectors per track comes from
// the image and not from the command line.
int resize(const ResizeArgs& args) {
    unsigned tracks = parse_number(args.tracks, 1, MAX_TRACKS, "--tracks");
    unsigned fill = parse_byte(args.fill, "--fill");
    Image image = load(args.file);
    unsigned spt = image.sectors_per_track();
    // The size is tested as well as spt, because a short image reports an assumed, nonzero track
    // length that must not be used to work out a new size.
    if (image.bytes.size() <= static_cast<size_t>(GEOMETRY_OFFSET))
        failure(image.path, "too short to hold the geometry byte, so its tracks are unknown");
    if (spt == 0) failure(image.path, GEOMETRY_ZERO + ", so its tracks are unknown");
    // Keeps offset 551 inside the result, so shrinking never cuts off the geometry byte.
    if (tracks * spt < MIN_IMAGE_SECTORS)
        usage_error(tracks_of(tracks, spt) + " leave no room for the geometry byte");
    size_t old_size = image.bytes.size();
    // A partial track or loose tail bytes are evened out: an image slightly over 40 tracks that is
    // resized to 40 loses the excess, after the same check for data as any other cut.
    size_t new_size = static_cast<size_t>(tracks) * spt * SECTOR_SIZE;
    if (new_size == old_size) {
        std::printf("%s: already %s; nothing to do\n", image.path.c_str(), tracks_of(tracks, spt).c_str());
        return 0;
    }
    // Only zero bytes count as no data, so dropping tracks filled with any other value takes
    // --force, even if they were never written to.
    if (new_size < old_size && !args.force) {
        const uint8_t* cut = image.bytes.data() + new_size;
        for (size_t i = 0; i < old_size - new_size; ++i)
            if (cut[i] != 0)
                failure(image.path, "shrinking to " + std::to_string(tracks) + " tracks would drop data at " +
                                        place_of((new_size + i) / SECTOR_SIZE, spt) + " (--force drops it)");
    }
    // The fill is used only when growing, where it also completes a partial last track. When
    // shrinking, the vector is simply cut.
    image.bytes.resize(new_size, static_cast<uint8_t>(fill));
    save(image.path, image.bytes);
    std::printf("%s: now %s (%zu bytes)\n", image.path.c_str(), tracks_of(tracks, spt).c_str(), new_size);
    return 0;
}

// ---- the command line ----

const char DESCRIPTION[] =
    "Makes, inspects and changes vorn disk images: 256-byte sectors in track-major order, sectors "
    "counted from 1, the sectors per track in the byte at file offset 551. Numbers are decimal or 0x "
    "hexadecimal. Exit status: 0 done, 1 failed (the files are as they were), 2 bad usage.";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{DESCRIPTION, "vorn-disk"};
    // Exactly one subcommand is required, which is what lets the code after parsing take the front
    // of the list without checking that it is empty.
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", "vorn-disk " + std::to_string(VERSION_MAJOR) + "." +
                                          std::to_string(VERSION_MINOR),
                         "print the version and exit");
    app.fallthrough(false);

    // The options keep references to the fields of these structs and fill them during parse, so
    // each struct has to live in main alongside app.
    CreateArgs create_args;
    CLI::App* create_cmd = app.add_subcommand("create", "Make a blank image of T tracks of S sectors");
    create_cmd->add_option("FILE", create_args.file, "the image to make")->required();
    create_cmd->add_option("--tracks", create_args.tracks, "tracks, 1-256")->required()->type_name("T");
    create_cmd->add_option("--sectors", create_args.sectors, "sectors per track, 1-255")
        ->required()
        ->type_name("S");
    create_cmd->add_option("--fill", create_args.fill, "the byte every sector holds (default 0)")
        ->type_name("BYTE");
    create_cmd->add_flag("--force", create_args.force, "replace an existing FILE");

    InfoArgs info_args;
    CLI::App* info_cmd =
        app.add_subcommand("info", "Show the size, geometry and uniform sectors of an image");
    info_cmd->add_option("FILE", info_args.file, "the image")->required();
    info_cmd->add_flag("--json", info_args.json, "one JSON object, for scripts");

    RunArgs dump_args;
    CLI::App* dump_cmd = app.add_subcommand("dump", "Show COUNT sectors from T/S on in hex and ASCII");
    // Positionals are filled in the order they are added, so FILE, T, S and COUNT must stay in
    // this sequence.
    dump_cmd->add_option("FILE", dump_args.file, "the image")->required();
    dump_cmd->add_option("T", dump_args.track, "track, 0-255")->required();
    dump_cmd->add_option("S", dump_args.sector, "sector, 1-255")->required();
    dump_cmd->add_option("COUNT", dump_args.count, "sectors (default 1), in the image's order");

    RunArgs get_args;
    CLI::App* get_cmd = app.add_subcommand("get", "Copy the raw bytes of COUNT sectors from T/S on");
    get_cmd->add_option("FILE", get_args.file, "the image")->required();
    get_cmd->add_option("T", get_args.track, "track, 0-255")->required();
    get_cmd->add_option("S", get_args.sector, "sector, 1-255")->required();
    get_cmd->add_option("COUNT", get_args.count, "sectors (default 1), in the image's order");
    get_cmd->add_option("-o,--output", get_args.output, "write them to OUT, not to standard output")
        ->type_name("OUT");

    RunArgs put_args;
    CLI::App* put_cmd = app.add_subcommand("put", "Write whole sectors from IN into the image from T/S on");
    put_cmd->add_option("FILE", put_args.file, "the image")->required();
    put_cmd->add_option("T", put_args.track, "track, 0-255")->required();
    put_cmd->add_option("S", put_args.sector, "sector, 1-255")->required();
    put_cmd->add_option("-i,--input", put_args.input, "read from IN, not from standard input")
        ->type_name("IN");
    put_cmd->add_option("--pad", put_args.pad, "fill a short last sector with this byte")->type_name("BYTE");

    DiffArgs diff_args;
    CLI::App* diff_cmd = app.add_subcommand("diff", "List the sectors where two images differ");
    diff_cmd->add_option("A", diff_args.first, "an image")->required();
    diff_cmd->add_option("B", diff_args.second, "another image")->required();

    ResizeArgs resize_args;
    CLI::App* resize_cmd = app.add_subcommand("resize", "Grow or shrink an image by whole tracks");
    resize_cmd->add_option("FILE", resize_args.file, "the image")->required();
    resize_cmd->add_option("--tracks", resize_args.tracks, "the new number of tracks, 1-256")
        ->required()
        ->type_name("T");
    resize_cmd->add_option("--fill", resize_args.fill, "the byte new tracks hold (default 0)")
        ->type_name("BYTE");
    resize_cmd->add_flag("--force", resize_args.force, "drop tracks that hold data");

    // A positional's name already says what it takes.
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        for (CLI::Option* option : sub->get_options())
            if (option->get_positional()) option->type_name("");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        std::string name = "vorn-disk";
        // Adds the subcommand reached before the error, so that the message and its --help hint
        // read, for example, "vorn-disk get".
        for (const CLI::App* sub : app.get_subcommands()) name += " " + sub->get_name();
        std::string cause = error.what();
        // If no subcommand was recognised and the first word is not an option, that word is the
        // likely mistake, and naming it is clearer than the parser's own text.
        if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-')
            cause = std::string("unknown command \"") + argv[1] + "\"";
        std::fprintf(stderr, "%s: %s (see %s --help)\n", name.c_str(), cause.c_str(), name.c_str());
        // Returned directly, not through app.exit, so that every parse error gives 2 and not one
        // of the library's own codes.
        return EXIT_USAGE;
    }

    CLI::App* command = app.get_subcommands().front();
    try {
        if (command == create_cmd) return create(create_args);
        if (command == info_cmd) return info(info_args);
        if (command == dump_cmd) return dump(dump_args);
        if (command == get_cmd) return get(get_args);
        if (command == put_cmd) return put(put_args);
        if (command == diff_cmd) return diff(diff_args);
        // The only command left. A newly added subcommand needs its own line above, or it would
        // end up here.
        return resize(resize_args);
    } catch (const Stop& stop) {
        std::fprintf(stderr, "vorn-disk %s: %s\n", command->get_name().c_str(), stop.message.c_str());
        // diff keeps 1 for "different"; a diff that could not compare says so with 2.
        return command == diff_cmd ? EXIT_USAGE : stop.status;
    }
}

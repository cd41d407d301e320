// Saving and loading the whole machine (shell/state.h).
#include "shell/state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cpu/machine.h"
#include "host/host.h"
#include "services/disk_image.h"
#include "services/hash.h"
#include "services/services.h"
#include "shell/shell.h"
#include "terminal/terminal.h"

namespace fs = std::filesystem;

bool state_notes_on_screen = true;

namespace {

// Freezes the running guest into one checksummed byte string and brings it back. Saving runs
// encode over the machine's globals and hands the bytes to write_state_file; loading runs
// read_state_file, then decode into a Frozen, and touches the globals through restore_machine and
// restore_drive after the whole file has been accepted. encode and decode must agree field by
// field on order and width. use_state_files hangs both directions on the shell's restore_hook and
// close_hook, which run after a good boot and when the window is closed.
constexpr char MAGIC[8] = {'V', 'O', 'R', 'N', 'S', 'T', 'A', 'T'};
constexpr size_t CHECKSUM_BYTES = 8;
// Four drives of the largest image a guest can address, and the rest: anything longer is not
// one of ours, and is refused before it is read.
constexpr unsigned long long MAX_STATE_BYTES = 4ULL * (16ULL << 20) + (1ULL << 20) * 2;

// A checksum, not a secret: a word at a time so that 4 MiB of drives cost about a millisecond.
uint64_t checksum(const uint8_t* bytes, size_t size) { return hash64(bytes, size); }

// Little-endian fields appended to a byte string.
class Writer {
public:
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    // The low byte goes first, so 0x1234 is stored as 34 12; the wider fields are built from this
    // one and keep the same order.
    void u16(uint16_t v) { u8(static_cast<uint8_t>(v)); u8(static_cast<uint8_t>(v >> 8)); }
    void u32(uint32_t v) { u16(static_cast<uint16_t>(v)); u16(static_cast<uint16_t>(v >> 16)); }
    void u64(uint64_t v) { u32(static_cast<uint32_t>(v)); u32(static_cast<uint32_t>(v >> 32)); }
    void raw(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    // A 32-bit length and then the characters, with no terminator; Reader::text expects the same.
    void text(const std::string& s) { u32(static_cast<uint32_t>(s.size())); raw(s.data(), s.size()); }
    // A section: its tag, then its length, filled in by end().
    size_t begin(const char (&tag)[5]) {
        // The length is a zero placeholder for now. What is returned is an offset and not a
        // pointer, because the vector may move as the payload grows.
        raw(tag, 4);
        u32(0);
        return bytes.size();
    }
    void end(size_t start) {
        // The length counts the payload alone, and its field is the four bytes just before start.
        // The CPU section holds seven 16-bit registers and one byte, so 15 is patched in as 0F 00
        // 00 00.
        uint32_t length = static_cast<uint32_t>(bytes.size() - start);
        for (int i = 0; i < 4; ++i) bytes[start - 4 + i] = static_cast<uint8_t>(length >> 8 * i);
    }
};

// Reads what Writer wrote; any read past the end marks the reader failed and yields zeros.
class Reader {
public:
    // The reader borrows the bytes: the buffer must outlive it and any pointer take() returns.
    Reader(const uint8_t* p, size_t n) : at(p), left(n) {}
    bool failed = false;
    bool done() const { return left == 0; }
    // Failure is sticky, so a caller can read a run of fields and test once at the end. Taking 0
    // bytes succeeds with a usable pointer, which lets decode accept an empty section.
    const uint8_t* take(size_t n) {
        if (failed || n > left) {
            failed = true;
            return nullptr;
        }
        const uint8_t* p = at;
        at += n;
        left -= n;
        return p;
    }
    uint8_t u8() { const uint8_t* p = take(1); return p ? p[0] : 0; }
    // The low byte is read in its own statement because the operands of | have no fixed evaluation
    // order.
    uint16_t u16() { uint16_t lo = u8(); return static_cast<uint16_t>(lo | u8() << 8); }
    uint32_t u32() { uint32_t lo = u16(); return lo | static_cast<uint32_t>(u16()) << 16; }
    uint64_t u64() { uint64_t lo = u32(); return lo | static_cast<uint64_t>(u32()) << 32; }
    // On failure the target keeps what it held, so callers must check the reader before using it.
    void raw(void* to, size_t n) {
        if (const uint8_t* p = take(n)) std::memcpy(to, p, n);
    }
    // A length above the limit fails the reader before any string is built; an empty string is a
    // valid result.
    std::string text(size_t limit) {
        uint32_t n = u32();
        if (n > limit) {
            failed = true;
            return {};
        }
        const uint8_t* p = take(n);
        return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    }

private:
    const uint8_t* at;
    size_t left;
};

std::string vorn_version() {
    return std::to_string(VERSION_MAJOR) + "." + std::to_string(VERSION_MINOR);
}

// For an empty drive nothing but the two flags is stored, and the other fields keep their
// defaults.
struct FrozenDrive {
    bool logged_in = false, changed = false;
    uint16_t sectors_per_track = 0;
    std::string path;
    uint64_t size = 0;
    uint64_t file_checksum = 0;  // of the file as it was on disk when the state was saved
    std::vector<uint8_t> image;  // only for a drive with unsaved changes
};

// Everything a state holds, read and checked before any of it is put in place.
struct Frozen {
    // decode fills this piece by piece, so after an error it is half written and must be dropped.
    // The two plain arrays have no contents until their sections are read.
    CpuRegs regs{};
    std::vector<uint8_t> memory, tags;
    uint8_t screen[SCREEN_CELLS];
    int16_t cursor_row = 0, cursor_col = 0;
    uint8_t attr = 0;
    uint16_t escape = 0;
    int redraw = 0;
    uint8_t latch = 0;
    int key_waiting = 0;
    std::vector<uint8_t> typeahead;
    int redraw_polls = 0;
    int suspend = 1, capswitch = 1, autodate = 1;
    int word_pos = 0, flush_pos = 0;
    uint16_t drive = 0;
    uint8_t info[256];
    FrozenDrive drives[4];
    std::string printer;
    bool printer_open = false;
};

// Drives a load left empty although the state held changes for them: the changes are kept for
// the next save (shell/state.h).
std::unique_ptr<FrozenDrive> unrestored[4];

// The file as it stands on disk, checksummed the same way a drive's image is.
bool file_checksum(const char* path, uint64_t& sum, uint64_t& size) {
    // read_image_file hands over a buffer that is freed here with std::free. When it fails, sum
    // and size are left as the caller set them.
    uint8_t* bytes = nullptr;
    unsigned long long length = 0;
    if (read_image_file(path, bytes, length) != 0) return false;
    sum = checksum(bytes, length);
    size = length;
    std::free(bytes);
    return true;
}

std::vector<uint8_t> encode() {
    Writer w;
    size_t expected = 4 * EMU_MEM_SIZE;
    for (const DriveRecord& drive : drive_table)
        if (drive.logged_in && drive.changed) expected += drive.image_size + 1024;
    w.bytes.reserve(expected);
    w.raw(MAGIC, sizeof MAGIC);
    w.u32(STATE_FORMAT_VERSION);
    w.text(vorn_version());

    size_t s = w.begin("CPU ");
    w.u16(cpu_regs.D); w.u16(cpu_regs.X); w.u16(cpu_regs.Y); w.u16(cpu_regs.U);
    w.u16(cpu_regs.S); w.u16(cpu_regs.PC); w.u16(cpu_regs.dp_base); w.u8(cpu_regs.CC);
    w.end(s);

    s = w.begin("MEM ");
    std::vector<uint8_t> memory(EMU_MEM_SIZE);
    mem_direct_copy(memory.data(), 0, EMU_MEM_SIZE);  // with the bytes under the ports
    w.raw(memory.data(), EMU_MEM_SIZE);
    w.raw(emu_tag, EMU_MEM_SIZE);
    w.end(s);

    s = w.begin("TERM");
    w.raw(screen_buf, SCREEN_CELLS);
    w.u16(static_cast<uint16_t>(cursor_row)); w.u16(static_cast<uint16_t>(cursor_col));
    w.u8(cur_attr); w.u16(esc_state); w.u8(static_cast<uint8_t>(redraw_pending));
    w.end(s);

    s = w.begin("CONS");
    w.u8(key_latch); w.u8(static_cast<uint8_t>(key_avail));
    w.u32(static_cast<uint32_t>(typeahead_left));
    if (typeahead_left > 0) w.raw(typeahead_buf + typeahead_pos, static_cast<size_t>(typeahead_left));
    w.u32(static_cast<uint32_t>(redraw_poll_count));
    w.end(s);

    s = w.begin("MODE");
    w.u8(static_cast<uint8_t>(suspend_mode)); w.u8(static_cast<uint8_t>(capswitch_mode));
    w.u8(static_cast<uint8_t>(autodate_mode));
    w.u8(static_cast<uint8_t>(word_match_pos)); w.u8(static_cast<uint8_t>(flush_match_pos));
    w.u16(current_drive);
    w.raw(info_sector, sizeof info_sector);
    w.end(s);

    for (int n = 0; n < 4; ++n) {
        const DriveRecord& drive = drive_table[n];
        s = w.begin("DRIV");
        if (!drive.logged_in && unrestored[n]) {
            // A drive a load could not restore: its frozen changes go on into every save.
            const FrozenDrive& d = *unrestored[n];
            w.u8(1); w.u8(1);
            w.u16(d.sectors_per_track);
            w.text(d.path);
            w.u64(d.size);
            w.u64(d.file_checksum);
            w.raw(d.image.data(), d.image.size());
            w.end(s);
            continue;
        }
        w.u8(static_cast<uint8_t>(drive.logged_in ? 1 : 0));
        w.u8(static_cast<uint8_t>(drive.logged_in && drive.changed ? 1 : 0));
        if (drive.logged_in) {
            w.u16(drive.sectors_per_track);
            w.text(drive.path);
            w.u64(drive.image_size);
            uint64_t sum = 0, size = 0;
            if (!drive.changed) {
                sum = checksum(drive.image, drive.image_size);  // the file's bytes, as mounted
            } else if (!file_checksum(drive.path, sum, size)) {
                sum = 0;  // gone: the load will find it missing and say so
            }
            w.u64(sum);
            if (drive.changed) w.raw(drive.image, drive.image_size);
        }
        w.end(s);
    }

    s = w.begin("PRNT");
    w.text(printer_device_name ? printer_device_name : "");
    w.u8(static_cast<uint8_t>(printer_is_open ? 1 : 0));
    w.end(s);

    uint64_t sum = checksum(w.bytes.data(), w.bytes.size());
    w.u64(sum);
    return std::move(w.bytes);
}

// Checks one section's reader is used up exactly.
bool section_ok(Reader& r) { return !r.failed && r.done(); }

std::string decode(const std::vector<uint8_t>& file, Frozen& f) {
    const size_t header = sizeof MAGIC + 4;
    if (file.size() < header || std::memcmp(file.data(), MAGIC, sizeof MAGIC) != 0)
        return "is not a vorn state";
    Reader top(file.data() + sizeof MAGIC, file.size() - sizeof MAGIC);
    uint32_t version = top.u32();
    if (version != STATE_FORMAT_VERSION)
        return "has state format version " + std::to_string(version) + "; this vorn reads version " +
               std::to_string(STATE_FORMAT_VERSION);
    if (file.size() < header + CHECKSUM_BYTES) return "is truncated";
    size_t body = file.size() - CHECKSUM_BYTES;
    uint64_t stored;
    Reader tail(file.data() + body, CHECKSUM_BYTES);
    stored = tail.u64();
    if (checksum(file.data(), body) != stored)
        return "is damaged or truncated: its checksum does not match";

    Reader r(file.data() + header, body - header);
    r.text(64);  // the vorn version that wrote it, for people reading the file
    int drives = 0;
    bool seen_cpu = false, seen_mem = false, seen_term = false, seen_cons = false, seen_mode = false;
    while (!r.done() && !r.failed) {
        char tag[4] = {};
        r.raw(tag, 4);
        uint32_t length = r.u32();
        const uint8_t* p = r.take(length);
        if (!p) break;
        Reader s(p, length);
        std::string name(tag, 4);
        if (name == "CPU ") {
            f.regs.D = s.u16(); f.regs.X = s.u16(); f.regs.Y = s.u16(); f.regs.U = s.u16();
            f.regs.S = s.u16(); f.regs.PC = s.u16(); f.regs.dp_base = s.u16(); f.regs.CC = s.u8();
            if ((f.regs.dp_base & 0xFF) != 0) return "is damaged: a register is out of range";
            seen_cpu = true;
        } else if (name == "MEM ") {
            f.memory.resize(EMU_MEM_SIZE);
            f.tags.resize(EMU_MEM_SIZE);
            s.raw(f.memory.data(), EMU_MEM_SIZE);
            s.raw(f.tags.data(), EMU_MEM_SIZE);
            for (uint8_t tag : f.tags)
                if (tag != TAG_RAM && tag != TAG_ROM && tag != TAG_PORT)
                    return "is damaged: a memory tag is out of range";
            for (uint16_t port : port_addresses)
                if (!s.failed && f.tags[port] != TAG_PORT) return "is damaged: a port is tagged as memory";
            seen_mem = true;
        } else if (name == "TERM") {
            s.raw(f.screen, SCREEN_CELLS);
            f.cursor_row = static_cast<int16_t>(s.u16());
            f.cursor_col = static_cast<int16_t>(s.u16());
            f.attr = s.u8(); f.escape = s.u16(); f.redraw = s.u8();
            if (f.escape > 3 || f.cursor_row < 0 || f.cursor_row >= SCREEN_ROWS || f.cursor_col < 0 ||
                f.cursor_col >= SCREEN_COLS || (f.attr != 0x00 && f.attr != 0x80) || f.redraw > 1)
                return "is damaged: the terminal state is out of range";
            seen_term = true;
        } else if (name == "CONS") {
            f.latch = s.u8(); f.key_waiting = s.u8() ? 1 : 0;
            uint32_t pending = s.u32();
            if (const uint8_t* bytes = s.take(pending)) f.typeahead.assign(bytes, bytes + pending);
            uint32_t polls = s.u32();
            if (polls > POLLS_BEFORE_REFRESH) return "is damaged: the console state is out of range";
            f.redraw_polls = static_cast<int>(polls);
            seen_cons = true;
        } else if (name == "MODE") {
            f.suspend = s.u8() ? 1 : 0; f.capswitch = s.u8() ? 1 : 0; f.autodate = s.u8() ? 1 : 0;
            f.word_pos = s.u8(); f.flush_pos = s.u8();
            f.drive = s.u16();
            s.raw(f.info, sizeof f.info);
            if (f.drive > 3 || f.word_pos > 7 || f.flush_pos > 5)
                return "is damaged: a mode is out of range";
            seen_mode = true;
        } else if (name == "DRIV") {
            if (drives == 4) return "is damaged: it holds more than four drives";
            FrozenDrive& d = f.drives[drives++];
            d.logged_in = s.u8() != 0;
            d.changed = s.u8() != 0;
            if (d.logged_in) {
                d.sectors_per_track = s.u16();
                d.path = s.text(sizeof DriveRecord::path - 1);
                d.size = s.u64();
                d.file_checksum = s.u64();
                if (d.size == 0 || d.size > MAX_IMAGE_BYTES) return "is damaged: a drive's size is wrong";
                if (d.sectors_per_track > 255) return "is damaged: a drive's geometry is out of range";
                if (!s.failed && (d.path.empty() || d.path.find('\0') != std::string::npos))
                    return "is damaged: a drive's file name is not a name";
                if (d.changed) {
                    if (const uint8_t* bytes = s.take(d.size)) d.image.assign(bytes, bytes + d.size);
                }
            }
        } else if (name == "PRNT") {
            f.printer = s.text(4096);
            f.printer_open = s.u8() != 0;
            if (f.printer.find('\0') != std::string::npos) return "is damaged: the printer's name is not a name";
        }
        // A section this version does not know is passed over: the format may grow.
        else continue;
        if (!section_ok(s)) return "is damaged: section " + name + " has the wrong length";
    }
    if (r.failed) return "is damaged: a section runs past the end";
    if (!seen_cpu || !seen_mem || !seen_term || !seen_cons || !seen_mode || drives != 4)
        return "is damaged: a section is missing";
    return {};
}

// A save cut short (a kill, a power cut) leaves its temporary behind: up to a whole state's size.
// Only the name is removed, never what a link there points to.
std::string partial_name(const char* path) { return std::string(path) + ".partial"; }
void remove_leftover(const char* path) {
    struct stat st;
    std::string partial = partial_name(path);
    if (lstat(partial.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        unlink(partial.c_str());
}

// Reads the whole file; empty on success, else why not.
std::string read_state_file(const char* path, std::vector<uint8_t>& bytes) {
    remove_leftover(path);
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return "is not a regular file";
    }
    if (static_cast<unsigned long long>(st.st_size) > MAX_STATE_BYTES) {
        close(fd);
        return "is too large to be a vorn state";
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    return {};
}

// Puts the terminal, console, modes and CPU in place (nothing here can fail).
void restore_machine(const Frozen& f) {
    // Needs a Frozen that decode accepted: that is what guarantees memory and tags are
    // EMU_MEM_SIZE bytes long.
    cpu_regs = f.regs;
    std::memcpy(emu_mem, f.memory.data(), EMU_MEM_SIZE);
    std::memcpy(emu_tag, f.tags.data(), EMU_MEM_SIZE);
    // Has to follow both copies, which have just overwritten the two arrays from end to end.
    mem_mark_ports(0, EMU_MEM_SIZE);

    std::memcpy(screen_buf, f.screen, SCREEN_CELLS);
    cursor_row = f.cursor_row;
    cursor_col = f.cursor_col;
    cur_attr = f.attr;
    esc_state = f.escape;
    redraw_pending = f.redraw;

    key_latch = f.latch;
    key_avail = f.key_waiting;
    // The buffer belongs to malloc and free, so its replacement must come from malloc too. If that
    // allocation fails, the type-ahead is simply empty and the rest of the restore goes on.
    std::free(typeahead_buf);
    typeahead_buf = nullptr;
    typeahead_size = typeahead_left = typeahead_pos = 0;
    if (!f.typeahead.empty()) {
        typeahead_buf = static_cast<uint8_t*>(std::malloc(f.typeahead.size()));
        if (typeahead_buf) {
            std::memcpy(typeahead_buf, f.typeahead.data(), f.typeahead.size());
            typeahead_size = typeahead_left = static_cast<long>(f.typeahead.size());
        }
    }
    redraw_poll_count = f.redraw_polls;

    suspend_mode = f.suspend;
    capswitch_mode = f.capswitch;
    autodate_mode = f.autodate;
    word_match_pos = f.word_pos;
    flush_match_pos = f.flush_pos;
    current_drive = f.drive;
    std::memcpy(info_sector, f.info, sizeof info_sector);
}

void say(const std::string& line) {
    host_notice(line.c_str());
    if (state_notes_on_screen) emu_message("\r\n%s", line.c_str());
}

// The files named on the command line (absolute, links resolved): a state may use them.
std::vector<fs::path> named_files;

fs::path resolved(const std::string& name) {
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::absolute(name, error), error);
    return error ? fs::path() : path;
}

// A state comes from anyone: the names in it may reach only the guest's own directory (where
// the guest itself mounts and prints) and the files the user named. A link is judged by where
// it leads; a dangling one leads nowhere that can be checked.
bool state_may_use(const std::string& name) {
    std::error_code error;
    if (fs::is_symlink(name, error) && !fs::exists(name, error)) return false;
    fs::path path = resolved(name);
    if (path.empty()) return false;
    for (const fs::path& named : named_files)
        if (path == named) return true;
    fs::path inside = path.lexically_relative(resolved("."));
    return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

const char OUTSIDE[] = " is outside the guest's directory and was not named on the command line";

// Mounts a drive from its file again; the file must be what it was at the save, or hold exactly
// the state's changes (the run that saved went on and wrote them back).
void restore_drive(int n, const FrozenDrive& d, const char* state_path) {
    if (!d.logged_in) return;
    std::string label = "Drive #" + std::to_string(n) + " " + d.path;
    std::string keeps = d.changed ? std::string("; its unsaved changes stay in ") + state_path : "";
    auto keep_frozen = [&] {
        if (d.changed) unrestored[n] = std::make_unique<FrozenDrive>(d);
    };
    if (!state_may_use(d.path)) {
        say("Emulator: " + label + OUTSIDE + " - left empty" + keeps);
        keep_frozen();
        return;
    }
    int error = mount_image(n, d.path.c_str());
    if (error != 0) {
        say("Emulator: " + label + " cannot be opened (" + file_error_text(error) + ") - left empty" +
            keeps);
        keep_frozen();
        return;
    }
    DriveRecord& drive = drive_table[n];
    uint64_t now = checksum(drive.image, drive.image_size);
    bool as_saved = drive.image_size == d.size && now == d.file_checksum;
    bool holds_changes = d.changed && drive.image_size == d.image.size() &&
                         std::memcmp(drive.image, d.image.data(), d.image.size()) == 0;
    if (!as_saved && !holds_changes) {
        release_drive(n);
        say("Emulator: " + label + " has changed since the state was saved - left empty" + keeps);
        keep_frozen();
        return;
    }
    if (d.changed && !holds_changes) {
        std::memcpy(drive.image, d.image.data(), d.image.size());
        drive.changed = 1;
        // Which sectors changed was not saved: the write-back compares every one with the file.
        drive.dirty.assign(drive.dirty.size(), true);
    }
    drive.sectors_per_track = d.sectors_per_track;
}

// A drive whose frozen changes could not be restored and that now holds another image: the
// changes go to a recovery copy beside their file, named, before a save drops them.
void keep_unrestored_aside() {
    for (int n = 0; n < 4; ++n) {
        if (!unrestored[n] || !drive_table[n].logged_in) continue;
        const FrozenDrive& d = *unrestored[n];
        ImageFile file;
        file.path = d.path;
        int error = 0;
        std::string copy = save_recovery_copy(file, d.image.data(), d.image.size(), error);
        if (copy.empty()) {
            say("Emulator: Drive #" + std::to_string(n) + " the changes the loaded state held for " +
                d.path + " could not be saved aside: " + file_error_text(error));
            continue;  // kept here; a later save tries again
        }
        say("Emulator: Drive #" + std::to_string(n) + " the changes the loaded state held for " +
            d.path + " are saved in " + copy);
        unrestored[n].reset();
    }
}

// Writes `bytes` as the whole of `path` through a synced temporary renamed over it. The
// temporary is made new, never opened through a link planted at its name.
std::string write_state_file(const char* path, const std::vector<uint8_t>& bytes) {
    remove_leftover(path);
    std::string temporary = partial_name(path);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::string("cannot be written: ") + temporary + ": " + std::strerror(errno);
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && std::rename(temporary.c_str(), path) != 0) error = errno;
    if (error) {
        unlink(temporary.c_str());
        return std::string("cannot be written: ") + std::strerror(error);
    }
    sync_directory_of(path);
    return {};
}

std::string read_and_check(const char* path, Frozen& f) {
    std::vector<uint8_t> bytes;
    std::string why = read_state_file(path, bytes);
    if (why.empty()) why = decode(bytes, f);
    return why.empty() ? why : std::string(path) + " " + why;
}

std::string put_in_place(const Frozen& f, const char* path) {
    // Unsaved changes of the machine being replaced are neither dropped nor written back (the
    // state may hold the same files as they were before): the user decides first.
    for (int n = 0; n < 4; ++n)
        if (drive_table[n].logged_in && drive_table[n].changed)
            return std::string(path) + " is not loaded while drive #" + std::to_string(n) +
                   " has unsaved changes (Flush them first)";
    for (int n = 0; n < 4; ++n) {
        if (drive_table[n].logged_in) release_drive(n);
        unrestored[n].reset();
    }
    printer_close();

    restore_machine(f);
    if (machine_observer) machine_observer->drives_changed();  // a history's past is another machine's
    for (int n = 0; n < 4; ++n) restore_drive(n, f.drives[n], path);
    current_drive = f.drive;

    // The printer is opened again by name, adding to what it printed before the save.
    static std::string printer_name;
    if (!f.printer.empty() && !state_may_use(f.printer)) {
        say("Emulator: Printer " + f.printer + OUTSIDE + " - not used");
        return {};
    }
    printer_name = f.printer;
    if (!printer_name.empty()) printer_device_name = printer_name.c_str();
    if (f.printer_open) {
        int fd = open(printer_device_name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) {
            printer_handle = fd;
            printer_is_open = 1;
        }
    }
    return {};
}

}  // namespace

std::string save_state(const char* path) {
    if (!guest_memory_present()) return "no guest is running";
    keep_unrestored_aside();
    std::string why = write_state_file(path, encode());
    return why.empty() ? why : std::string(path) + " " + why;
}

std::string load_state(const char* path) {
    if (!guest_memory_present()) return "no guest is running";
    Frozen f;
    std::string why = read_and_check(path, f);
    if (why.empty()) why = put_in_place(f, path);
    if (why.empty()) refresh_screen();
    return why;
}

bool freeze_into_state(const char* path) {
    std::string why = save_state(path);
    if (!why.empty()) {
        host_notice(("the state " + why + "; the drives are written back instead").c_str());
        emu_message("\r\nEmulator: State not saved - %s", why.c_str());
        return false;
    }
    for (int n = 0; n < 4; ++n) {
        const DriveRecord& drive = drive_table[n];
        if (!drive.logged_in)
            emu_message("\r\nEmulator: Drive #%d Not Logged In - No Action", n);
        else if (!drive.changed)
            emu_message("\r\nEmulator: Drive #%d Unchanged ----- No Action", n);
        else
            emu_message("\r\nEmulator: Drive #%d Was Changed --- Kept In The State", n);
        if (drive.logged_in) release_drive(n);
    }
    printer_close();
    host_notice((std::string("the machine is saved in ") + path + "; --load-state " + path + " resumes it").c_str());
    return true;
}

namespace {

std::string save_path, load_path, default_save_path = DEFAULT_STATE_FILE;
std::unique_ptr<Frozen> state_at_start;  // read and checked before the boot

void restore_at_start() {
    std::string why = put_in_place(*state_at_start, load_path.c_str());
    if (!why.empty()) say("Emulator: State not loaded - " + why);
    else refresh_screen();
    state_at_start.reset();
}

bool freeze_on_close() { return freeze_into_state(save_path.c_str()); }

}  // namespace

std::string use_state_files(const StateFiles& files) {
    save_path = files.save;
    load_path = files.load;
    default_save_path = files.default_save.empty() ? DEFAULT_STATE_FILE : files.default_save;
    named_files.clear();
    for (const std::string& name : files.named)
        if (fs::path path = resolved(name); !path.empty()) named_files.push_back(path);
    state_at_start.reset();
    if (!load_path.empty()) {
        state_at_start = std::make_unique<Frozen>();
        std::string why = read_and_check(load_path.c_str(), *state_at_start);
        if (!why.empty()) {
            state_at_start.reset();
            return why;
        }
    }
    restore_hook = state_at_start ? restore_at_start : nullptr;
    close_hook = save_path.empty() ? nullptr : freeze_on_close;
    return {};
}

std::string state_save_path() { return save_path.empty() ? default_save_path : save_path; }

// Returns a full sentence for the user in both cases, so the result is to be shown and not tested
// for emptiness.
std::string save_state_now() {
    std::string path = state_save_path();
    std::string why = save_state(path.c_str());
    return why.empty() ? "State saved in " + path : "State not saved: " + why;
}

// Snapshots, the logs between them, machine hashes and recordings (debug/history.h).
#include "debug/history.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <type_traits>

#include "cpu/machine.h"
#include "host/host.h"
#include "services/disk_image.h"
#include "services/hash.h"
#include "services/disk_layout.h"
#include "shell/shell.h"
#include "terminal/terminal.h"

// Holds the result of history_due: the count at which the next logged input, snapshot, checkpoint
// or replay item falls due, UINT64_MAX when nothing is. It goes stale when the input cursor or the
// frontier moves, so code that moves one must end in refresh or update_held.
uint64_t history_due_at = UINT64_MAX;

namespace {

uint64_t history_due();
void refresh() { history_due_at = history_due(); }

// ---- what the history holds ----

struct Input {
    // Instructions run before the input arrived. It takes effect before the next one runs, at the
    // same place each time the stretch is run again.
    uint64_t count;
    InputKind kind;
    int64_t value;
};

// Both contents are kept so that a write can be undone and done again without running the guest.
struct SectorWrite {
    int drive;
    long long offset;
    uint8_t before[SECTOR_SIZE], after[SECTOR_SIZE];
};

// wind_sectors puts back what the images contain but not these two values, so each snapshot
// carries its own copy of them.
struct DriveBooks {
    int changed = 0;
    std::vector<bool> dirty;
};

// The machine at one instruction count. The images' contents are not in it: `sectors` is the log
// position to which wind_sectors must bring them.
struct Snapshot {
    uint64_t count = 0;
    uint64_t inputs = 0, sectors = 0, printed = 0;  // positions in the logs
    CpuRegs regs{};
    std::unique_ptr<uint8_t[]> memory;
    uint8_t screen[SCREEN_CELLS];
    int16_t row = 0, col = 0;
    uint8_t attr = 0;
    uint16_t escape = 0;
    int redraw = 0;
    uint32_t scrolled = 0;
    uint8_t latch = 0;
    int key_waiting = 0;
    long typeahead_left = 0, typeahead_pos = 0;
    int redraw_polls = 0;
    int suspend = 0, capswitch = 0, autodate = 0, word_pos = 0, flush_pos = 0;
    uint16_t drive = 0;
    uint8_t info[256];
    DriveBooks drives[4];
    uint32_t printer_digest = 0;
};

// A log whose oldest entries are dropped as the window moves on: positions stay absolute.
template <typename T>
struct Log {
    std::deque<T> items;
    // With base 10 and three items, end() is 13 and at(11) is items[1]. Once the oldest item is
    // dropped, base is 11 and at(11) is still the same entry, so the positions stored in snapshots
    // stay good. A position given to at() must be at least base and below end().
    uint64_t base = 0, cursor = 0;  // cursor: the next entry to meet (== end() at the frontier)
    uint64_t end() const { return base + items.size(); }
    T& at(uint64_t position) { return items[static_cast<size_t>(position - base)]; }
    void clear() { items.clear(), base = cursor = 0; }
    // Entries from the cursor on are the future. With the cursor at end() nothing is dropped.
    void drop_after_cursor() { items.resize(static_cast<size_t>(cursor - base)); }
    void drop_before(uint64_t position) {
        while (base < position && !items.empty()) items.pop_front(), ++base;
    }
};

bool kept = false;
std::deque<Snapshot> snapshots;
Log<Input> inputs;
Log<SectorWrite> sectors;
Log<uint8_t> printed;
// The highest instruction count reached on the present line of history. Below it the guest is
// running a known stretch again, and a live input there starts a new future.
uint64_t frontier = 0;
bool restart_pending = false;  // a mount or release: the past before it cannot be put back
bool applying = false;         // an input from the history or a recording is being put in

uint32_t drive_digest[4];  // over each image's contents: the XOR of its sectors' hashes
uint32_t printer_digest = 0;

// ---- recording and replay ----

FILE* record_file = nullptr;
std::string record_path;
uint64_t record_every = CHECKPOINT_EVERY, record_next = 0;

struct ReplayItem {
    uint64_t count;
    char type;  // K D M: inputs; U J: a drive mounted or ejected by the host; H: a hash; E: the end
    int64_t value = 0;
    int drive = 0;     // U J
    std::string path;  // U
    MachineHash hash{};
};
std::vector<ReplayItem> replay_items;
size_t replay_next = 0;
bool replay_on = false;
ReplayOutcome outcome;
std::time_t replay_boot_date = 0;

// ---- hashing ----

uint32_t hash_bytes(const uint8_t* bytes, size_t size, uint64_t seed = 0) {
    uint64_t h = hash64(bytes, size, seed);
    // Folds both halves of the 64-bit hash into the 32 bits that are kept.
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// The offset is the seed, so equal sectors at different places hash differently. Without it two
// equal sectors would cancel out in the XOR, and swapping two sectors would leave the digest as it
// was.
uint32_t sector_hash(long long offset, const uint8_t* bytes) {
    return hash_bytes(bytes, SECTOR_SIZE, static_cast<uint64_t>(offset));
}

uint32_t image_digest(int n) {
    const DriveRecord& drive = drive_table[n];
    if (!drive.logged_in) return 0;
    uint32_t digest = 0;
    // An image of ten whole sectors and 40 bytes gets ten hashes from the loop and one more, with
    // seed 1, for the last 40 bytes. An image of whole sectors has no such tail.
    uint32_t whole = drive.image_size / SECTOR_SIZE * SECTOR_SIZE;
    for (uint32_t offset = 0; offset < whole; offset += SECTOR_SIZE) digest ^= sector_hash(offset, drive.image + offset);
    if (whole < drive.image_size) digest ^= hash_bytes(drive.image + whole, drive.image_size - whole, 1);
    return digest;
}

void digest_drives() {
    for (int n = 0; n < 4; ++n) drive_digest[n] = image_digest(n);
}

// ---- snapshots ----

void take_snapshot() {
    // A second snapshot at the same count replaces the first: the machine may have been changed in
    // between without running an instruction, and the later state is the one to come back to.
    if (!snapshots.empty() && snapshots.back().count == debug_instructions) snapshots.pop_back();
    Snapshot& s = snapshots.emplace_back();
    s.count = debug_instructions;
    // The cursors, not the ends of the logs, say what this state has already met. An input applied
    // at this count lies before the cursor and is not applied again after a restore.
    s.inputs = inputs.cursor, s.sectors = sectors.cursor, s.printed = printed.cursor;
    s.regs = cpu_regs;
    s.memory = std::make_unique<uint8_t[]>(EMU_MEM_SIZE);
    mem_direct_copy(s.memory.get(), 0, EMU_MEM_SIZE);
    std::memcpy(s.screen, screen_buf, SCREEN_CELLS);
    s.row = cursor_row, s.col = cursor_col, s.attr = cur_attr, s.escape = esc_state;
    s.redraw = redraw_pending, s.scrolled = lines_scrolled;
    s.latch = key_latch, s.key_waiting = key_avail;
    s.typeahead_left = typeahead_left, s.typeahead_pos = typeahead_pos, s.redraw_polls = redraw_poll_count;
    s.suspend = suspend_mode, s.capswitch = capswitch_mode, s.autodate = autodate_mode;
    s.word_pos = word_match_pos, s.flush_pos = flush_match_pos;
    s.drive = current_drive;
    std::memcpy(s.info, info_sector, sizeof s.info);
    for (int n = 0; n < 4; ++n) s.drives[n] = {drive_table[n].changed, drive_table[n].dirty};
    s.printer_digest = printer_digest;

    // The window: the oldest snapshot kept is the last one at least HISTORY_WINDOW back.
    while (snapshots.size() > 1 && snapshots[1].count + HISTORY_WINDOW <= debug_instructions) snapshots.pop_front();
    // Going back reaches no further than the oldest snapshot, so log entries before its positions
    // are no longer needed. front() exists, as the loop above leaves at least one.
    const Snapshot& oldest = snapshots.front();
    inputs.drop_before(oldest.inputs);
    sectors.drop_before(oldest.sectors);
    printed.drop_before(oldest.printed);
}

// The drives' images wound to log position `to`, each write undone or done again.
void wind_sectors(uint64_t to) {
    // Newest first, so a sector written several times ends with what it held before the first of
    // those writes. From cursor 7 to position 5, write 6 is undone and then write 5.
    while (sectors.cursor > to) {
        SectorWrite& w = sectors.at(--sectors.cursor);
        std::memcpy(drive_table[w.drive].image + w.offset, w.before, SECTOR_SIZE);
        // The XOR takes out the hash of the contents that leave and puts in the hash of those that
        // come, so the image need not be hashed whole again.
        drive_digest[w.drive] ^= sector_hash(w.offset, w.after) ^ sector_hash(w.offset, w.before);
    }
    while (sectors.cursor < to) {
        SectorWrite& w = sectors.at(sectors.cursor++);
        std::memcpy(drive_table[w.drive].image + w.offset, w.after, SECTOR_SIZE);
        drive_digest[w.drive] ^= sector_hash(w.offset, w.before) ^ sector_hash(w.offset, w.after);
    }
}

void restore_snapshot(const Snapshot& s) {
    cpu_regs = s.regs;
    std::memcpy(emu_mem, s.memory.get(), EMU_MEM_SIZE);
    mem_mark_ports(0, EMU_MEM_SIZE);
    std::memcpy(screen_buf, s.screen, SCREEN_CELLS);
    cursor_row = s.row, cursor_col = s.col, cur_attr = s.attr, esc_state = s.escape;
    redraw_pending = s.redraw, lines_scrolled = s.scrolled;
    key_latch = s.latch, key_avail = s.key_waiting;
    typeahead_left = s.typeahead_left, typeahead_pos = s.typeahead_pos, redraw_poll_count = s.redraw_polls;
    suspend_mode = s.suspend, capswitch_mode = s.capswitch, autodate_mode = s.autodate;
    word_match_pos = s.word_pos, flush_match_pos = s.flush_pos;
    current_drive = s.drive;
    std::memcpy(info_sector, s.info, sizeof s.info);
    // The sector cursor must still say where the images stand now, so it is left to wind_sectors
    // to move. The input and printer logs have nothing to undo and their cursors are simply set.
    // The drives' digests follow the images, which is why the snapshot does not hold them.
    wind_sectors(s.sectors);
    for (int n = 0; n < 4; ++n) drive_table[n].changed = s.drives[n].changed, drive_table[n].dirty = s.drives[n].dirty;
    printer_digest = s.printer_digest;
    inputs.cursor = s.inputs;
    printed.cursor = s.printed;
    debug_instructions = s.count;
}

// Begins a new history at the present count. Log positions start again at 0, and the snapshot
// comes after the logs are cleared because it stores their cursors. It is the first place going
// back can land.
void restart() {
    restart_pending = false;
    snapshots.clear();
    inputs.clear();
    sectors.clear();
    printed.clear();
    digest_drives();
    frontier = debug_instructions;
    take_snapshot();
}

// What lies beyond the present is gone: the guest was changed here.
void drop_future() {
    // Cutting each log at its cursor makes the next entry follow directly on the present state. A
    // snapshot at exactly the present count survives, as later ones alone are popped.
    inputs.drop_after_cursor();
    sectors.drop_after_cursor();
    printed.drop_after_cursor();
    while (!snapshots.empty() && snapshots.back().count > debug_instructions) snapshots.pop_back();
    frontier = debug_instructions;
}

void update_held() {
    // Set while what comes next is already laid down: logged inputs still to meet, instructions
    // that were run before, or a recording that has neither ended nor differed. With the history
    // off it is false, even during a replay.
    inputs_held = kept && (inputs.cursor < inputs.end() || debug_instructions < frontier ||
                           (replay_on && !outcome.ended && !outcome.differs));
    refresh();
}

// ---- inputs ----

void apply(InputKind kind, int64_t value) {
    switch (kind) {
    case InputKind::key: key_enter(static_cast<uint8_t>(value)); break;
    case InputKind::date: set_guest_date_to(static_cast<std::time_t>(value)); break;
    case InputKind::menu: menu_command(static_cast<int>(value)); break;
    }
}

char input_letter(InputKind kind) { return kind == InputKind::key ? 'K' : kind == InputKind::date ? 'D' : 'M'; }

void write_record_line(const std::string& line) {
    if (!record_file) return;
    std::fputs(line.c_str(), record_file);
    std::fputc('\n', record_file);
}

void on_input(InputKind kind, int64_t value) {
    if (applying) return;
    if (kept) {
        // A live input in the past changes what follows it.
        if (inputs.cursor < inputs.end() || debug_instructions < frontier) {
            if (record_file) {
                write_record_line("# the machine was changed in the past; the recording ends here");
                // This sets record_file to null, so the write at the end of on_input adds nothing
                // after the recording's end line.
                recording_finish();
            }
            drop_future();
        }
        inputs.items.push_back({debug_instructions, kind, value});
        inputs.cursor = inputs.end();
    }
    refresh();
    // A key of value 65 after 1200 instructions gives the line "K 1200 65".
    write_record_line(std::string(1, input_letter(kind)) + " " + std::to_string(debug_instructions) + " " +
                      std::to_string(value));
}

void on_sector(int n, long long offset, const uint8_t* after) {
    // The old contents are read from the image itself, so this must run before the new sector is
    // copied in.
    const uint8_t* before = drive_table[n].image + offset;
    // Done before the early returns below, because the digest must follow the image whether or not
    // the write is logged.
    drive_digest[n] ^= sector_hash(offset, before) ^ sector_hash(offset, after);
    if (!kept) return;
    if (sectors.cursor < sectors.end()) {
        ++sectors.cursor;  // run before: the same write again
        return;
    }
    SectorWrite& w = sectors.items.emplace_back();
    w.drive = n, w.offset = offset;
    std::memcpy(w.before, before, SECTOR_SIZE);
    std::memcpy(w.after, after, SECTOR_SIZE);
    sectors.cursor = sectors.end();
}

bool on_printed(uint8_t byte) {
    // The digest so far is the seed for the next byte, so the result depends on the order of the
    // bytes as well. Repeated bytes are hashed too, since restore_snapshot has put the digest back
    // to its earlier value.
    printer_digest = hash_bytes(&byte, 1, printer_digest);
    if (!kept) return true;
    if (printed.cursor < printed.end()) {
        ++printed.cursor;
        // The byte was printed on the first pass; false tells the caller so.
        return false;
    }
    printed.items.push_back(byte);
    printed.cursor = printed.end();
    return true;
}

void on_drives_changed() {
    digest_drives();
    // The restart itself waits for history_reached. The refresh below makes it due at the present
    // count, as history_due answers a pending restart before anything else.
    if (kept) restart_pending = true;
    refresh();
}

// A drive the user mounted or ejected (the window's menu, the page): the guest cannot say it, so
// a replay must do it at the same count.
void on_host_drive(int n, const char* path, bool changed) {
    if (applying) return;
    // The path goes last on its line because it may hold blanks: replay_start takes all the text
    // after the drive number as the path.
    if (path) write_record_line("U " + std::to_string(debug_instructions) + " " + std::to_string(n) + " " + path);
    else write_record_line("J " + std::to_string(debug_instructions) + " " + std::to_string(n) + " " + (changed ? "1" : "0"));
}

const MachineObserver observer = {on_input, on_sector, on_printed, on_drives_changed, on_host_drive};

void observe(bool on) {
    // The history, a recording and a replay share one observer. A caller that is finished must
    // clear its own flag or file before observe(false), or the observer stays in place on its
    // account.
    bool wanted = on || kept || record_file || replay_on;
    machine_observer = wanted ? &observer : nullptr;
}

std::time_t replay_clock() { return replay_boot_date; }

}  // namespace

// ---- the history ----

bool history_kept() { return kept; }

void history_start() {
    kept = true;
    observe(true);
    restart();
    update_held();
}

void history_stop() {
    kept = false;
    snapshots.clear();
    inputs.clear();
    sectors.clear();
    printed.clear();
    restart_pending = false;
    // With 0 here, history_frontier answers with the present count.
    frontier = 0;
    observe(false);
    update_held();
}

uint64_t history_oldest() { return snapshots.empty() ? debug_instructions : snapshots.front().count; }
uint64_t history_frontier() { return std::max(frontier, debug_instructions); }
bool history_in_past() { return kept && (debug_instructions < frontier || inputs.cursor < inputs.end()); }

namespace {
uint64_t history_due() {
    uint64_t due = UINT64_MAX;
    if (restart_pending) return debug_instructions;
    if (kept) {
        if (inputs.cursor < inputs.end()) due = std::min(due, inputs.at(inputs.cursor).count);
        // Below the frontier the first pass has already taken the snapshots, so none falls due
        // there.
        if (!snapshots.empty() && debug_instructions >= frontier) due = std::min(due, snapshots.back().count + SNAPSHOT_EVERY);
    }
    bool at_frontier = !kept || (debug_instructions >= frontier && inputs.cursor == inputs.end());
    // Checkpoints and recorded items wait for the frontier: in a stretch that is being run again
    // they have been dealt with before.
    if (at_frontier || debug_instructions >= frontier) {
        if (record_file) due = std::min(due, record_next);
        if (replay_on && replay_next < replay_items.size()) due = std::min(due, replay_items[replay_next].count);
    }
    return due;
}

}  // namespace

void history_catch_up() {
    if (!kept) return;
    // While this is set, on_input ignores what apply brings about, so going through the log
    // neither adds to it nor cuts off the future that is being replayed.
    applying = true;
    // At count 500, inputs logged at 480, 500 and 500 go in, in that order, and one at 501 waits.
    while (inputs.cursor < inputs.end() && inputs.at(inputs.cursor).count <= debug_instructions) {
        const Input& in = inputs.at(inputs.cursor++);
        apply(in.kind, in.value);
    }
    applying = false;
    update_held();
}

void history_reached() {
    uint64_t now = debug_instructions;
    // Comes first because it empties the logs and resets the cursors and the frontier that the
    // steps below read.
    if (restart_pending) restart();
    history_catch_up();
    frontier = std::max(frontier, now);
    // Logged inputs still lie ahead, so the guest is in its past. Hashes and recorded items belong
    // to the frontier and must not be handled a second time.
    if (kept && inputs.cursor < inputs.end()) return update_held();
    if (record_file && now >= record_next) {
        // The next checkpoint is then moved to the first multiple of record_every beyond now. With
        // 1000 between checkpoints and 2000 due, a call at 2500 writes one hash and sets the next
        // to 3000.
        write_record_line("H " + std::to_string(now) + " " + hash_line(machine_hash()));
        while (record_next <= now) record_next += record_every;
    }
    // Items that share a count are taken in file order within one call. A count already passed
    // still qualifies, so a late call skips none. The loop stops at the first difference or at the
    // end item.
    while (replay_on && replay_next < replay_items.size() && replay_items[replay_next].count <= now &&
           !outcome.differs && !outcome.ended) {
        const ReplayItem& item = replay_items[replay_next++];
        switch (item.type) {
        // Keys, dates and menu commands go in with `applying` false, so on_input treats them as
        // live ones and logs them; going back then works during a replay too.
        case 'K': apply(InputKind::key, item.value); break;
        case 'D': apply(InputKind::date, item.value); break;
        case 'M': apply(InputKind::menu, item.value); break;
        case 'U':
            // Keeps on_host_drive from writing this mount to a recording as one the user made.
            applying = true;
            if (int error = mount_image(item.drive, item.path.c_str()))
                std::fprintf(stderr, "vorn: the replay's mount of %s on drive %d failed: %s\n", item.path.c_str(),
                             item.drive, std::strerror(error));
            applying = false;
            break;
        case 'J':
            applying = true;
            // Ejected without its changes (value 1) they are dropped; else they had been written.
            if (drive_table[item.drive].changed && !item.value) write_back_image(item.drive);
            release_drive(item.drive);
            applying = false;
            break;
        case 'H':
            if (std::string what = hash_difference(item.hash, machine_hash()); !what.empty()) {
                outcome.differs = true;
                outcome.text = "The replay differs from its recording at instruction " + std::to_string(now) + ": " + what;
            }
            break;
        case 'E':
            // replay_start stored 1 for a run that was closed and 0 for one that ended by an exit.
            if (item.value) close_requested = true;
            else exit_request = 1;
            outcome.ended = true;
            outcome.text = "The replay reached the end of its recording at instruction " + std::to_string(now) +
                           " and matched it throughout";
            break;
        }
    }
    // Taken last, so the snapshot holds the effect of the inputs put in at this count and its
    // cursor lies behind them. Earlier, a restore would lose what the recorded items did here.
    if (kept && !snapshots.empty() && now >= snapshots.back().count + SNAPSHOT_EVERY && now >= frontier) take_snapshot();
    update_held();
}

void history_ran() {
    if (kept) frontier = std::max(frontier, debug_instructions);
    update_held();
}

void history_restore(uint64_t count) {
    // Snapshots lie in ascending order, so the search from the back finds the latest one at or
    // before `count`. With snapshots at 0, 1000 and 2000, asking for 1500 leaves the machine at
    // 1000, and the caller has to run the remaining 500 instructions. When none is old enough
    // nothing changes.
    auto it = std::find_if(snapshots.rbegin(), snapshots.rend(), [&](const Snapshot& s) { return s.count <= count; });
    if (it == snapshots.rend()) return;
    // Raised before the restore sets debug_instructions back; otherwise the count the run had
    // reached would be lost.
    frontier = std::max(frontier, debug_instructions);
    restore_snapshot(*it);
    update_held();
}

// Newest first, so a search back through time can take them in the order given.
std::vector<uint64_t> history_snapshots_before(uint64_t count) {
    std::vector<uint64_t> out;
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it)
        if (it->count <= count) out.push_back(it->count);
    return out;
}

void history_changed_here() {
    if (!kept) return;
    // The change is in no log and cannot be rebuilt from an older snapshot, so one is taken here
    // to hold it. The future goes first, as it followed from the unchanged machine.
    drop_future();
    take_snapshot();
    update_held();
}

std::string history_summary() {
    if (!kept) return "Going back is off (history on keeps the machine's past)\n";
    // An estimate: the dirty marks are counted at eight to a byte, and the containers' own
    // overhead is left out. The sum is rounded up to whole KiB, so 1025 bytes show as 2.
    size_t bytes = snapshots.size() * (sizeof(Snapshot) + EMU_MEM_SIZE);
    for (const Snapshot& s : snapshots)
        for (const DriveBooks& d : s.drives) bytes += d.dirty.size() / 8;
    bytes += inputs.items.size() * sizeof(Input) + sectors.items.size() * sizeof(SectorWrite) + printed.items.size();
    return "History: instructions " + std::to_string(history_oldest()) + " to " + std::to_string(history_frontier()) +
           " (now " + std::to_string(debug_instructions) + "), " + std::to_string(snapshots.size()) + " snapshots, " +
           std::to_string(inputs.items.size()) + " inputs, " + std::to_string(sectors.items.size()) +
           " sector writes, " + std::to_string((bytes + 1023) / 1024) + " KiB\n";
}

// ---- hashes ----

MachineHash machine_hash() {
    MachineHash h{};
    h.pc = cpu_regs.PC, h.d = cpu_regs.D, h.x = cpu_regs.X, h.y = cpu_regs.Y, h.u = cpu_regs.U, h.s = cpu_regs.S;
    // dp_base holds the direct page as an address, so 1200 becomes DP=12.
    h.dp = static_cast<uint16_t>(cpu_regs.dp_base >> 8), h.cc = cpu_regs.CC;
    // Static, so one buffer serves every call and two calls must not overlap.
    static uint8_t memory[EMU_MEM_SIZE];
    mem_direct_copy(memory, 0, EMU_MEM_SIZE);
    for (int page = 0; page < 16; ++page) h.memory[page] = hash_bytes(memory + page * 4096, 4096);
    uint8_t term[SCREEN_CELLS + 8];
    std::memcpy(term, screen_buf, SCREEN_CELLS);
    std::memcpy(term + SCREEN_CELLS, &cursor_row, 2);
    std::memcpy(term + SCREEN_CELLS + 2, &cursor_col, 2);
    term[SCREEN_CELLS + 4] = cur_attr;
    std::memcpy(term + SCREEN_CELLS + 5, &esc_state, 2);
    // The hash covers the whole array, so this spare byte needs a fixed value. Left unset it could
    // make equal machines hash differently.
    term[SCREEN_CELLS + 7] = 0;
    h.terminal = hash_bytes(term, sizeof term);
    // Widened to 64 bits because the size of long differs between platforms, and the hash would
    // differ with it.
    int64_t console[4] = {key_latch, key_avail, typeahead_left, typeahead_pos};
    h.console = hash_bytes(reinterpret_cast<const uint8_t*>(console), sizeof console);
    int modes[6] = {suspend_mode, capswitch_mode, autodate_mode, word_match_pos, flush_match_pos, current_drive};
    h.modes = hash_bytes(reinterpret_cast<const uint8_t*>(modes), sizeof modes);
    // Kept up to date at each sector write, so hashing the machine reads no disk image.
    for (int n = 0; n < 4; ++n) h.drives[n] = drive_digest[n];
    h.printer = printer_digest;
    return h;
}

std::string hash_line(const MachineHash& h) {
    char buf[512];
    // n counts the characters so far and is where the next piece goes. The registers take 59, the
    // sixteen pages 128 and the rest 99, 286 in all, which fits the buffer.
    int n = std::snprintf(buf, sizeof buf, "PC=%04X D=%04X X=%04X Y=%04X U=%04X S=%04X DP=%02X CC=%02X mem=", h.pc, h.d,
                          h.x, h.y, h.u, h.s, h.dp, h.cc);
    for (uint32_t page : h.memory) n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%08X", page);
    std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " term=%08X cons=%08X modes=%08X drives=%08X,%08X,%08X,%08X prn=%08X",
                  h.terminal, h.console, h.modes, h.drives[0], h.drives[1], h.drives[2], h.drives[3], h.printer);
    return buf;
}

bool parse_hash_line(const std::string& text, MachineHash& h) {
    unsigned pc, d, x, y, u, s, dp, cc;
    char mem[16 * 8 + 1];
    int used = 0;
    // The width of 128 keeps the digits within mem and its closing zero, and the length check
    // refuses a shorter run. %n stores where the second scan goes on and is not counted among the
    // 9 fields.
    if (std::sscanf(text.c_str(), "PC=%4X D=%4X X=%4X Y=%4X U=%4X S=%4X DP=%2X CC=%2X mem=%128[0-9A-F]%n", &pc, &d, &x, &y,
                    &u, &s, &dp, &cc, mem, &used) != 9 || std::strlen(mem) != 128)
        return false;
    h.pc = static_cast<uint16_t>(pc), h.d = static_cast<uint16_t>(d), h.x = static_cast<uint16_t>(x);
    h.y = static_cast<uint16_t>(y), h.u = static_cast<uint16_t>(u), h.s = static_cast<uint16_t>(s);
    h.dp = static_cast<uint16_t>(dp), h.cc = static_cast<uint8_t>(cc);
    for (int page = 0; page < 16; ++page) {
        // strtoul reads on for as long as it finds digits, so each page's eight are cut out first.
        // Page 2 is digits 16 to 23.
        std::string word(mem + page * 8, 8);
        h.memory[page] = static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 16));
    }
    // A failure here leaves h partly filled, so the caller must not use it after false.
    return std::sscanf(text.c_str() + used, " term=%8X cons=%8X modes=%8X drives=%8X,%8X,%8X,%8X prn=%8X", &h.terminal,
                       &h.console, &h.modes, &h.drives[0], &h.drives[1], &h.drives[2], &h.drives[3], &h.printer) == 8;
}

std::string hash_difference(const MachineHash& recorded, const MachineHash& now) {
    std::string out;
    auto add = [&](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
    MachineHash r = recorded, n = now;
    if (r.pc != n.pc || r.d != n.d || r.x != n.x || r.y != n.y || r.u != n.u || r.s != n.s || r.dp != n.dp || r.cc != n.cc) {
        // Cutting both lines at " mem=" leaves the registers alone, so the message shows present
        // and recorded values in the same form.
        std::string line = hash_line(n), was = hash_line(r);
        add("the registers (" + line.substr(0, line.find(" mem=")) + ", recorded " + was.substr(0, was.find(" mem=")) + ")");
    }
    for (int page = 0; page < 16; ++page)
        if (r.memory[page] != n.memory[page]) {
            char range[16];
            // Page 13 is reported as D000-DFFF.
            std::snprintf(range, sizeof range, "%04X-%04X", page * 4096, page * 4096 + 4095);
            add(std::string("memory ") + range);
        }
    if (r.terminal != n.terminal) add("the terminal");
    if (r.console != n.console) add("the console");
    if (r.modes != n.modes) add("the modes");
    for (int d = 0; d < 4; ++d)
        if (r.drives[d] != n.drives[d]) add("drive #" + std::to_string(d) + "'s image");
    if (r.printer != n.printer) add("the printer's output");
    return out;
}

// ---- recordings ----

std::string record_start(const std::string& path, uint64_t every) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return "cannot write the recording '" + path + "': " + std::strerror(errno);
    record_file = f;
    record_path = path;
    record_every = every ? every : CHECKPOINT_EVERY;
    // Makes the first checkpoint due at once, so the recording gets a hash from the first call of
    // history_reached on.
    record_next = 0;
    // The modes the run starts with come from the command line, not from inputs: a replay
    // started with other options must still start as this run did.
    std::fprintf(f, "vorn recording 1\nevery %" PRIu64 "\nmodes %d %d %d\n", record_every, capswitch_mode, suspend_mode,
                 autodate_mode);
    observe(true);
    refresh();
    return {};
}

void recording_finish() {
    if (!record_file) return;
    // How it ended, for a replay to end the same way: the guest or the menu's Exit, or the
    // window closed (a signal, the end of the input).
    write_record_line("H " + std::to_string(debug_instructions) + " " + hash_line(machine_hash()));
    std::fprintf(record_file, "E %" PRIu64 " %s\n", debug_instructions, exit_request ? "exit" : "closed");
    // Closing writes out what is still buffered, so a failed write may show up only here.
    if (std::fclose(record_file) != 0) host_notice(("the recording " + record_path + " could not be written whole").c_str());
    // Cleared before observe, which would otherwise still count the recording as a reason to keep
    // the observer.
    record_file = nullptr;
    observe(false);
}

namespace {

// A recording is read whole, as every file named at start is (a FIFO is refused, not waited
// on), and split by hand: string streams would bring the C++ locale machinery into the page.
constexpr size_t MAX_RECORDING_BYTES = 256u << 20;

// The next blank-separated word of `line` from `at` on; "" at the end of the line.
std::string next_word(const std::string& line, size_t& at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
    return line.substr(start, at - start);
}

template <typename Number>
bool whole_number(const std::string& word, Number& n) {
    if (word.empty()) return false;
    char* end = nullptr;
    // The conversions set errno on overflow but do not clear it on success, so an old error would
    // make a good number fail.
    errno = 0;
    if constexpr (std::is_signed_v<Number>) {
        n = static_cast<Number>(std::strtoll(word.c_str(), &end, 10));
    } else {
        // strtoull accepts a minus sign and wraps the value round, so "-1" would become the
        // largest count.
        if (word[0] == '-') return false;
        n = static_cast<Number>(std::strtoull(word.c_str(), &end, 10));
    }
    return *end == '\0' && errno == 0;
}

}  // namespace

std::string replay_start(const std::string& path) {
    std::string text;
    if (std::string why = read_small_file(path.c_str(), MAX_RECORDING_BYTES, text); !why.empty())
        return "cannot open the recording '" + path + "': " + why;
    size_t at = 0;
    auto next_line = [&](std::string& line) {
        // A last line without a line feed is still returned. A file that ends in one gives no
        // empty line after it.
        if (at >= text.size()) return false;
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        line = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string line;
    if (!next_line(line) || line != "vorn recording 1") return "'" + path + "' is not a vorn recording";
    // Filled on the side and installed once the whole file has been accepted, so a refused
    // recording starts no replay and leaves the modes alone.
    std::vector<ReplayItem> items;
    bool ended = false, date_at_boot = false;
    int modes[3] = {capswitch_mode, suspend_mode, autodate_mode};
    for (int number = 2; next_line(line); ++number) {
        if (line.empty() || line[0] == '#' || line.rfind("every ", 0) == 0) continue;
        if (line.rfind("modes ", 0) == 0) {
            if (std::sscanf(line.c_str(), "modes %d %d %d", &modes[0], &modes[1], &modes[2]) != 3)
                return "'" + path + "' line " + std::to_string(number) + " is not a recorded input or hash";
            continue;
        }
        size_t pos = 0;
        ReplayItem item{};
        std::string type = next_word(line, pos);
        // Counts may repeat but not fall, as history_reached takes the items strictly in order,
        // and nothing may follow the end line. A missing count is an empty word, which
        // whole_number refuses.
        bool ok = whole_number(next_word(line, pos), item.count) && type.size() == 1 &&
                  (items.empty() || item.count >= items.back().count) && !ended;
        item.type = ok ? type[0] : '?';
        if (ok && (item.type == 'K' || item.type == 'D' || item.type == 'M')) {
            ok = whole_number(next_word(line, pos), item.value);
            // Only the first date at count 0 is taken for the one at boot. It stays among the
            // items as well and is put in again when they are met.
            if (ok && item.type == 'D' && item.count == 0 && !date_at_boot) {
                date_at_boot = true;
                replay_boot_date = static_cast<std::time_t>(item.value);
            }
        } else if (ok && (item.type == 'U' || item.type == 'J')) {
            ok = whole_number(next_word(line, pos), item.drive) && item.drive >= 0 && item.drive <= 3;
            if (ok && item.type == 'J') {
                ok = whole_number(next_word(line, pos), item.value) && (item.value == 0 || item.value == 1);
            } else if (ok) {
                while (pos < line.size() && line[pos] == ' ') ++pos;
                item.path = line.substr(pos);
                // Below the size of the drive's path field, which leaves room for the closing
                // zero.
                ok = !item.path.empty() && item.path.size() < sizeof DriveRecord::path;
            }
        } else if (ok && item.type == 'H') {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
            ok = parse_hash_line(line.substr(pos), item.hash);
        } else if (ok && item.type == 'E') {
            std::string how = next_word(line, pos);
            ok = how == "exit" || how == "closed";
            item.value = how == "closed";
            ended = true;
        } else {
            ok = false;
        }
        if (!ok) return "'" + path + "' line " + std::to_string(number) + " is not a recorded input or hash";
        items.push_back(item);
    }
    if (!ended) return "'" + path + "' ends before its end line (the recorded run did not finish)";
    capswitch_mode = modes[0] != 0, suspend_mode = modes[1] != 0, autodate_mode = modes[2] != 0;
    replay_items = std::move(items);
    replay_next = 0;
    replay_on = true;
    outcome = {};
    // The date the guest got at boot, before any instruction ran.
    if (date_at_boot) guest_clock = replay_clock;
    observe(true);
    refresh();
    return {};
}

bool replaying() { return replay_on && !outcome.differs && !outcome.ended; }
bool recording() { return record_file != nullptr; }

ReplayOutcome replay_finish() {
    // A replay that has already ended or differed keeps its result in replay_outcome(); the empty
    // one returned here says only that nothing was left to finish.
    if (!replaying()) return {};
    // The run ended before the recording's end (a stop in the debugger can move where a slice
    // ends): the machine must be the one the recording ended with.
    auto last = std::find_if(replay_items.rbegin(), replay_items.rend(), [](const ReplayItem& i) { return i.type == 'H'; });
    std::string what = last == replay_items.rend() ? "" : hash_difference(last->hash, machine_hash());
    outcome.differs = !what.empty();
    outcome.ended = true;
    std::string at = std::to_string(debug_instructions);
    // back() is the end item, as replay_start accepts no recording without one and nothing after
    // it.
    if (what.empty() && debug_instructions == replay_items.back().count)
        // The guest ended the run at the instruction the recorded one ended at.
        outcome.text = "The replay reached the end of its recording at instruction " + at + " and matched it throughout";
    else if (what.empty())
        outcome.text = "The replay ended at instruction " + at + " with the machine its recording ended with";
    else
        outcome.text = "The replay ended at instruction " + at + " before its recording's end, and differs from its end: " + what;
    return outcome;
}
ReplayOutcome replay_outcome() { return outcome; }

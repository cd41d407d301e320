// Disk image files: open and lock, read, journalled write-back in place, journal play-back and
// recovery copies. The file is only ever changed through the descriptor held since the open.
//
// Journal layout (little-endian): "VORNJRN1", the image size (8 bytes), the record count (4),
// 4 bytes zero; per record the offset (8) and the 256 old bytes; last an FNV-1a hash (8) of all
// that precedes it. A journal that is short or whose hash is wrong was cut short before the
// image was touched, and is simply dropped.

#include "services/disk_image.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <share.h>
#else
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "services/disk_layout.h"
#include "services/hash.h"

namespace fs = std::filesystem;

namespace {

constexpr char JOURNAL_MAGIC[8] = {'V', 'O', 'R', 'N', 'J', 'R', 'N', '1'};
constexpr size_t JOURNAL_HEADER = 24;
constexpr size_t JOURNAL_RECORD = 8 + SECTOR_SIZE;
constexpr size_t JOURNAL_MAX =
    JOURNAL_HEADER + (MAX_IMAGE_BYTES / SECTOR_SIZE + 1) * JOURNAL_RECORD + 8;

// --- the few calls that differ between POSIX and Windows ---

#ifdef _WIN32
using StatBuf = struct _stat64;
int stat_path(const char* path, StatBuf& st) { return _stat64(path, &st); }
int stat_fd(int fd, StatBuf& st) { return _fstat64(fd, &st); }
bool is_regular(const StatBuf& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
bool is_directory(const StatBuf& st) { return (st.st_mode & _S_IFMT) == _S_IFDIR; }
long long mtime_ns(const StatBuf& st) { return static_cast<long long>(st.st_mtime) * 1000000000; }
int close_fd(int fd) { return _close(fd); }
int remove_file(const char* path) { return _unlink(path); }
int sync_fd(int fd) { return _commit(fd); }
int truncate_fd(int fd, long long size) { return _chsize_s(fd, size) == 0 ? 0 : -1; }
void sync_directory(const std::string&) {}

// Deny-write sharing is the lock: nobody else may write, rename or delete the file meanwhile.
int open_shared(const char* path, int flags, int share, int mode = _S_IREAD | _S_IWRITE) {
    int fd = -1;
    errno = _sopen_s(&fd, path, flags | _O_BINARY | _O_NOINHERIT, share, mode);
    return errno == 0 ? fd : -1;
}

long long read_some(int fd, uint8_t* bytes, size_t count, long long offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return _read(fd, bytes, static_cast<unsigned>(count));
}
long long write_some(int fd, const uint8_t* bytes, size_t count, long long offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return _write(fd, bytes, static_cast<unsigned>(count));
}
int make_directory(const char* path) { return _mkdir(path); }
#else
using StatBuf = struct stat;
int stat_path(const char* path, StatBuf& st) { return stat(path, &st); }
int stat_fd(int fd, StatBuf& st) { return fstat(fd, &st); }
bool is_regular(const StatBuf& st) { return S_ISREG(st.st_mode); }
bool is_directory(const StatBuf& st) { return S_ISDIR(st.st_mode); }
long long mtime_ns(const StatBuf& st) {
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
int close_fd(int fd) { return close(fd); }
int remove_file(const char* path) { return unlink(path); }
int sync_fd(int fd) { return fsync(fd); }
int truncate_fd(int fd, long long size) { return ftruncate(fd, size); }

// Makes a new or removed directory entry durable; best effort where a directory cannot be synced.
void sync_directory(const std::string& file) {
    std::string dir = fs::path(file).parent_path().string();
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

long long read_some(int fd, uint8_t* bytes, size_t count, long long offset) {
    return pread(fd, bytes, count, offset);
}
long long write_some(int fd, const uint8_t* bytes, size_t count, long long offset) {
    return pwrite(fd, bytes, count, offset);
}
int make_directory(const char* path) { return mkdir(path, 0700); }

// An open-file-description lock conflicts with every other open of the file, in this process
// too, and goes with the descriptor: nothing is left locked by a crash. False only when someone
// else holds it: where a file system or platform has no such locks, the file goes unlocked.
bool lock_fd(int fd, bool writable) {
#ifdef F_OFD_SETLK
    struct flock lock = {};
    lock.l_type = writable ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
#else
    if (flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
#endif
    return errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK;
}
#endif

FileStamp stamp_of(const StatBuf& st) {
    FileStamp stamp;
    stamp.device = static_cast<unsigned long long>(st.st_dev);
    stamp.inode = static_cast<unsigned long long>(st.st_ino);
    stamp.size = static_cast<long long>(st.st_size);
    stamp.mtime_ns = mtime_ns(st);
    return stamp;
}

bool read_at(int fd, uint8_t* bytes, size_t count, long long offset, size_t& got) {
    got = 0;
    while (got < count) {
        long long n = read_some(fd, bytes + got, count - got, offset + static_cast<long long>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // end of file
        got += static_cast<size_t>(n);
    }
    return true;
}

bool write_at(int fd, const uint8_t* bytes, size_t count, long long offset) {
    size_t done = 0;
    while (done < count) {
        long long n = write_some(fd, bytes + done, count - done, offset + static_cast<long long>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file that finally holds the bytes: symbolic links are followed, so the journal and a
// recovery copy go beside the real file, and the link itself is never replaced.
std::string follow_links(const char* path) {
    fs::path target = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        fs::path link = fs::read_symlink(target, ec);
        if (ec) break;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target.string();
}

// The bytes of the sector at offset that lie inside a file of `size` bytes: its last sector may
// be short.
size_t record_length(long long offset, long long size) {
    return static_cast<size_t>(size - offset < SECTOR_SIZE ? size - offset : SECTOR_SIZE);
}

uint64_t fnv1a(const uint8_t* bytes, size_t count) {
    uint64_t hash = 1469598103934665603ULL;
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
    return hash;
}

// The hash of every sector of an image of `size` bytes, as image_write_back compares them
// (a 16 MiB image's mount takes about 3 ms more for it).
void hash_sectors(ImageFile& file, const uint8_t* bytes, long long size) {
    file.sector_hashes.resize(static_cast<size_t>((size + SECTOR_SIZE - 1) / SECTOR_SIZE));
    for (size_t s = 0; s < file.sector_hashes.size(); ++s) {
        long long offset = static_cast<long long>(s) * SECTOR_SIZE;
        file.sector_hashes[s] = hash64(bytes + offset, record_length(offset, size));
    }
}

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t get_le(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
    return value;
}

// The records of a whole, undamaged journal, as (offset, old bytes) pairs; false for anything else.
bool journal_records(const std::vector<uint8_t>& journal,
                     std::vector<std::pair<long long, const uint8_t*>>& records) {
    records.clear();
    if (journal.size() < JOURNAL_HEADER + 8 || std::memcmp(journal.data(), JOURNAL_MAGIC, 8) != 0)
        return false;
    uint64_t count = get_le(journal.data() + 16, 4);
    if (journal.size() != JOURNAL_HEADER + count * JOURNAL_RECORD + 8) return false;
    size_t body = journal.size() - 8;
    if (get_le(journal.data() + body, 8) != fnv1a(journal.data(), body)) return false;
    for (size_t at = JOURNAL_HEADER; at < body; at += JOURNAL_RECORD)
        records.emplace_back(static_cast<long long>(get_le(journal.data() + at, 8)),
                             journal.data() + at + 8);
    return true;
}

// Drops a journal. Where it cannot be removed it is emptied, so that it is never played back
// over a later write-back.
void discard_journal(const std::string& path) {
    if (remove_file(path.c_str()) == 0) {
        sync_directory(path);
        return;
    }
    if (errno == ENOENT) return;
#ifdef _WIN32
    int fd = open_shared(path.c_str(), _O_WRONLY | _O_TRUNC, _SH_DENYNO);
#else
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
#endif
    if (fd >= 0) {
        sync_fd(fd);
        close_fd(fd);
    }
}

bool read_whole(int fd, std::vector<uint8_t>& bytes, size_t limit) {
    StatBuf st;
    if (stat_fd(fd, st) != 0) return false;
    size_t size = static_cast<size_t>(st.st_size);
    if (size > limit) size = limit + 1;  // too big to be ours: read enough to see it is invalid
    bytes.resize(size);
    size_t got = 0;
    bool ok = read_at(fd, bytes.data(), size, 0, got);
    bytes.resize(got);
    return ok;
}

// Plays back a journal an interrupted write-back left beside the image. A read-only image keeps
// the journal to apply in memory when it is read.
bool play_back_journal(ImageFile& file, int& error) {
    std::string path = journal_path(file.target);
#ifdef _WIN32
    int fd = open_shared(path.c_str(), _O_RDONLY, _SH_DENYNO);
#else
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
#endif
    if (fd < 0) {
        if (errno == ENOENT) return true;
        error = errno;
        return false;
    }
    std::vector<uint8_t> journal;
    bool read_ok = read_whole(fd, journal, JOURNAL_MAX);
    error = errno;
    close_fd(fd);
    if (!read_ok) return false;
    std::vector<std::pair<long long, const uint8_t*>> records;
    if (!journal_records(journal, records)) {
        // Cut short while it was written: the image was not touched yet.
        if (file.writable) discard_journal(path);
        return true;
    }
    if (!file.writable) {
        file.unplayed_journal = std::move(journal);
        return true;
    }
    long long old_size = static_cast<long long>(get_le(journal.data() + 8, 8));
    if (old_size != file.stamp.size && truncate_fd(file.fd, old_size) != 0) {
        error = errno;
        return false;
    }
    for (const auto& [offset, old_bytes] : records) {
        if (offset < 0 || offset >= old_size) continue;
        if (!write_at(file.fd, old_bytes, record_length(offset, old_size), offset)) {
            error = errno;
            return false;
        }
    }
    if (sync_fd(file.fd) != 0) {
        error = errno;
        return false;
    }
    discard_journal(path);
    return true;
}

void apply_journal_in_memory(const std::vector<uint8_t>& journal, uint8_t* bytes, long long size) {
    std::vector<std::pair<long long, const uint8_t*>> records;
    if (!journal_records(journal, records)) return;
    for (const auto& [offset, old_bytes] : records)
        if (offset >= 0 && offset < size) std::memcpy(bytes + offset, old_bytes, record_length(offset, size));
}

// A new file holding bytes, created only if the name is free (exists set when it was not).
// On Linux it is written unnamed and linked in whole, so a crash leaves no partial file.
bool create_new_file(const std::string& name, unsigned mode, const ImageFile* owner_of,
                     const uint8_t* bytes, size_t size, int& fd_out, bool& exists, int& error) {
    exists = false;
    fd_out = -1;
    int fd = -1;
    bool unnamed = false;
#if defined(O_TMPFILE)
    std::string dir = fs::path(name).parent_path().string();
    fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777);
    unnamed = fd >= 0;
#endif
    if (fd < 0) {
#ifdef _WIN32
        fd = open_shared(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL, _SH_DENYWR,
                         (mode & 0200) ? _S_IREAD | _S_IWRITE : _S_IREAD);
#else
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
#endif
        if (fd < 0) {
            error = errno;
            exists = errno == EEXIST;
            return false;
        }
    }
    bool ok = write_at(fd, bytes, size, 0);
#ifdef _WIN32
    (void)owner_of;
#else
    if (ok && owner_of && (owner_of->owner != geteuid() || owner_of->group != getegid()))
        (void)!fchown(fd, owner_of->owner, owner_of->group);
    // After the owner: a change of owner clears the setuid and setgid bits.
    if (ok) ok = fchmod(fd, mode & 07777) == 0;
#endif
    if (ok) ok = sync_fd(fd) == 0;
#if defined(O_TMPFILE)
    if (ok && unnamed) {
        std::string proc = "/proc/self/fd/" + std::to_string(fd);
        ok = linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        exists = !ok && errno == EEXIST;
    }
#endif
    if (!ok) {
        error = errno;
        close_fd(fd);
        if (!unnamed) remove_file(name.c_str());
        return false;
    }
    sync_directory(name);
    fd_out = fd;
    return true;
}

// The deleted image, created again with the owner and mode it had; the new file is then the
// one held and locked.
WriteBackResult recreate(ImageFile& file, const uint8_t* bytes, size_t size) {
    int fd = -1, error = 0;
    bool exists = false;
    if (!create_new_file(file.target, file.mode, &file, bytes, size, fd, exists, error))
        return {exists ? WriteBack::changed_outside : WriteBack::failed, error};
#ifndef _WIN32
    lock_fd(fd, true);  // a brand-new file: nobody else can hold it yet
#endif
    close_fd(file.fd);
    file.fd = fd;
    file.writable = true;
    StatBuf st;
    if (stat_fd(fd, st) == 0) file.stamp = stamp_of(st);
    hash_sectors(file, bytes, static_cast<long long>(size));
    return {WriteBack::recreated};
}

std::string state_directory() {
#ifdef _WIN32
    const char* base = std::getenv("LOCALAPPDATA");
    if (!base || !*base) return "";
    return (fs::path(base) / "vorn").string();
#else
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return (fs::path(state) / "vorn").string();
    const char* home = std::getenv("HOME");
    if (!home || !*home) return "";
    return (fs::path(home) / ".local" / "state" / "vorn").string();
#endif
}

// Creates dir and the directories above it that are missing, private to the user.
bool make_directories(const std::string& dir) {
    if (dir.empty()) return false;
    fs::path path = dir;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return true;
    if (path.has_parent_path() && path.parent_path() != path) make_directories(path.parent_path().string());
    return make_directory(dir.c_str()) == 0 || errno == EEXIST;
}

}  // namespace

std::string journal_path(const std::string& target) { return target + ".vorn-journal"; }

void sync_directory_of(const std::string& file) { sync_directory(file); }

namespace {
// "File too large" with the limit that made it so, once the limit is known.
std::string too_large_for_limit;
}  // namespace

const char* file_error_text(int error) {
    switch (error) {
    case ERROR_NOT_REGULAR: return "not a regular file";
    case ERROR_TOO_LARGE: return "larger than 16 MiB";
    case EFBIG:
        if (!too_large_for_limit.empty()) return too_large_for_limit.c_str();
        return std::strerror(error);
    default: return std::strerror(error);
    }
}

int open_regular_file(const char* path, int& error) {
#ifdef _WIN32
    StatBuf named;
    if (stat_path(path, named) != 0) {
        error = errno;
        return -1;
    }
    if (!is_regular(named)) {
        error = is_directory(named) ? EISDIR : ERROR_NOT_REGULAR;
        return -1;
    }
    int fd = open_shared(path, _O_RDONLY, _SH_DENYNO);
#else
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
    if (fd < 0) {
        error = errno;
        return -1;
    }
    StatBuf st;
    if (stat_fd(fd, st) != 0 || !is_regular(st)) {
        error = is_directory(st) ? EISDIR : ERROR_NOT_REGULAR;
        close_fd(fd);
        return -1;
    }
    return fd;
}

long long read_regular_file(const char* path, uint8_t* bytes, size_t count, int& error) {
    int fd = open_regular_file(path, error);
    if (fd < 0) return -1;
    size_t got = 0;
    bool ok = read_at(fd, bytes, count, 0, got);
    if (!ok) error = errno;
    close_fd(fd);
    return ok ? static_cast<long long>(got) : -1;
}

std::string raise_file_size_limit() {
#ifdef _WIN32
    return "";
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return "";
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) getrlimit(RLIMIT_FSIZE, &limit);
    }
    too_large_for_limit.clear();
    if (limit.rlim_cur == RLIM_INFINITY) return "";
    std::string bytes = std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) + " bytes";
    too_large_for_limit = std::string(std::strerror(EFBIG)) + " (the file size limit, ulimit -f, is " + bytes + ")";
    if (limit.rlim_cur >= JOURNAL_MAX) return "";
    return "the file size limit (ulimit -f) is " + bytes +
           ": a disk image or its journal larger than that cannot be written back";
#endif
}

std::string read_small_file(const char* path, size_t limit, std::string& contents) {
    contents.clear();
    int error = 0;
    int fd = open_regular_file(path, error);
    if (fd < 0) return file_error_text(error);
    StatBuf st;
    std::string why;
    if (stat_fd(fd, st) != 0) {
        why = std::strerror(errno);
    } else if (static_cast<unsigned long long>(st.st_size) > limit) {
        why = limit % (1u << 20) == 0 ? "larger than " + std::to_string(limit >> 20) + " MiB"
                                      : "larger than " + std::to_string(limit) + " bytes";
    } else {
        // What the file held when it was measured: one that grows meanwhile is not read on.
        contents.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        if (!read_at(fd, reinterpret_cast<uint8_t*>(contents.data()), contents.size(), 0, got))
            why = std::strerror(errno);
        contents.resize(why.empty() ? got : 0);
    }
    close_fd(fd);
    return why;
}

ImageOpen image_open(const char* path, ImageFile& file, int& error) {
    file = ImageFile{};
    file.path = path;
    file.target = follow_links(path);
    error = 0;
#ifdef _WIN32
    StatBuf before;
    if (stat_path(path, before) != 0) {
        error = errno;
        return errno == ENOENT ? ImageOpen::not_found : ImageOpen::failed;
    }
    if (!is_regular(before)) {
        error = is_directory(before) ? EISDIR : ERROR_NOT_REGULAR;
        return ImageOpen::not_regular;
    }
    int fd = open_shared(path, _O_RDWR, _SH_DENYWR);
    if (fd < 0 && errno == EACCES) {
        fd = open_shared(path, _O_RDONLY, _SH_DENYWR);
        if (fd >= 0) {
            file.read_only_error = EACCES;
        } else {
            // Readable with sharing but not without: someone else has it open for writing.
            int probe = open_shared(path, _O_RDONLY, _SH_DENYNO);
            if (probe >= 0) {
                close_fd(probe);
                return ImageOpen::in_use;
            }
            errno = EACCES;
        }
    }
#else
    // Non-blocking, so that a FIFO is refused below instead of waiting for a writer.
    const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path, O_RDWR | flags);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
        file.read_only_error = errno;
        fd = open(path, O_RDONLY | flags);
    }
#endif
    if (fd < 0) {
        error = errno;
        if (errno == ENOENT) return ImageOpen::not_found;
        if (errno == ENXIO) error = ERROR_NOT_REGULAR;
        if (errno == EISDIR || errno == ENXIO) return ImageOpen::not_regular;
        return ImageOpen::failed;
    }
    file.fd = fd;
    file.writable = file.read_only_error == 0;
    StatBuf st;
    ImageOpen refused = ImageOpen::opened;
    if (stat_fd(fd, st) != 0) {
        error = errno;
        refused = ImageOpen::failed;
    } else if (!is_regular(st)) {
        error = is_directory(st) ? EISDIR : ERROR_NOT_REGULAR;
        refused = ImageOpen::not_regular;
    } else if (st.st_size > MAX_IMAGE_BYTES) {
        error = ERROR_TOO_LARGE;
        refused = ImageOpen::too_large;
#ifndef _WIN32
    } else if (!lock_fd(fd, file.writable)) {
        refused = ImageOpen::in_use;
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        file.mode = st.st_mode & 07777;
        file.owner = st.st_uid;
        file.group = st.st_gid;
#else
    } else {
        file.mode = st.st_mode & 0777;
#endif
        file.stamp = stamp_of(st);
        if (!play_back_journal(file, error)) refused = ImageOpen::failed;
        else if (stat_fd(fd, st) == 0) file.stamp = stamp_of(st);
    }
    if (refused != ImageOpen::opened) {
        image_close(file);
        return refused;
    }
    return ImageOpen::opened;
}

bool image_read(ImageFile& file, uint8_t* bytes, int& error) {
    size_t got = 0;
    if (!read_at(file.fd, bytes, static_cast<size_t>(file.stamp.size), 0, got)) {
        error = errno;
        return false;
    }
    hash_sectors(file, bytes, static_cast<long long>(got));
    if (!file.unplayed_journal.empty())
        apply_journal_in_memory(file.unplayed_journal, bytes, file.stamp.size);
    return true;
}

WriteBackResult image_write_back(ImageFile& file, const uint8_t* bytes, size_t size,
                                 const std::vector<bool>& dirty) {
    StatBuf named, held;
    if (stat_path(file.target.c_str(), named) != 0) {
        if (errno == ENOENT) return recreate(file, bytes, size);
        return {WriteBack::failed, errno};
    }
    if (stat_fd(file.fd, held) != 0) return {WriteBack::failed, errno};
    FileStamp now = stamp_of(held);
#ifdef _WIN32
    bool same_file = true;  // deny-write sharing keeps anyone from replacing it
#else
    bool same_file = stamp_of(named) == now;
#endif
    if (!same_file || !(now == file.stamp)) return {WriteBack::changed_outside};
    if (!file.writable) return {WriteBack::failed, file.read_only_error};

    // The journal: the file's own bytes of every sector that is about to change, and of every
    // sector a shorter image gives up, with the old size.
    const long long old_size = file.stamp.size, new_size = static_cast<long long>(size);
    std::vector<uint8_t> journal(JOURNAL_MAGIC, JOURNAL_MAGIC + 8);
    put_le(journal, static_cast<uint64_t>(old_size), 8);
    put_le(journal, 0, 8);  // the count, filled in below
    std::vector<long long> offsets;  // the sectors to write
    size_t records = 0;
    const long long last = old_size > new_size ? old_size : new_size;
    auto candidate = [&](long long offset) {
        size_t sector = static_cast<size_t>(offset / SECTOR_SIZE);
        bool flagged = (sector < dirty.size() && dirty[sector]) || offset + SECTOR_SIZE > old_size;
        bool given_up = offset + SECTOR_SIZE > new_size && offset < old_size;
        return flagged || given_up;
    };
    // A run of neighbouring candidates is read in one call: a write-back of every sector then
    // costs a few calls, not two per sector.
    std::vector<uint8_t> old_run;
    for (long long start = 0; start < last;) {
        if (!candidate(start)) {
            start += SECTOR_SIZE;
            continue;
        }
        long long end = start;
        while (end < last && candidate(end)) end += SECTOR_SIZE;
        old_run.assign(static_cast<size_t>(end - start), 0);
        long long readable = (end < old_size ? end : old_size) - start;
        size_t got = 0;
        if (readable > 0 && !read_at(file.fd, old_run.data(), static_cast<size_t>(readable), start, got))
            return {WriteBack::failed, errno};
        for (long long offset = start; offset < end; offset += SECTOR_SIZE) {
            const uint8_t* old_bytes = old_run.data() + (offset - start);
            size_t sector = static_cast<size_t>(offset / SECTOR_SIZE);
            if (offset < old_size && sector < file.sector_hashes.size() &&
                hash64(old_bytes, record_length(offset, old_size)) != file.sector_hashes[sector])
                return {WriteBack::changed_outside};
            bool given_up = offset + SECTOR_SIZE > new_size && offset < old_size;
            bool write = false;
            if (offset < new_size) {
                size_t length = record_length(offset, new_size);
                write = offset + static_cast<long long>(length) > old_size ||
                        std::memcmp(old_bytes, bytes + offset, length) != 0;
                if (write) offsets.push_back(offset);
            }
            if ((write || given_up) && offset < old_size) {
                put_le(journal, static_cast<uint64_t>(offset), 8);
                journal.insert(journal.end(), old_bytes, old_bytes + SECTOR_SIZE);
                ++records;
            }
        }
        start = end;
    }
    if (offsets.empty() && old_size == new_size) return {WriteBack::written};
    for (int i = 0; i < 4; ++i) journal[16 + i] = static_cast<uint8_t>(records >> (8 * i));
    put_le(journal, fnv1a(journal.data(), journal.size()), 8);

    std::string journal_name = journal_path(file.target);
#ifdef _WIN32
    int journal_fd = open_shared(journal_name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, _SH_DENYWR);
#else
    int journal_fd = open(journal_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
#endif
    if (journal_fd < 0) return {WriteBack::failed, errno, true};
    bool journal_ok = write_at(journal_fd, journal.data(), journal.size(), 0) && sync_fd(journal_fd) == 0;
    int journal_error = errno;
    journal_ok = close_fd(journal_fd) == 0 && journal_ok;
    if (!journal_ok) {
        discard_journal(journal_name);
        return {WriteBack::failed, journal_error, true};
    }
    sync_directory(journal_name);

    // The image, in place. A failure part-way puts the old sectors back at once; if even that
    // fails the journal stays, and the next open plays it back.
    // Neighbouring sectors go out in one write.
    bool ok = true;
    for (size_t i = 0; ok && i < offsets.size();) {
        size_t j = i + 1;
        while (j < offsets.size() && offsets[j] == offsets[j - 1] + SECTOR_SIZE) ++j;
        long long from = offsets[i], to = offsets[j - 1] + static_cast<long long>(record_length(offsets[j - 1], new_size));
        ok = write_at(file.fd, bytes + from, static_cast<size_t>(to - from), from);
        i = j;
    }
    if (ok && new_size != old_size) ok = truncate_fd(file.fd, new_size) == 0;
    if (ok) ok = sync_fd(file.fd) == 0;
    if (!ok) {
        int error = errno;
        std::vector<std::pair<long long, const uint8_t*>> undo;
        journal_records(journal, undo);
        bool undone = truncate_fd(file.fd, old_size) == 0;
        // A sector the failed write never reached holds its old bytes still and is not written
        // again: under a file size limit that write would fail too, and the journal stay.
        std::vector<uint8_t> now(SECTOR_SIZE);
        for (const auto& [offset, old] : undo) {
            size_t length = record_length(offset, old_size), got = 0;
            if (read_at(file.fd, now.data(), length, offset, got) && got == length &&
                std::memcmp(now.data(), old, length) == 0)
                continue;
            undone = write_at(file.fd, old, length, offset) && undone;
        }
        if (undone && sync_fd(file.fd) == 0) discard_journal(journal_name);
        if (stat_fd(file.fd, held) == 0) file.stamp = stamp_of(held);
        return {WriteBack::failed, error};
    }
    discard_journal(journal_name);
    if (stat_fd(file.fd, held) == 0) file.stamp = stamp_of(held);
    if (!file.sector_hashes.empty()) {
        file.sector_hashes.resize(static_cast<size_t>((new_size + SECTOR_SIZE - 1) / SECTOR_SIZE));
        for (long long offset : offsets)
            file.sector_hashes[static_cast<size_t>(offset / SECTOR_SIZE)] =
                hash64(bytes + offset, record_length(offset, new_size));
        // A last sector cut short by a smaller size was not written, but its hash covers less.
        if (new_size < old_size && new_size % SECTOR_SIZE != 0) {
            long long last_sector = new_size / SECTOR_SIZE * SECTOR_SIZE;
            file.sector_hashes.back() = hash64(bytes + last_sector, record_length(last_sector, new_size));
        }
    }
    return {WriteBack::written};
}

void image_close(ImageFile& file) {
    if (file.fd >= 0) close_fd(file.fd);
    file = ImageFile{};
}

bool image_is_file(const ImageFile& file, const char* path) {
    if (file.fd < 0) return false;
#ifdef _WIN32
    std::error_code ec1, ec2;
    fs::path a = fs::weakly_canonical(file.target, ec1), b = fs::weakly_canonical(follow_links(path), ec2);
    if (ec1 || ec2) return false;
    std::string x = a.string(), y = b.string();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(x[i])) != std::tolower(static_cast<unsigned char>(y[i])))
            return false;
    return true;
#else
    StatBuf st;
    return stat_path(path, st) == 0 && static_cast<unsigned long long>(st.st_dev) == file.stamp.device &&
           static_cast<unsigned long long>(st.st_ino) == file.stamp.inode;
#endif
}

bool image_in_use(const char* path) {
#ifdef _WIN32
    int fd = open_shared(path, _O_RDONLY, _SH_DENYWR);
    if (fd >= 0) {
        close_fd(fd);
        return false;
    }
    int probe = open_shared(path, _O_RDONLY, _SH_DENYNO);
    if (probe < 0) return false;
    close_fd(probe);
    return true;
#else
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = false;
#ifdef F_OFD_GETLK
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
#else
    held = flock(fd, LOCK_EX | LOCK_NB) != 0;
#endif
    close(fd);
    return held;
#endif
}

// The largest file this process may write, rounded down to whole sectors; 0 when unlimited.
size_t file_size_limit_in_sectors() {
#ifdef _WIN32
    return 0;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<size_t>(limit.rlim_cur) / SECTOR_SIZE * SECTOR_SIZE;
#endif
}

std::string save_recovery_copy(const ImageFile& file, const uint8_t* bytes, size_t size,
                               int& error) {
    fs::path target = file.target.empty() ? fs::path(file.path) : fs::path(file.target);
    std::string name = target.filename().string();
    fs::path beside = target.parent_path();
    std::string state = state_directory();
    // Under a file size limit below the image no whole copy can be written anywhere: then it
    // goes in pieces that each fit ("NAME.recovered.part-01" ...), which cat joins in order.
    constexpr size_t MAX_PIECES = 99;
    size_t piece = 0;
    error = ENOENT;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            piece = error == EFBIG ? file_size_limit_in_sectors() : 0;
            if (piece == 0 || piece >= size || (size + piece - 1) / piece > MAX_PIECES) break;
        }
        const size_t pieces = piece ? (size + piece - 1) / piece : 1;
        for (int place = 0; place < 2; ++place) {
            fs::path dir = place == 0 ? beside : fs::path(state);
            if (place == 1 && (state.empty() || !make_directories(state))) {
                if (error != EFBIG) error = state.empty() ? ENOENT : errno;
                break;
            }
            // Readable and writable by the user whatever the image's own bits say.
            unsigned mode = place == 0 ? ((file.mode & 0666) | 0600) : 0600;
            const ImageFile* owner = place == 0 ? &file : nullptr;
            for (int n = 1; n <= 100; ++n) {
                std::string copy = (dir / (name + ".recovered")).string();
                if (n > 1) copy += '-' + std::to_string(n);
                std::vector<std::string> written;
                bool exists = false;
                for (size_t i = 0; i < pieces; ++i) {
                    std::string part = copy;
                    if (piece) part += std::string(".part-") + char('0' + (i + 1) / 10) + char('0' + (i + 1) % 10);
                    size_t from = i * piece, count = piece ? std::min(piece, size - from) : size;
                    int fd = -1;
                    if (!create_new_file(part, mode, owner, bytes + from, count, fd, exists, error)) break;
                    close_fd(fd);
                    written.push_back(part);
                }
                if (written.size() == pieces) {
                    if (!piece) return copy;
                    return written.front() + " to " + fs::path(written.back()).filename().string() +
                           " (the file size limit allows no whole copy: cat joins them in order)";
                }
                for (const std::string& part : written) remove_file(part.c_str());
                if (!exists) break;
            }
        }
    }
    return "";
}

int read_image_file(const char* path, uint8_t*& bytes, unsigned long long& size) {
    bytes = nullptr;
    size = 0;
    ImageFile file;
    int error = 0;
    switch (image_open(path, file, error)) {
    case ImageOpen::opened: break;
    case ImageOpen::in_use: {
        // Mounted by a running vorn: what is on disk, read without the lock.
        int fd = open_regular_file(path, error);
        if (fd < 0) return error;
        file.fd = fd;
        StatBuf st;
        if (stat_fd(fd, st) != 0) error = errno;
        else if (st.st_size > MAX_IMAGE_BYTES) error = ERROR_TOO_LARGE;
        file.stamp.size = error ? 0 : static_cast<long long>(st.st_size);
        if (error) {
            image_close(file);
            return error;
        }
        break;
    }
    case ImageOpen::not_found: return ENOENT;
    case ImageOpen::not_regular:
    case ImageOpen::too_large: return error;
    case ImageOpen::failed: return error;
    }
    size = static_cast<unsigned long long>(file.stamp.size);
    bytes = static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1));
    if (!bytes) error = ENOMEM;
    else if (!image_read(file, bytes, error)) {
        std::free(bytes);
        bytes = nullptr;
    }
    image_close(file);
    return bytes ? 0 : error;
}

int write_image_file(const char* path, const uint8_t* bytes, size_t size) {
    if (size > static_cast<size_t>(MAX_IMAGE_BYTES)) return ERROR_TOO_LARGE;
    ImageFile file;
    int error = 0;
    switch (image_open(path, file, error)) {
    case ImageOpen::opened: break;
    case ImageOpen::not_found: {
#ifdef _WIN32
        unsigned mode = 0666;
#else
        mode_t mask = umask(0);
        umask(mask);
        unsigned mode = 0666 & ~mask;
#endif
        int fd = -1;
        bool exists = false;
        if (!create_new_file(follow_links(path), mode, nullptr, bytes, size, fd, exists, error)) return error;
        close_fd(fd);
        return 0;
    }
    case ImageOpen::in_use: return EBUSY;
    case ImageOpen::not_regular:
    case ImageOpen::too_large: return error;
    case ImageOpen::failed: return error;
    }
    if (!file.writable) {
        error = file.read_only_error;
        image_close(file);
        return error;
    }
    std::vector<bool> every_sector((size + SECTOR_SIZE - 1) / SECTOR_SIZE, true);
    WriteBackResult result = image_write_back(file, bytes, size, every_sector);
    image_close(file);
    switch (result.outcome) {
    case WriteBack::written:
    case WriteBack::recreated: return 0;
    case WriteBack::changed_outside: return EAGAIN;  // replaced between our open and our write
    case WriteBack::failed: return result.error;
    }
    return EIO;
}

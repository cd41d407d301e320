// A disk image file on the host, held open and locked for as long as it is in use, and written
// back so that a crash, a full disk or a kill at any moment leaves either the old image or the
// new one, never a mixture.
//
// Used by the drives and by the host tools; none of it needs a running machine. The write-back
// changes the file in place (same inode, owner, mode, extended attributes, holes): first the old
// contents of every sector about to change go to a journal beside the image, which is synced;
// then the sectors are written and synced; then the journal is deleted. The next open of an
// image whose journal is still there (the write-back was cut short) plays it back first, which
// puts the old image back. While a file is open here, another open of it, in this process or
// another, is refused with ImageOpen::in_use (a POSIX open-file-description lock; a deny-write
// share mode on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/disk_layout.h"

// No guest can address beyond track 255, sector 255, so a bigger file is no disk image.
constexpr long long MAX_IMAGE_BYTES = 16LL * 1024 * 1024;

// What identifies a file and its contents' version, to see a change made behind our back.
struct FileStamp {
    unsigned long long device = 0, inode = 0;
    long long size = 0;
    long long mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

struct ImageFile {
    int fd = -1;
    bool writable = false;
    int read_only_error = 0;  // why it was opened read-only (EACCES, EROFS, ...)
    std::string path;         // the name as given
    std::string target;       // the file that holds the bytes (links followed); the journal is beside it
    FileStamp stamp;          // as last read or written
    unsigned mode = 0;        // permission bits, owner and group, for re-creating a deleted file
    unsigned owner = 0, group = 0;
    std::vector<uint8_t> unplayed_journal;  // a journal that could not be played back (read-only)
    // A hash of each sector as the file held it when read or last written: a program that
    // changes the file and puts its time stamp back is still seen when a sector it changed is
    // about to be written over. Empty when the image was never read (nothing to compare).
    std::vector<uint64_t> sector_hashes;
};

enum class ImageOpen { opened, not_found, not_regular, too_large, in_use, failed };

// Opens path without blocking, refuses anything but a regular file of at most MAX_IMAGE_BYTES,
// takes the lock and plays back a journal left beside it. Read-write where allowed, else
// read-only (file.writable false). On failure `error` holds why: an errno (EISDIR for a
// directory) or one of the ERROR_ codes below.
ImageOpen image_open(const char* path, ImageFile& file, int& error);

// Reads the whole image (file.stamp.size bytes) into bytes and notes each sector's hash. False
// with errno on failure.
bool image_read(ImageFile& file, uint8_t* bytes, int& error);

enum class WriteBack {
    written,          // the changed sectors are in the file and on disk
    recreated,        // the file had been deleted; a new one holds the whole image
    changed_outside,  // the file is not what was read or last written (another program wrote
                      // or replaced it, stamp or a sector about to be written); untouched
    failed,           // nothing reached the file (or it was rolled back); `error` says why
};
struct WriteBackResult {
    WriteBack outcome;
    int error = 0;
    bool in_journal = false;  // the error came from the journal, not the image itself
};

// Writes back an image of `size` bytes: every 256-byte sector flagged in `dirty` (one flag per
// sector) whose bytes differ from the file's, and, when the size differs from the file's, every
// sector beyond the old end; then the file takes the new size. A sector the file already holds is
// not written, so a hole stays a hole.
WriteBackResult image_write_back(ImageFile& file, const uint8_t* bytes, size_t size,
                                 const std::vector<bool>& dirty);

// Releases the lock and closes; the record is then empty.
void image_close(ImageFile& file);

// True when path names the very file that `file` holds open.
bool image_is_file(const ImageFile& file, const char* path);

// True when another open of path (in any process) holds it locked, as a mounted image is.
bool image_in_use(const char* path);

// Saves bytes as a new file named after the image ("NAME.recovered", then "NAME.recovered-2"
// and so on): beside the image if that directory takes it, else in the user's state directory
// (XDG_STATE_HOME or ~/.local/state, LOCALAPPDATA on Windows, then "vorn"). Where the file
// size limit (ulimit -f) allows no whole copy, the copy is written in pieces that each fit
// ("NAME.recovered.part-01" and on, at most 99). Returns the name written (for pieces, the first
// to the last and how to join them), or an empty string with `error` set to why the last place
// refused.
std::string save_recovery_copy(const ImageFile& file, const uint8_t* bytes, size_t size,
                               int& error);

// For host tools: a whole file read into a fresh malloc'd buffer (at least one byte) that the
// caller frees. An image a running vorn holds is read as it is on disk. 0 on success; otherwise
// an error code for file_error_text and `bytes` is null.
int read_image_file(const char* path, uint8_t*& bytes, unsigned long long& size);

// For host tools: `size` bytes as the whole new contents of path, through the same journalled
// write-back as the drives (the size may change; a missing file is created). Refused with EBUSY
// while a running vorn holds the image. 0 on success, else an error code for file_error_text, and
// the old file is as it was.
int write_image_file(const char* path, const uint8_t* bytes, size_t size);

// Makes a new, renamed or removed entry of the directory that holds `file` durable (best effort;
// nothing on Windows, which has no such call).
void sync_directory_of(const std::string& file);

// The journal a write-back of `target` keeps beside it.
std::string journal_path(const std::string& target);

// Reasons of our own beside the errno values (which are all positive).
constexpr int ERROR_NOT_REGULAR = -1;  // a directory, FIFO, device or socket
constexpr int ERROR_TOO_LARGE = -2;    // more than MAX_IMAGE_BYTES

// Opens a file for reading without waiting on a FIFO or device, and only if it is a regular
// file. Returns the descriptor, or -1 with `error` set (an errno, EISDIR for a directory, or
// ERROR_NOT_REGULAR for a FIFO, device or socket). Used for
// the system image as well as disk images.
int open_regular_file(const char* path, int& error);

// The first `count` bytes of a regular file (fewer if it is shorter), opened as
// open_regular_file does. Returns how many were read, or -1 with `error` set.
long long read_regular_file(const char* path, uint8_t* bytes, size_t count, int& error);

// The whole of a small input read at start (type-ahead, a script, a source file): a regular file
// of at most `limit` bytes, opened as open_regular_file does, so that a FIFO cannot hold the run
// and a device or a huge file cannot fill its memory. "" on success, else why not as the user
// reads it ("not a regular file", "larger than 1 MiB", "No such file or directory").
std::string read_small_file(const char* path, size_t limit, std::string& contents);

// The reason for an error code as the user reads it ("No such file or directory"). EFBIG names
// the file size limit that caused it.
const char* file_error_text(int error);

// Raises this process's soft file size limit (ulimit -f) to its hard one, so that a limit the
// user's shell set lower cannot stop a write-back. Returns a line for the user when even the
// hard limit is below what the write-back of the largest image needs, else "".
std::string raise_file_size_limit();

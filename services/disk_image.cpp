// Reading and replacing whole image files (see disk_image.h).

#include "services/disk_image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The file that finally receives the bytes: a symbolic link is followed to its target so that
// the link itself survives the replacement.
fs::path write_target(const char* path) {
    fs::path target = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        fs::path link = fs::read_symlink(target, ec);
        if (ec) break;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

// A fresh file in the directory of `target` (a short name, so any target name fits beside it),
// opened for writing; null on failure.
std::FILE* create_temporary(const fs::path& target, std::string& name) {
#ifdef _WIN32
    name = (target.parent_path() / ".vorn-write.tmp").string();
    return std::fopen(name.c_str(), "wb");
#else
    name = (target.parent_path() / ".vorn-write-XXXXXX").string();
    int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(name.c_str());
    }
    return file;
#endif
}

bool sync_to_disk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// Makes the rename itself durable; where a directory cannot be synced this is best effort.
void sync_directory(const fs::path& target) {
#ifndef _WIN32
    fs::path dir = target.parent_path();
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
#else
    (void)target;
#endif
}

// What a file created by fopen would get, since the temporary starts private.
fs::perms new_file_perms() {
#ifdef _WIN32
    return fs::perms::owner_read | fs::perms::owner_write;
#else
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<fs::perms>(0666 & ~mask);
#endif
}

// The replacement keeps the old file's owner where we may set it (root writing back a user's
// image); anyone else already owns what they can write, so a refusal changes nothing.
void keep_owner(const fs::path& target, const std::string& temporary) {
#ifndef _WIN32
    struct stat old_file;
    if (stat(target.c_str(), &old_file) == 0 &&
        (old_file.st_uid != geteuid() || old_file.st_gid != getegid()))
        (void)!chown(temporary.c_str(), old_file.st_uid, old_file.st_gid);
#else
    (void)target;
    (void)temporary;
#endif
}

// The new contents under a temporary name, then renamed over the old file. 0 or an errno value.
int replace_file(const fs::path& target, const uint8_t* bytes, size_t size) {
    std::error_code ec;
    bool exists = fs::exists(target, ec);
    if (ec) return ec.value();  // e.g. a loop of links: nothing sane to replace
    if (exists) {
        // A file the user may not write stays as it is, as it would if opened for writing.
        std::FILE* probe = std::fopen(target.string().c_str(), "r+b");
        if (!probe) return errno;
        std::fclose(probe);
    }
    std::string temporary;
    std::FILE* file = create_temporary(target, temporary);
    if (!file) return errno;
    int error = 0;
    errno = 0;
    if (std::fwrite(bytes, 1, size, file) != size || !sync_to_disk(file)) error = errno ? errno : EIO;
    if (std::fclose(file) != 0 && !error) error = errno ? errno : EIO;
    if (!error) {
        fs::permissions(temporary, exists ? fs::status(target, ec).permissions() : new_file_perms(),
                        ec);
        if (ec) error = ec.value();
    }
    if (!error && exists) keep_owner(target, temporary);
    if (!error) {
        fs::rename(temporary, target, ec);
        if (ec) error = ec.value();
    }
    if (error) {
        fs::remove(temporary, ec);
        return error;
    }
    sync_directory(target);
    return 0;
}

}  // namespace

int read_image_file(const char* path, uint8_t*& bytes, unsigned long long& size) {
    bytes = nullptr;
    size = 0;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return EISDIR;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return errno;
    long long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    int error = length < 0 ? errno : 0;
    if (!error) {
        size = static_cast<unsigned long long>(length);
        if (size > MAX_IMAGE_SIZE) error = EFBIG;
    }
    if (!error) {
        bytes = static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1));
        if (!bytes) error = ENOMEM;
    }
    if (!error) {
        // A file that shrank under us leaves zeros; a failing read is refused.
        std::rewind(file);
        errno = 0;
        std::fread(bytes, 1, size, file);
        if (std::ferror(file)) error = errno ? errno : EIO;
    }
    std::fclose(file);
    if (error) {
        std::free(bytes);
        bytes = nullptr;
    }
    return error;
}

int write_image_file(const char* path, const uint8_t* bytes, size_t size) {
    return replace_file(write_target(path), bytes, size);
}

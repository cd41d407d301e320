// The image file underneath the drives, as the host tools use it too: the lock, the in-place
// write-back and the journal that undoes one cut short.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "services/disk_image.h"
#include "tests/services/service_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t SECTOR = 256;

class DiskImage : public ServiceTest {
protected:
    DiskImage() { boot_in_setup_ = false; }

    static Bytes pattern(size_t size, uint8_t seed) {
        Bytes bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 3 + i / SECTOR);
        return bytes;
    }
    static struct stat status(const char* path) {
        struct stat st {};
        stat(path, &st);
        return st;
    }
    // Opens path, which must work, and reads it whole.
    static Bytes open_and_read(const char* path, ImageFile& file) {
        int error = 0;
        EXPECT_EQ(image_open(path, file, error), ImageOpen::opened) << file_error_text(error);
        Bytes bytes(static_cast<size_t>(file.stamp.size));
        EXPECT_TRUE(image_read(file, bytes.data(), error));
        return bytes;
    }
    // True when `attempt` returned true, run in a child process under a file size limit of
    // `limit` bytes (a write past it fails with EFBIG instead of killing the child).
    template <typename F>
    static bool under_file_size_limit(rlim_t limit, F attempt) {
        pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit both{limit, limit};
            setrlimit(RLIMIT_FSIZE, &both);
            _exit(attempt() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Sector `index` of bytes filled with `fill`, and flagged.
    static void change(Bytes& bytes, std::vector<bool>& dirty, size_t index, uint8_t fill) {
        std::memset(bytes.data() + index * SECTOR, fill, SECTOR);
        dirty[index] = true;
    }
};

TEST_F(DiskImage, WriteBackChangesOnlyTheChangedSectorsOfTheSameFile) {
    write_file("disk.img", pattern(64 * SECTOR, 1));
    ASSERT_EQ(link("disk.img", "other-name.img"), 0);
    ASSERT_EQ(truncate("disk.img", 1 << 20), 0);  // a hole from sector 64 to the end
    struct stat before = status("disk.img");

    ImageFile file;
    Bytes bytes = open_and_read("disk.img", file);
    std::vector<bool> dirty(bytes.size() / SECTOR);
    change(bytes, dirty, 5, 0xAA);
    dirty[2000] = true;  // flagged, but still the hole's zeros: stays a hole
    WriteBackResult result = image_write_back(file, bytes.data(), bytes.size(), dirty);
    EXPECT_EQ(result.outcome, WriteBack::written) << file_error_text(result.error);
    image_close(file);

    struct stat after = status("disk.img");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_EQ(read_file("other-name.img"), bytes);  // the hard link sees the new bytes
    EXPECT_FALSE(std::filesystem::exists(journal_path("disk.img")));
}

TEST_F(DiskImage, ASecondOpenIsRefusedHereAndInAnotherProcess) {
    write_file("disk.img", pattern(8 * SECTOR, 2));
    ImageFile held;
    open_and_read("disk.img", held);
    ImageFile second;
    int error = 0;
    EXPECT_EQ(image_open("disk.img", second, error), ImageOpen::in_use);
    EXPECT_TRUE(image_in_use("disk.img"));
    EXPECT_TRUE(image_is_file(held, "./disk.img"));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ImageFile file;
        int e = 0;
        _exit(image_open("disk.img", file, e) == ImageOpen::in_use && image_in_use("disk.img") ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process could open it";

    image_close(held);
    EXPECT_FALSE(image_in_use("disk.img"));
    EXPECT_EQ(image_open("disk.img", second, error), ImageOpen::opened);
    image_close(second);
}

void sparse_file(const char* name, long long size) {
    int fd = open(name, O_CREAT | O_WRONLY, 0644);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

struct Refusal {
    const char* name;
    std::function<void()> make;  // creates "it"
    ImageOpen expected;
};
void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class Refusals : public DiskImage, public ::testing::WithParamInterface<Refusal> {};

// None of these may block or be read: a FIFO without a writer would wait forever.
TEST_P(Refusals, OnlyRegularFilesOfAtMost16MiBOpen) {
    GetParam().make();
    ImageFile file;
    int error = 0;
    EXPECT_EQ(image_open("it", file, error), GetParam().expected);
    EXPECT_EQ(file.fd, -1);
}

INSTANTIATE_TEST_SUITE_P(
    DiskImage, Refusals,
    ::testing::Values(
        Refusal{"Fifo", [] { mkfifo("it", 0644); }, ImageOpen::not_regular},
        Refusal{"Directory", [] { std::filesystem::create_directory("it"); }, ImageOpen::not_regular},
        Refusal{"Device", [] { std::filesystem::create_symlink("/dev/null", "it"); }, ImageOpen::not_regular},
        Refusal{"Missing", [] {}, ImageOpen::not_found},
        Refusal{"SparseFiveGiB", [] { sparse_file("it", 5LL << 30); }, ImageOpen::too_large},
        Refusal{"OneByteTooMany", [] { sparse_file("it", MAX_IMAGE_BYTES + 1); }, ImageOpen::too_large}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskImage, SixteenMiBExactlyOpens) {
    sparse_file("it", MAX_IMAGE_BYTES);
    ImageFile file;
    int error = 0;
    EXPECT_EQ(image_open("it", file, error), ImageOpen::opened);
    image_close(file);
}

// A journal cut short while it was written means the image was never touched.
TEST_F(DiskImage, ATornJournalIsDroppedAndTheImageKept) {
    const Bytes bytes = pattern(16 * SECTOR, 4);
    write_file("disk.img", bytes);
    write_file(journal_path("disk.img"), std::string("VORNJRN1\x10\x00\x00", 11));
    ImageFile file;
    EXPECT_EQ(open_and_read("disk.img", file), bytes);
    image_close(file);
    EXPECT_FALSE(std::filesystem::exists(journal_path("disk.img")));
}

TEST_F(DiskImage, AFileChangedOrReplacedBehindOurBackIsLeftAlone) {
    enum Outside { rewritten, replaced, rewritten_with_its_time_put_back };
    for (Outside how : {rewritten, replaced, rewritten_with_its_time_put_back}) {
        SCOPED_TRACE(how);
        write_file("disk.img", pattern(16 * SECTOR, 5));
        ImageFile file;
        Bytes bytes = open_and_read("disk.img", file);
        std::vector<bool> dirty(bytes.size() / SECTOR);
        // A write-back of our own first: what it wrote is what the file is then known to hold.
        change(bytes, dirty, 1, 0x22);
        ASSERT_EQ(image_write_back(file, bytes.data(), bytes.size(), dirty).outcome, WriteBack::written);
        std::fill(dirty.begin(), dirty.end(), false);

        struct stat before = status("disk.img");
        Bytes outside = pattern(16 * SECTOR, 6);
        if (how == replaced) {
            write_file("new.img", outside);
            std::filesystem::rename("new.img", "disk.img");
        } else {
            write_file("disk.img", outside);  // same inode, new contents
        }
        if (how == rewritten_with_its_time_put_back) {
            // As a copy tool that keeps time stamps does: same size, inode and time.
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, "disk.img", times, 0), 0);
        }
        change(bytes, dirty, 1, 0x33);
        EXPECT_EQ(image_write_back(file, bytes.data(), bytes.size(), dirty).outcome,
                  WriteBack::changed_outside);
        EXPECT_EQ(read_file("disk.img"), outside);
        image_close(file);
    }
}

// Deleted while in use: made again whole, with the mode bits (setuid too) and owner it had.
TEST_F(DiskImage, ADeletedFileIsCreatedAgainWithItsModeAndOwner) {
    write_file("disk.img", pattern(16 * SECTOR, 7));
    bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(chown("disk.img", 65534, 65534), 0);
    }
    ASSERT_EQ(chmod("disk.img", 04751), 0);  // after the owner, whose change clears setuid
    ImageFile file;
    Bytes bytes = open_and_read("disk.img", file);
    ASSERT_EQ(unlink("disk.img"), 0);
    std::vector<bool> dirty(bytes.size() / SECTOR);
    change(bytes, dirty, 3, 0x44);
    EXPECT_EQ(image_write_back(file, bytes.data(), bytes.size(), dirty).outcome, WriteBack::recreated);
    EXPECT_EQ(read_file("disk.img"), bytes);
    struct stat st = status("disk.img");
    EXPECT_EQ(st.st_mode & 07777, 04751u);
    if (as_root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_TRUE(image_in_use("disk.img")) << "the new file is not the one held";
    image_close(file);
}

// The host tools' whole-file write goes through the same write-back, the size free to change.
struct WholeFile {
    const char* name;
    size_t old_size;  // 0: no file yet
    size_t new_size;
};
void PrintTo(const WholeFile& w, std::ostream* out) { *out << w.name; }

class WholeFileWrites : public DiskImage, public ::testing::WithParamInterface<WholeFile> {};

TEST_P(WholeFileWrites, LeaveExactlyTheNewBytesInTheSameFile) {
    const WholeFile& w = GetParam();
    if (w.old_size) write_file("disk.img", pattern(w.old_size, 8));
    struct stat before = status("disk.img");
    Bytes wanted = pattern(w.new_size, 9);
    ASSERT_EQ(write_image_file("disk.img", wanted.data(), wanted.size()), 0);
    EXPECT_EQ(read_file("disk.img"), wanted);
    if (w.old_size) {
        EXPECT_EQ(status("disk.img").st_ino, before.st_ino);
    }
    EXPECT_FALSE(std::filesystem::exists(journal_path("disk.img")));

    uint8_t* bytes = nullptr;
    unsigned long long size = 0;
    ASSERT_EQ(read_image_file("disk.img", bytes, size), 0);
    EXPECT_EQ(Bytes(bytes, bytes + size), wanted);
    std::free(bytes);
}

INSTANTIATE_TEST_SUITE_P(DiskImage, WholeFileWrites,
                         ::testing::Values(WholeFile{"NewFile", 0, 10 * SECTOR + 17},
                                           WholeFile{"SameSize", 8 * SECTOR, 8 * SECTOR},
                                           WholeFile{"Grows", 8 * SECTOR + 5, 20 * SECTOR},
                                           WholeFile{"Shrinks", 20 * SECTOR, 3 * SECTOR + 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tool must not write an image a running vorn has mounted, but may read it.
TEST_F(DiskImage, AWholeFileWriteIsRefusedWhileTheImageIsHeld) {
    Bytes bytes = pattern(8 * SECTOR, 10);
    write_file("disk.img", bytes);
    ImageFile held;
    open_and_read("disk.img", held);
    Bytes other = pattern(8 * SECTOR, 11);
    EXPECT_EQ(write_image_file("disk.img", other.data(), other.size()), EBUSY);
    EXPECT_EQ(read_file("disk.img"), bytes);
    uint8_t* read = nullptr;
    unsigned long long size = 0;
    ASSERT_EQ(read_image_file("disk.img", read, size), 0);
    EXPECT_EQ(Bytes(read, read + size), bytes);
    std::free(read);
    image_close(held);
}

// A write-back the file size limit stops past the journal: the sectors it never reached are not
// written again to undo it (that would fail too), so the journal goes and the image is as it was.
TEST_F(DiskImage, AWriteBackStoppedByTheFileSizeLimitLeavesNoJournal) {
    const Bytes bytes = pattern(16 * SECTOR, 4);
    write_file("disk.img", bytes);
    ImageFile file;
    Bytes changed = open_and_read("disk.img", file);
    std::vector<bool> dirty(changed.size() / SECTOR);
    change(changed, dirty, 10, 0x44);  // past the limit, which leaves room for the journal
    EXPECT_TRUE(under_file_size_limit(4 * SECTOR, [&] {
        WriteBackResult result = image_write_back(file, changed.data(), changed.size(), dirty);
        return result.outcome == WriteBack::failed && result.error == EFBIG && !result.in_journal;
    })) << "the write-back did not fail on the image";
    image_close(file);
    EXPECT_FALSE(std::filesystem::exists(journal_path("disk.img")));
    EXPECT_EQ(read_file("disk.img"), bytes);
}

// Under a hard file size limit below the image, the copy of changes that could not be written
// back goes in pieces that fit; joined in order they are the image.
TEST_F(DiskImage, ARecoveryCopyTooLargeForTheFileSizeLimitIsWrittenInPieces) {
    const Bytes bytes = pattern(10 * SECTOR + 17, 9);
    write_file("disk.img", bytes);
    ImageFile file;
    Bytes read = open_and_read("disk.img", file);
    EXPECT_TRUE(under_file_size_limit(4 * SECTOR + 100, [&] {  // three pieces of at most 4 sectors
        int error = 0;
        return save_recovery_copy(file, read.data(), read.size(), error) ==
               "disk.img.recovered.part-01 to disk.img.recovered.part-03 (the file size limit allows "
               "no whole copy: cat joins them in order)";
    })) << "the copy was not named as three pieces";
    image_close(file);
    Bytes joined;
    for (const char* part : {"disk.img.recovered.part-01", "disk.img.recovered.part-02", "disk.img.recovered.part-03"}) {
        Bytes piece = read_file(part);
        EXPECT_LE(piece.size(), 4 * SECTOR) << part;
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(joined, bytes);
    EXPECT_FALSE(std::filesystem::exists("disk.img.recovered"));
}

// A write-back killed half-way: a child's file size limit lets the journal and the first
// changed sector through and kills it at a later one, past the limit (so a shrink never gets to
// its truncation). The next open must put the old image back whole, size and bytes.
struct KilledWriteBack {
    const char* name;
    size_t old_size, new_size;
    std::vector<size_t> changed;  // sectors given new bytes, the first below the limit
    size_t limit;
};
void PrintTo(const KilledWriteBack& k, std::ostream* out) { *out << k.name; }

class KilledWriteBacks : public DiskImage, public ::testing::WithParamInterface<KilledWriteBack> {};

TEST_P(KilledWriteBacks, TheJournalLeftBehindIsPlayedBack) {
    const KilledWriteBack& k = GetParam();
    const Bytes old_bytes = pattern(k.old_size, 3);
    write_file("disk.img", old_bytes);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ImageFile file;
        Bytes bytes = open_and_read("disk.img", file);
        bytes.resize(k.new_size);
        std::vector<bool> dirty(bytes.size() / SECTOR);
        for (size_t sector : k.changed) change(bytes, dirty, sector, static_cast<uint8_t>(0x11 + sector));
        rlimit limit{k.limit, k.limit};
        setrlimit(RLIMIT_FSIZE, &limit);
        image_write_back(file, bytes.data(), bytes.size(), dirty);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write-back was not cut short";
    ASSERT_EQ(read_file("disk.img")[k.changed[0] * SECTOR], 0x11 + k.changed[0])
        << "the first sector should have been written before the kill";
    ASSERT_TRUE(std::filesystem::exists(journal_path("disk.img")));

    ImageFile file;
    EXPECT_EQ(open_and_read("disk.img", file), old_bytes);
    image_close(file);
    EXPECT_EQ(read_file("disk.img"), old_bytes);
    EXPECT_FALSE(std::filesystem::exists(journal_path("disk.img")));
}

INSTANTIATE_TEST_SUITE_P(
    DiskImage, KilledWriteBacks,
    ::testing::Values(KilledWriteBack{"SameSize", 512 * SECTOR, 512 * SECTOR, {0, 256}, 64 * 1024},
                      KilledWriteBack{"Shrinking", 300 * SECTOR + 40, 295 * SECTOR, {0, 294}, 294 * SECTOR}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#include "ruvel/file_safety.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "file_safety/file_opening.hpp"
#include "ruvel/platform/cloning.hpp"
#include "ruvel/platform/temporary_files.hpp"
#include "ruvel/platform/volumes.hpp"
#include "scratch_folder.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;
using platform::VolumeFacts;

// The process id and a random number keep runs at the same time apart. The caller has to remove
// the folder.
fs::path freshFolder(const fs::path& under, const std::string& tag) {
    std::random_device seed;
    const fs::path folder = under / ("ruvel-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
    fs::create_directories(folder);
    return folder;
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string text(const ByteBuffer& buffer) {
    const auto bytes = buffer.bytes();
    return std::string(bytes.begin(), bytes.end());
}

// Overwrites the start of the file in place, as a program updating it would.
void overwriteInPlace(const fs::path& path, const std::string& bytes) {
    // Opened without O_TRUNC, the file keeps its inode and length, and bytes after the written
    // ones stay. An existing mapping therefore still refers to the file being changed.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

bool isEmptyFolder(const fs::path& folder) { return fs::is_empty(folder); }

// Points TMPDIR at a folder of the test's own for its duration, so leftovers can be seen.
class OpenerTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch_{"opener"};
    test::ScratchFolder temporaryScratch_{"opener-tmp"};
    const fs::path& folder_ = scratch_.path();
    const fs::path& temporary_ = temporaryScratch_.path();
    test::TemporaryFolderOverride tmpdir_{temporary_};
};

// The decision, shown volumes the machine does not have. The file on disk is small; the facts say
// what size it has.
TEST_F(OpenerTest, ChoosesCloneCopyOrMapFromTheVolumeFactsAndTheLimit) {
    const fs::path file = folder_ / "data.csv";
    writeFile(file, "a,b\n1,2\n");
    const std::int64_t limit = FileOpener::defaultCopyLimit;
    // Local, neither removable nor ejectable, and 10 bytes by the facts although the file on disk
    // has 8. The cases below change one property of this at a time.
    const VolumeFacts fixedLocal{true, false, false, 10};

    struct Case {
        const char* name;
        std::optional<VolumeFacts> facts;
        bool allowClone;
        std::int64_t copyLimit;
        bool cloneWorks;
        bool cloneTried;
        FileIsolation expected;
    };
    // Takes the facts by value, so each change is made to a copy and fixedLocal stays as it is for
    // the next case.
    const auto with = [](VolumeFacts facts, auto change) {
        change(facts);
        return facts;
    };
    // A clone is tried only when it is allowed, the volume is known to be local, and it is not
    // known to be removable or ejectable. Unknown locality therefore rules a clone out, while
    // unknown removability does not. Without a clone the size decides: 600000000 bytes against a
    // limit of 600000000 is a copy, and against the smaller default limit it is a mapping. An
    // unknown size is mapped unless there is no limit.
    const Case cases[] = {
        {"local fixed volume, clone allowed", fixedLocal, true, limit, true, true, FileIsolation::clone},
        {"clone not allowed", fixedLocal, false, limit, true, false, FileIsolation::copy},
        {"large file, no clone", with(fixedLocal, [](auto& f) { f.fileSize = 600000000; }), false, limit, true, false,
         FileIsolation::mapped},
        {"limit equal to the size", with(fixedLocal, [](auto& f) { f.fileSize = 600000000; }), false, 600000000, true,
         false, FileIsolation::copy},
        {"removable volume", with(fixedLocal, [](auto& f) { f.isRemovable = true; }), true, limit, true, false,
         FileIsolation::copy},
        {"ejectable volume", with(fixedLocal, [](auto& f) { f.isEjectable = true; }), true, limit, true, false,
         FileIsolation::copy},
        {"removable and ejectable unknown", with(fixedLocal, [](auto& f) { f.isRemovable = f.isEjectable = std::nullopt; }),
         true, limit, true, true, FileIsolation::clone},
        {"network volume", with(fixedLocal, [](auto& f) { f.isLocal = false; }), true, limit, true, false,
         FileIsolation::copy},
        {"locality unknown", with(fixedLocal, [](auto& f) { f.isLocal = std::nullopt; }), true, limit, true, false,
         FileIsolation::copy},
        {"clone fails, small file", fixedLocal, true, limit, false, true, FileIsolation::copy},
        {"clone fails, large file", with(fixedLocal, [](auto& f) { f.fileSize = 600000000; }), true, limit, false, true,
         FileIsolation::mapped},
        {"size unknown, default limit", with(fixedLocal, [](auto& f) { f.fileSize = std::nullopt; }), false, limit, true,
         false, FileIsolation::mapped},
        {"size unknown, no limit", with(fixedLocal, [](auto& f) { f.fileSize = std::nullopt; }), false,
         FileOpener::noCopyLimit, true, false, FileIsolation::copy},
        {"no facts at all, default limit", std::nullopt, true, limit, true, false, FileIsolation::mapped},
        {"no facts at all, no limit", std::nullopt, true, FileOpener::noCopyLimit, true, false, FileIsolation::copy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool tried = false;
        // The first function stands in for reading the volume facts, the second for cloning. The
        // second records that it was called and returns either a plain mapping in place of a clone
        // or null for a failed clone, after which the opener must fall back to a copy or a
        // mapping.
        const detail::OpeningPlatform fake{
            [&](const fs::path&) { return c.facts; },
            [&](const fs::path& path) -> std::shared_ptr<ByteBuffer> {
                tried = true;
                return c.cloneWorks ? ByteBuffer::mapping(path) : nullptr;
            }};
        const OpenedFile opened = detail::openFile(file, c.allowClone, c.copyLimit, fake);
        EXPECT_EQ(tried, c.cloneTried);
        EXPECT_EQ(opened.isolation, c.expected);
        EXPECT_EQ(text(*opened.buffer), "a,b\n1,2\n");
        // Clones and direct mappings are both backed by mapped memory, so only the isolation value
        // tells them apart; a copy is on the heap.
        EXPECT_EQ(opened.buffer->backing(),
                  c.expected == FileIsolation::copy ? ByteBuffer::Backing::heap : ByteBuffer::Backing::mapped);
    }
}

TEST_F(OpenerTest, MissingFileIsTheNoSuchFileErrorWhateverIsAllowed) {
    for (bool allowClone : {true, false}) {
        // With both clone settings this makes six combinations, which reach the missing file by
        // way of a clone, a copy or a mapping. The error must be the same for all of them.
        for (std::int64_t limit : {std::int64_t{0}, FileOpener::defaultCopyLimit, FileOpener::noCopyLimit}) {
            try {
                FileOpener::open(folder_ / "missing.csv", allowClone, limit);
                ADD_FAILURE() << "opened a missing file";
            } catch (const FileError& error) {
                EXPECT_EQ(error.kind(), FileError::Kind::noSuchFile);
                EXPECT_EQ(error.path(), folder_ / "missing.csv");
            }
        }
    }
    EXPECT_TRUE(isEmptyFolder(temporary_));
    EXPECT_TRUE(isEmptyFolder(folder_));
}

// On whatever file system the temporary folder is, the real opener gives a buffer that later
// writes do not reach (a clone or a copy), and leaves nothing behind anywhere.
TEST_F(OpenerTest, CopiedOrClonedBufferKeepsTheBytesItWasOpenedWith) {
    const fs::path file = folder_ / "data.csv";
    writeFile(file, "a,b\n1,2\n3,4\n");
    const OpenedFile opened = FileOpener::open(file, true, FileOpener::defaultCopyLimit);
    // The file has 12 bytes, far below the default limit, so if a clone is not possible here the
    // result is a copy and not a mapping.
    EXPECT_NE(opened.isolation, FileIsolation::mapped);
    overwriteInPlace(file, "X,Y\n9,9\n");
    EXPECT_EQ(text(*opened.buffer), "a,b\n1,2\n3,4\n");
    EXPECT_TRUE(isEmptyFolder(temporary_));
    // Only data.csv itself may be in the folder; a clone or temporary left beside it would make
    // the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);

    // Above the limit and without a clone the file itself is mapped, and so shows the write.
    const OpenedFile mapped = FileOpener::open(file, false, 4);
    EXPECT_EQ(mapped.isolation, FileIsolation::mapped);
    overwriteInPlace(file, "Q");
    EXPECT_EQ(text(*mapped.buffer).substr(0, 4), "Q,Y\n");
}

TEST(VolumeFacts, ReadsSizeAndLocalityAndFindsNoDiskUnderMemoryFileSystems) {
    // On Linux /dev/shm is a tmpfs, so the test has a memory file system wherever the temporary
    // folder may be.
    const fs::path file = freshFolder("/dev/shm", "facts") / "data.csv";
    writeFile(file, std::string(1234, 'x'));
    const auto facts = platform::volumeFacts(file);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->fileSize, 1234);
    EXPECT_EQ(facts->isLocal, true);
    EXPECT_EQ(facts->isRemovable, std::nullopt);  // tmpfs has no disk behind it
    EXPECT_EQ(facts->isEjectable, std::nullopt);

    const auto folder = platform::volumeFacts(file.parent_path());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->fileSize, std::nullopt);  // only regular files have a size
    fs::remove_all(file.parent_path());
    // For a path that is gone there are no facts at all, which differs from facts with unknown
    // fields.
    EXPECT_EQ(platform::volumeFacts(file), std::nullopt);
}

TEST(UnnamedFiles, LeaveNothingInTheirFolderEitherWay) {
    const test::ScratchFolder scratch("unnamed");
    const fs::path& folder = scratch.path();
    for (auto way : {platform::UnnamedFileWay::temporaryFile, platform::UnnamedFileWay::hiddenFolder}) {
        std::error_code error;
        const int fd = platform::makeUnnamedFile(folder, way, error);
        ASSERT_GE(fd, 0) << error.message();
        EXPECT_EQ(::write(fd, "abc", 3), 3);
        char back[3] = {};
        EXPECT_EQ(::pread(fd, back, 3, 0), 3);
        EXPECT_EQ(std::string(back, 3), "abc");
        EXPECT_TRUE(isEmptyFolder(folder));
        ::close(fd);
    }
    std::error_code error;
    EXPECT_LT(platform::makeUnnamedFile(folder / "missing", platform::UnnamedFileWay::temporaryFile, error), 0);
    EXPECT_TRUE(error);
}

// A small Btrfs file system on a loop device, for the clone path itself. Needs root, the kernel's
// btrfs and mkfs.btrfs; the tests using it skip, saying why, where one cannot be made.
class BtrfsVolume : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one mounted volume, and each works in
    // folders of its own on it. Each early return leaves mounted_ false and a reason in
    // skipReason_, which SetUp turns into a skip.
    static void SetUpTestSuite() {
        if (::geteuid() != 0) {
            skipReason_ = "making a loop-mounted file system needs root";
            return;
        }
        if (std::system("command -v mkfs.btrfs >/dev/null 2>&1") != 0) {
            skipReason_ = "mkfs.btrfs is not installed (btrfs-progs)";
            return;
        }
        root_ = freshFolder(fs::temp_directory_path(), "btrfs");
        const fs::path image = root_ / "volume.img";
        mount_ = root_ / "mount";
        fs::create_directories(mount_);
        // The commands are chained with &&, so a failure in making the image, formatting or
        // mounting stops the rest and gives a nonzero status.
        const std::string make = "truncate -s 128M '" + image.string() + "' && mkfs.btrfs -q '" + image.string() +
                                 "' >/dev/null 2>&1 && mount -o loop '" + image.string() + "' '" + mount_.string() +
                                 "' 2>/dev/null";
        if (std::system(make.c_str()) != 0) {
            skipReason_ = "a Btrfs image could not be made and loop-mounted here";
            fs::remove_all(root_);
            return;
        }
        mounted_ = true;
    }
    static void TearDownTestSuite() {
        // The volume has to be unmounted before root_ is removed; otherwise the removal would go
        // into the mounted file system and fail at the busy mount point.
        if (mounted_) {
            const std::string unmount = "umount '" + mount_.string() + "'";
            EXPECT_EQ(std::system(unmount.c_str()), 0);
            mounted_ = false;
        }
        // After a failed mount root_ is still set although its folder is gone; removing a path
        // that does not exist is no error.
        if (!root_.empty()) fs::remove_all(root_);
    }
    void SetUp() override {
        if (!mounted_) GTEST_SKIP() << skipReason_;
    }

    static inline std::string skipReason_;
    static inline fs::path root_;
    static inline fs::path mount_;
    static inline bool mounted_ = false;
};

TEST_F(BtrfsVolume, ClonesAndTheCloneIgnoresLaterWritesAndTruncation) {
    const fs::path folder = mount_ / "clone";
    fs::create_directories(folder);
    const fs::path file = folder / "data.csv";
    std::string content;
    // The lines add up to 297780 bytes, so the content covers many memory pages and reading it
    // back tests more than the first one.
    for (int i = 0; i < 20000; ++i) content += std::to_string(i) + ",row " + std::to_string(i) + "\n";
    writeFile(file, content);

    const auto facts = platform::volumeFacts(file);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->isLocal, true);
    EXPECT_EQ(facts->isRemovable, false);  // a loop device: fixed, on no USB or MMC bus
    EXPECT_EQ(facts->isEjectable, false);
    EXPECT_EQ(facts->fileSize, static_cast<std::int64_t>(content.size()));

    const OpenedFile opened = FileOpener::open(file, true, FileOpener::defaultCopyLimit);
    ASSERT_EQ(opened.isolation, FileIsolation::clone);
    EXPECT_EQ(opened.buffer->backing(), ByteBuffer::Backing::mapped);
    overwriteInPlace(file, "changed");
    ASSERT_EQ(::truncate(file.c_str(), 0), 0);  // reading a mapping of the file itself would now fault
    // The original now has length 0, so the full text can only come from the clone's own extents.
    EXPECT_EQ(text(*opened.buffer), content);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // Cloning not allowed: a copy, by the limit.
    EXPECT_EQ(FileOpener::open(file, false, FileOpener::defaultCopyLimit).isolation, FileIsolation::copy);
    fs::remove_all(folder);
}

TEST_F(BtrfsVolume, ClonesIntoAnotherFolderOfTheFileSystemWhenTheFilesFolderTakesNoFile) {
    // Root may write anywhere, except into an immutable folder.
    const fs::path home = mount_ / "home";
    const fs::path locked = mount_ / "locked";
    fs::create_directories(home);
    fs::create_directories(locked);
    writeFile(locked / "data.csv", "a,b\n1,2\n");
    // An immutable folder accepts no new entries, even from root, while the file in it can still
    // be read. If the attribute cannot be set, the fallback cannot be provoked and the test is
    // skipped.
    if (std::system(("chattr +i '" + locked.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr could not make a folder immutable here";

    const char* previous = std::getenv("HOME");
    // Copied before HOME is changed, since setenv may invalidate the pointer. Afterwards previous
    // serves only to tell whether HOME was set at all.
    const std::string previousHome = previous ? previous : "";
    ::setenv("HOME", home.c_str(), 1);
    const OpenedFile opened = FileOpener::open(locked / "data.csv", true, FileOpener::defaultCopyLimit);
    if (previous) {
        ::setenv("HOME", previousHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    // The attribute has to go before the cleanup below, as nothing can be deleted from an
    // immutable folder.
    EXPECT_EQ(std::system(("chattr -i '" + locked.string() + "'").c_str()), 0);

    EXPECT_EQ(opened.isolation, FileIsolation::clone);
    EXPECT_EQ(text(*opened.buffer), "a,b\n1,2\n");
    EXPECT_TRUE(isEmptyFolder(home));
    fs::remove_all(home);
    fs::remove_all(locked);
}

}  // namespace
}  // namespace ruvel

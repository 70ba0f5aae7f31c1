#include "ruvel/platform/atomic_file_writer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <tuple>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "link_following.hpp"
#include "ruvel/platform/temporary_files.hpp"

namespace ruvel::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error, so the tests compare with
// non-empty text.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Keeps the permission, set-id and sticky bits and drops the file type. If stat fails, the
// expectation records it and the zeroed status yields 0.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Runs `body` in a child process and returns its wait status; the child exits 0 when `body`
// returns true.
int inChild(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    // _exit ends the child without running the fixture's TearDown or exit handlers, which belong
    // to the parent. Objects local to body are destroyed before that, when body returns.
    if (child == 0) ::_exit(body() ? 0 : 1);
    // Stays -1 when fork or waitpid fails, which reads neither as a normal exit nor as death by a
    // signal, so the caller's expectation fails.
    int status = -1;
    ::waitpid(child, &status, 0);
    return status;
}

class AtomicFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = temporaryPath("ruvel-atomic-", "");
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        // A test may have taken the folder's write permission away; without it remove_all could
        // not delete the entries unless run as root.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder_, ignored);
    }
    fs::path put(const std::string& name, const std::string& content, mode_t mode = 0644) {
        const fs::path path = folder_ / name;
        // The unnamed stream is closed at the end of this statement, so the content is written
        // before chmod. The mode is set separately because the umask would cut it at creation:
        // 0666 under 022 gives 0644.
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Every name in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        // Directory order is unspecified, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path folder_;
};

// Both temporaries: the file with no name, and the named one of file systems without it.
TEST_F(AtomicFileWriterTest, ReplacesTheFileOnlyOnCommitKeepingItsMode) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        const fs::path destination = put("data.csv", "old", 0640);
        AtomicFileWriter writer(destination, {unnamed, {}});
        EXPECT_EQ(writer.writesUnnamed(), unnamed);
        const fs::path temporary = writer.temporaryPath();
        if (unnamed) {
            EXPECT_TRUE(temporary.empty());
            EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"}) << "a temporary with a name";
        } else {
            EXPECT_EQ(temporary.parent_path(), folder_);
            EXPECT_EQ(temporary.filename().string().rfind(".data.csv.", 0), 0u) << temporary;
        }
        struct stat status {};
        ASSERT_EQ(::fstat(writer.descriptor(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << "private while partial";
        const std::string block(100000, 'x');
        for (int i = 0; i < 5; ++i) writer.write(block);
        writer.write(std::string_view("end"));
        EXPECT_EQ(contentOf(destination), "old");
        writer.commit();
        EXPECT_EQ(contentOf(destination), std::string(500000, 'x') + "end");
        EXPECT_EQ(modeOf(destination), 0640u);
        EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
        EXPECT_THROW(writer.write(std::string_view("more")), FileError);
    }
}

TEST_F(AtomicFileWriterTest, ANewFileGetsTheModeOfAnyNewFile) {
    // The expected mode is 0666 without the mask's bits: 022 leaves 0644, 077 leaves 0600 and 002
    // leaves 0664.
    for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {002, 0664}}) {
        // The umask belongs to the whole process, so it is held for the writer's full life and
        // then restored for the other tests.
        const mode_t previous = ::umask(mask);
        // to_string prints the mask in decimal, so the files are new-18, new-63 and new-2; each is
        // new, with no earlier mode to inherit.
        const fs::path destination = folder_ / ("new-" + std::to_string(mask));
        {
            AtomicFileWriter writer(destination);
            writer.write(std::string_view("a,b\n"));
            writer.commit();
        }
        ::umask(previous);
        EXPECT_EQ(modeOf(destination), mode) << "umask " << mask;
        EXPECT_EQ(contentOf(destination), "a,b\n");
    }
}

TEST_F(AtomicFileWriterTest, ALinkKeepsPointingAtTheReplacedFile) {
    fs::create_directory(folder_ / "real");
    const fs::path target = put("real/data.csv", "old", 0600);
    // A relative link is resolved from the folder holding the link, not from the working
    // directory.
    fs::create_symlink("real/data.csv", folder_ / "link.csv");                 // relative
    fs::create_symlink(folder_ / "real" / "later.csv", folder_ / "dangling");  // to nothing yet
    for (const auto& [link, replaced] : {std::pair{folder_ / "link.csv", target},
                                         std::pair{folder_ / "dangling", folder_ / "real" / "later.csv"}}) {
        AtomicFileWriter writer(link);
        EXPECT_EQ(writer.target(), replaced);
        writer.write(std::string_view("new"));
        writer.commit();
        // Renaming the temporary onto the link's own name would turn the link into a regular file.
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(contentOf(replaced), "new") << link;
    }
    EXPECT_EQ(modeOf(target), 0600u);
}

TEST_F(AtomicFileWriterTest, LeavingWithoutCommitLeavesTheDestinationAsItWas) {
    const fs::path destination = put("data.csv", "old");
    {
        AtomicFileWriter writer(destination);
        writer.write(std::string_view("partial"));
    }
    {
        AtomicFileWriter writer(destination);
        writer.write(std::string_view("partial"));
        // The first block leaves the cleanup to the destructor; this one asks for it. A second
        // discard must do nothing, and a commit afterwards must throw, not report success.
        writer.discard();
        writer.discard();
        EXPECT_THROW(writer.commit(), FileError);
    }
    EXPECT_EQ(contentOf(destination), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
}

TEST_F(AtomicFileWriterTest, ALongNameStillGetsAHiddenTemporary) {
    const fs::path destination = folder_ / std::string(255, 'n');
    AtomicFileWriter writer(destination, {false, {}});
    EXPECT_EQ(writer.temporaryPath().filename().string().size(), 255u);
    writer.write(std::string_view("x"));
    writer.commit();
    EXPECT_EQ(contentOf(destination), "x");
}

// What each refusal throws: the destination as given, the errno, and a writing description.
TEST_F(AtomicFileWriterTest, FailuresNameTheDestinationAndTheirErrno) {
    fs::create_directory(folder_ / "folder");
    struct Case {
        fs::path destination;
        int error;
        FileError::Kind kind;
    };
    // A path ending in a dot names the folder itself and must fail as the folder does, and an
    // empty path counts as missing. EISDIR is expected under the kind unknown, so the errno is
    // what tells it apart.
    const Case cases[] = {
        {folder_ / "missing" / "out.csv", ENOENT, FileError::Kind::noSuchFile},
        {folder_ / "folder", EISDIR, FileError::Kind::unknown},
        {folder_ / "folder" / ".", EISDIR, FileError::Kind::unknown},
        {"", ENOENT, FileError::Kind::noSuchFile},
    };
    for (const auto& c : cases) {
        try {
            AtomicFileWriter writer(c.destination);
            // Reached when the constructor accepts the destination: the refusal has to come there,
            // before any data is written.
            ADD_FAILURE() << "no error for " << c.destination;
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), c.destination);
            EXPECT_EQ(error.underlyingErrno(), c.error) << c.destination;
            EXPECT_EQ(error.kind(), c.kind) << c.destination;
            EXPECT_EQ(error.operation(), FileError::Operation::writing);
            // The text has the typographic apostrophe U+2019; a plain one would not match.
            EXPECT_NE(error.description().find("couldn\u2019t be saved"), std::string::npos) << error.description();
        }
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

TEST_F(AtomicFileWriterTest, AFullDiskIsReportedAndDevicesAreWrittenInPlace) {
    AtomicFileWriter sink("/dev/null");
    EXPECT_TRUE(sink.temporaryPath().empty());
    sink.write(std::string_view("discarded"));
    sink.commit();
    struct stat status {};
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    // Replacing by rename would have left a regular file here.
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    AtomicFileWriter full("/dev/full");
    try {
        // /dev/full answers writes with ENOSPC. The error must come out of write itself, even for
        // a single byte, and not wait for commit.
        full.write(std::string_view("x"));
        ADD_FAILURE() << "writing to /dev/full succeeded";
    } catch (const FileError& error) {
        EXPECT_EQ(error.underlyingErrno(), ENOSPC);
        EXPECT_EQ(error.path(), "/dev/full");
    }
}

// A write that the file system refuses halfway (here the file-size limit) removes the temporary.
TEST_F(AtomicFileWriterTest, AFailedWriteRemovesTheTemporary) {
    const fs::path destination = put("data.csv", "old");
    const int status = inChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
        AtomicFileWriter writer(destination);
        try {
            writer.write(std::string(10000, 'x'));
        } catch (const FileError& error) {
            return error.underlyingErrno() == EFBIG && writer.temporaryPath().empty() &&
                   error.description().find("larger than the largest file") != std::string::npos;
        }
        return false;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contentOf(destination), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
}

// Root writes anywhere, so the check runs in a child that has given up root.
TEST_F(AtomicFileWriterTest, AFolderWithoutWritePermissionIsNoPermission) {
    // The file itself is writable by everyone, which leaves the folder's missing write permission
    // as the cause of EACCES.
    const fs::path destination = put("data.csv", "old", 0666);
    ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
    const int status = inChild([&] {
        // The group is changed first, because the process may no longer change it once it has
        // given up root as its user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return false;
        try {
            AtomicFileWriter writer(destination);
        } catch (const FileError& error) {
            return error.kind() == FileError::Kind::noPermission && error.underlyingErrno() == EACCES;
        }
        return false;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contentOf(destination), "old");
}

// A stop signal while temporaries exist removes them and still ends the process by that signal.
TEST_F(AtomicFileWriterTest, StopSignalsRemoveTheTemporaries) {
    const fs::path destination = put("data.csv", "old");
    for (int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        const int status = inChild([&] {
            AtomicFileWriter writer(destination, {false, {}});
            writer.write(std::string_view("partial"));
            std::error_code error;
            auto temporary = TemporaryFile::create(folder_ / "Ruvel-temporary.csv", error);
            if (!temporary) return false;
            ::raise(stop);
            return false;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << "signal " << stop << ", status " << status;
        EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"}) << "signal " << stop;
    }
    EXPECT_EQ(contentOf(destination), "old");
}

// A program that handles a stop signal itself keeps running, and its temporaries with it.
TEST_F(AtomicFileWriterTest, ASignalTheProgramHandlesLeavesTheTemporaryToIt) {
    static volatile sig_atomic_t received = 0;
    const int status = inChild([&] {
        std::signal(SIGTERM, [](int) { received = 1; });
        AtomicFileWriter writer(folder_ / "out.csv", {false, {}});
        ::raise(SIGTERM);
        if (received != 1 || !fs::exists(writer.temporaryPath())) return false;
        writer.write(std::string_view("done"));
        writer.commit();
        return true;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contentOf(folder_ / "out.csv"), "done");
}


// However the process ends, a write in progress leaves no file with a name: killed outright, or
// by the file-size limit's signal where the program does not ignore it.
TEST_F(AtomicFileWriterTest, NoTemporarySurvivesAKill) {
    const fs::path destination = put("data.csv", "old");
    for (const int death : {SIGKILL, SIGXFSZ}) {
        SCOPED_TRACE(death);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            std::signal(SIGXFSZ, SIG_DFL);
            AtomicFileWriter writer(destination);
            writer.write(std::string(1 << 20, 'x'));
            if (death == SIGXFSZ) {
                const rlimit limit{1 << 20, 1 << 20};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                writer.write(std::string_view("one byte too many"));
            }
            (void)!::write(ready[1], "w", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        if (death == SIGKILL && ::read(ready[0], &byte, 1) == 1) ::kill(child, SIGKILL);
        ::close(ready[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == death) << status;
        EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
        EXPECT_EQ(contentOf(destination), "old");
    }
}

// The kernel's protected-symlinks rule, with owners the test cannot make: only a shared folder
// (sticky and writable by anyone) restricts, and there only a link of a third user is refused.
TEST(LinkFollowing, RefusesOnlyAStrangersLinkInASharedFolder) {
    constexpr uid_t me = 1000, folderOwner = 0, stranger = 1001;
    const struct {
        mode_t folderMode;
        uid_t linkOwner;
        uid_t folderOwnerHere;
        bool followed;
    } cases[] = {
        {S_IFDIR | 01777, stranger, folderOwner, false},  // /tmp, a link someone else planted
        {S_IFDIR | 01777, me, folderOwner, true},         // my own link there
        {S_IFDIR | 01777, folderOwner, folderOwner, true},  // the folder's owner's link
        {S_IFDIR | 01777, stranger, stranger, true},      // a shared folder of the link's owner
        {S_IFDIR | 00777, stranger, folderOwner, true},   // writable by anyone, not sticky
        {S_IFDIR | 01775, stranger, folderOwner, true},   // sticky, not writable by anyone
        {S_IFDIR | 00755, stranger, folderOwner, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::mayFollowLink({c.linkOwner, c.folderOwnerHere, c.folderMode}, me), c.followed)
            << std::oct << c.folderMode << std::dec << " link of " << c.linkOwner << ", folder of " << c.folderOwnerHere;
    }
    // Root is held to the rule too: that is whom a planted link is meant for.
    EXPECT_FALSE(detail::mayFollowLink({stranger, folderOwner, S_IFDIR | 01777}, 0));
}

// The same through the writer, where the test may give a link away (as root).
TEST_F(AtomicFileWriterTest, ALinkAnotherUserPlantedInASharedFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
    const fs::path kept = put("kept.csv", "secret", 0600);
    const fs::path shared = folder_ / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path planted = shared / "report.csv";
    fs::create_symlink(kept, planted);
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
    try {
        AtomicFileWriter writer(planted);
        ADD_FAILURE() << "the planted link was followed";
    } catch (const FileError& error) {
        EXPECT_EQ(error.underlyingErrno(), EACCES);
        EXPECT_EQ(error.path(), planted);
        EXPECT_NE(error.description().find("symbolic link that another user made"), std::string::npos)
            << error.description();
    }
    EXPECT_EQ(contentOf(kept), "secret");
    // A link of the writer's own there is followed as before.
    ASSERT_EQ(::lchown(planted.c_str(), 0, 0), 0);
    AtomicFileWriter writer(planted);
    writer.write(std::string_view("mine"));
    writer.commit();
    EXPECT_EQ(contentOf(kept), "mine");
    EXPECT_TRUE(fs::is_symlink(planted));
}

// An access list with a named entry and a mask narrower than the group's own entry, and a user
// attribute: replacing the file keeps both, and the group bits stay the mask.
TEST_F(AtomicFileWriterTest, ReplacingKeepsTheAccessListAndExtendedAttributes) {
    const fs::path destination = put("data.csv", "old", 0640);
    // user::rw-, user:65534:rw-, group::r--, mask::rw-, other::---, in the kernel's layout.
    std::string acl;
    const auto add = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    add(2, 4);
    for (const auto& [tag, perm, id] : {std::tuple{0x01u, 6u, 0xFFFFFFFFu}, {0x02u, 6u, 65534u},
                                        {0x04u, 4u, 0xFFFFFFFFu}, {0x10u, 6u, 0xFFFFFFFFu}, {0x20u, 0u, 0xFFFFFFFFu}}) {
        add(tag, 2);
        add(perm, 2);
        add(id, 4);
    }
    if (::setxattr(destination.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        ::setxattr(destination.c_str(), "user.origin", "kept", 4, 0) != 0)
        GTEST_SKIP() << "this file system keeps no access lists or user attributes: " << std::strerror(errno);
    const mode_t before = modeOf(destination);
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        AtomicFileWriter writer(destination, {unnamed, {}});
        writer.write(std::string_view("new"));
        writer.commit();
        EXPECT_EQ(contentOf(destination), "new");
        EXPECT_EQ(modeOf(destination), before);
        std::string value(64, '\0');
        const ssize_t length = ::getxattr(destination.c_str(), "system.posix_acl_access", value.data(), value.size());
        ASSERT_GT(length, 0) << "the access list was dropped";
        value.resize(static_cast<std::size_t>(length));
        EXPECT_EQ(value, acl);
        char origin[16] = {};
        EXPECT_EQ(::getxattr(destination.c_str(), "user.origin", origin, sizeof origin), 4);
        EXPECT_STREQ(origin, "kept");
    }
}

// A named pipe nobody reads yet is waited for, not blocked on: cancelled, or written once a
// reader comes.
TEST_F(AtomicFileWriterTest, ANamedPipeWithoutAReaderIsWaitedForCancellably) {
    const fs::path pipe = folder_ / "pipe.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    int polls = 0;
    {
        AtomicFileWriter writer(pipe, {true, [&polls] { return ++polls == 3; }});
        EXPECT_TRUE(writer.cancelled());
        EXPECT_EQ(writer.descriptor(), -1);
        EXPECT_THROW(writer.write(std::string_view("x")), FileError);
    }
    EXPECT_EQ(polls, 3);
    std::string read;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        read = contentOf(pipe);
    });
    {
        AtomicFileWriter writer(pipe, {true, [] { return false; }});
        EXPECT_FALSE(writer.cancelled());
        writer.write(std::string_view("a,b\n"));
        writer.commit();
    }
    reader.join();
    EXPECT_EQ(read, "a,b\n");
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace ruvel::platform

/*
 * Checks AtomicFileWriter against real files: new content reaches the destination only on commit,
 * and a writer that fails, is discarded or is stopped by a signal leaves the old content and no
 * temporary behind. Each test gets its own folder from the fixture and looks at contents, modes
 * and the list of names in it. Tests that need a signal, a resource limit or other user rights run
 * their body through inChild, and the parent judges the wait status and what is left on disk.
 */
#include "ruvel/platform/atomic_file_writer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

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

TEST_F(AtomicFileWriterTest, ReplacesTheFileOnlyOnCommitKeepingItsMode) {
    // 0640 differs from the temporary's 0600 and from the 0644 a new file gets under umask 022, so
    // the check after commit shows that the mode came from the old file.
    const fs::path destination = put("data.csv", "old", 0640);
    AtomicFileWriter writer(destination);
    const fs::path temporary = writer.temporaryPath();
    EXPECT_EQ(temporary.parent_path(), folder_);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(temporary.filename().string().rfind(".data.csv.", 0), 0u) << temporary;
    EXPECT_EQ(modeOf(temporary), 0600u) << "private while partial";
    const std::string block(100000, 'x');
    for (int i = 0; i < 5; ++i) writer.write(block);
    writer.write(std::string_view("end"));
    // By now 500003 bytes have been passed to the writer, and the destination must still show none
    // of them.
    EXPECT_EQ(contentOf(destination), "old");
    writer.commit();
    EXPECT_EQ(contentOf(destination), std::string(500000, 'x') + "end");
    EXPECT_EQ(modeOf(destination), 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
    EXPECT_THROW(writer.write(std::string_view("more")), FileError);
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
    AtomicFileWriter writer(destination);
    // The destination's name already fills the usual limit of 255 bytes, so the dot and the unique
    // part only fit if the writer shortens the name.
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
        // Exceeding the limit raises SIGXFSZ, which ends the process by default; once it is
        // ignored, the write fails with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // Of the 10000 bytes 4096 fit, so the failure comes with part of the data already in the
        // temporary. The limit ends with the child.
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
        AtomicFileWriter writer(destination);
        try {
            writer.write(std::string(10000, 'x'));
        } catch (const FileError& error) {
            // The writer is still alive here, so an empty path shows that the failed write gave up
            // the temporary, not the destructor.
            return error.underlyingErrno() == EFBIG && writer.temporaryPath().empty();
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
    // Each signal needs a child of its own, since it ends the process. The signals must have their
    // default action when the test starts, because installHandlers passes over those that do not.
    for (int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        const int status = inChild([&] {
            AtomicFileWriter writer(destination);
            writer.write(std::string_view("partial"));
            std::error_code error;
            auto temporary = TemporaryFile::create(folder_ / "Ruvel-temporary.csv", error);
            if (!temporary) return false;
            ::raise(stop);
            // Reached only if the signal did not end the child; the exit status of 1 then fails
            // the WIFSIGNALED check.
            return false;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << "signal " << stop << ", status " << status;
        EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"}) << "signal " << stop;
    }
    EXPECT_EQ(contentOf(destination), "old");
}

// A program that handles a stop signal itself keeps running, and its temporaries with it.
TEST_F(AtomicFileWriterTest, ASignalTheProgramHandlesLeavesTheTemporaryToIt) {
    // Static because a lambda passed to signal cannot capture, and volatile sig_atomic_t because a
    // handler may write that type. The child sets its own copy.
    static volatile sig_atomic_t received = 0;
    const int status = inChild([&] {
        // Set before the writer exists, so that arming the temporary finds a handler in place and
        // leaves SIGTERM alone.
        std::signal(SIGTERM, [](int) { received = 1; });
        AtomicFileWriter writer(folder_ / "out.csv");
        ::raise(SIGTERM);
        if (received != 1 || !fs::exists(writer.temporaryPath())) return false;
        // Finishing the file after the signal shows that the writer is still usable, not just that
        // its temporary survived.
        writer.write(std::string_view("done"));
        writer.commit();
        return true;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contentOf(folder_ / "out.csv"), "done");
}

}  // namespace
}  // namespace ruvel::platform

#include "test_bytes.hpp"
#include "ruvel/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bytes/file_reading.hpp"
#include "ruvel/platform/mapped_reads.hpp"
#include "scratch_folder.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards whatever happened.
class FileTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& content) { return scratch_.write(name, content); }
    test::ScratchFolder scratch_{"byte-buffer"};
    const fs::path& folder_ = scratch_.path();
};

std::string text(ByteView view) { return test::textOf(view); }

using Opener = std::shared_ptr<ByteBuffer> (*)(const fs::path&);
// The two functions share one signature, so a case can loop over both; the name goes into failure
// messages to tell which one went wrong.
const std::pair<const char*, Opener> openers[] = {{"mapping", &ByteBuffer::mapping}, {"reading", &ByteBuffer::reading}};

// Runs `open` and returns the FileError it throws; fails the test if it throws nothing.
std::optional<FileError> errorFrom(Opener open, const fs::path& path) {
    try {
        open(path);
    } catch (const FileError& error) {
        return error;
    }
    // Reached only if `open` returned normally. ADD_FAILURE does not leave the function, so
    // callers assert on the optional before they dereference it.
    ADD_FAILURE() << "no FileError for " << path;
    return std::nullopt;
}

TEST(ByteBufferTest, MadeFromBytesIsAHeapCopyOrEmpty) {
    const auto empty = ByteBuffer::make(ByteView{});
    EXPECT_EQ(empty->count(), 0);
    EXPECT_EQ(empty->base(), nullptr);
    EXPECT_EQ(empty->backing(), ByteBuffer::Backing::none);
    EXPECT_EQ(empty->bytes().data(), nullptr);
    EXPECT_EQ(ByteBuffer::make(std::vector<std::uint8_t>{})->backing(), ByteBuffer::Backing::none);

    std::vector<std::uint8_t> source{0x41};
    const auto one = ByteBuffer::make(source);
    source[0] = 0x42;  // the buffer holds its own copy
    EXPECT_EQ(one->backing(), ByteBuffer::Backing::heap);
    ASSERT_EQ(one->count(), 1);
    EXPECT_EQ(one->bytes()[0], 0x41);
}

TEST(ByteBufferTest, RangesAreClampedAndEmptyRangesAreNullViews) {
    const std::string content = "0123456789";
    const auto buffer = ByteBuffer::make(ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), 10));
    struct Case {
        std::int64_t lower, upper;
        std::string expected;
    };
    // Bounds are clipped to 0..10 first: {-3, 4} becomes 0..4 and {8, 15} becomes 8..10. Reversed
    // bounds such as {7, 3} give an empty view, not an error. The LLONG rows catch a length
    // computed as upper - lower before clipping, which would overflow.
    const Case cases[] = {
        {0, 10, "0123456789"}, {2, 5, "234"},     {-3, 4, "0123"},   {8, 15, "89"},
        {-5, -1, ""},          {12, 20, ""},      {5, 5, ""},        {7, 3, ""},
        {10, 10, ""},          {LLONG_MIN, LLONG_MAX, "0123456789"}, {LLONG_MAX, LLONG_MIN, ""},
    };
    for (const auto& c : cases) {
        const ByteView view = buffer->bytes(c.lower, c.upper);
        EXPECT_EQ(text(view), c.expected) << c.lower << ".." << c.upper;
        if (c.expected.empty()) {
            EXPECT_EQ(view.data(), nullptr) << c.lower << ".." << c.upper;
        } else {
            // A view points into the buffer's own memory at the clipped lower bound, so {-3, 4}
            // starts at base() + 0 and nothing is copied.
            EXPECT_EQ(view.data(), buffer->base() + std::max<std::int64_t>(c.lower, 0));
        }
    }
    const auto empty = ByteBuffer::make(ByteView{});
    EXPECT_EQ(empty->bytes(-1, 5).data(), nullptr);
    EXPECT_EQ(empty->bytes(-1, 5).size(), 0u);
}

TEST_F(FileTest, FilesReadAndMapToTheirContent) {
    std::string content(100000, '\0');
    // The fixed seed gives the same bytes on each run. 100,000 bytes are 24 pages of 4,096 and
    // 1,696 bytes more, so the mapping ends inside a page and its count must come from the file,
    // not from whole pages.
    std::mt19937 random(7);
    for (auto& c : content) c = static_cast<char>(random());
    const auto path = write("data.csv", content);

    const auto mapped = ByteBuffer::mapping(path);
    EXPECT_EQ(mapped->backing(), ByteBuffer::Backing::mapped);
    EXPECT_EQ(text(mapped->bytes()), content);
    const auto read = ByteBuffer::reading(path);
    EXPECT_EQ(read->backing(), ByteBuffer::Backing::heap);
    EXPECT_EQ(text(read->bytes()), content);
}

TEST_F(FileTest, EmptyFilesGiveEmptyBuffers) {
    const auto path = write("empty.csv", "");
    for (const auto& [name, open] : openers) {
        const auto buffer = open(path);
        EXPECT_EQ(buffer->count(), 0) << name;
        EXPECT_EQ(buffer->base(), nullptr) << name;
        EXPECT_EQ(buffer->backing(), ByteBuffer::Backing::none) << name;
        EXPECT_EQ(buffer->bytes().size(), 0u) << name;
    }
}

TEST_F(FileTest, MappingOutlivesTheRemovalOfTheFile) {
    const auto path = write("gone.csv", "a,b\n1,2\n");
    const auto buffer = ByteBuffer::mapping(path);
    // Removal takes away only the name; on POSIX systems the mapping keeps the content alive until
    // it is unmapped.
    fs::remove(path);
    EXPECT_EQ(text(buffer->bytes()), "a,b\n1,2\n");
}

// reads() opens the mapped file again only while it is the file at the mapped path; its copies
// stop short where the file shrank (counted as a failed mapped read) and at the mapped size where
// it grew.
TEST_F(FileTest, FileReadsFindTheMappedFileOrNothing) {
    const std::string content = "0123456789abcdef";
    const auto path = write("copied.csv", content);
    const auto mapped = ByteBuffer::mapping(path);
    // Heap buffers have no mapped file behind them, so they give null even when they were read
    // from the same path.
    EXPECT_EQ(ByteBuffer::make(test::bytesOf(content))->reads(), nullptr);
    EXPECT_EQ(ByteBuffer::reading(path)->reads(), nullptr);
    const auto reads = mapped->reads();
    ASSERT_NE(reads, nullptr);
    struct Case {
        std::int64_t offset;
        std::size_t room;
        std::string expected;
    };
    // A copy is cut to the bytes there are: offset 10 with room for 100 gives 6. A negative offset
    // counts as 0, so -3 with room for 2 gives "01", and offsets at or past the end give nothing.
    for (const Case& c :
         {Case{0, 4, "0123"}, Case{10, 100, "abcdef"}, Case{-3, 2, "01"}, Case{16, 4, ""}, Case{99, 4, ""}}) {
        // The filler 0xEE would show up in the comparison if copy counted bytes it had not
        // written.
        std::vector<std::uint8_t> into(c.room, 0xEE);
        const auto got = reads->copy(c.offset, into);
        EXPECT_EQ(std::string(into.begin(), into.begin() + got), c.expected) << c.offset;
    }

    // The file now has 21 bytes, but a copy from 8 still ends at the mapped size of 16 and gives 8
    // bytes, though there is room for 64.
    std::ofstream(path, std::ios::binary | std::ios::app) << "grown";
    std::vector<std::uint8_t> into(64);
    EXPECT_EQ(reads->copy(8, into), 8);
    // Earlier mapped reads may have raised the counter already, so only the difference is
    // compared.
    const auto failures = platform::mappedFileChanges();
    fs::resize_file(path, 12);
    // With 12 bytes left, a copy from 8 gets the 4 bytes up to the new end and returns normally;
    // the shortfall shows in the counter alone.
    EXPECT_EQ(reads->copy(8, into), 4);
    EXPECT_EQ(std::string(into.begin(), into.begin() + 4), "89ab");
    EXPECT_EQ(platform::mappedFileChanges(), failures + 1);

    // Another file in its place, or none: the mapped one is not there to be read.
    fs::remove(path);
    // Same name, size and content as before, so only the identity of the file can tell the two
    // apart. The old mapping still holds the removed file, so its inode number cannot be given to
    // the new one.
    write("copied.csv", content);
    EXPECT_EQ(mapped->reads(), nullptr);
    const auto again = ByteBuffer::mapping(path);
    fs::remove(path);
    EXPECT_EQ(again->reads(), nullptr);
    EXPECT_EQ(text(again->bytes()), content);
}

TEST_F(FileTest, AFolderIsRefusedWithItsReason) {
    for (const auto& [name, open] : openers) {
        const auto error = errorFrom(open, folder_);
        ASSERT_TRUE(error) << name;
        // A folder has no kind of its own, so the reason text is what explains the refusal, and no
        // errno goes with it.
        EXPECT_EQ(error->kind(), FileError::Kind::unknown) << name;
        EXPECT_EQ(error->path(), folder_) << name;
        EXPECT_EQ(error->failureReason(), std::optional<std::string>("It\u2019s a folder, not a file.")) << name;
        EXPECT_EQ(error->underlyingErrno(), std::nullopt) << name;
    }
}

TEST_F(FileTest, AMissingFileIsNoSuchFile) {
    const auto path = folder_ / "missing.csv";
    for (const auto& [name, open] : openers) {
        const auto error = errorFrom(open, path);
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->kind(), FileError::Kind::noSuchFile) << name;
        EXPECT_EQ(error->path(), path) << name;
        // The message quotes the file's name alone, while path() above keeps the whole path.
        EXPECT_EQ(error->description(), "The file \u201cmissing.csv\u201d couldn\u2019t be opened because there is no such file.");
    }
}

// Root reads any file, so the check runs in a child that has given up root.
TEST_F(FileTest, AnUnreadableFileIsNoPermission) {
    const auto path = write("secret.csv", "a,b\n");
    // Mode 0 takes the read right from the owner too, so opening fails for an ordinary user even
    // though the file is their own.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // Counts wrong outcomes instead of using EXPECT, because a failure recorded in a forked child
    // would never reach the parent. The result, 0 to 2, fits in an exit status.
    const auto check = [&path]() -> int {
        int failures = 0;
        for (const auto& [name, open] : openers) {
            try {
                open(path);
                ++failures;
            } catch (const FileError& error) {
                failures += error.kind() != FileError::Kind::noPermission || error.path() != path;
            }
        }
        return failures;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group must change first, since a process that has given up root may no longer set
        // it. Status 100 cannot be mistaken for a count of failures. _exit skips the teardown,
        // which would delete the folder the parent still uses.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself, not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "openers that did not report noPermission";
}

// Opening a named pipe that nobody writes to must not wait for a writer.
TEST_F(FileTest, ANamedPipeWithoutWriterReadsAsEmpty) {
    const auto path = folder_ / "pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    for (const auto& [name, open] : openers) {
        // A blocking open would show up here as a hang, not as a wrong count.
        EXPECT_EQ(open(path)->count(), 0) << name;
    }
}

// A stand-in for pread over `content` that replays scripted interruptions and failures.
struct ScriptedFile {
    std::string content;
    std::vector<int> script;  // per call: 0 reads (at most `chunk` bytes), otherwise fail with that errno
    std::size_t chunk = SIZE_MAX;
    std::size_t calls = 0;
    // The furthest offset any request reached, kept to show whether the loop asks beyond the size
    // it was given.
    std::size_t largestRequestEnd = 0;

    // The function captures `this`, so the object must stay in place while the reader is in use;
    // its counters can be read afterwards.
    detail::PositionedRead reader() {
        return [this](void* into, std::size_t length, off_t offset) -> ssize_t {
            // Calls beyond the script read normally, so an empty script is a plain file.
            const int step = calls < script.size() ? script[calls] : 0;
            ++calls;
            largestRequestEnd = std::max(largestRequestEnd, static_cast<std::size_t>(offset) + length);
            if (step != 0) {
                errno = step;
                return -1;
            }
            // As with pread, 0 means the end of the file. The check also keeps the unsigned
            // subtraction below from wrapping.
            if (static_cast<std::size_t>(offset) >= content.size()) return 0;
            const std::size_t n = std::min({length, chunk, content.size() - static_cast<std::size_t>(offset)});
            std::memcpy(into, content.data() + offset, n);
            return static_cast<ssize_t>(n);
        };
    }
};

TEST(ReadLoopTest, InterruptedAndShortReadsContinue) {
    // The calls go: interrupted, "abc", interrupted twice, "def", and then, with the script used
    // up, "ghi" and "j".
    ScriptedFile file{"abcdefghij", {EINTR, 0, EINTR, EINTR, 0}, 3};
    std::vector<std::uint8_t> block(10);
    const auto outcome = detail::readFully(file.reader(), block.data(), 10);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.count, 10);
    EXPECT_EQ(std::string(block.begin(), block.end()), "abcdefghij");
}

TEST(ReadLoopTest, AGrownFileIsReadUpToItsFormerSizeAndAShrunkOneToItsEnd) {
    ScriptedFile grown{"abcdefghijXYZ", {}};
    std::vector<std::uint8_t> block(10);
    EXPECT_EQ(detail::readFully(grown.reader(), block.data(), 10).count, 10);
    // The content has 13 bytes, but no request may reach the three added ones.
    EXPECT_EQ(grown.largestRequestEnd, 10u);

    // Reads of 3 and 1 bytes are followed by one of 0, which ends the loop early without an error.
    ScriptedFile shrunk{"abcd", {}, 3};
    const auto outcome = detail::readFully(shrunk.reader(), block.data(), 10);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.count, 4);
}

TEST(ReadLoopTest, AFailedReadReportsItsErrno) {
    ScriptedFile file{"abcdefghij", {0, EIO}, 4};
    std::vector<std::uint8_t> block(10);
    const auto outcome = detail::readFully(file.reader(), block.data(), 10);
    EXPECT_EQ(outcome.error, EIO);
    // The first call delivers 4 bytes and the second fails. Unlike EINTR, EIO is not tried again,
    // so there is no third call.
    EXPECT_EQ(file.calls, 2u);
}

TEST(CancellationTokenTest, CancelSetsTheFlagOnceForEveryThread) {
    const auto token = CancellationToken::make();
    EXPECT_FALSE(token->isCancelled());

    std::atomic<bool> sawCancel{false};
    std::thread poller([&] {
        while (!token->isCancelled()) std::this_thread::yield();
        sawCancel = true;
    });
    // Gives the poller time to be inside its loop when the flag is set; the result does not depend
    // on it. If the flag never reached that thread, join would wait forever.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    token->cancel();
    token->cancel();
    poller.join();
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(token->isCancelled());
}

}  // namespace
}  // namespace ruvel

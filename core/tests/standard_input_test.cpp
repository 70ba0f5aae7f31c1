// Reading standard input whole: in memory up to the copy limit, through an unnamed temporary file
// past it, and stopping cleanly when cancelled or when the input cannot be read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "document/standard_input.hpp"
#include "ruvel/table.hpp"
#include "scratch_folder.hpp"

namespace {

using ruvel::ByteBuffer;

// Writes `bytes` into a pipe from another thread, as a program before `|` would.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        readEnd = fds[0];
        thread_ = std::thread([this, fd = fds[1]] {
            for (std::size_t at = 0; at < bytes_.size();) {
                const ssize_t n = ::write(fd, bytes_.data() + at, std::min<std::size_t>(bytes_.size() - at, 4093));
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    ~Writer() {
        thread_.join();
        ::close(readEnd);
    }
    int readEnd = -1;

private:
    std::vector<std::uint8_t> bytes_;
    std::thread thread_;
};

std::vector<std::uint8_t> text(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 7 == 6 ? '\n' : 'a' + i % 26);
    return bytes;
}

TEST(StandardInput, KeepsSmallInputInMemoryAndSpillsLargeInputToAnUnnamedFile) {
    // An empty temporary folder of its own shows that the spilled file never has a name there.
    const ruvel::test::ScratchFolder scratch("stdin-test");
    const auto& folder = scratch.path();
    const ruvel::test::TemporaryFolderOverride tmpdir(folder);
    struct Case {
        std::size_t size;
        std::int64_t copyLimit;
        ByteBuffer::Backing backing;
    };
    for (const Case& c : {Case{0, 1000, ByteBuffer::Backing::none}, Case{1000, 1000, ByteBuffer::Backing::heap},
                          Case{1001, 1000, ByteBuffer::Backing::mapped},
                          Case{3 << 20, 1 << 20, ByteBuffer::Backing::mapped}}) {
        const auto bytes = text(c.size);
        Writer writer(bytes);
        const auto buffer = ruvel::readStandardInput(c.copyLimit, {}, writer.readEnd);
        EXPECT_EQ(buffer->backing(), c.backing) << c.size;
        ASSERT_EQ(buffer->count(), static_cast<std::int64_t>(c.size));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer->base())) << c.size;
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << c.size;
    }
}

TEST(StandardInput, StopsWaitingWhenCancelled) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // a writer that never writes nor closes
    std::atomic<bool> cancelled = false;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancelled = true;
    });
    try {
        ruvel::readStandardInput(1000, [&] { return cancelled.load(); }, fds[0]);
        ADD_FAILURE() << "reading a silent pipe returned";
    } catch (const ruvel::CSVError& error) {
        EXPECT_EQ(error, ruvel::CSVError::cancelled());
    }
    canceller.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(StandardInput, AnUnreadableInputIsAFileError) {
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    EXPECT_THROW(ruvel::readStandardInput(1000, {}, folder), ruvel::FileError);
    ::close(folder);
}

}  // namespace

#include "document/standard_input.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "ruvel/document.hpp"
#include "ruvel/platform/temporary_files.hpp"
#include "ruvel/table.hpp"

namespace ruvel {
namespace {

const std::filesystem::path standardInputPath = "standard input";
constexpr std::size_t readSize = 1 << 20;
// How long one wait for input lasts before cancellation is polled again.
constexpr int pollMilliseconds = static_cast<int>(waitPollInterval.count());

[[noreturn]] void fail(int error) { throw FileError::fromErrno(error, standardInputPath); }

// Waits until `descriptor` has input (or its end) to read, polling `isCancelled` meanwhile.
void waitForInput(int descriptor, const std::function<bool()>& isCancelled) {
    while (true) {
        if (isCancelled && isCancelled()) throw CSVError::cancelled();
        pollfd wanted{descriptor, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, pollMilliseconds);
        if (ready > 0) return;  // readable, at its end, or failed: read() tells which
        if (ready < 0 && errno != EINTR) fail(errno);
    }
}

// One read of at most `size` bytes; 0 at the end of the input.
std::size_t readSome(int descriptor, std::uint8_t* into, std::size_t size, const std::function<bool()>& isCancelled) {
    while (true) {
        waitForInput(descriptor, isCancelled);
        const ssize_t got = ::read(descriptor, into, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR && errno != EAGAIN) fail(errno);
    }
}

}  // namespace

std::shared_ptr<ByteBuffer> readStandardInput(std::int64_t copyLimit, const std::function<bool()>& isCancelled,
                                              int descriptor) {
    std::vector<std::uint8_t> held;
    while (true) {
        const std::size_t before = held.size();
        held.resize(before + readSize);
        const std::size_t got = readSome(descriptor, held.data() + before, readSize, isCancelled);
        held.resize(before + got);
        if (got == 0) return ByteBuffer::make(held);
        if (static_cast<std::int64_t>(held.size()) > copyLimit) break;
    }

    // The rest goes to a file with no name in the temporary folder, which nothing outlives.
    std::error_code error;
    const auto spill = platform::UnnamedFile::create(platform::temporaryDirectory(), error);
    if (!spill) fail(error.value());
    if (!spill->write(held.data(), held.size(), error)) fail(error.value());
    held = {};
    std::vector<std::uint8_t> chunk(readSize);
    while (const std::size_t got = readSome(descriptor, chunk.data(), chunk.size(), isCancelled)) {
        if (!spill->write(chunk.data(), got, error)) fail(error.value());
    }
    try {
        return ByteBuffer::mapping(spill->descriptor(), standardInputPath);
    } catch (const FileError& failure) {
        fail(failure.underlyingErrno().value_or(EIO));
    }
}

}  // namespace ruvel

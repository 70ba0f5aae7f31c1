#include "document/standard_input.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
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

[[noreturn]] void fail(int error, const std::filesystem::path& name) { throw FileError::fromErrno(error, name); }

// Waits until `descriptor` has input (or its end) to read, polling `isCancelled` meanwhile.
void waitForInput(int descriptor, const std::function<bool()>& isCancelled, const std::filesystem::path& name) {
    while (true) {
        if (isCancelled && isCancelled()) throw CSVError::cancelled();
        pollfd wanted{descriptor, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, pollMilliseconds);
        if (ready > 0) return;  // readable, at its end, or failed: read() tells which
        if (ready < 0 && errno != EINTR) fail(errno, name);
    }
}

// One read of at most `size` bytes; 0 at the end of the input.
std::size_t readSome(int descriptor, std::uint8_t* into, std::size_t size, const std::function<bool()>& isCancelled,
                     const std::filesystem::path& name) {
    while (true) {
        waitForInput(descriptor, isCancelled, name);
        const ssize_t got = ::read(descriptor, into, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR && errno != EAGAIN) fail(errno, name);
    }
}

// Reads `descriptor` to its end as readStandardInput says; failures name `name`.
std::shared_ptr<ByteBuffer> readToEnd(int descriptor, const std::filesystem::path& name, std::int64_t copyLimit,
                                      const std::function<bool()>& isCancelled) {
    std::vector<std::uint8_t> held;
    while (true) {
        const std::size_t before = held.size();
        held.resize(before + readSize);
        const std::size_t got = readSome(descriptor, held.data() + before, readSize, isCancelled, name);
        held.resize(before + got);
        if (got == 0) return ByteBuffer::make(held);
        if (static_cast<std::int64_t>(held.size()) > copyLimit) break;
    }

    // The rest goes to a file with no name in the temporary folder, which nothing outlives.
    std::error_code error;
    const auto spill = platform::UnnamedFile::create(platform::temporaryDirectory(), error);
    if (!spill) fail(error.value(), name);
    if (!spill->write(held.data(), held.size(), error)) fail(error.value(), name);
    held = {};
    std::vector<std::uint8_t> chunk(readSize);
    while (const std::size_t got = readSome(descriptor, chunk.data(), chunk.size(), isCancelled, name)) {
        if (!spill->write(chunk.data(), got, error)) fail(error.value(), name);
    }
    try {
        return ByteBuffer::mapping(spill->descriptor(), name);
    } catch (const FileError& failure) {
        fail(failure.underlyingErrno().value_or(EIO), name);
    }
}

}  // namespace

std::shared_ptr<ByteBuffer> readStandardInput(std::int64_t copyLimit, const std::function<bool()>& isCancelled,
                                              int descriptor) {
    return readToEnd(descriptor, standardInputPath, copyLimit, isCancelled);
}

bool readsAsStream(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return false;  // the opener says why
    return S_ISFIFO(facts.st_mode) || S_ISSOCK(facts.st_mode) || (S_ISREG(facts.st_mode) && facts.st_size == 0);
}

std::shared_ptr<ByteBuffer> readStream(const std::filesystem::path& path, std::int64_t copyLimit,
                                       const std::function<bool()>& isCancelled) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer where nothing polls for
    // cancellation; the reads wait instead (readSome polls, and takes EAGAIN as "not yet").
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) throw FileError::fromErrno(errno, path);
    struct Closing {
        int descriptor;
        ~Closing() { ::close(descriptor); }
    } closing{descriptor};
    return readToEnd(descriptor, path, copyLimit, isCancelled);
}

}  // namespace ruvel

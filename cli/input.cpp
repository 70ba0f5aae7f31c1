#include "input.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "ruvel/platform/temporary_files.hpp"
#include "ruvel/table.hpp"

namespace ruvel::cli {
namespace {

const std::filesystem::path standardInputPath = "standard input";
constexpr std::size_t readSize = 1 << 20;
// How long one wait for input lasts before cancellation is polled again.
constexpr int pollMilliseconds = 100;

[[noreturn]] void fail(int error) { throw FileError::fromErrno(error, standardInputPath); }

// A file with no name in the temporary folder, open for reading and writing; closed on every way out.
class UnnamedFile {
public:
    UnnamedFile() {
        const auto folder = platform::temporaryDirectory();
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            // A file system without unnamed files: create one and remove its name at once.
            std::string pattern = (folder / "Ruvel-stdin-XXXXXX").string();
            fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd_ >= 0) ::unlink(pattern.c_str());
        }
        if (fd_ < 0) fail(errno);
    }
    ~UnnamedFile() { ::close(fd_); }
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    void write(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    // Maps what was written. The mapping holds the file; closing the descriptor afterwards is safe.
    std::shared_ptr<ByteBuffer> map() const {
        try {
            return ByteBuffer::mapping("/proc/self/fd/" + std::to_string(fd_));
        } catch (const FileError& error) {
            fail(error.underlyingErrno().value_or(EIO));
        }
    }

private:
    int fd_ = -1;
};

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

    UnnamedFile spill;
    spill.write(held.data(), held.size());
    held = {};
    std::vector<std::uint8_t> chunk(readSize);
    while (const std::size_t got = readSome(descriptor, chunk.data(), chunk.size(), isCancelled)) {
        spill.write(chunk.data(), got);
    }
    return spill.map();
}

}  // namespace ruvel::cli

// ByteBuffer owns one of three storages (a read-only private mapping, a malloc block, nothing) and
// releases it in its destructor. Every way out of `mapping` and `reading` closes the descriptor
// and frees what was allocated before the error.

#include "ruvel/byte_buffer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes/file_reading.hpp"
#include "ruvel/platform/mapped_reads.hpp"

namespace ruvel {
namespace {

void release(ByteBuffer::Backing backing, const std::uint8_t* base, std::int64_t count) {
    switch (backing) {
        case ByteBuffer::Backing::mapped:
            ::munmap(const_cast<std::uint8_t*>(base), static_cast<std::size_t>(count));
            break;
        case ByteBuffer::Backing::heap:
            std::free(const_cast<std::uint8_t*>(base));
            break;
        case ByteBuffer::Backing::none:
            break;
    }
}

// Closes the descriptor when it goes out of scope, whatever the way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The status of the file open at `fd`, after checking that it is not a folder.
struct stat statusOf(int fd, const std::filesystem::path& path) {
    struct stat status;
    if (::fstat(fd, &status) != 0) throw FileError::fromErrno(errno, path);
    if (S_ISDIR(status.st_mode)) throw FileError::folder(path);
    return status;
}

std::int64_t sizeOf(int fd, const std::filesystem::path& path) {
    return static_cast<std::int64_t>(statusOf(fd, path).st_size);
}

// Opens `path` read-only and checks that it is not a folder; returns its size. Opening does not
// wait: a named pipe without a writer would otherwise block here for ever (it then reads as empty,
// having no size).
std::int64_t openForReading(const std::filesystem::path& path, Descriptor& descriptor) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw FileError::fromErrno(errno, path);
    descriptor.fd = fd;
    return sizeOf(fd, path);
}

}  // namespace

namespace detail {

ReadOutcome readFully(const PositionedRead& read, std::uint8_t* block, std::int64_t size) {
    std::int64_t offset = 0;
    while (offset < size) {
        const ssize_t got = read(block + offset, static_cast<std::size_t>(size - offset), static_cast<off_t>(offset));
        if (got > 0) {
            offset += got;
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            return {offset, errno};
        }
    }
    return {offset, 0};
}

}  // namespace detail

ByteBuffer::ByteBuffer(Backing backing, const std::uint8_t* base, std::int64_t count)
    : backing_(backing), base_(base), count_(count) {}

ByteBuffer::~ByteBuffer() {
    platform::unwatchMappedRange(watch_);
    release(backing_, base_, count_);
}

bool ByteBuffer::readFailed() const {
    if (backing_ != Backing::mapped) return false;
    if (watch_ >= 0) return platform::mappedRangeFailures(watch_) > 0;
    return platform::mappedFileChanges() != processFailuresAtMapping_;
}

std::shared_ptr<ByteBuffer> ByteBuffer::adopt(Backing backing, const std::uint8_t* base, std::int64_t count) {
    ByteBuffer* buffer = nullptr;
    try {
        buffer = new ByteBuffer(backing, base, count);
    } catch (...) {
        release(backing, base, count);
        throw;
    }
    // Should the control block fail to allocate, shared_ptr deletes the buffer and so the storage.
    return std::shared_ptr<ByteBuffer>(buffer);
}

std::shared_ptr<ByteBuffer> ByteBuffer::make(ByteView bytes) {
    if (bytes.empty()) return adopt(Backing::none, nullptr, 0);
    auto* block = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, bytes.data(), bytes.size());
    return adopt(Backing::heap, block, static_cast<std::int64_t>(bytes.size()));
}

std::shared_ptr<ByteBuffer> ByteBuffer::make(const std::vector<std::uint8_t>& data) {
    return make(ByteView(data.data(), data.size()));
}

std::shared_ptr<ByteBuffer> ByteBuffer::mapping(const std::filesystem::path& path) {
    Descriptor descriptor;
    openForReading(path, descriptor);
    return mapping(descriptor.fd, path);
}

std::shared_ptr<ByteBuffer> ByteBuffer::mapping(int descriptor, const std::filesystem::path& path) {
    const struct stat status = statusOf(descriptor, path);
    const auto size = static_cast<std::int64_t>(status.st_size);
    if (size < 1) return adopt(Backing::none, nullptr, 0);

    void* address = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (address == MAP_FAILED || address == nullptr) throw FileError::fromErrno(errno, path);
    // The mapping keeps its own reference to the file: closing the descriptor (and removing the
    // file) leaves it valid.
    const unsigned long failuresBefore = platform::mappedFileChanges();
    auto buffer = adopt(Backing::mapped, static_cast<const std::uint8_t*>(address), size);
    buffer->processFailuresAtMapping_ = failuresBefore;
    buffer->watch_ = platform::watchMappedRange(address, static_cast<unsigned long>(size));
    buffer->path_ = path;
    buffer->device_ = static_cast<std::uint64_t>(status.st_dev);
    buffer->inode_ = static_cast<std::uint64_t>(status.st_ino);
    return buffer;
}

std::shared_ptr<ByteBuffer> ByteBuffer::reading(const std::filesystem::path& path) {
    Descriptor descriptor;
    const std::int64_t size = openForReading(path, descriptor);

    auto* block = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size < 2 ? 1 : size)));
    if (block == nullptr) throw FileError::fromErrno(ENOMEM, path);

    const int fd = descriptor.fd;
    const auto outcome = detail::readFully(
        [fd](void* into, std::size_t length, off_t offset) { return ::pread(fd, into, length, offset); }, block, size);
    if (outcome.error != 0) {
        std::free(block);
        throw FileError::fromErrno(outcome.error, path);
    }
    if (outcome.count == 0) {
        std::free(block);
        return adopt(Backing::none, nullptr, 0);
    }
    return adopt(Backing::heap, block, outcome.count);
}

ByteView ByteBuffer::bytes() const {
    if (count_ < 1) return {};
    return ByteView(base_, static_cast<std::size_t>(count_));
}

ByteView ByteBuffer::bytes(std::int64_t lower, std::int64_t upper) const {
    const auto clamp = [this](std::int64_t value) { return value < 0 ? 0 : (value > count_ ? count_ : value); };
    lower = clamp(lower);
    upper = clamp(upper);
    if (upper <= lower) return {};
    return ByteView(base_ + lower, static_cast<std::size_t>(upper - lower));
}

std::unique_ptr<ByteBuffer::FileReads> ByteBuffer::reads() const {
    if (backing_ != Backing::mapped || path_.empty()) return nullptr;
    Descriptor descriptor;
    struct stat status;
    try {
        openForReading(path_, descriptor);
        status = statusOf(descriptor.fd, path_);
    } catch (const FileError&) {
        return nullptr;
    }
    if (static_cast<std::uint64_t>(status.st_dev) != device_ || static_cast<std::uint64_t>(status.st_ino) != inode_)
        return nullptr;
    std::unique_ptr<FileReads> reads(new FileReads(descriptor.fd, count_, watch_));
    descriptor.fd = -1;
    return reads;
}

ByteBuffer::FileReads::~FileReads() { ::close(descriptor_); }

std::int64_t ByteBuffer::FileReads::copy(std::int64_t offset, std::span<std::uint8_t> into) const {
    offset = std::clamp<std::int64_t>(offset, 0, count_);
    const std::int64_t wanted = std::min(static_cast<std::int64_t>(into.size()), count_ - offset);
    if (wanted <= 0) return 0;
    const int fd = descriptor_;
    const auto outcome = detail::readFully(
        [fd, offset](void* block, std::size_t length, off_t at) { return ::pread(fd, block, length, offset + at); },
        into.data(), wanted);
    if (outcome.count < wanted) platform::countFailedMappedRead(watch_);
    return outcome.count;
}

void ByteBuffer::releaseResidentPages(std::int64_t lower, std::int64_t upper) const {
    if (backing_ != Backing::mapped) return;
    const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
    lower = std::max<std::int64_t>(lower, 0);
    upper = std::min(upper, count_);
    // Only whole pages: the mapping starts on a page boundary, so offsets round like addresses.
    const std::int64_t first = (lower + page - 1) / page * page;
    const std::int64_t last = upper / page * page;
    if (first >= last) return;
    // A private read-only mapping never holds changes of its own, so dropping its pages loses
    // nothing; a failure only means the memory stays in use.
    ::madvise(const_cast<std::uint8_t*>(base_) + first, static_cast<std::size_t>(last - first), MADV_DONTNEED);
}

}  // namespace ruvel

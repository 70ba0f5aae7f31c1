#pragma once
// Immutable byte storage shared by everyone who reads a file's content, and the cancellation
// flag that long operations poll.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruvel/platform/file_error.hpp"

namespace ruvel {

// A read-only start pointer and length into a buffer; an empty view may have a null pointer.
using ByteView = std::span<const std::uint8_t>;

// The span of bytes long operations (conversion, indexing) take between two polls of cancellation
// and two progress reports: 4 MiB.
inline constexpr std::int64_t defaultChunkSize = 4194304;

// An immutable run of bytes held in a read-only private mapping, a heap block, or nothing.
// Shared through std::shared_ptr; the last holder releases the storage. Views taken from it are
// valid only while the buffer lives.
class ByteBuffer {
public:
    // A heap copy of `bytes`; an empty buffer for no bytes.
    static std::shared_ptr<ByteBuffer> make(ByteView bytes);
    static std::shared_ptr<ByteBuffer> make(const std::vector<std::uint8_t>& data);
    // Maps the file read-only. Throws FileError. The mapping survives removal of the file. Files
    // without a size (empty files, named pipes, devices) give an empty buffer; opening never waits.
    static std::shared_ptr<ByteBuffer> mapping(const std::filesystem::path& path);
    // Maps the file open at `descriptor` (which stays open, the caller's) as mapping(path) does;
    // `path` names the file in errors (and for reads(), which finds the mapped file there only if
    // it is that file).
    static std::shared_ptr<ByteBuffer> mapping(int descriptor, const std::filesystem::path& path);
    // Reads the whole file into one heap block with positioned reads, up to the size it had when
    // opened (less if it shrank meanwhile). Throws FileError, with ENOMEM when the block cannot be
    // allocated.
    static std::shared_ptr<ByteBuffer> reading(const std::filesystem::path& path);

    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    std::int64_t count() const { return count_; }
    const std::uint8_t* base() const { return base_; }

    // The whole buffer; null and 0 for an empty buffer.
    ByteView bytes() const;
    // The half-open range [lower, upper) clamped to 0..<count; a null empty view when that is empty.
    ByteView bytes(std::int64_t lower, std::int64_t upper) const;

    enum class Backing { mapped, heap, none };
    Backing backing() const { return backing_; }

    // Whether a read of this buffer's file failed since it was mapped: the file shrank underneath
    // it, and the lost bytes read as zeros (once the process guards its mapped reads) or a
    // positioned read through reads() came up short. What was made from the bytes is then not to
    // be trusted. Another buffer's failure does not show here. Always false for heap buffers.
    bool readFailed() const;

    // Positioned reads of the file a buffer maps, through a descriptor of its own that is closed
    // when the reads are dropped. One pass over a large file through a small reused block is
    // faster than through fresh mapped pages, whose first touch is dear.
    class FileReads {
    public:
        ~FileReads();
        FileReads(const FileReads&) = delete;
        FileReads& operator=(const FileReads&) = delete;

        // Copies the bytes at [offset, offset + into.size()), clamped to the buffer's 0..<count,
        // to the start of `into` and returns how many it copied. When the file has become
        // shorter than the buffer (another program truncated it) or cannot be read, the copy
        // stops short and the failure is counted as a failed read of a file mapping
        // (platform::mappedFileChanges), as reading the lost bytes through the mapping would.
        std::int64_t copy(std::int64_t offset, std::span<std::uint8_t> into) const;

    private:
        friend class ByteBuffer;
        FileReads(int descriptor, std::int64_t count, int watch)
            : descriptor_(descriptor), count_(count), watch_(watch) {}
        int descriptor_;
        std::int64_t count_;
        int watch_;
    };
    // Opens the mapped file again by the path it was mapped from, when the file there is still
    // the one mapped (the same device and inode); null for any other buffer, a file replaced or
    // removed since, a clone or a file without a name, or a failure to open.
    std::unique_ptr<FileReads> reads() const;

    // Lets the system take back the memory that holds the whole pages inside [lower, upper) of a
    // mapped file, so a single pass over a large file does not keep all of it resident. The
    // bytes stay readable: touched again, they are read again from the file. Heap buffers are
    // left alone.
    void releaseResidentPages(std::int64_t lower, std::int64_t upper) const;

private:
    ByteBuffer(Backing backing, const std::uint8_t* base, std::int64_t count);
    // Wraps storage in a shared buffer; releases the storage if that fails.
    static std::shared_ptr<ByteBuffer> adopt(Backing backing, const std::uint8_t* base, std::int64_t count);

    Backing backing_;
    const std::uint8_t* base_;
    std::int64_t count_;
    // The path and identity of a mapped file, for reads().
    std::filesystem::path path_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    // The mapping's slot among the watched ranges (-1: none, the process's count then stands in,
    // taken when the buffer was mapped).
    int watch_ = -1;
    unsigned long processFailuresAtMapping_ = 0;
};

// A thread-safe flag set once by cancel() and polled by long operations through isCancelled().
class CancellationToken {
public:
    static std::shared_ptr<CancellationToken> make() { return std::make_shared<CancellationToken>(); }
    CancellationToken() = default;
    CancellationToken(const CancellationToken&) = delete;
    CancellationToken& operator=(const CancellationToken&) = delete;

    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

}  // namespace ruvel

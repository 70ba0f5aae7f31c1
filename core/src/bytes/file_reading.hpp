#pragma once
// The positioned-read loop behind ByteBuffer::reading, kept apart so that interrupted, short and
// failing reads can be exercised without a real device that produces them.

#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace ruvel::detail {

// A pread-like call: fills up to `length` bytes at `offset`, returning the count, 0 at the end,
// or -1 with errno set.
using PositionedRead = std::function<ssize_t(void* into, std::size_t length, off_t offset)>;

struct ReadOutcome {
    std::int64_t count = 0;  // bytes placed at the start of the block
    int error = 0;           // 0, or the errno of the read that failed
};

// Reads at most `size` bytes into `block` from offset 0 on. EINTR is retried; the end of the file
// stops early (a file that shrank); no read asks beyond `size` (a file that grew).
ReadOutcome readFully(const PositionedRead& read, std::uint8_t* block, std::int64_t size);

}  // namespace ruvel::detail

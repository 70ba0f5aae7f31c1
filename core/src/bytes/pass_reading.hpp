#pragma once
// How a single pass over a whole text (counting its records, searching it without an index) reads
// it: a file's text through one small reused block filled by positioned reads, rather than through
// its mapping, whose first touch of each page costs more than the copy on some machines. The passes
// read their records through scanning/record_reader.hpp, which reads the text this way.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "ruvel/byte_buffer.hpp"

namespace ruvel::detail {

// The block such a pass reads a file's text in, reused for the whole pass: small enough to stay in
// the second-level cache between the copy and the work on it (a quarter of a MiB read about 5 %
// faster than 1 MiB, and no slower than 128 KiB).
inline constexpr std::int64_t passBlockBytes = 262144;

// The block a pass uses for a `requested` size: a positive one as it is, a negative one none (the
// text's own memory is read), 0 passBlockBytes when the file can be read by `reads`, none otherwise.
inline std::int64_t chosenBlockBytes(std::int64_t requested, const ByteBuffer::FileReads* reads) {
    if (requested != 0) return requested;
    return reads != nullptr ? passBlockBytes : -1;
}

// Copies the bytes of `text` at [from, from + into.size()), which must lie within it, to `into`: by
// positioned reads with `reads`, from the text's memory otherwise. Returns how many came: fewer
// when the file has become shorter (a failure ByteBuffer::FileReads::copy counts).
inline std::int64_t copyText(const ByteBuffer& text, const ByteBuffer::FileReads* reads, std::int64_t from,
                             std::span<std::uint8_t> into) {
    if (reads != nullptr) return reads->copy(from, into);
    if (!into.empty()) std::memcpy(into.data(), text.base() + from, into.size());
    return static_cast<std::int64_t>(into.size());
}

}  // namespace ruvel::detail

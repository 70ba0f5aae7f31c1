// Incremental UTF-16 to UTF-8 conversion.
//
// `encodeUTF16Unit` (kernels.hpp) is the rule for one code unit; the plain kernel applies it unit by
// unit. The faster kernels copy runs of ASCII units (eight at a time with 64-bit words here,
// sixteen with SSE2 in utf16_sse2.cpp; utf16_ssse3.cpp also converts the two-byte range in blocks)
// while no high surrogate is pending, and otherwise fall back to the same per-unit rule, so all
// give identical bytes. The kernel registry picks the one that runs. `convert` only deals with
// what crosses chunk boundaries (an odd byte, a high surrogate) and runs the kernel on the whole
// code units in between, through a small stack block so that the caller's vector is appended to
// without zero-filling it first.

#include <algorithm>
#include <bit>
#include <cstring>

#include "kernels/kernel_registry.hpp"
#include "ruvel/text_encoding.hpp"
#include "text_encoding/kernels.hpp"

namespace ruvel {
namespace detail {
namespace {

// Gathers the low byte of each 16-bit lane of a little-endian word whose high bytes are zero.
inline std::uint32_t packLowBytes(std::uint64_t lanes) {
    lanes = (lanes | (lanes >> 8)) & 0x0000FFFF0000FFFFull;
    lanes = (lanes | (lanes >> 16)) & 0x00000000FFFFFFFFull;
    return static_cast<std::uint32_t>(lanes);
}

}  // namespace

std::uint8_t* utf16ToUTF8Plain(const std::uint8_t* input, std::size_t units, bool bigEndian,
                               std::optional<std::uint32_t>& pendingHighSurrogate, std::uint8_t* output) {
    for (std::size_t i = 0; i < units; ++i) {
        output = encodeUTF16Unit(readUTF16Unit(input + 2 * i, bigEndian), pendingHighSurrogate, output);
    }
    return output;
}

std::uint8_t* utf16ToUTF8Words(const std::uint8_t* input, std::size_t units, bool bigEndian,
                               std::optional<std::uint32_t>& pendingHighSurrogate, std::uint8_t* output) {
    if constexpr (std::endian::native != std::endian::little) {
        return utf16ToUTF8Plain(input, units, bigEndian, pendingHighSurrogate, output);
    }
    // A unit is ASCII when its high byte is zero and its low byte is below 0x80; seen through a
    // little-endian load, the bits to test sit differently for the two byte orders.
    const std::uint64_t nonASCII = bigEndian ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;
    const unsigned shift = bigEndian ? 8 : 0;
    std::size_t i = 0;
    while (i < units) {
        if (i + 8 <= units && !pendingHighSurrogate) {
            const std::uint64_t first = load64(input + 2 * i);
            const std::uint64_t second = load64(input + 2 * i + 8);
            if (((first | second) & nonASCII) == 0) {
                const std::uint32_t low = packLowBytes(first >> shift);
                const std::uint32_t high = packLowBytes(second >> shift);
                std::memcpy(output, &low, 4);
                std::memcpy(output + 4, &high, 4);
                output += 8;
                i += 8;
                continue;
            }
        }
        output = encodeUTF16Unit(readUTF16Unit(input + 2 * i, bigEndian), pendingHighSurrogate, output);
        ++i;
    }
    return output;
}

}  // namespace detail

namespace {

constexpr std::uint8_t replacement[] = {0xEF, 0xBF, 0xBD};

}  // namespace

void UTF16Transcoder::handle(std::uint32_t unit, std::vector<std::uint8_t>& into) {
    std::uint8_t encoded[6];
    std::uint8_t* end = detail::encodeUTF16Unit(unit, pendingHighSurrogate, encoded);
    into.insert(into.end(), encoded, end);
}

void UTF16Transcoder::convert(ByteView input, std::vector<std::uint8_t>& into, bool isFinal) {
    const std::uint8_t* bytes = input.data();
    const std::size_t count = input.size();
    std::size_t position = 0;
    if (pendingByte && count > 0) {
        const std::uint32_t unit = bigEndian ? (std::uint32_t{*pendingByte} << 8 | bytes[0])
                                             : (std::uint32_t{bytes[0]} << 8 | *pendingByte);
        pendingByte.reset();
        handle(unit, into);
        position = 1;
    }

    constexpr std::size_t blockUnits = 4096;
    std::uint8_t block[detail::utf8CapacityForUnits(blockUnits)];
    const auto kernel = kernels::utf16().convert;
    std::size_t units = (count - position) / 2;
    while (units > 0) {
        const std::size_t take = std::min(units, blockUnits);
        std::uint8_t* end = kernel(bytes + position, take, bigEndian, pendingHighSurrogate, block);
        into.insert(into.end(), block, end);
        position += 2 * take;
        units -= take;
    }
    if (position < count) pendingByte = bytes[position];

    if (isFinal) {
        if (pendingHighSurrogate) {
            into.insert(into.end(), std::begin(replacement), std::end(replacement));
            pendingHighSurrogate.reset();
        }
        if (pendingByte) {
            into.insert(into.end(), std::begin(replacement), std::end(replacement));
            pendingByte.reset();
        }
    }
}

namespace Transcoder {

bool utf16ToUTF8(ByteView input, bool bigEndian, std::int64_t chunkSize, const std::function<bool()>& isCancelled,
                 const std::function<void(double)>& progress,
                 const std::function<void(const std::vector<std::uint8_t>&)>& write) {
    const auto total = static_cast<std::int64_t>(input.size());
    if (total == 0) return true;
    if (chunkSize < 1) chunkSize = defaultChunkSize;

    UTF16Transcoder transcoder(bigEndian);
    // Room for the most UTF-8 one chunk can give (three bytes per two input bytes), so the array
    // never grows after this; never more than the input needs.
    const std::int64_t largestChunk = std::min(chunkSize, total);
    std::vector<std::uint8_t> chunk;
    chunk.reserve(static_cast<std::size_t>(largestChunk / 2 * 3 + 8));

    std::int64_t offset = 0;
    for (;;) {
        if (isCancelled && isCancelled()) return false;
        const std::int64_t end = total - offset <= chunkSize ? total : offset + chunkSize;
        chunk.clear();
        transcoder.convert(input.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset)),
                           chunk, end == total);
        if (write) write(chunk);
        if (progress) progress(static_cast<double>(end) / static_cast<double>(total));
        if (end == total) return true;
        offset = end;
    }
}

}  // namespace Transcoder
}  // namespace ruvel

#pragma once
// The inner loops of the text encodings, each in a plain form that is its definition and faster
// forms that must give the same results (tests and fuzz targets compare them). The public
// functions run the form the kernel registry (kernels/kernel_registry.cpp) chose.

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>

#include "kernels/target.hpp"

namespace ruvel::detail {

inline constexpr std::uint64_t highBits = 0x8080808080808080ull;

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Position within a word of its first byte in memory order that has the high bit set.
inline std::size_t firstMarkedByte(std::uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
    }
}

// Index of the first byte that is 0x80 or above, or `count`. Inline: it runs once per decoded field.
inline std::size_t firstNonASCII(const std::uint8_t* bytes, std::size_t count) {
    if (count < 8) {
        for (std::size_t i = 0; i < count; ++i) {
            if (bytes[i] >= 0x80) return i;
        }
        return count;
    }
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const std::uint64_t marks = load64(bytes + i) & highBits;
        if (marks != 0) return i + firstMarkedByte(marks);
    }
    // The last few bytes as one word that overlaps bytes already known to be ASCII.
    if (i < count) {
        const std::uint64_t marks = load64(bytes + count - 8) & highBits;
        if (marks != 0) return count - 8 + firstMarkedByte(marks);
    }
    return count;
}

// Whether every byte is below 0x80: the one ASCII test of the library's fast paths.
inline bool isASCII(const std::uint8_t* bytes, std::size_t count) { return firstNonASCII(bytes, count) == count; }

// Well-formed UTF-8 as the Unicode Standard defines it; with `truncated`, a sequence cut by the
// end of the view counts as long as the bytes present are in range. The plain form steps byte by
// byte; the words form skips runs of ASCII eight or sixteen bytes at a time.
bool isValidUTF8Plain(const std::uint8_t* bytes, std::size_t count, bool truncated);
bool isValidUTF8Words(const std::uint8_t* bytes, std::size_t count, bool truncated);

// Appends `bytes` as UTF-8 with every maximal ill-formed subpart replaced by one U+FFFD.
void appendRepairedUTF8Plain(const std::uint8_t* bytes, std::size_t count, std::string& into);
void appendRepairedUTF8Words(const std::uint8_t* bytes, std::size_t count, std::string& into);

// Most bytes the UTF-16 kernels write for `units` code units: three per unit, plus the
// replacement for a high surrogate carried in from before.
constexpr std::size_t utf8CapacityForUnits(std::size_t units) { return 3 * units + 3; }

// Converts `units` whole UTF-16 code units at `input` to UTF-8 at `output`, which has room for
// utf8CapacityForUnits(units) bytes, carrying an unpaired high surrogate in `pendingHighSurrogate`.
// Returns the end of what was written.
// The plain form goes unit by unit; the faster ones copy runs of ASCII units with portable 64-bit
// words, with SSE2, or, with SSSE3, also convert the two-byte range in blocks.
std::uint8_t* utf16ToUTF8Plain(const std::uint8_t* input, std::size_t units, bool bigEndian,
                               std::optional<std::uint32_t>& pendingHighSurrogate, std::uint8_t* output);
std::uint8_t* utf16ToUTF8Words(const std::uint8_t* input, std::size_t units, bool bigEndian,
                               std::optional<std::uint32_t>& pendingHighSurrogate, std::uint8_t* output);
#if RUVEL_X86
std::uint8_t* utf16ToUTF8SSE2(const std::uint8_t* input, std::size_t units, bool bigEndian,
                              std::optional<std::uint32_t>& pendingHighSurrogate, std::uint8_t* output);
std::uint8_t* utf16ToUTF8SSSE3(const std::uint8_t* input, std::size_t units, bool bigEndian,
                               std::optional<std::uint32_t>& pendingHighSurrogate, std::uint8_t* output);
#endif

// The code unit at `at` in the given byte order.
inline std::uint32_t readUTF16Unit(const std::uint8_t* at, bool bigEndian) {
    return bigEndian ? (std::uint32_t{at[0]} << 8 | at[1]) : (std::uint32_t{at[1]} << 8 | at[0]);
}

// One code unit's UTF-8 (the per-unit rule both kernels follow). Returns the end of the output.
inline std::uint8_t* encodeUTF16Unit(std::uint32_t unit, std::optional<std::uint32_t>& pendingHighSurrogate,
                                     std::uint8_t* out) {
    if (pendingHighSurrogate) {
        const std::uint32_t high = *pendingHighSurrogate;
        pendingHighSurrogate.reset();
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            const std::uint32_t scalar = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
            *out++ = static_cast<std::uint8_t>(0xF0 | (scalar >> 18));
            *out++ = static_cast<std::uint8_t>(0x80 | ((scalar >> 12) & 0x3F));
            *out++ = static_cast<std::uint8_t>(0x80 | ((scalar >> 6) & 0x3F));
            *out++ = static_cast<std::uint8_t>(0x80 | (scalar & 0x3F));
            return out;
        }
        *out++ = 0xEF, *out++ = 0xBF, *out++ = 0xBD;
    }
    if (unit < 0x80) {
        *out++ = static_cast<std::uint8_t>(unit);
    } else if (unit < 0x800) {
        *out++ = static_cast<std::uint8_t>(0xC0 | (unit >> 6));
        *out++ = static_cast<std::uint8_t>(0x80 | (unit & 0x3F));
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        *out++ = 0xEF, *out++ = 0xBF, *out++ = 0xBD;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        pendingHighSurrogate = unit;
    } else {
        *out++ = static_cast<std::uint8_t>(0xE0 | (unit >> 12));
        *out++ = static_cast<std::uint8_t>(0x80 | ((unit >> 6) & 0x3F));
        *out++ = static_cast<std::uint8_t>(0x80 | (unit & 0x3F));
    }
    return out;
}

}  // namespace ruvel::detail

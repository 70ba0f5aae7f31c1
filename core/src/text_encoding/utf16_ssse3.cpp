// UTF-16 to UTF-8 with SSSE3, chosen at run time on processors that have it.
//
// Sixteen (or eight) code units at a time: when all are below U+0800 (ASCII and the two-byte range
// that covers the Latin, Greek, Cyrillic, Hebrew and Arabic scripts), each unit is turned into its
// two UTF-8 bytes in place, and one byte shuffle per eight units, from a 256-entry table indexed by
// which units need two bytes, squeezes out the second byte of the ASCII ones. Pure ASCII blocks take
// the same road on purpose: text with an accent every few dozen characters would otherwise
// mispredict a branch at nearly every accent, which costs more than the shuffle. Blocks with other
// units (three-byte characters, surrogates) and a pending high surrogate go through the per-unit
// rule, so the output is the plain kernel's byte for byte.

#include "kernels/target.hpp"

#if RUVEL_X86

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <tmmintrin.h>

#include "text_encoding/kernels.hpp"

namespace ruvel::detail {
namespace {

// For each mask of two-byte units: the byte order that keeps byte 2k of every unit and byte 2k+1
// of the two-byte ones, and how many bytes that leaves.
struct Compaction {
    std::array<std::array<std::uint8_t, 16>, 256> shuffle;
    std::array<std::uint8_t, 256> length;
};

constexpr Compaction makeCompaction() {
    Compaction table{};
    for (int mask = 0; mask < 256; ++mask) {
        int out = 0;
        for (int unit = 0; unit < 8; ++unit) {
            table.shuffle[mask][out++] = static_cast<std::uint8_t>(2 * unit);
            if (mask & (1 << unit)) table.shuffle[mask][out++] = static_cast<std::uint8_t>(2 * unit + 1);
        }
        table.length[mask] = static_cast<std::uint8_t>(out);
        for (; out < 16; ++out) table.shuffle[mask][out] = 0x80;  // zero
    }
    return table;
}

alignas(16) constexpr Compaction compaction = makeCompaction();

// Eight units below U+0800 (in native byte order) as UTF-8 at `output`, which has room for 16
// bytes; `ascii` marks the ASCII units (all ones in their lane) and `twoByteMask` has bit k set
// when unit k is not ASCII. Returns the end of what was written.
RUVEL_TARGET("ssse3") inline std::uint8_t* compact(__m128i units, __m128i ascii, int twoByteMask,
                                                      std::uint8_t* output) {
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
    const __m128i continuation = _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i encoded = _mm_or_si128(lead, _mm_slli_epi16(continuation, 8));
    const __m128i mixed = _mm_or_si128(_mm_and_si128(ascii, units), _mm_andnot_si128(ascii, encoded));
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(compaction.shuffle[twoByteMask].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_shuffle_epi8(mixed, order));
    return output + compaction.length[twoByteMask];
}

// Eight code units in native byte order.
RUVEL_TARGET("ssse3") inline __m128i loadUnits(const std::uint8_t* at, bool bigEndian) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if (!bigEndian) return raw;
    return _mm_shuffle_epi8(raw, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
}

RUVEL_TARGET("ssse3") inline bool belowU0800(__m128i units) {
    const __m128i high = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

RUVEL_TARGET("ssse3") std::uint8_t* utf16ToUTF8SSSE3(const std::uint8_t* input, std::size_t units, bool bigEndian,
                                                         std::optional<std::uint32_t>& pendingHighSurrogate,
                                                         std::uint8_t* output) {
    std::optional<std::uint32_t> pending = pendingHighSurrogate;
    const __m128i aboveASCII = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    while (i < units) {
        // Sixteen units below U+0800 go the same way whether or not any are ASCII: a branch on
        // that would be mispredicted at every scattered accent. The output has room to store 16
        // bytes at each step: 8 or more units remain, and they may need three bytes each.
        if (i + 16 <= units && !pending) {
            const __m128i first = loadUnits(input + 2 * i, bigEndian);
            const __m128i second = loadUnits(input + 2 * i + 16, bigEndian);
            if (belowU0800(_mm_or_si128(first, second))) {
                const __m128i asciiFirst = _mm_cmpeq_epi16(_mm_and_si128(first, aboveASCII), zero);
                const __m128i asciiSecond = _mm_cmpeq_epi16(_mm_and_si128(second, aboveASCII), zero);
                const int twoByte = ~_mm_movemask_epi8(_mm_packs_epi16(asciiFirst, asciiSecond)) & 0xFFFF;
                output = compact(first, asciiFirst, twoByte & 0xFF, output);
                output = compact(second, asciiSecond, twoByte >> 8, output);
                i += 16;
                continue;
            }
        }
        if (i + 8 <= units && !pending) {
            const __m128i eight = loadUnits(input + 2 * i, bigEndian);
            if (belowU0800(eight)) {
                const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(eight, aboveASCII), zero);
                output = compact(eight, ascii, ~_mm_movemask_epi8(_mm_packs_epi16(ascii, zero)) & 0xFF, output);
                i += 8;
                continue;
            }
        }
        // The eight units that did not fit (or what is left, or the unit completing a pending
        // surrogate) one at a time.
        const std::size_t stop = pending ? i + 1 : std::min(units, i + 8);
        do {
            output = encodeUTF16Unit(readUTF16Unit(input + 2 * i, bigEndian), pending, output);
            ++i;
        } while (i < stop);
    }
    pendingHighSurrogate = pending;
    return output;
}

}  // namespace ruvel::detail

#endif

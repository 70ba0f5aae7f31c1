// UTF-16 to UTF-8 with SSE2: runs of ASCII units sixteen at a time. SSE2 is part of every
// x86-64 processor; on 32-bit x86 the registry checks for it first.

#include "kernels/target.hpp"

#if RUVEL_X86

#include <bit>
#include <emmintrin.h>

#include "text_encoding/kernels.hpp"

namespace ruvel::detail {

RUVEL_TARGET("sse2")
std::uint8_t* utf16ToUTF8SSE2(const std::uint8_t* input, std::size_t units, bool bigEndian,
                              std::optional<std::uint32_t>& pendingHighSurrogate, std::uint8_t* output) {
    // Sixteen units at a time. When some are not ASCII, the packed bytes are still stored in full
    // but only the leading ASCII ones are kept (the output has room: 16 units may need 48 bytes);
    // the run of non-ASCII units that follows goes through the per-unit rule before the next
    // attempt. The pending surrogate lives in a local so that it
    // stays in a register instead of being reloaded after every byte store.
    std::optional<std::uint32_t> pending = pendingHighSurrogate;
    const __m128i asciiBits = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    while (i < units) {
        if (i + 16 <= units && !pending) {
            __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 2 * i));
            __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 2 * i + 16));
            if (bigEndian) {
                first = _mm_or_si128(_mm_slli_epi16(first, 8), _mm_srli_epi16(first, 8));
                second = _mm_or_si128(_mm_slli_epi16(second, 8), _mm_srli_epi16(second, 8));
            }
            const int asciiUnits =
                _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(first, asciiBits), zero)) |
                (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(second, asciiBits), zero)) << 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(first, second));
            if (asciiUnits == -1) {
                output += 16;
                i += 16;
                continue;
            }
            // Two mask bits per unit: the count of trailing ones, halved, is the ASCII prefix.
            const auto prefix = static_cast<std::size_t>(std::countr_one(static_cast<unsigned>(asciiUnits))) / 2;
            output += prefix;
            i += prefix;
        }
        do {
            output = encodeUTF16Unit(readUTF16Unit(input + 2 * i, bigEndian), pending, output);
            ++i;
        } while (i < units && readUTF16Unit(input + 2 * i, bigEndian) >= 0x80);
    }
    pendingHighSurrogate = pending;
    return output;
}

}  // namespace ruvel::detail

#endif

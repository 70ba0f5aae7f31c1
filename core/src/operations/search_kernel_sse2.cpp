// The search kernel for every x86 CPU (SSE2; see search_kernel_simd.hpp).

#include "kernels/target.hpp"

#if RUVEL_X86

#include <bit>

#include <immintrin.h>

#include "operations/search_kernels.hpp"

// Opened before the shared header is included, so that its templates are compiled for SSE2 too.
RUVEL_TARGET_REGION_BEGIN("sse2")

#include "operations/search_kernel_simd.hpp"

namespace ruvel::operations {
namespace {

struct SSE2 {
    using V = __m128i;
    static constexpr int width = 16;
    // Takes any alignment, but all 16 bytes from p must be readable.
    static V load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static V splat(std::uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static V equal(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    static V either(V a, V b) { return _mm_or_si128(a, b); }
    // Wraps modulo 256: 0x40 minus 0x41 gives 0xFF.
    static V minus(V a, V b) { return _mm_sub_epi8(a, b); }
    // Compares unsigned, so high bytes count as large: of 0x05 and 0x80 it keeps 0x05.
    static V smaller(V a, V b) { return _mm_min_epu8(a, b); }
    // Bit i is the top bit of byte i; bits 16 to 31 stay zero.
    static std::uint32_t movemask(V v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
};

}  // namespace

std::int64_t searchSSE2(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t rangeStart,
                        std::int64_t from, std::int64_t to, SearchEvent& event) {
    // The classifier is built from the pattern anew on each call.
    return searchBlocks(BlockClassifier<SSE2>(pattern), pattern, base, rangeStart, from, to, event);
}

}  // namespace ruvel::operations

RUVEL_TARGET_REGION_END

#endif

// The search kernel for CPUs with AVX2 (see search_kernel_simd.hpp). Only this file is compiled
// for those instructions, and it runs only where the CPU reports them.

#include "kernels/target.hpp"

#if RUVEL_X86

#include <bit>

#include <immintrin.h>

#include "operations/search_kernels.hpp"

RUVEL_TARGET_REGION_BEGIN("avx2,bmi")
// The classifier passes AVX registers between its own inlined functions only.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "operations/search_kernel_simd.hpp"

namespace ruvel::operations {
namespace {

struct AVX2 {
    using V = __m256i;
    static constexpr int width = 32;
    static V load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static V splat(std::uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static V equal(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    static V either(V a, V b) { return _mm256_or_si256(a, b); }
    static V minus(V a, V b) { return _mm256_sub_epi8(a, b); }
    static V smaller(V a, V b) { return _mm256_min_epu8(a, b); }
    static std::uint32_t movemask(V v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
};

}  // namespace

std::int64_t searchAVX2(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t rangeStart,
                        std::int64_t from, std::int64_t to, SearchEvent& event) {
    return searchBlocks(BlockClassifier<AVX2>(pattern), pattern, base, rangeStart, from, to, event);
}

}  // namespace ruvel::operations

RUVEL_TARGET_REGION_END

#endif

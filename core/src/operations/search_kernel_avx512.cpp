// The search kernel for CPUs with AVX-512BW (see search_kernel_simd.hpp): each of the block's masks
// is one 64-byte compare straight into a mask register, where the AVX2 and SSE2 kernels put two or
// four vector compares together through movemask. Only this file is compiled for those
// instructions, and it runs only where the CPU reports them.

#include "kernels/target.hpp"

#if RUVEL_X86

#include <bit>

#include <immintrin.h>

#include "operations/search_kernels.hpp"

RUVEL_TARGET_REGION_BEGIN("avx512f,avx512bw,bmi")

#include "operations/search_kernel_simd.hpp"

namespace ruvel::operations {
namespace {

// The candidates of search_kernel_simd.hpp's BlockClassifier for the 64 bytes at a pointer. Every
// mask is one compare into a mask register, cheap enough that all are made for every block:
// without the branches on "any quote" and "any high byte", which text with a quoted or accented
// field every few blocks makes the processor guess wrong about half the time.
struct AVX512Classifier {
    __m512i first, last, firstCase, lastCase, quote, separator[3], leadLow, leadHigh, leadLast, four, one,
        seconds[FoldingLeads::seconds.size()];
    bool utf8;
    int separatorCount;

    static __m512i splat(std::uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
    static __m512i load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

    explicit AVX512Classifier(const SearchPattern& pattern)
        : first(splat(pattern.needle.front())),
          last(splat(pattern.needle.back())),
          firstCase(splat(isLetter(pattern.needle.front()) ? 0x20 : 0)),
          lastCase(splat(isLetter(pattern.needle.back()) ? 0x20 : 0)),
          quote(splat(quoteByte)),
          separator{splat(pattern.separators[0]), splat(pattern.separators[1]), splat(pattern.separators[2])},
          leadLow(splat(FoldingLeads::low)),
          leadHigh(splat(FoldingLeads::high)),
          leadLast(splat(FoldingLeads::last)),
          four(splat(FoldingLeads::lowSpan)),
          one(splat(FoldingLeads::highSpan)),
          utf8(pattern.utf8),
          separatorCount(pattern.separatorCount) {
        for (std::size_t i = 0; i < FoldingLeads::seconds.size(); ++i) seconds[i] = splat(FoldingLeads::seconds[i]);
    }

    // Separators or quotes: a quote beside one of them is no event.
    std::uint64_t bounds(__m512i v) const {
        std::uint64_t any = _mm512_cmpeq_epi8_mask(v, quote);
        for (int i = 0; i < separatorCount; ++i) any |= _mm512_cmpeq_epi8_mask(v, separator[i]);
        return any;
    }

    std::uint64_t candidates(const std::uint8_t* p, std::int64_t m) const {
        const __m512i v = load(p);
        const std::uint64_t needle = _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, firstCase), first) &
                                     _mm512_cmpeq_epi8_mask(_mm512_or_si512(load(p + m - 1), lastCase), last);
        const std::uint64_t quotes =
            _mm512_cmpeq_epi8_mask(v, quote) & ~bounds(load(p - 1)) & ~bounds(load(p + 1));
        std::uint64_t high;
        if (utf8) {
            // A lead byte followed by one of the second bytes (FoldingLeads).
            const __m512i next = load(p + 1);
            std::uint64_t second = 0;
            for (const auto& b : seconds) second |= _mm512_cmpeq_epi8_mask(next, b);
            high = (_mm512_cmple_epu8_mask(_mm512_sub_epi8(v, leadLow), four) |
                    _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, leadHigh), one) | _mm512_cmpeq_epi8_mask(v, leadLast)) &
                   second;
        } else {
            high = _mm512_movepi8_mask(v);
        }
        return needle | quotes | high;
    }
};

}  // namespace

std::int64_t searchAVX512(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t rangeStart,
                          std::int64_t from, std::int64_t to, SearchEvent& event) {
    return searchBlocks(AVX512Classifier(pattern), pattern, base, rangeStart, from, to, event);
}

}  // namespace ruvel::operations

RUVEL_TARGET_REGION_END

#endif

// The record scanner's kernel for CPUs with AVX2 and carry-less multiplication (see
// block_scan.hpp). Only this file's own functions are compiled for those instructions; the
// library as a whole still runs on any x86-64.

#include "kernels/target.hpp"

#if RUVEL_X86

#include <cstdint>

#include <immintrin.h>

#include "scanning/scan_kernels.hpp"

// Marks a function as compiled for these instruction sets, which its intrinsics need when the rest
// of the build targets plain x86-64. It is defined ahead of the include so that the header can use
// it.
#define RUVEL_BLOCK_TARGET RUVEL_TARGET("avx2,pclmul,bmi,popcnt")
#include "scanning/block_scan.hpp"

namespace ruvel::scanning {
namespace {

// Compares 64 bytes at a time with byte values spread over whole vectors once, in the constructor.
// In each resulting mask bit i stands for p[i].
struct AVX2Classifier {
    __m256i quote, delimiter, cr, lf;

    RUVEL_BLOCK_TARGET AVX2Classifier(std::uint8_t delimiterByte, std::uint8_t quoteByte)
        : quote(_mm256_set1_epi8(static_cast<char>(quoteByte))),
          delimiter(_mm256_set1_epi8(static_cast<char>(delimiterByte))),
          cr(_mm256_set1_epi8(0x0D)),
          lf(_mm256_set1_epi8(0x0A)) {}

    // The casts to 32 unsigned bits matter: movemask returns an int, and with byte 31 matching it
    // is negative, so widening it directly would set all of the upper 32 bits, which belong to
    // `high`.
    RUVEL_BLOCK_TARGET static std::uint64_t join(__m256i low, __m256i high) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
    }

    // Reads p[0] to p[63] whatever the alignment, so all 64 bytes must be readable.
    RUVEL_BLOCK_TARGET BlockMasks operator()(const std::uint8_t* p) const {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        // CR and LF share one mask because the machine treats them alike.
        return {
            join(_mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(high, quote)),
            join(_mm256_cmpeq_epi8(low, delimiter), _mm256_cmpeq_epi8(high, delimiter)),
            join(_mm256_or_si256(_mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(low, lf)),
                 _mm256_or_si256(_mm256_cmpeq_epi8(high, cr), _mm256_cmpeq_epi8(high, lf))),
        };
    }
};

}  // namespace

template <class Offset>
RUVEL_BLOCK_TARGET std::int64_t scanAVX2(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from,
                                         std::int64_t to, StartsOut<Offset>& starts) {
    return scanBlocks<AVX2Classifier>(scanner, base, from, to, starts);
}

// The template's body is visible only here, so both offset widths are instantiated for callers
// elsewhere.
template std::int64_t scanAVX2(RecordScanner&, const std::uint8_t*, std::int64_t, std::int64_t,
                               StartsOut<std::uint32_t>&);
template std::int64_t scanAVX2(RecordScanner&, const std::uint8_t*, std::int64_t, std::int64_t,
                               StartsOut<std::int64_t>&);

}  // namespace ruvel::scanning

#endif

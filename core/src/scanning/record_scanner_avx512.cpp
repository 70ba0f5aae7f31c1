// The record scanner's kernel for CPUs with AVX-512BW and carry-less multiplication (see
// block_scan.hpp): one 64-byte load and three mask compares per block. Only this file's own
// functions are compiled for those instructions.

#include "kernels/target.hpp"

#if RUVEL_X86

#include <cstdint>

#include <immintrin.h>

#include "scanning/scan_kernels.hpp"

#define RUVEL_BLOCK_TARGET RUVEL_TARGET("avx512f,avx512bw,pclmul,bmi,popcnt")
#include "scanning/block_scan.hpp"

namespace ruvel::scanning {
namespace {

struct AVX512Classifier {
    __m512i quote, delimiter, cr, lf;

    RUVEL_BLOCK_TARGET AVX512Classifier(std::uint8_t delimiterByte, std::uint8_t quoteByte)
        : quote(_mm512_set1_epi8(static_cast<char>(quoteByte))),
          delimiter(_mm512_set1_epi8(static_cast<char>(delimiterByte))),
          cr(_mm512_set1_epi8(0x0D)),
          lf(_mm512_set1_epi8(0x0A)) {}

    RUVEL_BLOCK_TARGET BlockMasks operator()(const std::uint8_t* p) const {
        const __m512i bytes = _mm512_loadu_si512(p);
        return {
            _mm512_cmpeq_epi8_mask(bytes, quote),
            _mm512_cmpeq_epi8_mask(bytes, delimiter),
            _mm512_cmpeq_epi8_mask(bytes, cr) | _mm512_cmpeq_epi8_mask(bytes, lf),
        };
    }
};

}  // namespace

template <class Offset>
RUVEL_BLOCK_TARGET std::int64_t scanAVX512(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from,
                                           std::int64_t to, StartsOut<Offset>& starts) {
    return scanBlocks<AVX512Classifier>(scanner, base, from, to, starts);
}

template std::int64_t scanAVX512(RecordScanner&, const std::uint8_t*, std::int64_t, std::int64_t,
                                 StartsOut<std::uint32_t>&);
template std::int64_t scanAVX512(RecordScanner&, const std::uint8_t*, std::int64_t, std::int64_t,
                                 StartsOut<std::int64_t>&);

}  // namespace ruvel::scanning

#endif

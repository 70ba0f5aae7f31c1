#include <algorithm>
#include <bit>
#include <cstring>

#include "kernels/kernel_registry.hpp"
#include "ruvel/text_encoding.hpp"
#include "text_encoding/kernels.hpp"

namespace ruvel::EncodingDetector {
namespace {

bool startsWith(ByteView bytes, std::initializer_list<std::uint8_t> mark) {
    return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
}

struct ZeroCounts {
    std::int64_t first = 0;   // pairs whose byte at offset 2k is zero
    std::int64_t second = 0;  // pairs whose byte at offset 2k + 1 is zero
};

// Counts zero bytes at even and odd offsets over the first `pairs` byte pairs, a word at a time.
// Each word's zero marks are added up in four 16-bit lanes (no popcount instruction is assumed),
// and the lanes are summed before they could overflow.
ZeroCounts countZeroBytes(const std::uint8_t* bytes, std::size_t pairs) {
    ZeroCounts counts;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        constexpr std::uint64_t evenHigh = 0x0080008000800080ull;  // high bit of bytes 0, 2, 4, 6
        constexpr std::uint64_t oddHigh = 0x8000800080008000ull;   // high bit of bytes 1, 3, 5, 7
        const auto sumLanes = [](std::uint64_t lanes) {
            return static_cast<std::int64_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
                                             (lanes >> 48));
        };
        constexpr std::size_t wordsPerFlush = 65535;
        while (i + 4 <= pairs) {
            std::uint64_t evenLanes = 0, oddLanes = 0;
            const std::size_t words = std::min(wordsPerFlush, (pairs - i) / 4);
            for (std::size_t w = 0; w < words; ++w, i += 4) {
                std::uint64_t word;
                std::memcpy(&word, bytes + 2 * i, 8);
                // Exact zero-byte test: the high bit ends up clear only for bytes that were zero.
                const std::uint64_t zeros = ~(((word & low7) + low7) | word);
                evenLanes += (zeros & evenHigh) >> 7;
                oddLanes += (zeros & oddHigh) >> 15;
            }
            counts.first += sumLanes(evenLanes);
            counts.second += sumLanes(oddLanes);
        }
    }
    for (; i < pairs; ++i) {
        counts.first += bytes[2 * i] == 0;
        counts.second += bytes[2 * i + 1] == 0;
    }
    return counts;
}

}  // namespace

EncodingDetection detect(ByteView bytes, CSVEncoding fallback) {
    if (startsWith(bytes, {0xEF, 0xBB, 0xBF})) return {CSVEncoding::utf8, 3};
    if (startsWith(bytes, {0xFE, 0xFF})) return {CSVEncoding::utf16BigEndian, 2};
    if (startsWith(bytes, {0xFF, 0xFE})) return {CSVEncoding::utf16LittleEndian, 2};

    const auto sampleSize = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(sampleLength));
    const ByteView sample = bytes.first(sampleSize);
    if (auto utf16 = utf16WithoutBOM(sample)) return {*utf16, 0};
    if (isValidUTF8(sample, sampleSize < bytes.size())) return {CSVEncoding::utf8, 0};
    return {fallback, 0};
}

std::int64_t bomLength(CSVEncoding of, ByteView in) {
    switch (of) {
        case CSVEncoding::utf8: return startsWith(in, {0xEF, 0xBB, 0xBF}) ? 3 : 0;
        case CSVEncoding::utf16LittleEndian: return startsWith(in, {0xFF, 0xFE}) ? 2 : 0;
        case CSVEncoding::utf16BigEndian: return startsWith(in, {0xFE, 0xFF}) ? 2 : 0;
        default: return 0;
    }
}

bool isValidUTF8(ByteView bytes, bool truncated) {
    return kernels::utf8().isValid(bytes.data(), bytes.size(), truncated);
}

std::optional<CSVEncoding> utf16WithoutBOM(ByteView sample) {
    if (sample.size() < 8) return std::nullopt;
    const auto pairs = static_cast<std::int64_t>(sample.size() / 2);
    const ZeroCounts zeros = countZeroBytes(sample.data(), static_cast<std::size_t>(pairs));
    // Mostly zero high-order bytes and almost no zero low-order bytes: 60 % and 5 % of the units.
    if (10 * zeros.second >= 6 * pairs && 20 * zeros.first < pairs) return CSVEncoding::utf16LittleEndian;
    if (10 * zeros.first >= 6 * pairs && 20 * zeros.second < pairs) return CSVEncoding::utf16BigEndian;
    return std::nullopt;
}

}  // namespace ruvel::EncodingDetector

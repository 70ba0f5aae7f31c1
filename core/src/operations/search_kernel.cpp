// The plain search kernel (the definition of the events) and the pattern it reads.

#include <cstring>

#include "operations/search_kernels.hpp"

namespace ruvel::operations {
namespace {

// Walks a byte range one position at a time until eventAt reports an event, and supplies what that
// decision rests on. SearchPattern::make prepares the needle, separators and byte table once per
// search; isOccurrence and isSpecialUTF8 then judge single positions. The last functions translate
// between SearchKernel values, registry entries and function pointers, which requires the enum and
// the registry to keep the same order.
bool isUpper(std::uint8_t b) { return b >= 'A' && b <= 'Z'; }
std::uint8_t lower(std::uint8_t b) { return isUpper(b) ? static_cast<std::uint8_t>(b | 0x20) : b; }

// The characters whose full case folding holds an ASCII byte.
constexpr std::array<char32_t, 19> foldsToASCII{0x00DF, 0x0130, 0x0149, 0x017F, 0x01F0, 0x1E96, 0x1E97,
                                               0x1E98, 0x1E99, 0x1E9A, 0x1E9E, 0x212A, 0xFB00, 0xFB01,
                                               0xFB02, 0xFB03, 0xFB04, 0xFB05, 0xFB06};

bool foldsIntoASCII(char32_t c) {
    for (const auto special : foldsToASCII) {
        if (special == c) return true;
    }
    return false;
}

}  // namespace

// The needle is stored as given and must be lower case already, because isOccurrence folds only
// the text.
SearchPattern SearchPattern::make(const std::vector<std::uint8_t>& needle, std::uint8_t delimiter,
                                  CSVEncoding encoding) {
    SearchPattern pattern;
    pattern.needle = needle;
    for (const std::uint8_t candidate : {delimiter, std::uint8_t('\r'), std::uint8_t('\n')}) {
        bool inNeedle = false;
        for (const auto b : needle) inNeedle = inNeedle || b == candidate;
        // Separators that occur in the needle are left out and the rest packed to the front:
        // needle "a,b" with a comma delimiter leaves CR and LF, count 2.
        if (!inNeedle) pattern.separators[pattern.separatorCount++] = candidate;
    }
    pattern.utf8 = encoding == CSVEncoding::utf8;
    if (!pattern.utf8) {
        for (int b = 0x80; b < 0x100; ++b) {
            const std::uint8_t byte = static_cast<std::uint8_t>(b);
            const std::string text = decode(encoding, ByteView(&byte, 1));
            const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
            // In a single-byte encoding, each high byte is judged by the character it decodes to.
            // Where 0xDF decodes to U+00DF, its UTF-8 form C3 9F is special, so the entry is true.
            pattern.specialByte[b] =
                !text.empty() && p[0] >= 0x80 && isSpecialUTF8(p, 0, static_cast<std::int64_t>(text.size()));
        }
    }
    return pattern;
}

// Reads base[at] at once, so at must be below to.
bool isSpecialUTF8(const std::uint8_t* base, std::int64_t at, std::int64_t to) {
    const std::uint8_t lead = base[at];
    int length = 0;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F;
    } else {
        return false;  // continuation bytes, four-byte leads (nothing there folds to ASCII), invalid bytes
    }
    // A character cut off by the end of the range is not special, and no byte at or past to is
    // read.
    if (to - at < length) return false;
    for (int i = 1; i < length; ++i) {
        const std::uint8_t b = base[at + i];
        if ((b & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 84 AA gives 2, then 0x84, then 0x212A, which is
        // in foldsToASCII.
        c = (c << 6) | (b & 0x3F);
    }
    return foldsIntoASCII(c);
}

bool isOccurrence(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t at, std::int64_t to) {
    const auto m = static_cast<std::int64_t>(pattern.needle.size());
    // Checked first so that the loop stays inside the range.
    if (to - at < m) return false;
    for (std::int64_t k = 0; k < m; ++k) {
        if (lower(base[at + k]) != pattern.needle[k]) return false;
    }
    return true;
}

std::int64_t searchPlain(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t rangeStart,
                         std::int64_t from, std::int64_t to, SearchEvent& event) {
    for (std::int64_t p = from; p < to; ++p) {
        event = eventAt(pattern, base, rangeStart, p, to);
        if (event != SearchEvent::none) return p;
    }
    event = SearchEvent::none;
    // Returning to together with none means the whole range was searched.
    return to;
}

}  // namespace ruvel::operations

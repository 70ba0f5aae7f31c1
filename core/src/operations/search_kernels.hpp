#pragma once
// The whole-text search behind RowFilter. For a query that can be looked for in raw bytes, one
// pass over a run of records finds, for each record, its first *event*:
//   - occurrence: the needle, ASCII letters compared without case, wholly inside the range;
//   - suspect: something that could hide a match from that test, so the record's fields must be
//     read: a lone double quote that may stand between two letters of a match (decoding removes a
//     closing quote from "ab"cd), or a character whose case folding holds ASCII (U+212A KELVIN
//     SIGN folds to "k", U+00DF to "ss"). A run of two or more quotes always leaves at least one
//     quote in the decoded text (doubled quotes stand for one, a third closes after them, outside
//     a quoted field they are kept), and the needle holds none, so such a run hides nothing.
// A record without events cannot match. The plain kernel is the definition; the vector kernels
// look at 64 bytes at a time (first and last byte of the needle, quotes, high bytes) and must
// return exactly the same events; the tests run every available kernel against it. The kernels
// are the row search family of the kernel registry (kernels/kernel_registry.cpp lists them).

#include <array>
#include <cstdint>
#include <vector>

#include "kernels/kernel_registry.hpp"
#include "kernels/target.hpp"
#include "ruvel/scanning.hpp"
#include "ruvel/text_encoding.hpp"

namespace ruvel::operations {

// What a search looks for, worked out once per query.
struct SearchPattern {
    std::vector<std::uint8_t> needle;  // lower-case ASCII, not empty, no double quote
    // Bytes next to a quote that show it cannot lie inside a match: the delimiter, CR and LF,
    // less any byte of the needle. A quote with such a byte or another quote on either side is no
    // event.
    std::array<std::uint8_t, 3> separators{};
    int separatorCount = 0;
    // Text in UTF-8: high bytes are looked at only where they may begin a character whose folding
    // holds ASCII. Otherwise (single-byte encodings) `specialByte` says which bytes decode to one.
    bool utf8 = true;
    std::array<bool, 256> specialByte{};

    static SearchPattern make(const std::vector<std::uint8_t>& needle, std::uint8_t delimiter, CSVEncoding encoding);
    bool isSeparator(std::uint8_t byte) const {
        for (int i = 0; i < separatorCount; ++i) {
            if (separators[i] == byte) return true;
        }
        return false;
    }
};

enum class SearchEvent { none, occurrence, suspect };

// The first event at a position in [from, to) of base, or `to` with `none`. Bytes outside
// [rangeStart, to) are never read; a quote's neighbour outside it counts as a separator.
// Requires rangeStart <= from <= to.
using SearchFunction = kernels::SearchFunction;

std::int64_t searchPlain(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t rangeStart,
                         std::int64_t from, std::int64_t to, SearchEvent& event);
#if RUVEL_X86
std::int64_t searchSSE2(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t rangeStart,
                        std::int64_t from, std::int64_t to, SearchEvent& event);
std::int64_t searchAVX2(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t rangeStart,
                        std::int64_t from, std::int64_t to, SearchEvent& event);
std::int64_t searchAVX512(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t rangeStart,
                          std::int64_t from, std::int64_t to, SearchEvent& event);
#endif

// For the kernels: whether the UTF-8 character starting at base[at] (a high byte), read no
// further than `to`, is one whose folding holds ASCII; and the verification of a needle
// occurrence at `at` whose first byte is known to match.
bool isSpecialUTF8(const std::uint8_t* base, std::int64_t at, std::int64_t to);
bool isOccurrence(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t at, std::int64_t to);

// The event at position p of [rangeStart, to), if any: the rule every kernel applies.
inline SearchEvent eventAt(const SearchPattern& pattern, const std::uint8_t* base, std::int64_t rangeStart,
                           std::int64_t p, std::int64_t to) {
    const std::uint8_t b = base[p];
    if (b == quoteByte) {
        const bool separatedBefore = p == rangeStart || base[p - 1] == quoteByte || pattern.isSeparator(base[p - 1]);
        const bool separatedAfter = p + 1 == to || base[p + 1] == quoteByte || pattern.isSeparator(base[p + 1]);
        return separatedBefore || separatedAfter ? SearchEvent::none : SearchEvent::suspect;
    }
    if (b >= 0x80) {
        const bool special = pattern.utf8 ? isSpecialUTF8(base, p, to) : pattern.specialByte[b];
        return special ? SearchEvent::suspect : SearchEvent::none;
    }
    const std::uint8_t lowered = (b >= 'A' && b <= 'Z') ? static_cast<std::uint8_t>(b | 0x20) : b;
    if (lowered == pattern.needle[0] && isOccurrence(pattern, base, p, to)) return SearchEvent::occurrence;
    return SearchEvent::none;
}

}  // namespace ruvel::operations

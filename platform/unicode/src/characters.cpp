// User-perceived characters (extended grapheme clusters) and terminal display width.
//
// Counting walks the text's ASCII stretch by hand and hands the rest to an ICU character break
// iterator. Between two ASCII characters there is always a cluster boundary, except inside
// CR LF; an ASCII character followed by a non-ASCII one may be extended by it (a combining mark),
// so ICU takes over from the last boundary known for certain. Restarting there is sound because
// no cluster rule looks back across an ASCII character.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "ascii.hpp"
#include "ruvel/platform/unicode.hpp"

namespace ruvel::unicode {
namespace {

// One character break iterator per thread, cloned from a prototype made once: creating one
// loads rule data, and an iterator may not be shared between threads.
icu::BreakIterator* characterIterator() {
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    thread_local const std::unique_ptr<icu::BreakIterator> mine(prototype ? prototype->clone()
                                                                           : nullptr);
    return mine.get();
}

struct Walk {
    std::size_t bytes = 0;     // where the counted characters end
    std::size_t clusters = 0;  // how many were counted (at most the limit)
};

// Counts the clusters of `text` from its start until `limit` have been seen or the text ends.
Walk walk(std::string_view text, std::size_t limit) {
    const std::size_t n = text.size();
    std::size_t boundary = 0;
    std::size_t clusters = 0;
    while (true) {
        if (clusters == limit || boundary == n) return {boundary, clusters};
        if (!detail::isASCIIByte(text[boundary])) break;
        std::size_t next = boundary + 1;
        if (text[boundary] == '\r' && next < n && text[next] == '\n') ++next;
        if (next < n && !detail::isASCIIByte(text[next])) break;
        boundary = next;
        ++clusters;
    }

    // Without break data, or beyond the iterator's 32-bit positions, each code point counts as
    // one character.
    const auto byCodePoints = [&](std::size_t from, std::size_t counted) {
        std::size_t i = from;
        while (i < n && counted < limit) {
            ++i;
            while (i < n && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
            ++counted;
        }
        return Walk{i, counted};
    };
    auto* iterator = characterIterator();
    const std::string_view rest = text.substr(boundary);
    if (iterator == nullptr ||
        rest.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return byCodePoints(boundary, clusters);
    }
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, rest.data(), static_cast<std::int64_t>(rest.size()), &status);
    iterator->setText(&ut, status);
    utext_close(&ut);  // the iterator keeps its own shallow copy
    if (U_FAILURE(status)) return byCodePoints(boundary, clusters);
    std::size_t end = 0;
    iterator->first();
    while (clusters < limit) {
        const std::int32_t position = iterator->next();
        if (position == icu::BreakIterator::DONE) break;
        end = static_cast<std::size_t>(position);
        ++clusters;
    }
    return {boundary + end, clusters};
}

int width(UChar32 c) {
    if (c < 0) return 1;  // ill-formed bytes show as U+FFFD
    if (c < 0x80) return (c >= 0x20 && c < 0x7F) ? 1 : 0;
    if (c == 0x00AD) return 1;  // soft hyphen: terminals show it
    // Hangul medial vowels and final consonants join the preceding initial into one syllable.
    if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return 0;
    switch (u_charType(c)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_FORMAT_CHAR:
        case U_CONTROL_CHAR:
            return 0;
        default:
            break;
    }
    const auto eastAsian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    return (eastAsian == U_EA_WIDE || eastAsian == U_EA_FULLWIDTH) ? 2 : 1;
}

}  // namespace

std::size_t characterCount(std::string_view text) {
    return walk(text, std::numeric_limits<std::size_t>::max()).clusters;
}

std::string_view firstCharacters(std::string_view text, std::size_t count) {
    return text.substr(0, walk(text, count).bytes);
}

std::size_t displayWidth(std::string_view text) {
    std::size_t total = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            total += (s[i] >= 0x20 && s[i] < 0x7F) ? 1 : 0;
            ++i;
            continue;
        }
        const auto limit = static_cast<std::int32_t>(n - i < 4 ? n - i : 4);
        std::int32_t length = 0;
        UChar32 c;
        U8_NEXT(s + i, length, limit, c);
        total += static_cast<std::size_t>(width(c));
        i += static_cast<std::size_t>(length);
    }
    return total;
}

}  // namespace ruvel::unicode

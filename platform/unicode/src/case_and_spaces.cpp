// Case mapping, trimming, normalisation and case-insensitive search over ICU's UTF-8 services.

#include <algorithm>
#include <string>
#include <string_view>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include "ascii.hpp"
#include "ruvel/platform/unicode.hpp"

namespace ruvel::unicode {
namespace {

using detail::asciiLower;
using detail::asciiUpper;
using detail::isASCII;

icu::StringPiece piece(std::string_view text) {
    return {text.data(), static_cast<std::int32_t>(text.size())};
}

// ICU takes 32-bit lengths: a text of 2 GiB or more gets ASCII-only case mapping and is not
// normalised, rather than being cut.
bool fitsICU(std::string_view text) { return text.size() < 0x7fffffffU; }

// The only ASCII space separator is U+0020; ICU is asked only beyond ASCII.
bool isSpaceOrTab(UChar32 c) {
    if (c < 0x80) return c == 0x09 || c == 0x20;
    return u_charType(c) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(UChar32 c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// The character starting at `at`, decoded from at most four bytes before `end`, with its length;
// a negative character for an ill-formed sequence.
UChar32 decodeAt(const std::uint8_t* at, std::size_t available, std::int32_t& length) {
    const auto limit = static_cast<std::int32_t>(std::min<std::size_t>(available, 4));
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(at, i, limit, c);
    length = i;
    return c;
}

// Removes characters for which `drop` holds from both ends. ASCII bytes are judged directly;
// only a non-ASCII character at an end is decoded. An ill-formed sequence is never dropped.
template <class Drop>
std::string_view trimming(std::string_view text, Drop drop) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end) {
        std::int32_t length = 1;
        const UChar32 c = s[start] < 0x80 ? s[start] : decodeAt(s + start, end - start, length);
        if (c < 0 || !drop(c)) break;
        start += static_cast<std::size_t>(length);
    }
    while (end > start) {
        if (s[end - 1] < 0x80) {
            if (!drop(s[end - 1])) break;
            --end;
            continue;
        }
        // Step back over at most three continuation bytes to the lead byte.
        std::size_t lead = end - 1;
        while (lead > start && end - lead < 4 && (s[lead] & 0xC0) == 0x80) --lead;
        std::int32_t length = 0;
        const UChar32 c = decodeAt(s + lead, end - lead, length);
        if (c < 0 || lead + static_cast<std::size_t>(length) != end || !drop(c)) break;
        end = lead;
    }
    return text.substr(start, end - start);
}

}  // namespace

std::string caseFolded(std::string_view text) {
    if (isASCII(text) || !fitsICU(text)) {
        std::string out(text);
        for (auto& c : out) c = asciiLower(c);
        return out;
    }
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, piece(text), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

namespace {

// One full case mapping: ASCII by `ascii`, anything else by ICU's `full` (utf8ToLower or
// utf8ToUpper) in the root locale.
template <typename Full>
std::string caseMapped(std::string_view text, char (*ascii)(char), Full full) {
    if (isASCII(text) || !fitsICU(text)) {
        std::string out(text);
        for (auto& c : out) c = ascii(c);
        return out;
    }
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" names the root locale: the default mapping, without Turkish or Lithuanian rules.
    full("", 0, piece(text), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

}  // namespace

std::string lowercased(std::string_view text) {
    return caseMapped(text, asciiLower, [](auto&&... arguments) { icu::CaseMap::utf8ToLower(arguments...); });
}

std::string uppercased(std::string_view text) {
    return caseMapped(text, asciiUpper, [](auto&&... arguments) { icu::CaseMap::utf8ToUpper(arguments...); });
}

std::string_view trimmingSpaces(std::string_view text) { return trimming(text, isSpaceOrTab); }

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
    return trimming(text, isWhitespaceOrNewline);
}

std::string normalizedNFC(std::string_view text) {
    if (isASCII(text) || !fitsICU(text)) return std::string(text);
    // ICU makes its normalizer once, on first use, and publishes it with atomics of its own; a
    // static of ours made from it hands it to every thread through the language's own guard, the
    // one a thread checker can see.
    static const icu::Normalizer2* const nfc = [] {
        UErrorCode status = U_ZERO_ERROR;
        const auto* made = icu::Normalizer2::getNFCInstance(status);
        return U_FAILURE(status) ? nullptr : made;
    }();
    if (nfc == nullptr) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    nfc->normalizeUTF8(0, piece(text), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

bool containsIgnoringCase(std::string_view text, std::string_view query) {
    if (query.empty()) return false;
    if ((isASCII(text) && isASCII(query)) || !fitsICU(text) || !fitsICU(query)) {
        const auto found = std::search(text.begin(), text.end(), query.begin(), query.end(),
                                       [](char a, char b) { return asciiLower(a) == asciiLower(b); });
        return found != text.end();
    }
    // Both sides are folded, so the match may begin inside a character whose folding expands
    // ("ss" is found in "ß"); UTF-8 keeps every match on character boundaries of the folded text.
    return caseFolded(text).find(caseFolded(query)) != std::string::npos;
}

}  // namespace ruvel::unicode

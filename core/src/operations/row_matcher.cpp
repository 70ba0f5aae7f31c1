// RowMatcher: one search query, and the tests of a field, a row and a list of columns against it.

#include <algorithm>

#include "operations/operations_internal.hpp"
#include "ruvel/platform/unicode.hpp"

namespace ruvel {

RowMatcher::RowMatcher(std::string query, std::optional<std::int64_t> column)
    : RowMatcher(std::move(query), column ? std::vector<std::int64_t>{*column} : std::vector<std::int64_t>{},
                 MatchRule::contains, false) {}

RowMatcher::RowMatcher(std::string query, std::vector<std::int64_t> columns, MatchRule rule, bool inverted)
    : query_(std::move(query)), columns_(std::move(columns)), rule_(rule), inverted_(inverted) {
    if (rule_ == MatchRule::equals) foldedQuery_ = unicode::caseFolded(query_);
    needle_.reserve(query_.size());
    bool ascii = true;
    bool quote = false;
    for (const char c : query_) {
        const auto b = static_cast<std::uint8_t>(c);
        needle_.push_back(b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b | 0x20) : b);
        ascii = ascii && b < 0x80;
        quote = quote || b == quoteByte;
    }
    canPrefilter_ = !query_.empty() && ascii && !quote;
}

bool RowMatcher::matches(std::string_view field) const {
    if (rule_ == MatchRule::equals) return unicode::caseFolded(field) == foldedQuery_;
    return unicode::containsIgnoringCase(field, query_);
}

bool RowMatcher::matches(const DataRows& rows, std::int64_t row) const {
    const auto holds = [&] {
        if (holdsInEveryRow()) return true;
        const ByteView raw = rows.raw(row);
        if (operations::rejectsRaw(*this, raw)) return false;
        if (!columns_.empty()) {
            for (const auto c : columns_) {
                if (c >= 0 && matches(rows.field(row, c))) return true;
            }
            return false;
        }
        for (const auto& field : rows.fields(row)) {
            if (matches(field)) return true;
        }
        return false;
    };
    return holds() != inverted_;
}

std::optional<std::int64_t> RowMatcher::firstMatchingColumn(const std::vector<std::string>& in,
                                                            std::span<const std::int64_t> columns) const {
    if (!columns_.empty()) {
        for (const auto c : columns) {
            if (std::find(columns_.begin(), columns_.end(), c) != columns_.end()) return c;
        }
        return std::nullopt;
    }
    for (const auto c : columns) {
        if (c < 0 || c >= static_cast<std::int64_t>(in.size())) continue;
        if (matches(in[static_cast<std::size_t>(c)])) return c;
    }
    return std::nullopt;
}

// The needle must already be lower case, since only haystack bytes are folded. For "ab" in "xAB",
// 'A' equals firstCapital at s = 1, then 'B' folds to 'b'.
bool RowMatcher::containsIgnoringASCIICase(ByteView haystack, std::span<const std::uint8_t> needle) {
    if (needle.empty()) return true;
    if (haystack.size() < needle.size()) return false;
    const std::uint8_t first = needle[0];
    const std::uint8_t firstCapital = first >= 'a' && first <= 'z' ? static_cast<std::uint8_t>(first - 0x20) : first;
    for (std::size_t s = 0; s + needle.size() <= haystack.size(); ++s) {
        if (haystack[s] != first && haystack[s] != firstCapital) continue;
        std::size_t k = 1;
        for (; k < needle.size(); ++k) {
            std::uint8_t b = haystack[s + k];
            if (b >= 'A' && b <= 'Z') b |= 0x20;
            if (b != needle[k]) break;
        }
        if (k == needle.size()) return true;
    }
    return false;
}

namespace operations {

bool rejectsRaw(const RowMatcher& matcher, ByteView raw) {
    if (!matcher.canPrefilter()) return false;
    for (const auto b : raw) {
        // A quote or high byte means field text may differ from the raw bytes, so their absence
        // there proves nothing.
        if (b == quoteByte || b >= 0x80) return false;
    }
    // Only a miss is conclusive: query "1,2" is found in raw 1,2 though neither field holds it.
    return !RowMatcher::containsIgnoringASCIICase(raw, matcher.needle());
}

}  // namespace operations
}  // namespace ruvel

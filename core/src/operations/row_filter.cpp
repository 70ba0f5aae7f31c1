// RowFilter. For a query that can be looked for in raw bytes, the rows are not tested one by one:
// the search kernel runs over the bytes of 32,768 records at a time and the first event it finds
// is mapped to its record through the row offsets, after which the search resumes at the next
// record. A record without events cannot match and is never split into fields. A record whose
// event is a plain occurrence of the needle matches outright when every column is searched and
// the needle holds no delimiter, CR or LF: such an occurrence lies inside one field, whose
// decoded text keeps those ASCII bytes as they are. Any other event sends the record to its
// fields. Other queries (not ASCII, or with a double quote) are looked for the same way by the
// longest ASCII run of their folded form, every record found then read field by field; only a
// query without such a run reads every record. plainMatchingPositions (row_filter_reference.cpp)
// is the definition this must match.

#include <algorithm>

#include "operations/operations_internal.hpp"
#include "ruvel/platform/unicode.hpp"

namespace ruvel {
namespace {

constexpr std::int64_t pollInterval = 32768;

enum class RowState : std::uint8_t { rejected, accepted, needsFields };

bool isASCII(ByteView bytes) {
    std::uint8_t any = 0;
    for (const auto b : bytes) any |= b;
    return any < 0x80;
}

std::vector<std::uint8_t> longestASCIIRun(const std::string& text) {
    std::size_t bestStart = 0;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto isRunByte = [&](std::size_t at) {
            const auto b = static_cast<std::uint8_t>(text[at]);
            return b < 0x80 && b != 0x22;
        };
        if (!isRunByte(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isRunByte(end)) ++end;
        if (end - i > bestLength) bestStart = i, bestLength = end - i;
        i = end;
    }
    return {text.begin() + static_cast<std::ptrdiff_t>(bestStart),
            text.begin() + static_cast<std::ptrdiff_t>(bestStart + bestLength)};
}

class Search {
public:
    Search(const DataRows& rows, const RowMatcher& matcher, operations::SearchKernel kernel)
        : rows_(rows),
          matcher_(matcher),
          delimiter_(rows.table()->source()->delimiterByte()),
          encoding_(rows.table()->source()->decodeEncoding()),
          base_(rows.table()->source()->buffer()->bytes().data()),
          kernel_(operations::searchFunction(kernel)) {
        queryIsASCII_ = true;
        for (const char c : matcher.query()) queryIsASCII_ = queryIsASCII_ && static_cast<std::uint8_t>(c) < 0x80;
        if (matcher.canPrefilter()) {
            pattern_ = operations::SearchPattern::make(matcher.needle(), delimiter_, encoding_);
            directAccept_ = !matcher.column() && pattern_.separatorCount == 3;
            searchesText_ = true;
        } else if (!matcher.isEmpty()) {
            // Any field that holds the query holds, folded, the longest ASCII run of the folded
            // query (without double quotes), so that run can be looked for as well; what it finds
            // is only a candidate.
            const auto needle = longestASCIIRun(unicode::caseFolded(matcher.query()));
            if (!needle.empty()) {
                pattern_ = operations::SearchPattern::make(needle, delimiter_, encoding_);
                searchesText_ = true;
            }
        }
    }

    // Whether the records' bytes can be searched at all; otherwise every row's fields are read.
    bool searchesText() const { return searchesText_; }

    // Sets states[i] for rows first + i, i < count, by one pass of the kernel over their bytes.
    void classify(std::int64_t first, std::int64_t count, RowState* states) {
        std::fill(states, states + count, RowState::rejected);
        starts_.resize(static_cast<std::size_t>(count));
        ends_.resize(static_cast<std::size_t>(count));
        std::int64_t previous = -1;
        std::int64_t firstNonEmpty = -1;
        std::int64_t lastNonEmpty = -1;
        for (std::int64_t i = 0; i < count; ++i) {
            const ByteView raw = rows_.raw(first + i);
            if (raw.empty() || raw.data() == nullptr) {
                starts_[i] = ends_[i] = previous;
                continue;
            }
            starts_[i] = raw.data() - base_;
            ends_[i] = previous = starts_[i] + static_cast<std::int64_t>(raw.size());
            if (firstNonEmpty < 0) firstNonEmpty = i;
            lastNonEmpty = i;
        }
        if (firstNonEmpty < 0) return;
        const std::int64_t regionStart = starts_[firstNonEmpty];
        const std::int64_t regionEnd = ends_[lastNonEmpty];
        const auto m = static_cast<std::int64_t>(pattern_.needle.size());
        std::int64_t r = firstNonEmpty;
        std::int64_t position = regionStart;
        while (position < regionEnd) {
            operations::SearchEvent event;
            const std::int64_t at = kernel_(pattern_, base_, regionStart, position, regionEnd, event);
            if (event == operations::SearchEvent::none) break;
            while (r + 1 < count && starts_[r + 1] <= at && starts_[r + 1] >= 0) ++r;
            const bool inRow = at >= starts_[r] && at < ends_[r];
            if (!inRow || (event == operations::SearchEvent::occurrence && at + m > ends_[r])) {
                position = at + 1;  // between records, or running past its record's end
                continue;
            }
            const bool whole = event == operations::SearchEvent::occurrence && directAccept_ &&
                               at + m - starts_[r] <= RecordParser::maxRecordLength;
            states[r] = whole ? RowState::accepted : RowState::needsFields;
            if (r + 1 >= count) break;
            ++r;
            position = std::max(starts_[r], at + 1);
        }
    }

    // Whether the fields of row `row` hold the query, read without making texts where the bytes
    // are ASCII.
    bool fieldsMatch(std::int64_t row) {
        const auto column = matcher_.column();
        if (column && *column < 0) return false;
        bool found = false;
        RecordParser::forEachField(rows_.raw(row), delimiter_, scratch_, column.value_or(0), [&](ByteView bytes) {
            found = contains(bytes);
            return !found && !column;
        });
        return found;
    }

    bool rowMatches(std::int64_t row, RowState state) {
        return state == RowState::accepted || (state == RowState::needsFields && fieldsMatch(row));
    }

private:
    bool contains(ByteView bytes) const {
        if (bytes.empty()) return false;
        if (queryIsASCII_ && isASCII(bytes)) return RowMatcher::containsIgnoringASCIICase(bytes, matcher_.needle());
        return matcher_.matches(decode(encoding_, bytes));
    }

    const DataRows& rows_;
    const RowMatcher& matcher_;
    std::uint8_t delimiter_;
    CSVEncoding encoding_;
    const std::uint8_t* base_;
    operations::SearchFunction kernel_;
    operations::SearchPattern pattern_;
    bool queryIsASCII_ = true;
    bool searchesText_ = false;
    bool directAccept_ = false;
    std::vector<std::int64_t> starts_;
    std::vector<std::int64_t> ends_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace

namespace operations {

std::optional<std::vector<std::int32_t>> matchingPositionsWith(SearchKernel kernel, const DataRows& rows,
                                                               const std::optional<std::vector<std::int32_t>>& order,
                                                               const RowMatcher& matcher, std::int64_t maxRows,
                                                               const std::function<bool()>& isCancelled,
                                                               const std::function<void(double)>& progress) {
    const std::int64_t n = order ? static_cast<std::int64_t>(order->size()) : rows.count();
    if (n > std::min(maxRows, RowOrder::maxRows)) return std::nullopt;
    const auto poll = [&](std::int64_t i, double fraction) {
        if ((i & (pollInterval - 1)) != 0) return true;
        if (isCancelled && isCancelled()) return false;
        if (progress) progress(fraction);
        return true;
    };
    std::vector<std::int32_t> result;
    if (n == 0) {
        if (progress) progress(1.0);
        return result;
    }
    const std::int64_t count = rows.count();
    const auto positionAt = [&](std::int64_t i) -> std::int64_t { return order ? (*order)[i] : i; };
    Search search(rows, matcher, kernel);

    if (matcher.isEmpty() || !search.searchesText()) {
        for (std::int64_t i = 0; i < n; ++i) {
            if (!poll(i, static_cast<double>(i) / static_cast<double>(n))) return std::nullopt;
            const std::int64_t p = positionAt(i);
            if (p < 0 || p >= count) continue;
            if (matcher.isEmpty() || search.fieldsMatch(p)) result.push_back(static_cast<std::int32_t>(i));
        }
    } else if (!order) {
        std::vector<RowState> states(static_cast<std::size_t>(std::min(n, pollInterval)));
        for (std::int64_t k = 0; k < n; k += pollInterval) {
            if (!poll(k, static_cast<double>(k) / static_cast<double>(n))) return std::nullopt;
            const std::int64_t chunk = std::min(pollInterval, n - k);
            search.classify(k, chunk, states.data());
            for (std::int64_t i = 0; i < chunk; ++i) {
                if (search.rowMatches(k + i, states[i])) result.push_back(static_cast<std::int32_t>(k + i));
            }
        }
    } else if (n * 4 >= count) {
        // A long order (a sort of the rows, say): every row is classified in one pass over the text
        // first, then the entries are taken in the order's sequence.
        std::vector<RowState> states(static_cast<std::size_t>(count));
        for (std::int64_t k = 0; k < count; k += pollInterval) {
            if (!poll(k, 0.5 * static_cast<double>(k) / static_cast<double>(count))) return std::nullopt;
            search.classify(k, std::min(pollInterval, count - k), states.data() + k);
        }
        for (std::int64_t i = 0; i < n; ++i) {
            if (!poll(i, 0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n))) return std::nullopt;
            const std::int64_t p = positionAt(i);
            if (p < 0 || p >= count) continue;
            if (search.rowMatches(p, states[p])) result.push_back(static_cast<std::int32_t>(i));
        }
    } else {
        for (std::int64_t i = 0; i < n; ++i) {
            if (!poll(i, static_cast<double>(i) / static_cast<double>(n))) return std::nullopt;
            const std::int64_t p = positionAt(i);
            if (p < 0 || p >= count) continue;
            RowState state;
            search.classify(p, 1, &state);
            if (search.rowMatches(p, state)) result.push_back(static_cast<std::int32_t>(i));
        }
    }
    if (progress) progress(1.0);
    return result;
}

}  // namespace operations

std::optional<std::vector<std::int32_t>> RowFilter::matchingPositions(
    const DataRows& rows, const std::optional<std::vector<std::int32_t>>& order, const RowMatcher& matcher,
    std::int64_t maxRows, const std::function<bool()>& isCancelled, const std::function<void(double)>& progress) {
    return operations::matchingPositionsWith(operations::selectedSearchKernel(), rows, order, matcher, maxRows,
                                             isCancelled, progress);
}

std::optional<std::vector<std::int32_t>> RowFilter::filter(const DataRows& rows,
                                                           const std::optional<std::vector<std::int32_t>>& order,
                                                           const RowMatcher& matcher, std::int64_t maxRows,
                                                           const std::function<bool()>& isCancelled,
                                                           const std::function<void(double)>& progress) {
    auto indices = matchingPositions(rows, order, matcher, maxRows, isCancelled, progress);
    if (!indices || !order) return indices;
    for (auto& i : *indices) i = (*order)[static_cast<std::size_t>(i)];
    return indices;
}

}  // namespace ruvel

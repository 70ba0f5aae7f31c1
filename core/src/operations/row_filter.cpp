// RowFilter. For a query that can be looked for in raw bytes, the rows are not tested one by one:
// the search kernel runs over the bytes of 32,768 records at a time and the first event it finds
// is mapped to its record through the row offsets, after which the search resumes at the next
// record. A record without events cannot match and is never split into fields. A record whose
// event is a plain occurrence of the needle matches outright when every column is searched and
// the needle holds no delimiter, CR or LF: such an occurrence lies inside one field, whose
// decoded text keeps those ASCII bytes as they are. Any other event sends the record to its
// fields. Other queries (not ASCII, or with a double quote) are looked for the same way by the
// longest ASCII run of their folded form, every record found then read field by field; only a
// query without such a run reads every record. The search without a row index searches the same
// way, a batch of records at a time, as the single-pass record reader (scanning/record_reader.hpp)
// gives them: a file's text is read into one reused block rather than through its mapping.
// plainMatchingPositions (row_filter_reference.cpp) is the definition this must match.

#include <algorithm>
#include <cstring>
#include <memory>

#include "kernels/kernel_registry.hpp"
#include "operations/operations_internal.hpp"
#include "ruvel/platform/unicode.hpp"
#include "scanning/field_splitter.hpp"
#include "scanning/record_reader.hpp"
#include "text_encoding/kernels.hpp"

namespace ruvel {
namespace {

using operations::pollInterval;

enum class RowState : std::uint8_t { rejected, accepted, needsFields };

bool isASCII(ByteView bytes) { return detail::isASCII(bytes.data(), bytes.size()); }

std::vector<std::uint8_t> longestASCIIRun(const std::string& text) {
    std::size_t bestStart = 0;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto isRunByte = [&](std::size_t at) {
            const auto b = static_cast<std::uint8_t>(text[at]);
            return b < 0x80 && b != quoteByte;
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
    Search(std::uint8_t delimiter, CSVEncoding encoding, const RowMatcher& matcher,
           const kernels::SearchImplementation& kernel)
        : matcher_(matcher), delimiter_(delimiter), encoding_(encoding), kernel_(kernel.firstEvent) {
        for (const auto c : matcher.columns()) {
            if (c >= 0) wanted_.push_back(c);
        }
        std::sort(wanted_.begin(), wanted_.end());
        wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
        emptyMatches_ = matcher.matches(std::string_view());
        queryIsASCII_ = true;
        for (const char c : matcher.query()) queryIsASCII_ = queryIsASCII_ && static_cast<std::uint8_t>(c) < 0x80;
        if (matcher.canPrefilter()) {
            pattern_ = operations::SearchPattern::make(matcher.needle(), delimiter_, encoding_);
            // An occurrence decides a row outright only for the common search: held anywhere in
            // any field. A whole-field or column search reads the fields of the rows it finds.
            directAccept_ = matcher.columns().empty() && matcher.rule() == MatchRule::contains &&
                            pattern_.separatorCount == 3;
            searchesText_ = true;
        } else if (!matcher.isEmpty()) {
            // Any field that holds the query holds, folded, the longest ASCII run of the folded
            // query (without double quotes), so that run can be looked for as well; what it finds
            // is only a candidate.
            const auto folded = unicode::caseFolded(matcher.query());
            const auto needle = longestASCIIRun(folded);
            // A field of ASCII text folds to ASCII text, which cannot hold a folded query with
            // other characters.
            foldedQueryIsASCII_ = isASCII(ByteView(reinterpret_cast<const std::uint8_t*>(folded.data()), folded.size()));
            if (!needle.empty()) {
                pattern_ = operations::SearchPattern::make(needle, delimiter_, encoding_);
                searchesText_ = true;
            }
        }
    }

    // Whether the records' bytes can be searched at all; otherwise every row's fields are read.
    bool searchesText() const { return searchesText_; }

    // Sets states[i] for the `count` records whose bytes are base[starts[i], ends[i]) (an empty
    // record repeats the previous end, or -1, in both) by one pass of the kernel over their bytes.
    void classify(const std::uint8_t* base, const std::int64_t* starts, const std::int64_t* ends, std::int64_t count,
                  RowState* states) const {
        std::fill(states, states + count, RowState::rejected);
        std::int64_t firstNonEmpty = -1;
        std::int64_t lastNonEmpty = -1;
        for (std::int64_t i = 0; i < count; ++i) {
            if (ends[i] > starts[i]) {
                if (firstNonEmpty < 0) firstNonEmpty = i;
                lastNonEmpty = i;
            }
        }
        if (firstNonEmpty < 0) return;
        const std::int64_t regionStart = starts[firstNonEmpty];
        const std::int64_t regionEnd = ends[lastNonEmpty];
        const auto m = static_cast<std::int64_t>(pattern_.needle.size());
        std::int64_t r = firstNonEmpty;
        std::int64_t position = regionStart;
        while (position < regionEnd) {
            operations::SearchEvent event;
            const std::int64_t at = kernel_(pattern_, base, regionStart, position, regionEnd, event);
            if (event == operations::SearchEvent::none) break;
            while (r + 1 < count && starts[r + 1] <= at && starts[r + 1] >= 0) ++r;
            const bool inRow = at >= starts[r] && at < ends[r];
            if (!inRow || (event == operations::SearchEvent::occurrence && at + m > ends[r])) {
                position = at + 1;  // between records, or running past its record's end
                continue;
            }
            const bool whole = event == operations::SearchEvent::occurrence && directAccept_ &&
                               at + m - starts[r] <= RecordParser::maxRecordLength;
            states[r] = whole ? RowState::accepted : RowState::needsFields;
            if (r + 1 >= count) break;
            ++r;
            position = std::max(starts[r], at + 1);
        }
    }

    // Whether the fields of `record` hold the query, read without making texts where the bytes
    // are ASCII.
    bool fieldsMatch(ByteView record) {
        const auto& columns = matcher_.columns();
        bool found = false;
        if (columns.empty()) {
            RecordParser::splitFields(record, delimiter_, scratch_, 0, [&](ByteView bytes) {
                found = fieldMatches(bytes);
                return !found;
            });
            return found;
        }
        if (wanted_.empty()) return false;
        // The searched columns in ascending order, from the first; one past the record's end is
        // an empty field.
        std::size_t next = 0;
        std::int64_t at = wanted_.front();
        RecordParser::splitFields(record, delimiter_, scratch_, wanted_.front(), [&](ByteView bytes) {
            if (at++ != wanted_[next]) return true;
            found = fieldMatches(bytes);
            return !found && ++next < wanted_.size();
        });
        return found || (next < wanted_.size() && emptyMatches_);
    }

    // Whether the record in `state` is one to keep: it matches, or with the search inverted it
    // does not.
    bool rowMatches(ByteView record, RowState state) {
        const bool holds = state == RowState::accepted || (state == RowState::needsFields && fieldsMatch(record));
        return holds != matcher_.isInverted();
    }

private:
    bool fieldMatches(ByteView bytes) const {
        if (matcher_.rule() == MatchRule::contains) return contains(bytes);
        if (isASCII(bytes)) {
            if (queryIsASCII_)
                return bytes.size() == matcher_.needle().size() &&
                       RowMatcher::containsIgnoringASCIICase(bytes, matcher_.needle());
            if (!foldedQueryIsASCII_) return false;
        }
        return matcher_.matches(decode(encoding_, bytes));
    }

    bool contains(ByteView bytes) const {
        if (bytes.empty()) return false;
        if (isASCII(bytes)) {
            if (queryIsASCII_) return RowMatcher::containsIgnoringASCIICase(bytes, matcher_.needle());
            if (!foldedQueryIsASCII_) return false;
        }
        return matcher_.matches(decode(encoding_, bytes));
    }

    const RowMatcher& matcher_;
    std::uint8_t delimiter_;
    CSVEncoding encoding_;
    operations::SearchFunction kernel_;
    operations::SearchPattern pattern_;
    bool queryIsASCII_ = true;
    bool foldedQueryIsASCII_ = true;
    bool searchesText_ = false;
    bool directAccept_ = false;
    // The searched columns, ascending, without negative ones; whether an empty field matches.
    std::vector<std::int64_t> wanted_;
    bool emptyMatches_ = false;
    std::vector<std::uint8_t> scratch_;
};

// The search over the rows of a DataRows, whose records the row index locates.
class RowsSearch {
public:
    RowsSearch(const DataRows& rows, const RowMatcher& matcher, const kernels::SearchImplementation& kernel)
        : rows_(rows),
          base_(rows.table()->source()->buffer()->bytes().data()),
          search_(rows.table()->source()->delimiterByte(), rows.table()->source()->decodeEncoding(), matcher, kernel) {}

    bool searchesText() const { return search_.searchesText(); }

    // Sets states[i] for rows first + i, i < count, by one pass of the kernel over their bytes.
    void classify(std::int64_t first, std::int64_t count, RowState* states) {
        starts_.resize(static_cast<std::size_t>(count));
        ends_.resize(static_cast<std::size_t>(count));
        std::int64_t previous = -1;
        for (std::int64_t i = 0; i < count; ++i) {
            const ByteView raw = rows_.raw(first + i);
            if (raw.empty() || raw.data() == nullptr) {
                starts_[i] = ends_[i] = previous;
                continue;
            }
            starts_[i] = raw.data() - base_;
            ends_[i] = previous = starts_[i] + static_cast<std::int64_t>(raw.size());
        }
        search_.classify(base_, starts_.data(), ends_.data(), count, states);
    }

    bool rowMatches(std::int64_t row, RowState state) { return search_.rowMatches(rows_.raw(row), state); }

private:
    const DataRows& rows_;
    const std::uint8_t* base_;
    Search search_;
    std::vector<std::int64_t> starts_;
    std::vector<std::int64_t> ends_;
};

}  // namespace

namespace operations {

std::optional<std::vector<std::int32_t>> matchingPositionsWith(const kernels::SearchImplementation& kernel,
                                                               const DataRows& rows,
                                                               const std::optional<std::vector<std::int32_t>>& order,
                                                               const RowMatcher& matcher, std::int64_t maxRows,
                                                               const std::function<bool()>& isCancelled,
                                                               const std::function<void(double)>& progress) {
    std::function<void(double, std::int64_t)> fraction;
    if (progress) fraction = [&progress](double done, std::int64_t) { progress(done); };
    return matchingPositionsCounting(kernel, rows, order, matcher, maxRows, isCancelled, fraction);
}

std::optional<std::vector<std::int32_t>> matchingPositionsCounting(
    const kernels::SearchImplementation& kernel, const DataRows& rows,
    const std::optional<std::vector<std::int32_t>>& order, const RowMatcher& matcher, std::int64_t maxRows,
    const std::function<bool()>& isCancelled, const std::function<void(double, std::int64_t)>& progress) {
    const std::int64_t n = order ? static_cast<std::int64_t>(order->size()) : rows.count();
    if (n > std::min(maxRows, RowOrder::maxRows)) return std::nullopt;
    // The matching rows found so far, told with the progress (in a long order, the rows whose bit
    // is set: the same count once the file is searched).
    std::int64_t found = 0;
    const auto poll = [&](std::int64_t i, double fraction) {
        if ((i & (pollInterval - 1)) != 0) return true;
        if (isCancelled && isCancelled()) return false;
        if (progress) progress(fraction, found);
        return true;
    };
    std::vector<std::int32_t> result;
    if (n == 0) {
        if (progress) progress(1.0, 0);
        return result;
    }
    const std::int64_t count = rows.count();
    const auto positionAt = [&](std::int64_t i) -> std::int64_t { return order ? (*order)[i] : i; };
    RowsSearch search(rows, matcher, kernel);

    const bool byFields = matcher.holdsInEveryRow() || !search.searchesText();
    const auto fieldsState = matcher.holdsInEveryRow() ? RowState::accepted : RowState::needsFields;
    std::vector<RowState> states;
    // Calls keep(p) for each matching row p of first .. first + chunk - 1 (chunk at most
    // pollInterval), in file order.
    const auto matchRun = [&](std::int64_t first, std::int64_t chunk, auto&& keep) {
        if (byFields) {
            for (std::int64_t p = first; p < first + chunk; ++p) {
                if (search.rowMatches(p, fieldsState)) keep(p);
            }
            return;
        }
        search.classify(first, chunk, states.data());
        for (std::int64_t i = 0; i < chunk; ++i) {
            if (search.rowMatches(first + i, states[static_cast<std::size_t>(i)])) keep(first + i);
        }
    };
    if (!byFields) states.resize(static_cast<std::size_t>(std::min(std::max(n, count), pollInterval)));

    if (!order) {
        for (std::int64_t k = 0; k < n; k += pollInterval) {
            if (!poll(k, static_cast<double>(k) / static_cast<double>(n))) return std::nullopt;
            matchRun(k, std::min(pollInterval, n - k),
                     [&](std::int64_t p) { result.push_back(static_cast<std::int32_t>(p)); });
            found = static_cast<std::int64_t>(result.size());
        }
    } else if (n * 4 >= count) {
        // A long order (a sort of the rows, say): the rows are searched once in file order, as
        // without an order, into one bit per row, and the order's entries are then kept where
        // their row's bit is set. The file is searched in equal slices, one at each of the order's
        // polls, so the polls and their progress stay those of the entries.
        std::vector<std::uint64_t> matched(static_cast<std::size_t>((count + 63) / 64), 0);
        const std::int64_t polls = (n + pollInterval - 1) / pollInterval;
        const std::int64_t slice = (count + polls - 1) / polls;
        for (std::int64_t k = 0; k < polls; ++k) {
            if (!poll(k * pollInterval, static_cast<double>(k * pollInterval) / static_cast<double>(n)))
                return std::nullopt;
            const std::int64_t end = std::min(count, (k + 1) * slice);
            for (std::int64_t first = k * slice; first < end; first += pollInterval) {
                matchRun(first, std::min(pollInterval, end - first), [&](std::int64_t p) {
                    matched[static_cast<std::size_t>(p >> 6)] |= std::uint64_t{1} << (p & 63);
                    ++found;
                });
            }
        }
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t p = (*order)[static_cast<std::size_t>(i)];
            if (p < 0 || p >= count) continue;
            if ((matched[static_cast<std::size_t>(p >> 6)] >> (p & 63)) & 1) result.push_back(static_cast<std::int32_t>(i));
        }
    } else {
        // A short order: each entry's row alone.
        for (std::int64_t i = 0; i < n; ++i) {
            if (!poll(i, static_cast<double>(i) / static_cast<double>(n))) return std::nullopt;
            const std::int64_t p = positionAt(i);
            if (p < 0 || p >= count) continue;
            RowState state = fieldsState;
            if (!byFields) search.classify(p, 1, &state);
            if (search.rowMatches(p, state)) result.push_back(static_cast<std::int32_t>(i));
            found = static_cast<std::int64_t>(result.size());
        }
    }
    if (progress) progress(1.0, static_cast<std::int64_t>(result.size()));
    return result;
}

namespace {

// The pass of scanMatchingPositionsWith and scanMatchingCountWith: counts the matching data rows
// and, given `positions`, keeps them (at most `most` of them); a count alone keeps nothing per row.
std::optional<std::int64_t> scanMatching(const kernels::SearchImplementation& kernel, const CSVSource& source,
                                         bool hasHeader, const RowMatcher& matcher, std::int64_t most,
                                         const std::function<bool()>& isCancelled,
                                         const std::function<void(double)>& progress, std::int64_t batchRecords,
                                         std::int64_t blockBytes, std::vector<std::int32_t>* positions) {
    batchRecords = std::max<std::int64_t>(batchRecords, 1);
    const auto& text = source.buffer();
    const std::int64_t n = text && text->base() ? text->count() : 0;
    detail::RecordReader reader(text.get(), source.dataStart(), source.delimiterByte(), hasHeader, blockBytes);
    if (reader.finished()) {
        if (progress) progress(1.0);
        return 0;
    }
    Search search(source.delimiterByte(), source.decodeEncoding(), matcher, kernel);
    const bool everyRow = matcher.holdsInEveryRow();
    const bool searchesText = !everyRow && search.searchesText();
    std::vector<RowState> states(static_cast<std::size_t>(batchRecords));
    std::int64_t rows = 0;  // data rows before this batch
    std::int64_t matched = 0;
    while (!reader.finished()) {
        if (isCancelled && isCancelled()) return std::nullopt;
        if (progress) {
            progress(static_cast<double>(reader.scanned() - reader.start()) / static_cast<double>(n - reader.start()));
        }
        const std::int64_t count = reader.next(batchRecords);
        if (count == 0) break;
        if (positions && rows + count > most) return std::nullopt;
        const std::uint8_t* base = reader.base();
        const std::int64_t* lower = reader.lower();
        const std::int64_t* upper = reader.upper();
        if (searchesText) {
            search.classify(base, lower, upper, count, states.data());
        } else {
            std::fill_n(states.begin(), count, everyRow ? RowState::accepted : RowState::needsFields);
        }
        for (std::int64_t i = 0; i < count; ++i) {
            const ByteView record(base + lower[i], static_cast<std::size_t>(upper[i] - lower[i]));
            if (!search.rowMatches(record, states[i])) continue;
            ++matched;
            if (positions) positions->push_back(static_cast<std::int32_t>(rows + i));
        }
        rows += count;
    }
    if (progress) progress(1.0);
    return matched;
}

}  // namespace

std::optional<std::vector<std::int32_t>> scanMatchingPositionsWith(const kernels::SearchImplementation& kernel,
                                                                   const CSVSource& source,
                                                                   bool hasHeader, const RowMatcher& matcher,
                                                                   std::int64_t maxRows,
                                                                   const std::function<bool()>& isCancelled,
                                                                   const std::function<void(double)>& progress,
                                                                   std::int64_t batchRecords, std::int64_t blockBytes) {
    std::vector<std::int32_t> result;
    if (!scanMatching(kernel, source, hasHeader, matcher, std::min(maxRows, RowOrder::maxRows), isCancelled, progress,
                      batchRecords, blockBytes, &result))
        return std::nullopt;
    return result;
}

std::optional<std::int64_t> scanMatchingCountWith(const kernels::SearchImplementation& kernel, const CSVSource& source,
                                                  bool hasHeader, const RowMatcher& matcher,
                                                  const std::function<bool()>& isCancelled,
                                                  const std::function<void(double)>& progress,
                                                  std::int64_t batchRecords, std::int64_t blockBytes) {
    return scanMatching(kernel, source, hasHeader, matcher, 0, isCancelled, progress, batchRecords, blockBytes,
                        nullptr);
}

}  // namespace operations

std::optional<std::vector<std::int32_t>> RowFilter::matchingPositions(
    const DataRows& rows, const std::optional<std::vector<std::int32_t>>& order, const RowMatcher& matcher,
    std::int64_t maxRows, const std::function<bool()>& isCancelled, const std::function<void(double)>& progress) {
    return operations::matchingPositionsWith(kernels::search(), rows, order, matcher, maxRows, isCancelled,
                                             progress);
}

std::optional<std::vector<std::int32_t>> RowFilter::scanMatchingPositions(
    const CSVSource& source, bool hasHeader, const RowMatcher& matcher, std::int64_t maxRows,
    const std::function<bool()>& isCancelled, const std::function<void(double)>& progress) {
    return operations::scanMatchingPositionsWith(kernels::search(), source, hasHeader, matcher,
                                                 maxRows, isCancelled, progress);
}

std::optional<std::int64_t> RowFilter::scanMatchingCount(const CSVSource& source, bool hasHeader,
                                                         const RowMatcher& matcher,
                                                         const std::function<bool()>& isCancelled,
                                                         const std::function<void(double)>& progress) {
    return operations::scanMatchingCountWith(kernels::search(), source, hasHeader, matcher, isCancelled, progress);
}

std::optional<std::vector<std::int32_t>> RowFilter::filter(const DataRows& rows,
                                                           const std::optional<std::vector<std::int32_t>>& order,
                                                           const RowMatcher& matcher, std::int64_t maxRows,
                                                           const std::function<bool()>& isCancelled,
                                                           const std::function<void(double)>& progress) {
    std::function<void(double, std::int64_t)> fraction;
    if (progress) fraction = [&progress](double done, std::int64_t) { progress(done); };
    return filterCounting(rows, order, matcher, maxRows, isCancelled, fraction);
}

std::optional<std::vector<std::int32_t>> RowFilter::filterCounting(
    const DataRows& rows, const std::optional<std::vector<std::int32_t>>& order, const RowMatcher& matcher,
    std::int64_t maxRows, const std::function<bool()>& isCancelled,
    const std::function<void(double, std::int64_t)>& progress) {
    auto indices =
        operations::matchingPositionsCounting(kernels::search(), rows, order, matcher, maxRows, isCancelled, progress);
    if (!indices || !order) return indices;
    for (auto& i : *indices) i = (*order)[static_cast<std::size_t>(i)];
    return indices;
}

}  // namespace ruvel

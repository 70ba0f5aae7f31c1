// RowFilter. For a query that can be looked for in raw bytes, the rows are not tested one by one:
// the search kernel runs over the bytes of 32,768 records at a time and the first event it finds
// is mapped to its record through the row offsets, after which the search resumes at the next
// record. A record without events cannot match and is never split into fields. A record whose
// event is a plain occurrence of the needle matches outright when every column is searched and
// the needle holds no delimiter, CR or LF: such an occurrence lies inside one field, whose
// decoded text keeps those ASCII bytes as they are. Any other event sends the record to its
// fields. Other queries (not ASCII, or with a double quote) are looked for the same way by the
// longest ASCII run of their folded form, every record found then read field by field; only a
// query without such a run reads every record. The search without a row index scans and searches
// the same way, a batch of records at a time, over windows of the text (TextWindows): a file's
// text is read into one reused block rather than through its mapping. plainMatchingPositions
// (row_filter_reference.cpp) is the definition this must match.

#include <algorithm>
#include <cstring>
#include <memory>

#include "bytes/pass_reading.hpp"
#include "kernels/kernel_registry.hpp"
#include "operations/operations_internal.hpp"
#include "ruvel/platform/unicode.hpp"
#include "scanning/field_splitter.hpp"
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
        const auto column = matcher_.column();
        if (column && *column < 0) return false;
        bool found = false;
        RecordParser::splitFields(record, delimiter_, scratch_, column.value_or(0), [&](ByteView bytes) {
            found = contains(bytes);
            return !found && !column;
        });
        return found;
    }

    bool rowMatches(ByteView record, RowState state) {
        return state == RowState::accepted || (state == RowState::needsFields && fieldsMatch(record));
    }

private:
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

    bool fieldsMatch(std::int64_t row) { return search_.fieldsMatch(rows_.raw(row)); }
    bool rowMatches(std::int64_t row, RowState state) { return search_.rowMatches(rows_.raw(row), state); }

private:
    const DataRows& rows_;
    const std::uint8_t* base_;
    Search search_;
    std::vector<std::int64_t> starts_;
    std::vector<std::int64_t> ends_;
};

// The text a search without an index reads, one window at a time: a window holds the run
// [offset, offset + length) of the text at `data`. With a block, the windows are one block reused
// for the whole pass and refilled (by positioned reads of the text's file when `reads` is given,
// from the text's memory otherwise) whenever the scan reaches its end,
// after the bytes still needed (the unfinished record) are moved to its front. A record too long
// for the block is read in the text's own memory instead, through a window over the whole text,
// until the scan has passed it and the bytes to keep fit in the block again. Without a block the
// one window is the whole text. The block never grows, so the memory stays flat whatever the
// records.
class TextWindows {
public:
    TextWindows(const ByteBuffer& text, const ByteBuffer::FileReads* reads, std::int64_t blockBytes)
        : text_(text), reads_(reads), end_(text.count()) {
        if (blockBytes > 0) {
            capacity_ = blockBytes;
            block_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(blockBytes));
        }
        whole();
    }

    const std::uint8_t* data() const { return data_; }
    std::int64_t offset() const { return offset_; }
    std::int64_t length() const { return length_; }
    // Whether the window reaches the end of the text, which a copy that stops short (the file
    // shrank) brings forward to where it stopped.
    bool reachesEnd() const { return offset_ + length_ >= end_; }

    // Begins the windows at `from`, an offset in the text.
    void start(std::int64_t from) {
        if (!block_) return;
        data_ = block_.get();
        offset_ = from;
        length_ = 0;
        fill();
    }

    // Whether a window scanned up to `scanned`, whose bytes from `keep` on are still needed,
    // moves on: the block at its end, the whole text once those bytes fit in the block.
    bool moves(std::int64_t keep, std::int64_t scanned) const {
        return block_ && (scanned >= length_ || (data_ != block_.get() && scanned - keep < capacity_));
    }

    // Moves on as `moves` says; returns how far the offsets within the window shifted (to be
    // subtracted from the ones kept).
    std::int64_t advance(std::int64_t keep, std::int64_t scanned) {
        const std::int64_t before = offset_;
        const std::int64_t kept = scanned - keep;
        if (kept < capacity_) {
            std::memmove(block_.get(), data_ + keep, static_cast<std::size_t>(kept));
            data_ = block_.get();
            offset_ = before + keep;
            length_ = kept;
            fill();
        } else {
            whole();
        }
        return offset_ - before;
    }

private:
    void whole() {
        data_ = text_.base();
        offset_ = 0;
        length_ = end_;
    }

    // Copies the text that follows the window into the rest of the block.
    void fill() {
        const std::int64_t from = offset_ + length_;
        const std::int64_t wanted = std::min(capacity_ - length_, end_ - from);
        if (wanted <= 0) return;
        const std::int64_t got =
            detail::copyText(text_, reads_, from, std::span(block_.get() + length_, static_cast<std::size_t>(wanted)));
        length_ += got;
        if (got < wanted) end_ = from + got;
    }

    const ByteBuffer& text_;
    const ByteBuffer::FileReads* reads_;
    std::int64_t end_;
    std::int64_t capacity_ = 0;
    std::unique_ptr<std::uint8_t[]> block_;
    const std::uint8_t* data_ = nullptr;
    std::int64_t offset_ = 0;
    std::int64_t length_ = 0;
};

}  // namespace

namespace operations {

std::optional<std::vector<std::int32_t>> matchingPositionsWith(const kernels::SearchImplementation& kernel,
                                                               const DataRows& rows,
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
    RowsSearch search(rows, matcher, kernel);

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
        // A long order (a sort of the rows, say): the rows are classified a window of file order
        // at a time, each window when an entry first falls in it, so that the text is still
        // searched once in long runs while the entries are taken, and polled, in the order's
        // sequence.
        constexpr std::int64_t window = pollInterval;
        std::vector<RowState> states(static_cast<std::size_t>(count));
        std::vector<bool> classified(static_cast<std::size_t>((count + window - 1) / window), false);
        for (std::int64_t i = 0; i < n; ++i) {
            if (!poll(i, static_cast<double>(i) / static_cast<double>(n))) return std::nullopt;
            const std::int64_t p = positionAt(i);
            if (p < 0 || p >= count) continue;
            const auto w = static_cast<std::size_t>(p / window);
            if (!classified[w]) {
                const std::int64_t first = static_cast<std::int64_t>(w) * window;
                search.classify(first, std::min(window, count - first), states.data() + first);
                classified[w] = true;
            }
            if (search.rowMatches(p, states[static_cast<std::size_t>(p)])) result.push_back(static_cast<std::int32_t>(i));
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

std::optional<std::vector<std::int32_t>> scanMatchingPositionsWith(const kernels::SearchImplementation& kernel,
                                                                   const CSVSource& source,
                                                                   bool hasHeader, const RowMatcher& matcher,
                                                                   std::int64_t maxRows,
                                                                   const std::function<bool()>& isCancelled,
                                                                   const std::function<void(double)>& progress,
                                                                   std::int64_t batchRecords, std::int64_t blockBytes) {
    std::vector<std::int32_t> result;
    batchRecords = std::max<std::int64_t>(batchRecords, 1);
    const auto& text = source.buffer();
    const std::int64_t n = text && text->base() ? text->count() : 0;
    const std::int64_t start = source.dataStart();
    if (start >= n) {
        if (progress) progress(1.0);
        return result;
    }
    const std::int64_t most = std::min(maxRows, RowOrder::maxRows);
    Search search(source.delimiterByte(), source.decodeEncoding(), matcher, kernel);
    const bool everyRow = matcher.isEmpty();
    const bool searchesText = !everyRow && search.searchesText();

    RecordScanner scanner;
    scanner.delimiter = source.delimiterByte();
    scanner.quote = quoteByte;
    const auto scan = kernels::scanner().wide;
    // Record starts of one batch, and one more: the start of the next batch's first record,
    // which ends the batch's last one. Offsets are the window's.
    std::vector<std::int64_t> starts(static_cast<std::size_t>(batchRecords + 1));
    std::vector<std::int64_t> lower(static_cast<std::size_t>(batchRecords));
    std::vector<std::int64_t> upper(static_cast<std::size_t>(batchRecords));
    std::vector<RowState> states(static_cast<std::size_t>(batchRecords));
    const auto reads = blockBytes >= 0 ? text->reads() : nullptr;
    TextWindows windows(*text, reads.get(), detail::chosenBlockBytes(blockBytes, reads.get()));
    windows.start(start);
    std::int64_t carried = 0;
    std::int64_t pos = start - windows.offset();
    std::int64_t firstRecord = 0;  // the number of the record at starts[0]
    std::int64_t rows = 0;         // data rows seen before this batch
    for (;;) {
        if (isCancelled && isCancelled()) return std::nullopt;
        if (progress) progress(static_cast<double>(windows.offset() + pos - start) / static_cast<double>(n - start));
        const std::uint8_t* base = windows.data();
        const std::int64_t length = windows.length();
        kernels::StartsOut<std::int64_t> out{starts.data() + carried, batchRecords + 1 - carried};
        pos = scan(scanner, base, pos, length, out);
        const bool done = pos >= length && windows.reachesEnd();
        const std::int64_t total = carried + out.count;
        // Every record of the batch whose end is known, less a header.
        const std::int64_t skip = firstRecord == 0 && hasHeader && total > 0 ? 1 : 0;
        const std::int64_t complete = done ? total : total - 1;
        const std::int64_t count = complete - skip;
        if (count > 0) {
            if (rows + count > most) return std::nullopt;
            for (std::int64_t i = 0; i < count; ++i) {
                const std::int64_t record = skip + i;
                std::int64_t end = record + 1 < total ? starts[record + 1] : length;
                while (end > starts[record] && (base[end - 1] == 0x0D || base[end - 1] == 0x0A)) --end;
                lower[i] = starts[record];
                upper[i] = end;
            }
            if (searchesText) {
                search.classify(base, lower.data(), upper.data(), count, states.data());
            } else {
                std::fill_n(states.begin(), count, everyRow ? RowState::accepted : RowState::needsFields);
            }
            for (std::int64_t i = 0; i < count; ++i) {
                const ByteView record(base + lower[i], static_cast<std::size_t>(upper[i] - lower[i]));
                if (search.rowMatches(record, states[i])) result.push_back(static_cast<std::int32_t>(rows + i));
            }
            rows += count;
        }
        if (done) break;
        if (total > 0) {
            starts[0] = starts[total - 1];
            carried = 1;
            firstRecord += total - 1;
        }
        // The unfinished record's bytes, or none, go on into the next window.
        const std::int64_t keep = carried > 0 ? starts[0] : pos;
        if (windows.moves(keep, pos)) {
            const std::int64_t shift = windows.advance(keep, pos);
            starts[0] -= shift;
            pos -= shift;
        }
    }
    if (progress) progress(1.0);
    return result;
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
